/*
 * Finds what a run changed in an installation without a change journal telling of it. Recorded
 * first turns the journals into a set of texts, one for each new record, field value or settings
 * entry. The tables and INI files that differ from the earlier state are then broken down into
 * texts built the same way, and a text missing from the set becomes a line of the result. Both
 * sides must therefore format keys, names and values identically, which is why they share TableId,
 * KeyText, SettingId and JournalText.
 */
#include "JournalCoverage.h"

#include "tools/Text.h"
#include "vat/journal/ChangeJournal.h"

#include <map>
#include <set>
#include <sstream>

namespace zam::test {

namespace fs = std::filesystem;

namespace {

// "1/ARTIKEL": a table of a tenant, by the tenant's number and the table's name.
std::string TableId(std::int32_t mandant, const std::string& table) {
    // stem() drops folder and extension, so "MAND001/Artikel.DB" with tenant 1 becomes "1/ARTIKEL"
    // and a bare "ARTIKEL" gives the same id.
    return std::to_string(mandant) + "/" + upperCase(fs::path(table).stem().string());
}

// The tenant of a path below the installation ("MAND001/..."), 0 outside one.
std::int32_t MandantOf(const std::string& relative) {
    const std::string first = upperCase(relative.substr(0, relative.find('/')));
    // "MAND001/ARTIKEL.DB" gives "001" and so 1. The size check keeps a bare "MAND" from reaching
    // stoi, which throws on an empty string.
    return first.starts_with("MAND") && first.size() > 4 ? std::stoi(first.substr(4)) : 0;
}

// Each value is closed by a bar, the last one too, so a field name can follow the key directly in
// the texts built from it.
std::string KeyText(const std::vector<Value>& key) {
    std::string text;
    for (const Value& value : key)
        text += JournalText(value) + "|";
    return text;
}

std::string SettingId(const std::string& file, const std::string& section, const std::string& entry,
                      const std::string& value) {
    // Names are compared without regard to case, the value exactly as written.
    return upperCase(file) + "|" + upperCase(section) + "|" + upperCase(entry) + "|" + value;
}

// What the durable journals of an installation record, as comparable texts.
struct Recorded {
    // Three forms share the set: "table|new|key" for a new record, "table|key" plus "field=value"
    // for a changed field, and the text of SettingId for a settings entry.
    std::set<std::string> values;
    std::map<std::string, std::vector<std::string>> keyFields; // by table id

    explicit Recorded(const fs::path& installation) {
        // With the error code a missing journal folder yields an empty range instead of an
        // exception, and nothing counts as recorded.
        std::error_code ec;
        for (const auto& entry :
             fs::directory_iterator(installation / "System" / ChangeJournal::FolderName, ec)) {
            if (entry.path().extension() != ChangeJournal::Extension)
                continue;
            try {
                for (const RecordChange& change : ReadChangeJournal(entry.path()).records)
                    Add(change, installation);
            } catch (const JournalError&) {
                // A journal whose run was cut short while creating it holds no change.
            }
        }
    }

