/*
 * Takes two installations apart into comparable states and lists where they differ.
 * ReadInstallation walks a folder once and sorts what it finds: each path goes into the entries,
 * tables are put aside to be read record by record, and other regular files are kept as bytes with
 * the folder's own path neutralised. Differences then compares entries, tables and files in that
 * order, and the helpers write into one DifferenceList, so they share a single limit.
 * CopyInstallation prepares the copies that such runs work on.
 */
#include "InstallationState.h"

#include "platform/IniFile.h"
#include "platform/TableFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace zam::test {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char holds for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsTable(const fs::path& file) {
    const std::string ext = Lower(file.extension().string());
    return ext == ".db" || ext == ".tdbt";
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty, since an empty text is found at every position and the
// loop would not end.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// An exception becomes part of the result instead of ending the comparison: the fields and rows
// read before it stay in the content beside the message.
TableContent ReadTable(const fs::path& file) {
    TableContent content;
    try {
        OpenedTableFile opened(file);
        TTable& table = *opened.table;
        for (const FieldDef& f : table.Schema().fields)
            content.fields.push_back(f.name);
        for (table.First(); !table.Eof(); table.Next()) {
            Record row;
            for (int i = 0; i < table.FieldCount(); ++i)
                row.push_back(table.Field(i).AsValue());
            content.rows.push_back(std::move(row));
        }
        // Closing belongs to the try block, so an exception from it also counts as a read error.
        table.Close();
    } catch (const std::exception& e) {
        content.error = e.what();
    }
    return content;
}

std::string Show(const Value& value) {
    if (isBlank(value))
        return "(leer)";
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "true" : "false";
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        std::ostringstream out;
        // With 17 significant digits two different doubles never print alike; 0.1 shows as
        // 0.10000000000000001.
        out.precision(17);
        out << *d;
        return out.str();
    }
    return "\"" + std::get<std::string>(value) + "\"";
}

class DifferenceList {
public:
    explicit DifferenceList(std::size_t limit)
        : m_limit(limit) {}
    bool full() const { return m_lines.size() >= m_limit; }
    // Lines beyond the limit are dropped silently, so callers may add without asking; full() only
    // saves them needless work.
    void add(std::string line) {
        if (!full())
            m_lines.push_back(std::move(line));
    }
    std::vector<std::string> take() { return std::move(m_lines); }

private:
    std::size_t m_limit;
    std::vector<std::string> m_lines;
};

void CompareEntries(const std::set<std::string>& expected, const std::set<std::string>& actual,
                    DifferenceList& out) {
    for (const std::string& e : expected)
        if (!actual.count(e))
            out.add(e + " fehlt");
    for (const std::string& a : actual)
        if (!expected.count(a))
            out.add(a + " ist übrig");
}

void CompareTable(const std::string& name, const TableContent& expected, const TableContent& actual,
                  DifferenceList& out) {
    // Two tables that fail with the same message count as equal here, and the rows read up to the
    // failure are still compared below.
    if (expected.error != actual.error) {
        out.add(name + ": " + (actual.error.empty() ? "lesbar" : actual.error) + " statt " +
                (expected.error.empty() ? "lesbar" : expected.error));
        return;
    }
    // Equal counts are needed before the loops, which index both row lists by the same positions.
    // Records are paired by position, so a different order shows up as differences.
    if (expected.fields != actual.fields || expected.rows.size() != actual.rows.size()) {
        out.add(name + ": " + std::to_string(actual.rows.size()) + " Datensätze statt " +
                std::to_string(expected.rows.size()) + " oder andere Felder");
        return;
    }
    for (std::size_t r = 0; r < expected.rows.size() && !out.full(); ++r)
        for (std::size_t f = 0; f < expected.fields.size(); ++f)
            if (expected.rows[r][f] != actual.rows[r][f])
                out.add(name + " Satz " + std::to_string(r + 1) + " \"" + expected.fields[f] +
                        "\": " + Show(actual.rows[r][f]) + " statt " + Show(expected.rows[r][f]));
}

void CompareFile(const std::string& name, const std::string& expected, const std::string& actual,
                 DifferenceList& out) {
    if (expected == actual)
        return;
    // With both ends given, mismatch stops at the end of the shorter text: "abc" against "abcd"
    // gives offset 3. Offsets count in the text after the path was replaced.
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    out.add(name + ": Bytes verschieden ab Offset " + std::to_string(mismatch.first - expected.begin()) +
            " (Länge " + std::to_string(actual.size()) + " statt " + std::to_string(expected.size()) + ")");
}

} // namespace

void CopyInstallation(const fs::path& from, const fs::path& to) {
    // Without an overwrite option the copy throws when a file already exists at the destination.
    fs::copy(from, to, fs::copy_options::recursive);
    TIniFile((to / "Programm" / "VARNEX.INI").string()).WriteString("VARNEX-DIR", "DIR", to.string());
}

InstallationState ReadInstallation(const fs::path& installation) {
    InstallationState state;
    // The listing comes first: opening the Datanorm store may create its side files.
    std::vector<fs::path> tables;
    for (auto it = fs::recursive_directory_iterator(installation); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::directory_entry& entry = *it;
        // Change journals: every run writes its own, a killed one included.
        if (entry.path() == installation / "System" / "MwSt-Protokolle") {
            // Without this call the iterator would still descend into the folder on the next step,
            // although the folder itself is skipped.
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = fs::relative(entry.path(), installation).string();
        state.entries.insert(name);
        if (!entry.is_regular_file())
            continue;
        if (IsTable(entry.path())) {
            tables.push_back(entry.path());
            continue;
        }
        std::string bytes = ReadBytes(entry.path());
        ReplaceAll(bytes, installation.string(), "<DIR>");
        state.files[name] = std::move(bytes);
    }
    for (const fs::path& table : tables)
        state.tables[fs::relative(table, installation).string()] = ReadTable(table);
    return state;
}

std::vector<std::string> Differences(const InstallationState& expected, const InstallationState& actual,
                                     std::size_t limit) {
    DifferenceList out(limit);
    CompareEntries(expected.entries, actual.entries, out);
    // A table found on one side only is passed over, since CompareEntries has already named it;
    // the files below are treated the same way.
    for (const auto& [name, table] : expected.tables)
        if (const auto it = actual.tables.find(name); it != actual.tables.end())
            CompareTable(name, table, it->second, out);
    for (const auto& [name, bytes] : expected.files)
        if (const auto it = actual.files.find(name); it != actual.files.end())
            CompareFile(name, bytes, it->second, out);
    return out.take();
}

} // namespace zam::test
