/*
 * Computes what an installation should hold after a run and compares that with what it does hold.
 * ExpectKeys derives the old and new tax keys from the tax key table; CheckConversion applies each
 * pair to a copy of the earlier snapshot, covering settings files, main tables and the detail
 * tables hanging on them, and lists the differences from the later snapshot. An empty list means a
 * match. The order of pairs and tables matters, because a run expected to fail stops partway
 * through it. DropField stands apart: it damages a table so that tests can provoke an error.
 */
#include "ConversionOracle.h"

#include "VatTestSupport.h"

#include "platform/paradox_writer/ParadoxWriter.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zam::test {

namespace fs = std::filesystem;

namespace {

const char* const Datanorm = "Artikel.tdbt";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Numbers run from 1 without padding: a count of 10 gives StdLohnVKNetto1 with StdLohnVKBrutto1 up
// to StdLohnVKNetto10 with StdLohnVKBrutto10.
Pairs Numbered(const char* net, const char* gross, int count) {
    Pairs pairs;
    for (int i = 1; i <= count; ++i)
        pairs.emplace_back(net + std::to_string(i), gross + std::to_string(i));
    return pairs;
}

Pairs ArticlePairs() {
    Pairs pairs;
    for (const char* stem : {"VKPreis1", "VKPreis2", "VKPreis3", "VKPreis4", "VKPreis5", "VKErsatzteil",
                             "Betrag1", "Betrag2", "Sonderpreis", "StL VK"})
        pairs.emplace_back(std::string(stem) + " Netto", std::string(stem) + " Brutto");
    return pairs;
}

// Detail rows are not selected by a tax key of their own. They follow the main row with the same
// Identnummer, and only their gross prices are recalculated.
struct DetailLayout {
    const char* table;
    Pairs pairs;
};

// Describes a table whose rows carry a tax key. The pairs name net and gross fields; an empty list
// means that only the key and, where there is one, the percentage change.
struct MainLayout {
    const char* table;
    const char* keyField;
    const char* percentField; // "" for none
    Pairs pairs;
    std::vector<DetailLayout> details;
};

// CheckConversion walks the tables in this order, and an expected failure leaves the later ones
// unconverted for that pair. Moving an entry therefore changes the expected result of failing
// runs.
std::vector<MainLayout> MainTables() {
    Pairs servicePairs;
    for (int i = 1; i <= 5; ++i)
        servicePairs.emplace_back("VKPreis" + std::to_string(i) + " Netto",
                                  "VKPreis" + std::to_string(i) + " Brutto");
    servicePairs.emplace_back("Pos VK Netto", "Pos VK Brutto");
    Pairs wagePairs{{"VKPreis Netto", "VKPreis Brutto"}};
    for (const auto& p : Numbered("StdLohnVKNetto", "StdLohnVKBrutto", 10))
        wagePairs.push_back(p);
    const Pairs single{{"VKPreis Netto", "VKPreis Brutto"}};
    const Pairs positions{{"VK-Preis Netto", "VK-Preis Brutto"}, {"Summe VK-Netto", "Summe VK-Brutto"}};
    return {
        {"ARTIKEL.DB",
         "Mehrwertsteuer",
         "",
         ArticlePairs(),
         {{"ARTPREIS.DB", single},
          {"ARTSTAFF.DB", {{"Staffelpreis Netto", "Staffelpreis Brutto"}}},
          {"ARTSTLST.DB", positions}}},
        {"LEISTUNG.DB", "Mehrwertsteuer", "", servicePairs, {{"LEISTPOS.DB", positions}}},
        {"STLOHN.DB", "Mehrwertsteuer", "", wagePairs, {}},
        {"STVKOST.DB", "Mehrwertsteuer", "", single, {}},
        {"STGERAET.DB", "Mehrwertsteuer", "", single, {}},
        {"WARTART.DB", "MwStSchluessel", "MWStProzent", {}, {}},
        {"WARTLEIST.DB", "MwStSchluessel", "MWStProzent", {}, {}},
        {"WARTVERT.DB", "MwStSchluessel", "MWSt-Prozent", {}, {}},
        {Datanorm, "Mehrwertsteuer", "", ArticlePairs(), {}},
    };
}

// The gross prices of a row from its net prices; a gross price whose net
// price is empty stays as it is.
void RecomputeGross(Record& row, const TableData& table, const Pairs& pairs, std::int64_t percent) {
    // The calculation runs in whole cents and goes back to a currency amount at the end, so 11600
    // cents are stored as 116.00.
    for (const auto& [net, gross] : pairs) {
        const Value& netValue = row[static_cast<std::size_t>(table.field(net))];
        if (!std::holds_alternative<std::monostate>(netValue))
            row[static_cast<std::size_t>(table.field(gross))] =
                GrossCents(Cents(DoubleOf(netValue)), percent) / 100.0;
    }
}

// Sets the key, the percentage and the gross prices of the rows holding the
// pair's old key; returns the owners ("Identnummer" as text) that were converted.
std::set<std::string> ApplyPair(TableData& table, const char* keyField, const char* percentField,
                                const Pairs& pairs, const KeyPair& pair, bool firstRowOnly = false) {
    std::set<std::string> owners;
    const int key = table.field(keyField);
    // -1 marks a table without a percentage field, and the test in the loop then leaves the
    // percentage out.
    const int percent = *percentField ? table.field(percentField) : -1;
    const int id = table.field("Identnummer");
    for (Record& row : table.rows) {
        // Only rows still holding the old key are touched. Rows with another key keep their gross
        // prices even if these do not fit the net prices.
        if (IntOf(row[static_cast<std::size_t>(key)]) == pair.from) {
            row[static_cast<std::size_t>(key)] = pair.to;
            if (percent >= 0)
                row[static_cast<std::size_t>(percent)] = static_cast<double>(pair.toPercent);
            RecomputeGross(row, table, pairs, pair.toPercent);
            if (id >= 0)
                owners.insert(TextOf(row[static_cast<std::size_t>(id)]));
        }
        // Stops after the first row whether or not it held the old key; a match further down is
        // not looked for.
        if (firstRowOnly)
            break;
    }
    return owners;
}

// The owners must come from the same pair's pass over the main table. Details of articles
// converted by the other pair are thus left alone and do not get the wrong percentage. The detail
// table must have an Identnummer field, as its position is used unchecked.
void RecomputeDetails(TableData& detail, const Pairs& pairs, const std::set<std::string>& owners,
                      std::int64_t percent) {
    const int id = detail.field("Identnummer");
    for (Record& row : detail.rows) {
        if (!owners.count(TextOf(row[static_cast<std::size_t>(id)])))
            continue;
        RecomputeGross(row, detail, pairs, percent);
    }
}

bool IsIniFile(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".ini";
}

// Strips spaces and tabs only, so line ends have to be removed beforehand. Text made up of blanks
// gives an empty string.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Both strings are taken by value because they are lowered in place. The unsigned char parameter
// matters for umlauts, since tolower is undefined for negative values other than EOF.
bool EqualNoCase(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    };
    lower(a);
    lower(b);
    return a == b;
}

