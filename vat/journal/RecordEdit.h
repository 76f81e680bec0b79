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
// record's primary key before the edit sets any of them (once the edit has
// begun they come from its buffer); Change lists those it changed, once the
// edit has set them. The list of fields outlives the edit.
class RecordEdit {
public:
    RecordEdit(TTable& table, const std::vector<TField*>& fields);
    // Once per edit: the change takes over the record's table and key.
    RecordChange Change(std::int32_t mandant);
    // How many of `fields` the change changed.
    int ChangedAmong(const std::vector<TField*>& fields) const;

private:
    std::string m_table;
    std::vector<std::string> m_keyFields;
    std::vector<Value> m_key;
    const std::vector<TField*>& m_fields;
    std::vector<Value> m_before;
    std::vector<const TField*> m_changed;
};

// Makes the record with the primary key values `key` (in any form the journal
// reads back) current; a table without primary key holds one settings record,
// its first. False when there is none; JournalError when the key does not fit.
bool LocateRecord(TTable& table, const std::vector<Value>& key);

// The record being appended, every field that holds a value, as a created record.
RecordChange NewRecordChange(TTable& table, std::int32_t mandant);

} // namespace zam
