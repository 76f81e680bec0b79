/*
 * Groups a journal's records by tenant and table in one pass, so that the columns of a table are
 * known before its first line is written, and then writes each group as one or more CSV files.
 * HeadLine and AppendLine both walk the group's key fields and changed fields in the same order,
 * which keeps values under their heads. A file that cannot be written ends the run of files with
 * an exception, and the parts written before it stay on disk.
 */
#include "vat/journal/ChangeReport.h"

#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "vat/journal/Csv.h"

#include <algorithm>
#include <map>

namespace zam {

namespace fs = std::filesystem;

namespace {

// The records of one tenant and table, and the fields changed in any of them.
struct ReportTable {
    // The longest list of key fields among the group's records; AppendLine pads shorter keys to
    // this length.
    std::vector<std::string> keyFields;
    std::vector<std::string> fields;
    // Points into the caller's JournalContents, whose records must stay in place until the report
    // is written.
    std::vector<const RecordChange*> records;
};

// A key stays text in the spreadsheet: as a formula giving the text, which
// the spreadsheet programs evaluate on opening a CSV file.
std::string KeyCell(const Value& value) {
    std::string text = JournalText(value);
    std::string quoted = "=\"";
    // Quotes are doubled here for the formula and again by AppendCell for the CSV: the key 0815
    // becomes ="0815" and is written as "=""0815""".
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    std::string cell;
    csv::AppendCell(cell, quoted);
    return cell;
}

std::string HeadLine(const ReportTable& table) {
    std::vector<std::string> heads{"Mandant", "Tabelle"};
    heads.insert(heads.end(), table.keyFields.begin(), table.keyFields.end());
    for (const std::string& field : table.fields) {
        heads.push_back(field + " alt");
        heads.push_back(field + " neu");
    }
    return csv::Row(heads) + csv::LineEnd;
}

void AppendLine(std::string& text, const ReportTable& table, const std::string& tableName,
                const RecordChange& record) {
    text += std::to_string(record.mandant);
    text += csv::Separator;
    csv::AppendCell(text, tableName);
    for (const Value& key : record.key) {
        text += csv::Separator;
        text += KeyCell(key);
    }
    // With three key columns, a record that has one key value gets two empty cells here, so its
    // field values do not slide under key heads.
    for (std::size_t k = record.key.size(); k < table.keyFields.size(); ++k)
        text += csv::Separator;
    for (const std::string& field : table.fields) {
        const auto at = std::find(record.fields.begin(), record.fields.end(), field);
        const std::size_t i = static_cast<std::size_t>(at - record.fields.begin());
        for (const Value* value : {&record.before[i], &record.after[i]}) {
            text += csv::Separator;
            if (at != record.fields.end())
                csv::AppendCell(text, JournalText(*value));
        }
    }
    text += csv::LineEnd;
}

fs::path PartFile(const fs::path& file, std::int32_t mandant, const std::string& table, std::size_t part) {
    std::string name = file.stem().string() + "_Mandant" + std::to_string(mandant) + "_" + table;
    // Only later parts carry a number, so a table that fits into one file keeps the plain name.
    if (part > 1)
        name += "_Teil" + std::to_string(part);
    return file.parent_path() / (name + (file.has_extension() ? file.extension().string() : ".csv"));
}

void WritePart(const fs::path& file, const std::string& text) {
    try {
        replaceFileAtomically(file, std::vector<std::uint8_t>(text.begin(), text.end()), 0644);
    } catch (const FileError& e) {
        throw JournalError("Der Bericht \"" + os::displayPath(file) +
                           "\" kann nicht geschrieben werden: " + e.what());
    }
}

} // namespace

std::vector<fs::path> WriteChangeReport(const fs::path& file, const JournalContents& contents,
                                        std::size_t linesPerPart) {
    // The map's order, tenant number and then table name, is also the order of the returned paths;
    // within a group the records keep the journal's order.
    std::map<std::pair<std::int32_t, std::string>, ReportTable> tables;
    for (const RecordChange& record : contents.records) {
        // A settings entry names its file by path; only the last component can serve as part of a
        // file name in PartFile.
        const std::string name = record.kind == ChangeKind::SettingsEntry
                                     ? fs::path(record.table).filename().string()
                                     : record.table;
        ReportTable& table = tables[{record.mandant, name}];
        if (record.keyFields.size() > table.keyFields.size())
            table.keyFields = record.keyFields;
        // Columns follow first appearance: records changing A and B, then C and A, give A, B, C.
        for (const std::string& field : record.fields)
            if (std::find(table.fields.begin(), table.fields.end(), field) == table.fields.end())
                table.fields.push_back(field);
        table.records.push_back(&record);
    }
    std::vector<fs::path> written;
    for (const auto& [id, table] : tables) {
        const std::string head = HeadLine(table);
        // 2,500 records at 1,000 per part start at 0, 1,000 and 2,000, the third part holding 500.
        // linesPerPart must be above zero, or first would not advance.
        for (std::size_t first = 0, part = 1; first < table.records.size(); first += linesPerPart, ++part) {
            std::string text = std::string(csv::ByteOrderMark) + head;
            const std::size_t end = std::min(table.records.size(), first + linesPerPart);
            for (std::size_t i = first; i < end; ++i)
                AppendLine(text, table, id.second, *table.records[i]);
            written.push_back(PartFile(file, id.first, id.second, part));
            WritePart(written.back(), text);
        }
    }
    return written;
}

} // namespace zam