    void Add(const RecordChange& change, const fs::path& installation) {
        if (change.kind == ChangeKind::SettingsEntry) {
            // The change names the settings file by its full path; making it relative to the
            // installation lets it match the names used in the compared states.
            const std::string file = fs::path(change.table).lexically_relative(installation).string();
            values.insert(SettingId(file, JournalText(change.key.front()), change.fields.front(),
                                    JournalText(change.after.front())));
            return;
        }
        const std::string table = TableId(change.mandant, change.table);
        // Set for new records as well, because CheckTable needs the key fields of a table before
        // it can look up any row. The last change read decides.
        keyFields[table] = change.keyFields;
        // Only the key of a new record is kept, so its field values are not checked one by one.
        if (change.kind == ChangeKind::NewRecord)
            values.insert(table + "|new|" + KeyText(change.key));
        else
            for (std::size_t i = 0; i < change.fields.size(); ++i)
                values.insert(table + "|" + KeyText(change.key) + change.fields[i] + "=" +
                              JournalText(change.after[i]));
    }
};

std::vector<Value> KeyOf(const TableData& table, const Record& row, const std::vector<std::string>& fields) {
    std::vector<Value> key;
    for (const std::string& field : fields) {
        const int column = table.field(field);
        // A key field the table lacks gives a blank value, so the key keeps its number of parts.
        key.push_back(column >= 0 ? row[static_cast<std::size_t>(column)] : Value{});
    }
    return key;
}

void CheckTable(const std::string& name, const TableData& before, const TableData& after,
                const Recorded& recorded, std::vector<std::string>& outside) {
    if (!after.error.empty()) {
        outside.push_back(name + ": nicht lesbar: " + after.error);
        return;
    }
    const std::string table = TableId(MandantOf(name), name);
    const auto keyFields = recorded.keyFields.find(table);
    // Without a recorded change the key fields are unknown and rows cannot be paired, so the table
    // is reported as a whole.
    if (keyFields == recorded.keyFields.end()) {
        outside.push_back(name + ": geändert, aber ohne Eintrag im Protokoll");
        return;
    }
    // The pointers refer to rows of `before`, which outlives the map. Rows sharing a key overwrite
    // each other, and the last one stays.
    std::map<std::string, const Record*> rows;
    for (const Record& row : before.rows)
        rows[KeyText(KeyOf(before, row, keyFields->second))] = &row;
    // Only the rows present afterwards are walked, so a record that has disappeared gives no line.
    for (const Record& row : after.rows) {
        const std::string key = KeyText(KeyOf(after, row, keyFields->second));
        const auto old = rows.find(key);
        if (old == rows.end()) {
            if (!recorded.values.contains(table + "|new|" + key))
                outside.push_back(name + ": neuer Datensatz " + key);
            continue;
        }
        for (std::size_t c = 0; c < row.size() && c < after.fields.size(); ++c) {
            // Columns are matched by name, not position; one that the earlier table lacked counts
            // as changed.
            const int column = before.field(after.fields[c]);
            if (column >= 0 && old->second->at(static_cast<std::size_t>(column)) == row[c])
                continue;
            const std::string value = table + "|" + key + after.fields[c] + "=" + JournalText(row[c]);
            if (!recorded.values.contains(value))
                outside.push_back(name + ": " + key + " " + after.fields[c] + " = " + JournalText(row[c]));
        }
    }
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // For " ab " the first kept character is at 1 and the last at 2, which gives a length of 2. A
    // blank text has no first character and is answered before the subtraction.
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The entries of a settings file, by "SECTION|ENTRY".
std::map<std::string, std::pair<std::string, std::string>> Entries(const std::string& text) {
    std::map<std::string, std::pair<std::string, std::string>> entries;
    std::istringstream in(text);
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with('[') && line.find(']') != std::string::npos)
            section = line.substr(1, line.find(']') - 1);
        else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
            // The first equals sign divides the line, so "a=b=c" is entry "a" with value "b=c".
            // The upper-case key finds entries whatever their spelling, while the pair keeps the
            // spelling for the message. A repeated entry replaces the earlier one.
            const std::string name = section + "|" + Trimmed(line.substr(0, equals));
            entries[upperCase(name)] = {name, Trimmed(line.substr(equals + 1))};
        }
    }
    return entries;
}

void CheckSettingsFile(const std::string& name, const std::string& before, const std::string& after,
                       const Recorded& recorded, std::vector<std::string>& outside) {
    const auto old = Entries(before);
    for (const auto& [id, entry] : Entries(after)) {
        const auto found = old.find(id);
        if (found != old.end() && found->second.second == entry.second)
            continue;
        const std::string& sectionAndEntry = entry.first;
        // Entries joined section and entry with a bar, and the first one separates them again.
        const std::size_t bar = sectionAndEntry.find('|');
        if (!recorded.values.contains(SettingId(name, sectionAndEntry.substr(0, bar),
                                                sectionAndEntry.substr(bar + 1), entry.second)))
            outside.push_back(name + ": " + sectionAndEntry + " = " + entry.second);
    }
}

} // namespace

std::vector<std::string> ValuesOutsideJournal(const InstallationState& before, const InstallationState& after,
                                              const fs::path& installation) {
    const Recorded recorded(installation);
    std::vector<std::string> outside;
    for (const auto& [name, table] : after.tables) {
        const auto old = before.tables.find(name);
        if (old == before.tables.end())
            outside.push_back(name + ": eine neue Tabelle");
        else if (!(old->second == table))
            CheckTable(name, old->second, table, recorded, outside);
    }
    for (const auto& [name, bytes] : after.files) {
        const auto old = before.files.find(name);
        // Of the other files, only INI files that existed before and have changed are examined.
        if (upperCase(fs::path(name).extension().string()) == ".INI" && old != before.files.end() &&
            old->second != bytes)
            CheckSettingsFile(name, old->second, bytes, recorded, outside);
    }
    return outside;
}

} // namespace zam::test
