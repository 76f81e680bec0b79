// The journal's text form of values, and the CSV journal of earlier versions.
#include "vat/journal/ChangeJournal.h"

#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "vat/journal/Csv.h"

#include <charconv>
#include <cstring>

namespace zam {

namespace {

// ReadTextJournal compares the second row with this text, so it has to match that row character
// for character.
constexpr const char* ColumnHeader = "Art;Mandant;Tabelle;Schlüssel;Feld;Alter Wert;Neuer Wert";

ChangeKind KindOf(const std::string& text) {
    if (text == "Wert")
        return ChangeKind::Field;
    if (text == "Neuer Datensatz")
        return ChangeKind::NewRecord;
    if (text == "Einstellung")
        return ChangeKind::SettingsEntry;
    throw JournalError("Unbekannte Art einer Änderung im Protokoll: " + text);
}

// Translates the parser's exception into JournalError, the one type that callers of the journal's
// readers handle.
std::vector<std::vector<std::string>> RowsOf(const std::string& text) {
    try {
        return csv::Rows(text);
    } catch (const std::invalid_argument&) {
        throw JournalError("Das Protokoll endet in einem Feld in Anführungszeichen");
    }
}

// The key cell is itself a CSV row inside a cell: "4711;3" gives the two key values "4711" and
// "3". They stay strings, since the text form names no types; LocateRecord converts them later.
std::vector<Value> KeyOf(const std::string& cell) {
    std::vector<Value> key;
    if (cell.empty())
        return key;
    const auto rows = RowsOf(cell);
    if (!rows.empty())
        for (const std::string& value : rows.front())
            key.emplace_back(value);
    return key;
}

// The whole text must be a number: "12a" stops at the "a" and is refused, as are an empty cell and
// a number too large for 32 bits.
std::int32_t NumberOf(const std::string& text) {
    std::int32_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size())
        throw JournalError("Keine Mandantennummer im Protokoll: " + text);
    return number;
}

// The first row alternates labels and values, then lists the tenants:
// Installation;path;Version;2.1;Mandanten;1;4 gives the tenants 1 and 4. Five cells with no number
// after them are accepted and give an empty list.
JournalHeader HeaderOf(const std::vector<std::string>& cells) {
    if (cells.size() < 5 || cells[0] != "Installation" || cells[2] != "Version" || cells[4] != "Mandanten")
        throw JournalError("Die Datei ist kein Änderungsprotokoll der Mehrwertsteuer-Umstellung");
    JournalHeader header{cells[1], cells[3], {}, {}, {}};
    for (std::size_t i = 5; i < cells.size(); ++i)
        header.mandanten.push_back(NumberOf(cells[i]));
    return header;
}

// A line continues the record of the line before when it names the same one.
void AddLine(std::vector<RecordChange>& records, const std::vector<std::string>& cells) {
    if (cells.size() != 7)
        throw JournalError("Eine Zeile des Protokolls hat nicht sieben Spalten");
    RecordChange line{KindOf(cells[0]), NumberOf(cells[1]), cells[2], {}, KeyOf(cells[3]), {}, {}, {}};
    // The text form holds no names for the key's fields, so numbered ones such as "Schlüssel 1"
    // stand in.
    for (std::size_t i = 1; i <= line.key.size(); ++i)
        line.keyFields.push_back(line.kind == ChangeKind::SettingsEntry ? "Abschnitt"
                                                                        : "Schlüssel " + std::to_string(i));
    // Just the last record is compared, so lines of one record are joined only while they follow
    // each other. Settings entries are not joined, because their key is the section alone and two
    // entries of a section would look like one record.
    const bool sameRecord = !records.empty() && line.kind != ChangeKind::SettingsEntry &&
                            records.back().kind == line.kind && records.back().mandant == line.mandant &&
                            records.back().table == line.table && records.back().key == line.key;
    RecordChange& record = sameRecord ? records.back() : records.emplace_back(std::move(line));
    record.fields.push_back(cells[4]);
    record.before.emplace_back(cells[5]);
    record.after.emplace_back(cells[6]);
}

} // namespace

std::string JournalText(const Value& value) {
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "WAHR" : "FALSCH";
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // whatever the locale. 16.5 becomes "16,5".
    if (const auto* d = std::get_if<double>(&value)) {
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, *d).ptr;
        std::string number(text, end);
        for (char& c : number)
            if (c == '.')
                c = ',';
        return number;
    }
    // A blank value becomes empty text, as an empty string does; the text form does not tell the
    // two apart.
    return {};
}

// Reverses the decimal comma of JournalText: "16,5" is read as 16.5. Text after the number is an
// error, so "16,5 %" is refused.
double JournalNumber(const std::string& text) {
    std::string number = text;
    for (char& c : number)
        if (c == ',')
            c = '.';
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size())
        throw JournalError("Keine Zahl im Protokoll: " + text);
    return value;
}

// The counterpart of JournalText, which needs the field's type because the text alone does not
// show it: "19" is a number for an integer field and a string for a text field. Empty text is
// blank for every type.
Value JournalValue(const std::string& text, FieldType type) {
    if (text.empty())
        return Value{};
    if (type == FieldType::Logical) {
        if (text == "WAHR" || text == "FALSCH")
            return Value{text == "WAHR"};
        throw JournalError("Kein Wahrheitswert im Protokoll: " + text);
    }
    if (isFloatType(type))
        return Value{JournalNumber(text)};
    if (isIntegerType(type)) {
        std::int64_t number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size())
            throw JournalError("Keine ganze Zahl im Protokoll: " + text);
        return Value{number};
    }
    return Value{text};
}

JournalContents ReadTextJournal(const std::filesystem::path& file) {
    std::string text;
    try {
        const std::vector<std::uint8_t> bytes = readWholeFile(file);
        text.assign(bytes.begin(), bytes.end());
    } catch (const FileError&) {
        throw JournalError("Das Änderungsprotokoll \"" + os::displayPath(file) +
                           "\" kann nicht gelesen werden");
    }
    // With the mark left in place the first cell would not equal "Installation", and HeaderOf
    // would refuse the file.
    if (text.starts_with(csv::ByteOrderMark))
        text.erase(0, std::strlen(csv::ByteOrderMark));
    // Every line is written whole with its line end; a line without one was cut short.
    if (!text.ends_with(csv::LineEnd))
        throw JournalError("Die letzte Zeile des Protokolls ist unvollständig");
    const auto rows = RowsOf(text);
    // Two rows are the least a journal has, the header and the column names; with no more than
    // these it reads as a journal without records.
    if (rows.size() < 2 || csv::Row(rows[1]) != ColumnHeader)
        throw JournalError("Die Datei ist kein Änderungsprotokoll der Mehrwertsteuer-Umstellung");
    JournalContents contents{HeaderOf(rows[0]), {}, true};
    for (std::size_t i = 2; i < rows.size(); ++i)
        AddLine(contents.records, rows[i]);
    return contents;
}

} // namespace zam
