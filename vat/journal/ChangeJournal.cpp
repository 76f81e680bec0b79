#include "vat/journal/ChangeJournal.h"

#include "platform/files/FileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Os.h"
#include "platform/files/Workstation.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zam {

namespace {

constexpr const char* ByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* LineEnd = "\r\n";
constexpr const char* ColumnHeader = "Art;Mandant;Tabelle;Schlüssel;Feld;Alter Wert;Neuer Wert";

const char* KindText(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Field:
        return "Wert";
    case ChangeKind::NewRecord:
        return "Neuer Datensatz";
    case ChangeKind::SettingsEntry:
        return "Einstellung";
    }
    return "";
}

ChangeKind KindOf(const std::string& text) {
    for (const ChangeKind kind : {ChangeKind::Field, ChangeKind::NewRecord, ChangeKind::SettingsEntry})
        if (text == KindText(kind))
            return kind;
    throw JournalError("Unbekannte Art einer Änderung im Protokoll: " + text);
}

// Appends a cell, quoted when it holds a separator, a quote, a line break or
// nothing at all (so that an empty key value differs from no key).
bool NeedsQuotes(const std::string& text) {
    for (const char c : text)
        if (c == ';' || c == '"' || c == '\r' || c == '\n')
            return true;
    return false;
}

void AppendCell(std::string& row, const std::string& text, bool quoteEmpty = false) {
    if (!NeedsQuotes(text) && !(quoteEmpty && text.empty())) {
        row += text;
        return;
    }
    row += '"';
    for (const char c : text) {
        if (c == '"')
            row += '"';
        row += c;
    }
    row += '"';
}

void AppendRow(std::string& row, const std::vector<std::string>& cells, bool quoteEmpty = false) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            row += ';';
        AppendCell(row, cells[i], quoteEmpty);
    }
}

std::string Row(const std::vector<std::string>& cells, bool quoteEmpty = false) {
    std::string row;
    AppendRow(row, cells, quoteEmpty);
    return row;
}

// Splits CSV text into rows of cells; quoted cells may hold line breaks.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    bool rowStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
            continue;
        }
        rowStarted = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            rowStarted = false;
        } else {
            cell += c;
        }
    }
    if (quoted)
        throw JournalError("Das Protokoll endet in einem Feld in Anführungszeichen");
    if (rowStarted) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string KeyCell(const std::vector<std::string>& key) {
    return Row(key, true);
}

std::vector<std::string> KeyOf(const std::string& cell) {
    if (cell.empty())
        return {};
    const auto rows = Rows(cell);
    return rows.empty() ? std::vector<std::string>{} : rows.front();
}

std::int32_t NumberOf(const std::string& text) {
    std::int32_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size())
        throw JournalError("Keine Mandantennummer im Protokoll: " + text);
    return number;
}

std::string HeaderLine(const JournalHeader& header) {
    std::vector<std::string> cells{"Installation", header.installation, "Version", header.version,
                                   "Mandanten"};
    for (const std::int32_t mandant : header.mandanten)
        cells.push_back(std::to_string(mandant));
    return Row(cells);
}

JournalHeader HeaderOf(const std::vector<std::string>& cells) {
    if (cells.size() < 5 || cells[0] != "Installation" || cells[2] != "Version" || cells[4] != "Mandanten")
        throw JournalError("Die Datei ist kein Änderungsprotokoll der Mehrwertsteuer-Umstellung");
    JournalHeader header{cells[1], cells[3], {}};
    for (std::size_t i = 5; i < cells.size(); ++i)
        header.mandanten.push_back(NumberOf(cells[i]));
    return header;
}

void AppendChangeLine(std::string& line, const ValueChange& change) {
    line += KindText(change.kind);
    line += ';';
    line += std::to_string(change.mandant);
    line += ';';
    AppendCell(line, change.table);
    line += ';';
    AppendCell(line, KeyCell(change.key));
    for (const std::string* cell : {&change.field, &change.oldValue, &change.newValue}) {
        line += ';';
        AppendCell(line, *cell);
    }
    line += LineEnd;
}

std::string FileStart(const JournalHeader& header) {
    return std::string(ByteOrderMark) + HeaderLine(header) + LineEnd + ColumnHeader + LineEnd;
}

ValueChange ChangeOf(const std::vector<std::string>& cells) {
    if (cells.size() != 7)
        throw JournalError("Eine Zeile des Protokolls hat nicht sieben Spalten");
    return {KindOf(cells[0]), NumberOf(cells[1]), cells[2], KeyOf(cells[3]), cells[4], cells[5], cells[6]};
}

bool HasWriteBits(const os::FileStatus& status) {
    return (status.mode & 0222) != 0;
}

[[noreturn]] void FailFolder(const std::filesystem::path& folder, std::error_code ec) {
    throw JournalError("Das Änderungsprotokoll kann im Ordner \"" + folder.string() + "\" nicht angelegt werden (" +
                       ec.message() + ").\n\nDie Umstellung wurde nicht gestartet. Es wurde nichts geändert.");
}

[[noreturn]] void FailFolder(const std::filesystem::path& folder, std::errc error) {
    FailFolder(folder, std::make_error_code(error));
}

