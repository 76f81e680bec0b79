/*
 * Builds the missing-field error, quoting the field's name in its message.
 */
#include "platform/table/TableError.h"

namespace zam {

FieldNotFoundError::FieldNotFoundError(std::string table, const std::string& field)
    : TableError(std::move(table), "Feld '" + field + "' nicht gefunden") {
}

} // namespace zam