// Reads a whole number in decimal, or in hexadecimal after $ or 0x: "19" gives 19, and "$13" and
// "0x13" give 19 as well. Anything left over, as in "19 %", makes the value unreadable and gives
// nullopt.
std::optional<std::int64_t> ParseSetting(const std::string& text) {
    std::string t = text;
    int base = 10;
    if (!t.empty() && t[0] == '$')
        t = t.substr(1), base = 16;
    else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2), base = 16;
    if (t.empty())
        return std::nullopt;
    std::size_t used = 0;
    try {
        // stoll throws when there are no digits or the number is too large; both count as
        // unreadable.
        const long long v = std::stoll(t, &used, base);
        return used == t.size() ? std::optional<std::int64_t>(v) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Decides whether a pass would meet a record to convert in this table, and so whether an expected
// failure there happens at all.
bool HoldsKey(const TableData& table, const char* keyField, std::int64_t key) {
    const int f = table.field(keyField);
    return std::any_of(table.rows.begin(), table.rows.end(),
                       [&](const Record& r) { return IntOf(r[static_cast<std::size_t>(f)]) == key; });
}

} // namespace

// Mode 0 goes from 19 and 7 percent to 16 and 5, any other mode the opposite way. With key 1 at
// 19% and key 2 at 7%, mode 0 creates key 3 for 16% and key 4 for 5%, and the pairs are 1 to 3 and
// 2 to 4.
ExpectedKeys ExpectKeys(const TableData& taxKeys, int mode) {
    const bool over = mode == 0;
    const std::int64_t from1 = over ? 19 : 16, to1 = over ? 16 : 19, from2 = over ? 7 : 5, to2 = over ? 5 : 7;
    // The map is sorted by key, which lets lowest return the smallest matching key and makes the
    // last entry the largest key in use. If a key occurs twice, the later row counts.
    std::map<std::int64_t, double> keys;
    for (const Record& r : taxKeys.rows)
        keys[IntOf(r[static_cast<std::size_t>(taxKeys.field("Schlüssel"))])] =
            DoubleOf(r[static_cast<std::size_t>(taxKeys.field("Prozent"))]);
    ExpectedKeys expected;
    auto lowest = [&](std::int64_t percent) -> std::int64_t {
        for (const auto& [key, p] : keys)
            if (p == static_cast<double>(percent))
                return key;
        return -1;
    };
    auto orCreate = [&](std::int64_t percent) {
        std::int64_t key = lowest(percent);
        if (key == -1) {
            // A new key is one above the largest, so gaps are not filled; an empty table starts at
            // 0. Storing it in keys at once makes the second new key count on from the first.
            key = keys.empty() ? 0 : keys.rbegin()->first + 1;
            keys[key] = static_cast<double>(percent);
            expected.created[key] = static_cast<double>(percent);
        }
        return key;
    };
    const std::int64_t oldStandard = lowest(from1), oldReduced = lowest(from2);
    const std::int64_t newStandard = orCreate(to1), newReduced = orCreate(to2);
    // A percentage without an old key gives no pair, but its new key has been created all the
    // same.
    if (oldStandard != -1)
        expected.pairs.push_back({oldStandard, newStandard, to1});
    if (oldReduced != -1)
        expected.pairs.push_back({oldReduced, newReduced, to2});
    return expected;
}

