#pragma once

#include "platform/table/Value.h"
#include "vat/journal/ValueChange.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

class TField;
class TTable;

// The fields an edit of the current record may change, taken with the
// record's primary key before the edit; Changes lists those it changed.
class RecordEdit {
public:
    RecordEdit(TTable& table, std::vector<TField*> fields);
    std::vector<ValueChange> Changes(std::int32_t mandant) const;

private:
    std::string m_table;
    std::vector<std::string> m_key;
    std::vector<TField*> m_fields;
    std::vector<Value> m_before;
};

// The record being appended, every field that holds a value, as created records.
std::vector<ValueChange> NewRecordChanges(TTable& table, std::int32_t mandant);

} // namespace zam
