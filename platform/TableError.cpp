#include "platform/TableError.h"

#include <utility>

namespace zam {

namespace {

std::string describe(const std::string& table, const std::string& cause) {
    return table.empty() ? cause : "Tabelle '" + table + "': " + cause;
}

} // namespace

TableError::TableError(std::string table, std::string cause)
    : std::runtime_error(describe(table, cause))
    , m_table(std::move(table))
    , m_cause(std::move(cause)) {
}

FieldNotFoundError::FieldNotFoundError(std::string table, const std::string& field)
    : TableError(std::move(table), "Feld '" + field + "' nicht gefunden") {
}

} // namespace zam