// Replaces the old key in four known entries and keeps every other byte, including spacing and
// line ends. Going from 3 to 4, "MwSt = $3" becomes "MwSt = 4": hexadecimal is recognised, but the
// new value is written in decimal.
std::string RewriteSettings(const std::string& bytes, std::int64_t from, std::int64_t to) {
    const std::pair<const char*, const char*> entries[] = {{"ARTIKEL", "Steuerschluessel"},
                                                           {"LEISTUNG", "Steuerschluessel"},
                                                           {"PROJEKT", "MwSt"},
                                                           {"PROJEKT", "MwStLeistung"}};
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        // The newline stays part of its line, and a last line without one is kept as it is.
        // Joining the lines later gives back the same bytes.
        const std::size_t stop = end == std::string::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(start, stop - start));
        start = stop;
    }
    for (const auto& [section, key] : entries) {
        std::string current;
        for (std::string& line : lines) {
            std::string content = line;
            while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
                content.pop_back();
            const std::string trimmed = Trim(content);
            if (!trimmed.empty() && trimmed.front() == '[') {
                // For "[PROJEKT]" the bracket is at 8, so 7 characters are taken from position 1.
                // Without a closing bracket the rest of the line is the name.
                current = trimmed.substr(1, trimmed.find(']') - 1);
                continue;
            }
            const auto eq = content.find('=');
            if (!EqualNoCase(current, section) || eq == std::string::npos ||
                !EqualNoCase(Trim(content.substr(0, eq)), key))
                continue;
            const std::string value = Trim(content.substr(eq + 1));
            // An unreadable value is nullopt and never equals the old key, so it stays as it is.
            if (ParseSetting(value) == from) {
                // Searching starts behind the equals sign so that the same text within the entry's
                // name is not hit.
                const std::size_t at = line.find(value, eq + 1);
                line.replace(at, value.size(), std::to_string(to));
            }
            break; // the first entry of that name is the one that counts
        }
    }
    std::string result;
    for (const auto& line : lines)
        result += line;
    return result;
}

