#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

// What a run changed: a field of a record, a record it created, or an entry
// of a settings file.
enum class ChangeKind { Field, NewRecord, SettingsEntry };

// One value a run changes, reported before the change is written. Values are
// in the journal's text form (JournalText).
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

} // namespace zam