// The folder, created when missing. Write bits are checked explicitly: a
// process of the superuser would otherwise write where the administrator
// withheld them.
bool MakeFolder(const std::filesystem::path& folder) {
    os::FileStatus status;
    if (const std::error_code ec = os::status(folder, status))
        FailFolder(folder, ec);
    if (status.type != os::FileType::Missing) {
        if (status.type != os::FileType::Directory)
            FailFolder(folder, std::errc::not_a_directory);
        if (!HasWriteBits(status))
            FailFolder(folder, std::errc::permission_denied);
        return false;
    }
    os::FileStatus parent;
    if (const std::error_code ec = os::status(folder.parent_path(), parent))
        FailFolder(folder, ec);
    if (parent.type == os::FileType::Missing)
        FailFolder(folder, std::errc::no_such_file_or_directory);
    if (!HasWriteBits(parent))
        FailFolder(folder, std::errc::permission_denied);
    if (const std::error_code ec = os::createDirectory(folder, 0777))
        FailFolder(folder, ec);
    return true;
}

void WriteText(WritableFile& file, std::uint64_t offset, const std::string& text) {
    file.writeAt(offset, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace

ChangeJournal::ChangeJournal(const std::filesystem::path& systemDir, const JournalHeader& header) {
    const std::filesystem::path folder = systemDir / FolderName;
    m_createdFolder = MakeFolder(folder);
    const std::string stem = "MwSt-Protokoll_" + fileNameTimeNow() + "_" + workstationFileName();
    // Two runs within one second get numbered names.
    for (int n = 1; !m_file; ++n) {
        m_path = folder / (stem + (n == 1 ? "" : "_" + std::to_string(n)) + ".csv");
        try {
            m_file = std::make_unique<WritableFile>(m_path, os::Open::CreateNew, 0644);
        } catch (const FileError& e) {
            if (e.code() == std::errc::file_exists && n < 100)
                continue;
            if (m_createdFolder)
                os::removeDirectory(folder);
            FailFolder(folder, e.code());
        }
    }
    Start(header);
}

ChangeJournal::ChangeJournal(AtFile, const std::filesystem::path& file, const JournalHeader& header)
    : m_path(file) {
    try {
        m_file = std::make_unique<WritableFile>(m_path, os::Open::CreateOrTruncate, 0644);
    } catch (const FileError& e) {
        throw JournalError("Die Datei \"" + m_path.string() + "\" kann nicht angelegt werden (" + e.reason() +
                           ").");
    }
    Start(header);
}

void ChangeJournal::Start(const JournalHeader& header) {
    m_buffer = FileStart(header);
    Flush();
}

ChangeJournal::~ChangeJournal() = default;

void ChangeJournal::Add(const ValueChange& change) {
    AppendChangeLine(m_buffer, change);
    ++m_changes;
}

void ChangeJournal::Flush() {
    if (m_buffer.empty())
        return;
    WriteAll(m_buffer);
    m_buffer.clear();
}

void ChangeJournal::Sync() {
    Flush();
    try {
        m_file->sync();
    } catch (const FileError& e) {
        throw JournalError("Das Änderungsprotokoll \"" + m_path.string() + "\" kann nicht gesichert werden: " +
                           e.reason());
    }
}

void ChangeJournal::Discard() {
    m_file.reset();
    m_buffer.clear();
    // A journal that cannot be removed stays behind, listing no change.
    try {
        removeFile(m_path);
    } catch (const FileError&) {
    }
    if (m_createdFolder)
        os::removeDirectory(m_path.parent_path());
}

void ChangeJournal::WriteAll(const std::string& text) {
    try {
        WriteText(*m_file, m_written, text);
    } catch (const FileError& e) {
        throw JournalError("Das Änderungsprotokoll \"" + m_path.string() + "\" kann nicht geschrieben werden: " +
                           e.reason());
    }
    m_written += text.size();
}

std::string JournalText(const Value& value) {
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "WAHR" : "FALSCH";
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* d = std::get_if<double>(&value)) {
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, *d).ptr;
        std::string number(text, end);
        for (char& c : number)
            if (c == '.')
                c = ',';
        return number;
    }
    return {};
}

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

JournalContents ReadChangeJournal(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw JournalError("Das Änderungsprotokoll \"" + file.string() + "\" kann nicht gelesen werden");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind(ByteOrderMark, 0) == 0)
        text.erase(0, std::strlen(ByteOrderMark));
    // Every line is written whole with its line end; a line without one was cut short.
    if (!text.ends_with(LineEnd))
        throw JournalError("Die letzte Zeile des Protokolls ist unvollständig");
    const auto rows = Rows(text);
    if (rows.size() < 2 || Row(rows[1]) != ColumnHeader)
        throw JournalError("Die Datei ist kein Änderungsprotokoll der Mehrwertsteuer-Umstellung");
    JournalContents contents{HeaderOf(rows[0]), {}};
    for (std::size_t i = 2; i < rows.size(); ++i)
        contents.changes.push_back(ChangeOf(rows[i]));
    return contents;
}

void WriteChangeJournal(const std::filesystem::path& file, const JournalContents& contents) {
    std::string text = FileStart(contents.header);
    for (const ValueChange& change : contents.changes)
        AppendChangeLine(text, change);
    try {
        WritableFile out(file, os::Open::CreateOrTruncate);
        WriteText(out, 0, text);
        out.close();
    } catch (const FileError&) {
        throw JournalError("Das Änderungsprotokoll \"" + file.string() + "\" kann nicht geschrieben werden");
    }
}

} // namespace zam