std::vector<std::string> CheckConversion(const fs::path& installation, const Snapshot& before,
                                         const Snapshot& after, const RunExpectation& run) {
    const int mode = run.mode;
    const bool settingsOnly = run.settingsOnly;
    std::vector<std::string> differences;
    // Starts out as the unchanged files, so settings files of tenants that were not converted are
    // expected to be the same byte for byte.
    Files expectedFiles = before.files;
    for (const auto& [number, tenantBefore] : before.tenants) {
        std::map<std::string, TableData> expected = tenantBefore.tables;
        const std::string prefix = "Mandant " + std::to_string(number) + " ";
        // A tenant in keysOnly gets the missing tax keys but no converted records, while one in
        // converted gets both.
        if (run.converted.count(number) || run.keysOnly.count(number)) {
            const ExpectedKeys keys = ExpectKeys(tenantBefore.tables.at("STSTEUER.DB"), mode);
            TableData& taxKeys = expected.at("STSTEUER.DB");
            for (const auto& [key, percent] : keys.created) {
                // Only the key and the percentage are set; the other fields keep their default
                // value.
                Record r(taxKeys.fields.size());
                r[static_cast<std::size_t>(taxKeys.field("Schlüssel"))] = key;
                r[static_cast<std::size_t>(taxKeys.field("Prozent"))] = percent;
                taxKeys.rows.push_back(std::move(r));
            }
        }
        if (run.converted.count(number)) {
            // Derived from the earlier state again, not from the expected tables, which by now
            // contain the new keys.
            const ExpectedKeys keys = ExpectKeys(tenantBefore.tables.at("STSTEUER.DB"), mode);
            const auto failing = run.failsAt.find(number);
            const std::string privat = "Programm/Privat/Ben" + std::to_string(number) + ".ini";
            // The path is made relative with forward slashes because the file map is keyed that
            // way.
            const std::string mandDir =
                fs::relative(TenantDirectory(installation, number), installation).generic_string();
            // Each pair makes a full pass over settings and tables before the next one starts.
            for (const KeyPair& pair : keys.pairs) {
                if (expectedFiles.count(privat))
                    expectedFiles[privat] = RewriteSettings(expectedFiles[privat], pair.from, pair.to);
                // The tables stay as they were in a run for settings only, while the tenant's own
                // file above has been rewritten.
                if (settingsOnly)
                    continue;
                if (tenantBefore.passwordQuery)
                    for (const std::string& user : tenantBefore.users) {
                        const std::string file = mandDir + "/B" + user + ".ini";
                        if (expectedFiles.count(file))
                            expectedFiles[file] = RewriteSettings(expectedFiles[file], pair.from, pair.to);
                    }
                ApplyPair(expected.at("WARTVAR.DB"), "MwStSchluessel", "MWSt-Prozent", {}, pair, true);
                ApplyPair(expected.at("VARNVAR.DB"), "Kre Steuerschlüssel", "", {}, pair, true);
                // A failure ends only this pair's walk through the tables. The settings have been
                // rewritten by then, and the next pair still gets its own pass.
                for (const MainLayout& layout : MainTables()) {
                    if (!expected.count(layout.table))
                        continue;
                    // A failing pass ends at the first record it has to convert there.
                    if (failing != run.failsAt.end() && failing->second == layout.table &&
                        HoldsKey(expected.at(layout.table), layout.keyField, pair.from))
                        break;
                    const auto owners = ApplyPair(expected.at(layout.table), layout.keyField,
                                                  layout.percentField, layout.pairs, pair);
                    // Details are looked up with at, so a main table present without its detail
                    // tables throws instead of being skipped.
                    for (const DetailLayout& detail : layout.details)
                        RecomputeDetails(expected.at(detail.table), detail.pairs, owners, pair.toPercent);
                }
            }
        }
        const TenantData& tenantAfter = after.tenants.at(number);
        for (const auto& [name, table] : expected) {
            if (!tenantAfter.tables.count(name))
                differences.push_back(prefix + name + " fehlt");
            else
                for (std::string& line :
                     TableDifferences(prefix + name, table, tenantAfter.tables.at(name), 5))
                    differences.push_back(std::move(line));
        }
    }
    for (const auto& [path, bytes] : expectedFiles) {
        // Only settings files are compared byte for byte; tables were compared by content above.
        if (!IsIniFile(path))
            continue;
        const auto actual = after.files.find(path);
        if (actual == after.files.end() || actual->second != bytes)
            differences.push_back(path + " nicht wie erwartet:\n" +
                                  (actual == after.files.end() ? std::string("(fehlt)") : actual->second) +
                                  "\nerwartet:\n" + bytes);
    }
    return differences;
}

// Rewrites a table file without one of its fields, keeping the rows.
void DropField(const fs::path& dbFile, const std::string& field) {
    TTable table;
    table.DatabaseName = dbFile.parent_path().string();
    table.TableName = dbFile.filename().string();
    table.Open();
    TableSchema schema = table.Schema();
    const int dropped = schema.fieldIndex(field);
    // An unknown field or a table with secondary indexes is turned down before anything is
    // written.
    if (dropped < 0 || !schema.secondaryIndexes.empty())
        throw std::invalid_argument("DropField: " + field);
    TableData data = ReadTable(table);
    if (!data.error.empty())
        throw std::runtime_error("DropField: " + data.error);
    // The value goes from each row at the same position as the field from the schema, so the
    // remaining values still line up with their fields.
    for (Record& row : data.rows)
        row.erase(row.begin() + dropped);
    schema.fields.erase(schema.fields.begin() + dropped);
    writeParadoxTable(dbFile, schema, std::move(data.rows));
}

} // namespace zam::test
