/*
 * Reads installations into memory and lists how two readings differ. ReadTable turns a table into
 * field names, rows and an error text, and both readers build on it: TakeSnapshot goes by the
 * tenant list and gathers each tenant's tables, ReadInstallation goes by the directory tree and
 * splits tables from other files. Differences compares two such trees and TableDifferences two
 * tables, both writing into a DifferenceList that stops at a limit. A failure while reading a
 * table becomes part of its data, so it can be compared too.
 */
#include "support/InstallationSnapshot.h"

#include "devtools/TableFile.h"
#include "platform/datanorm/TdbDatabase.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <sstream>

namespace zam::test {

namespace fs = std::filesystem;

namespace {

// ReadTenant skips those a tenant lacks, except ADRESSEN.DB, which it needs for the users.
const char* const TenantTables[] = {"STSTEUER.DB", "ARTIKEL.DB",  "ARTPREIS.DB", "ARTSTAFF.DB",
                                    "ARTSTLST.DB", "LEISTUNG.DB", "LEISTPOS.DB", "STLOHN.DB",
                                    "STVKOST.DB",  "STGERAET.DB", "WARTART.DB",  "WARTLEIST.DB",
                                    "WARTVERT.DB", "WARTVAR.DB",  "VARNVAR.DB",  "ADRESSEN.DB"};
const char* const Datanorm = "Artikel.tdbt";

std::string Lower(std::string text) {
    // std::tolower needs a value in the range of unsigned char; passing a negative char, as
    // umlauts may be, would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsTable(const fs::path& file) {
    const std::string ext = Lower(file.extension().string());
    return ext == ".db" || ext == ".tdbt";
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A value as the difference lines show it.
std::string Describe(const Value& value) {
    if (isBlank(value))
        return "(leer)";
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "true" : "false";
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        std::ostringstream out;
        // 17 digits tell finite doubles apart, so a tiny difference shows in the line: 0.1 appears
        // as 0.10000000000000001.
        out.precision(17);
        out << *d;
        return out.str();
    }
    return "\"" + std::get<std::string>(value) + "\"";
}

std::string Readability(const std::string& error) {
    return error.empty() ? "lesbar" : error;
}

// Keeps the first lines up to the limit and drops later ones silently. Since add stops at the
// limit, room cannot wrap below zero.
class DifferenceList {
public:
    explicit DifferenceList(std::size_t limit)
        : m_limit(limit) {}
    bool full() const { return m_lines.size() >= m_limit; }
    std::size_t room() const { return m_limit - m_lines.size(); }
    void add(std::string line) {
        if (!full())
            m_lines.push_back(std::move(line));
    }
    void add(std::vector<std::string> lines) {
        for (std::string& line : lines)
            add(std::move(line));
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

void CompareFile(const std::string& name, const std::string& expected, const std::string& actual,
                 DifferenceList& out) {
    if (expected == actual)
        return;
    // Stops at the end of the shorter text: "abc" against "abcd" gives offset 3, and the lengths
    // tell the rest.
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    out.add(name + ": Bytes verschieden ab Offset " + std::to_string(mismatch.first - expected.begin()) +
            " (Länge " + std::to_string(actual.size()) + " statt " + std::to_string(expected.size()) + ")");
}

// generic_string uses forward slashes on each platform, so the names can be compared and used as
// map keys.
std::string RelativeName(const fs::path& path, const fs::path& root) {
    return fs::relative(path, root).generic_string();
}

// Looks columns up by name. The tenant list must have all three, because field returns -1 for an
// absent one and that is no valid index.
TenantData ReadTenant(const fs::path& installation, const TableData& tenants, const Record& row) {
    TenantData tenant;
    tenant.number =
        static_cast<std::int32_t>(IntOf(row[static_cast<std::size_t>(tenants.field("Mandant-Nr"))]));
    tenant.name = TextOf(row[static_cast<std::size_t>(tenants.field("Name 1"))]);
    const Value& password = row[static_cast<std::size_t>(tenants.field("Kennwort"))];
    // A blank or non-boolean field counts as no password query.
    tenant.passwordQuery = std::holds_alternative<bool>(password) && std::get<bool>(password);
    const fs::path dir = TenantDirectory(installation, tenant.number);
    for (const char* name : TenantTables) {
        TTable table;
        table.DatabaseName = dir.string();
        table.TableName = name;
        if (table.Exists())
            tenant.tables[name] = ReadTable(table);
    }
    if (fs::is_directory(dir / "Datanorm")) {
        // Declared before the table, so it is destroyed after the table that points to it.
        TTdbDatabase database;
        database.Location = (dir / "Datanorm").string();
        TTdbTable table;
        table.Database = &database;
        table.TableName = Datanorm;
        if (table.Exists())
            tenant.tables[Datanorm] = ReadTable(table);
    }
    // at throws when the tenant has no ADRESSEN.DB.
    const TableData& addresses = tenant.tables.at("ADRESSEN.DB");
    for (const Record& a : addresses.rows)
        if (TextOf(a[static_cast<std::size_t>(addresses.field("Adressbereich"))]) == "P")
            tenant.users.push_back(TextOf(a[static_cast<std::size_t>(addresses.field("Identnummer"))]));
    return tenant;
}

} // namespace

int TableData::field(const std::string& name) const {
    const auto it = std::find(fields.begin(), fields.end(), name);
    return it == fields.end() ? -1 : static_cast<int>(it - fields.begin());
}

// An error in mid-table keeps the rows read so far and adds the message.
TableData ReadTable(TTable& table) {
    TableData data;
    try {
        table.Open();
        for (const FieldDef& f : table.Schema().fields)
            data.fields.push_back(f.name);
        for (table.First(); !table.Eof(); table.Next()) {
            Record row;
            for (int i = 0; i < table.FieldCount(); ++i)
                row.push_back(table.Field(i).AsValue());
            data.rows.push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        data.error = e.what();
    }
    // Outside the try block, so a table that failed is closed too.
    table.Close();
    return data;
}

TableData ReadTable(const fs::path& file) {
    try {
        // Opening may fail before there is a table to read; the catch below turns that into the
        // same kind of error text.
        OpenedTableFile opened(file);
        return ReadTable(*opened.table);
    } catch (const std::exception& e) {
        TableData data;
        data.error = e.what();
        return data;
    }
}

std::vector<std::string> TableDifferences(const std::string& name, const TableData& expected,
                                          const TableData& actual, std::size_t limit) {
    DifferenceList out(limit);
    // Two tables that fail with the same message go on to have their rows compared.
    if (expected.error != actual.error) {
        out.add(name + ": " + Readability(actual.error) + " statt " + Readability(expected.error));
        return out.take();
    }
    // Must come before the loops, which index both readings by the sizes of expected.
    if (expected.fields != actual.fields || expected.rows.size() != actual.rows.size()) {
        out.add(name + ": " + std::to_string(actual.rows.size()) + " Datensätze statt " +
                std::to_string(expected.rows.size()) + " oder andere Felder");
        return out.take();
    }
    // The limit is checked once per record; within a record, add drops what is too much.
    for (std::size_t r = 0; r < expected.rows.size() && !out.full(); ++r)
        for (std::size_t f = 0; f < expected.fields.size(); ++f)
            if (expected.rows[r][f] != actual.rows[r][f])
                out.add(name + " Satz " + std::to_string(r + 1) + " \"" + expected.fields[f] +
                        "\": " + Describe(actual.rows[r][f]) + " statt " + Describe(expected.rows[r][f]));
    return out.take();
}

// A double loses its fraction towards zero: 19.9 gives 19.
std::int64_t IntOf(const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto* d = std::get_if<double>(&value))
        return static_cast<std::int64_t>(*d);
    return 0;
}

double DoubleOf(const Value& value) {
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*i);
    return 0.0;
}

// Doubles and booleans give an empty text.
std::string TextOf(const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    return {};
}

fs::path TenantDirectory(const fs::path& installation, std::int32_t number) {
    // Numbers above 999 get longer: 1234 gives MAND1234. The longest std::int32_t, -2147483648,
    // takes 15 characters and the closing null, exactly 16.
    char name[16];
    std::snprintf(name, sizeof name, "MAND%03d", number);
    return installation / name;
}

Files ReadFiles(const fs::path& root) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[RelativeName(entry.path(), root)] = readBytes(entry.path());
    return files;
}

// The first loop finds changed and removed paths, the second added ones, so the result is sorted
// within each group but not as a whole.
std::vector<std::string> ChangedFiles(const Files& before, const Files& after) {
    std::vector<std::string> changed;
    for (const auto& [path, bytes] : before) {
        const auto found = after.find(path);
        if (found == after.end() || found->second != bytes)
            changed.push_back(path);
    }
    for (const auto& entry : after)
        if (!before.count(entry.first))
            changed.push_back(entry.first);
    return changed;
}

// Tables are read before the files, so files includes whatever opening them created on disk. A
// number listed twice keeps its later row.
Snapshot TakeSnapshot(const fs::path& installation) {
    Snapshot snapshot;
    TTable tenantList;
    tenantList.DatabaseName = (installation / "System").string();
    tenantList.TableName = "STMAND.DB";
    const TableData tenants = ReadTable(tenantList);
    for (const Record& row : tenants.rows) {
        TenantData tenant = ReadTenant(installation, tenants, row);
        snapshot.tenants[tenant.number] = std::move(tenant);
    }
    snapshot.files = ReadFiles(installation);
    return snapshot;
}

InstallationState ReadInstallation(const fs::path& installation) {
    InstallationState state;
    // The listing comes first: opening the Datanorm store may create its side files.
    std::vector<fs::path> tables;
    // Uses the iterator itself because disable_recursion_pending is its method; a range-based loop
    // would hide it.
    for (auto it = fs::recursive_directory_iterator(installation); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::directory_entry& entry = *it;
        // Change journals: every run writes its own, a killed one included.
        if (entry.path() == installation / "System" / "MwSt-Protokolle") {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = RelativeName(entry.path(), installation);
        // Recorded before the file check, so empty directories count as well.
        state.entries.insert(name);
        if (!entry.is_regular_file())
            continue;
        if (IsTable(entry.path())) {
            tables.push_back(entry.path());
            continue;
        }
        std::string bytes = readBytes(entry.path());
        ReplaceAll(bytes, installation.string(), "<DIR>");
        state.files[name] = std::move(bytes);
    }
    for (const fs::path& table : tables)
        state.tables[RelativeName(table, installation)] = ReadTable(table);
    return state;
}

// A table or file found on one side alone is reported by CompareEntries, so the loops below
// compare those present in both.
std::vector<std::string> Differences(const InstallationState& expected, const InstallationState& actual,
                                     std::size_t limit) {
    DifferenceList out(limit);
    CompareEntries(expected.entries, actual.entries, out);
    for (const auto& [name, table] : expected.tables)
        if (const auto it = actual.tables.find(name); it != actual.tables.end())
            out.add(TableDifferences(name, table, it->second, out.room()));
    for (const auto& [name, bytes] : expected.files)
        if (const auto it = actual.files.find(name); it != actual.files.end())
            CompareFile(name, bytes, it->second, out);
    return out.take();
}

} // namespace zam::test
