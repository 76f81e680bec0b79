#pragma once

#include "platform/table/Value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

// What a run changed: a field of a record, a record it created, or an entry
// of a settings file.
enum class ChangeKind { Field, NewRecord, SettingsEntry };

// One value a run changes, in the journal's text form (JournalText).
struct ValueChange {
    ChangeKind kind = ChangeKind::Field;
    std::int32_t mandant = 0;
    std::string table;            // the table's name, or the settings file's path
    std::vector<std::string> key; // the record's primary key values; the entry's section
    std::string field;            // the field's name, or the entry's name
    std::string oldValue;         // empty for a created record
    std::string newValue;

    bool operator==(const ValueChange&) const = default;
};

// One record a run changes, reported before the change is written: its key
// and the old and new value of each field it changes (a settings entry is a
// record of one field keyed by its section). Read from a journal of the
// earlier text form, the values are the texts it holds.
struct RecordChange {
    ChangeKind kind = ChangeKind::Field;
    std::int32_t mandant = 0;
    std::string table;
    std::vector<std::string> keyFields; // the names of the key's fields ("Abschnitt" for an entry)
    std::vector<Value> key;
    std::vector<std::string> fields;
    std::vector<Value> before; // blank for a created record
    std::vector<Value> after;

    bool operator==(const RecordChange&) const = default;
};

// The record's changes, one per field, in the journal's text form.
std::vector<ValueChange> ValueChangesOf(const RecordChange& change);

} // namespace zam
