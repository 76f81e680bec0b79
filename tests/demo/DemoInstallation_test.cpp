/*
 * Generates demo installations and checks what lies on disk afterwards: table contents and layout,
 * tenant variants, gross prices, settings files, repeatability and refused options. The fixture's
 * tests share one installation and read it through the table and ini layers; the records caught
 * during generation are the reference for the full comparison. The two tests outside the fixture
 * build in temporary directories of their own, because they need other seeds or options that must
 * fail. Expected percentages, user counts and minimum sizes depend on the options in
 * SetUpTestSuite, so a change there has to be carried into the tests.
 */
#include "demo/DemoInstallation.h"
#include "devtools/TableFile.h"
#include "platform/datanorm/TdbDatabase.h"
#include "platform/files/IniFile.h"
#include "platform/table/Table.h"
#include "support/InstallationSnapshot.h"
#include "support/TempDir.h"
#include "tools/Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::ReadFiles;
using test::TempDir;
using test::writeBytes;

// Renders a field value for failure messages, whatever type the variant holds at the moment.
std::string show(const Value& v) {
    std::ostringstream out;
    std::visit(
        [&](const auto& x) {
            // The null state has no stream output, so it must be sorted out at compile time; a
            // plain if would still instantiate the other branch for it and not compile.
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::monostate>)
                out << "(leer)";
            else
                out << x;
        },
        v);
    return out.str();
}

using OpenedTable = OpenedTableFile;

// One installation for the whole suite, with the records the generator handed
// to the writers.
class DemoInstallationTest : public testing::Test {
protected:
    // Both holders have to exist before the generator runs, since its callback stores into written
    // while the tables are being produced. The tests afterwards only read the two, which is what
    // lets them share one installation in any order.
    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        written = std::make_unique<std::map<std::string, std::vector<Record>>>();
        DemoOptions options;
        options.directory = dir->path() / "Installation";
        options.tenants = 7;
        options.articles = 150;
        options.datanormArticles = 60;
        options.seed = 42;
        // The callback's path is relative to the installation directory and serves as the map key,
        // so a test gets back to the file with installation() / path. A table reported twice would
        // keep its last records.
        makeDemoInstallation(options, [](const std::string& path, const std::vector<Record>& records) {
            (*written)[path] = records;
        });
    }
    static void TearDownTestSuite() {
        written.reset();
        dir.reset();
    }
    static fs::path installation() { return dir->path() / "Installation"; }

    static std::unique_ptr<TempDir> dir;
    static std::unique_ptr<std::map<std::string, std::vector<Record>>> written;
};

// Static members that are merely declared in the class need this definition outside it; they stay
// null until SetUpTestSuite fills them.
std::unique_ptr<TempDir> DemoInstallationTest::dir;
std::unique_ptr<std::map<std::string, std::vector<Record>>> DemoInstallationTest::written;

// Compares by position: row n of the opened table must equal record n as handed to the writer. The
// test therefore also fails when a table comes back in another order than its records were passed
// in.
TEST_F(DemoInstallationTest, everyTableReadsBackValueForValueThroughTheTableLayer) {
    // Guards against an empty or thin map, with which the loop below would pass without checking
    // much. Seven tenants times 15 gives 105, so at least 106 tables must have been reported.
    ASSERT_GT(written->size(), 7u * 15);
    for (const auto& [path, records] : *written) {
        OpenedTable opened(installation() / path);
        TTable& table = *opened.table;
        // Has to stop the test on a mismatch, because the walk below uses the row number as an
        // index into records without a check of its own. The field count is asserted for the same
        // reason.
        ASSERT_EQ(table.RecordCount(), static_cast<int>(records.size())) << path;
        std::size_t row = 0;
        for (table.First(); !table.Eof(); table.Next(), ++row) {
            const Record& expected = records[row];
            ASSERT_EQ(table.FieldCount(), static_cast<int>(expected.size())) << path;
            for (int f = 0; f < table.FieldCount(); ++f)
                ASSERT_EQ(table.Field(f).AsValue(), expected[static_cast<std::size_t>(f)])
                    << path << " row " << row << " field " << table.Field(f).FieldName() << ": "
                    << show(table.Field(f).AsValue())
                    << " != " << show(expected[static_cast<std::size_t>(f)]);
        }
    }
}

// The tables as the data dictionary lists them: "name type" with a trailing
// "*" for key fields; the tables may have further fields after these.
const std::pair<const char*, std::vector<std::string>> kDictionary[] = {
    {"STSTEUER.DB", {"Schlüssel I*", "Prozent N", "Bezeichnung A40", "Erlöskonto I", "Steuerkonto I"}},
    {"ARTIKEL.DB",
     {"Identnummer I*",
      "Artikelnummer A30",
      "Bezeichnung A80",
      "Mehrwertsteuer I",
      "EKPreis N",
      "VKPreis1 Netto N",
      "VKPreis1 Brutto N",
      "VKPreis2 Netto N",
      "VKPreis2 Brutto N",
      "VKPreis3 Netto N",
      "VKPreis3 Brutto N",
      "VKPreis4 Netto N",
      "VKPreis4 Brutto N",
      "VKPreis5 Netto N",
      "VKPreis5 Brutto N",
      "VKErsatzteil Netto N",
      "VKErsatzteil Brutto N",
      "Betrag1 Netto N",
      "Betrag1 Brutto N",
      "Betrag2 Netto N",
      "Betrag2 Brutto N",
      "Sonderpreis Netto N",
      "Sonderpreis Brutto N",
      "StL VK Netto N",
      "StL VK Brutto N"}},
    {"ARTPREIS.DB", {"Identnummer I*", "Kunden-Nr I*", "VKPreis Netto N", "VKPreis Brutto N"}},
    {"ARTSTAFF.DB",
     {"Identnummer I*", "Staffel I*", "Ab Menge N", "Staffelpreis Netto N", "Staffelpreis Brutto N"}},
    {"ARTSTLST.DB",
     {"Identnummer I*", "Position I*", "Menge N", "VK-Preis Netto N", "VK-Preis Brutto N", "Summe VK-Netto N",
      "Summe VK-Brutto N"}},
    {"LEISTUNG.DB",
     {"Identnummer I*", "Bezeichnung A80", "Mehrwertsteuer I", "VKPreis1 Netto N", "VKPreis1 Brutto N",
      "VKPreis2 Netto N", "VKPreis2 Brutto N", "VKPreis3 Netto N", "VKPreis3 Brutto N", "VKPreis4 Netto N",
      "VKPreis4 Brutto N", "VKPreis5 Netto N", "VKPreis5 Brutto N", "Pos VK Netto N", "Pos VK Brutto N"}},
    {"LEISTPOS.DB",
     {"Identnummer I*", "Position I*", "Menge N", "VK-Preis Netto N", "VK-Preis Brutto N", "Summe VK-Netto N",
      "Summe VK-Brutto N"}},
    {"STLOHN.DB", {"Lohn-Nr I*",         "Bezeichnung A40",    "Mehrwertsteuer I",   "VKPreis Netto N",
                   "VKPreis Brutto N",   "StdLohnVKNetto1 N",  "StdLohnVKNetto2 N",  "StdLohnVKNetto3 N",
                   "StdLohnVKNetto4 N",  "StdLohnVKNetto5 N",  "StdLohnVKNetto6 N",  "StdLohnVKNetto7 N",
                   "StdLohnVKNetto8 N",  "StdLohnVKNetto9 N",  "StdLohnVKNetto10 N", "StdLohnVKBrutto1 N",
                   "StdLohnVKBrutto2 N", "StdLohnVKBrutto3 N", "StdLohnVKBrutto4 N", "StdLohnVKBrutto5 N",
                   "StdLohnVKBrutto6 N", "StdLohnVKBrutto7 N", "StdLohnVKBrutto8 N", "StdLohnVKBrutto9 N",
                   "StdLohnVKBrutto10 N"}},
    {"STVKOST.DB",
     {"Nummer I*", "Bezeichnung A40", "Mehrwertsteuer I", "VKPreis Netto N", "VKPreis Brutto N"}},
    {"STGERAET.DB",
     {"Nummer I*", "Bezeichnung A40", "Mehrwertsteuer I", "VKPreis Netto N", "VKPreis Brutto N"}},
    {"WARTART.DB", {"Identnummer I*", "Bezeichnung A80", "MwStSchluessel I", "MWStProzent N"}},
    {"WARTLEIST.DB", {"Identnummer I*", "Bezeichnung A80", "MwStSchluessel I", "MWStProzent N"}},
    {"WARTVERT.DB", {"Vertrags-Nr I*", "Kunden-Nr I", "MwStSchluessel I", "MWSt-Prozent N"}},
    {"WARTVAR.DB", {"MwStSchluessel I", "MWSt-Prozent N"}},
    {"VARNVAR.DB", {"Kre Steuerschlüssel I"}},
    {"ADRESSEN.DB", {"Identnummer I*", "Adressbereich A1", "Name A40"}},
    {"../System/STMAND.DB",
     {"Mandant-Nr I*", "Name 1 A40", "Name 2 A40", "Straße A40", "Ort A40", "PLZ A10", "Kennwort L"}},
};

// Builds the notation used in kDictionary. A key field of type Long named Identnummer becomes
// "Identnummer I*", and an Alpha field of size 40 named Name becomes "Name A40"; the size is
// written for Alpha alone.
std::string describe(const FieldDef& field, bool key) {
    std::string type(1, typeLetter(field.type));
    if (field.type == FieldType::Alpha)
        type += std::to_string(field.size);
    return field.name + " " + type + (key ? "*" : "");
}

TEST_F(DemoInstallationTest, tablesHaveTheLayoutOfTheDataDictionary) {
    for (const auto& [file, fields] : kDictionary) {
        // The tenant directory is the base for every entry, which is why the system table is
        // listed as "../System/STMAND.DB": from MAND001 that leads to System beside it.
        OpenedTable opened(installation() / "MAND001" / file);
        const TableSchema& schema = opened.table->Schema();
        std::vector<std::string> actual;
        for (std::size_t i = 0; i < schema.fields.size(); ++i)
            actual.push_back(describe(schema.fields[i], static_cast<int>(i) < schema.keyFieldCount));
        // Makes sure the resize below can only cut off further fields. On a shorter list it would
        // append empty strings, and the comparison would then report those instead of the missing
        // fields.
        ASSERT_GE(actual.size(), fields.size()) << file;
        actual.resize(fields.size());
        EXPECT_EQ(actual, fields) << file;
    }
    const struct {
        const char* file;
        const char* index;
        std::vector<std::string> fields;
    } indexes[] = {
        {"STSTEUER.DB", "-Prozent", {"Prozent", "Schlüssel"}},
        {"ADRESSEN.DB", "-Identnummer", {"Adressbereich", "Identnummer"}},
    };
    for (const auto& c : indexes) {
        OpenedTable opened(installation() / "MAND001" / c.file);
        // The result points into the table's schema and is null for an unknown name, so it is
        // asserted before use and used only while opened is alive.
        const IndexDef* index = opened.table->Schema().findIndex(c.index);
        ASSERT_NE(index, nullptr) << c.file;
        std::vector<std::string> names;
        // An index stores positions in the schema's field list, not names. Their order is
        // significant: "-Prozent" sorts by Prozent first and by Schlüssel within the same
        // percentage.
        for (int f : index->fields)
            names.push_back(opened.table->Schema().fields[static_cast<std::size_t>(f)].name);
        EXPECT_EQ(names, c.fields) << c.file;
    }
}

// Maps each tax key of a tenant to its percentage. Callers need both directions: articles look up
// the rate by key, while the tenant test searches the map for the key that carries 19 percent.
std::map<std::int64_t, double> taxRates(const fs::path& tenantDir) {
    OpenedTable keys(tenantDir / "STSTEUER.DB");
    std::map<std::int64_t, double> rates;
    for (keys.table->First(); !keys.table->Eof(); keys.table->Next())
        rates[keys.table->FieldByName("Schlüssel").AsInteger()] =
            keys.table->FieldByName("Prozent").AsFloat();
    return rates;
}

// What one tenant is expected to have. The rates are a set, so neither the keys they are stored
// under nor their order counts, but an additional or missing percentage does. The user count
// refers to the address records in area "P".
struct TenantCase {
    int number;
    bool password;
    bool maintenanceServices;
    bool datanorm;
    std::set<double> rates;
    int users;
};

TEST_F(DemoInstallationTest, tenantsCoverTheCasesOfARealInstallation) {
    // The set comparison is exact, without a tolerance, so 10.7 has to come back from the table as
    // the very same double as this literal.
    const std::set<double> usual = {19, 7, 0, 10.7};
    const TenantCase cases[] = {
        {1, true, true, true, usual, 4},
        {2, false, false, true, usual, 4},
        {3, true, true, false, usual, 4},
        {4, false, true, true, {19, 0, 10.7}, 4},
        {5, true, true, true, {19, 7, 0, 10.7, 16, 5}, 4},
        {6, false, true, true, usual, 0},
        {7, true, true, true, usual, 4},
    };
    OpenedTable tenants(installation() / "System" / "STMAND.DB");
    ASSERT_EQ(tenants.table->RecordCount(), 7);
    for (const TenantCase& c : cases) {
        // The fixed two zeros fit tenant numbers of one digit; with ten or more tenants the name
        // would need real padding to three digits.
        const fs::path tenantDir = installation() / ("MAND00" + std::to_string(c.number));
        SCOPED_TRACE(tenantDir.filename().string());
        // Positions the table on the tenant's record, and the Kennwort check below reads from that
        // position. Without a hit it would look at some other tenant, hence the assert.
        ASSERT_TRUE(tenants.table->FindKey({std::int64_t{c.number}}));
        EXPECT_EQ(tenants.table->FieldByName("Kennwort").AsBoolean(), c.password);
        EXPECT_EQ(fs::exists(tenantDir / "WARTLEIST.DB"), c.maintenanceServices);
        EXPECT_EQ(fs::exists(tenantDir / "Datanorm" / "Artikel.tdbt"), c.datanorm);
        // Checked apart from the table, because a tenant without a store must lack the whole
        // directory; an empty Datanorm directory would already count as a store when the modules
        // bind it.
        EXPECT_EQ(fs::exists(tenantDir / "Datanorm"), c.datanorm);

        const auto rates = taxRates(tenantDir);
        std::set<double> percentages;
        // The key number of the 19 percent rate is looked up rather than assumed, since the
        // settings below refer to keys and not to percentages. Every case lists 19, so a tenant
        // without that rate already fails the comparison of the percentages.
        std::int64_t standardKey = -1;
        for (const auto& [key, rate] : rates) {
            percentages.insert(rate);
            if (rate == 19)
                standardKey = key;
        }
        EXPECT_EQ(percentages, c.rates);

        OpenedTable addresses(tenantDir / "ADRESSEN.DB");
        // The index must be chosen before the range is set: its leading field is Adressbereich,
        // and the bounds "P" to "P" refer to that field. Under the primary key they would be
        // compared with Identnummer.
        addresses.table->SetIndexName("-Identnummer");
        addresses.table->SetRange({std::string("P")}, {std::string("P")});
        EXPECT_EQ(addresses.table->RecordCount(), c.users);
        int userFiles = 0;
        for (addresses.table->First(); !addresses.table->Eof(); addresses.table->Next()) {
            const fs::path file =
                tenantDir / ("B" + addresses.table->FieldByName("Identnummer").AsString() + ".ini");
            // A missing settings file is no error here; the files are counted and the total is
            // checked after the loop.
            if (fs::exists(file)) {
                ++userFiles;
                EXPECT_EQ(TIniFile(file.string()).ReadInteger("PROJEKT", "MwSt", -1), standardKey);
            }
        }
        // Of four users the third has no file, which leaves three; a tenant without users has
        // none.
        EXPECT_EQ(userFiles, c.users == 0 ? 0 : 3) << "every third user has no settings file";

        const TIniFile workstation(
            (installation() / "Programm" / "Privat" / ("Ben" + std::to_string(c.number) + ".ini")).string());
        EXPECT_EQ(workstation.ReadInteger("ARTIKEL", "Steuerschluessel", -1), standardKey);
        // The services' key may be any that the tenant has, unlike the articles' key above, which
        // must be the one for 19 percent. The default of -1 makes a missing entry fail as long as
        // no tax key has that number.
        EXPECT_TRUE(rates.count(workstation.ReadInteger("LEISTUNG", "Steuerschluessel", -1)));
        OpenedTable maintenance(tenantDir / "WARTVAR.DB");
        maintenance.table->First();
        EXPECT_EQ(maintenance.table->FieldByName("MwStSchluessel").AsInteger(), standardKey);
        // The maintenance settings hold the percentage in addition to the key, so both are checked
        // and have to agree with the tax table.
        EXPECT_EQ(maintenance.table->FieldByName("MWSt-Prozent").AsFloat(), 19.0);
        OpenedTable settings(tenantDir / "VARNVAR.DB");
        settings.table->First();
        EXPECT_EQ(settings.table->FieldByName("Kre Steuerschlüssel").AsInteger(), standardKey);
    }
}

// Recomputes each filled gross price from its net price and the article's own tax key, for every
// tenant, so that the tenants with unusual rates are covered too.
TEST_F(DemoInstallationTest, grossPricesFollowTheRateOfTheArticlesKey) {
    for (int tenant = 1; tenant <= 7; ++tenant) {
        const fs::path tenantDir = installation() / ("MAND00" + std::to_string(tenant));
        const auto rates = taxRates(tenantDir);
        OpenedTable articles(tenantDir / "ARTIKEL.DB");
        TTable& table = *articles.table;
        int pairs = 0;
        for (table.First(); !table.Eof(); table.Next()) {
            // at() throws when an article refers to a key its tenant does not have, which fails
            // the test; operator[] would quietly add a rate of 0.
            const double rate = rates.at(table.FieldByName("Mehrwertsteuer").AsInteger());
            for (int f = 0; f < table.FieldCount(); ++f) {
                const std::string name = table.Field(f).FieldName();
                if (!name.ends_with(" Netto"))
                    continue;
                // Six is the length of " Netto" with its blank. "VKPreis1 Netto" has 14
                // characters, the first 8 are kept, and the partner is "VKPreis1 Brutto". Going by
                // the name covers price pairs beyond those in kDictionary as well.
                TField& gross = table.FieldByName(name.substr(0, name.size() - 6) + " Brutto");
                // An empty net price must have an empty gross price and the other way round; a
                // gross of 0 beside an empty net would fail.
                ASSERT_EQ(table.Field(f).IsNull(), gross.IsNull()) << name;
                if (!gross.IsNull()) {
                    ++pairs;
                    // The comparison is exact because the expected value comes from the program's
                    // own GrossFromNet, including whatever rounding it does. A tolerance would
                    // hide a generator that calculates differently.
                    ASSERT_EQ(gross.AsFloat(),
                              static_cast<double>(CalcTools().GrossFromNet(table.Field(f).AsFloat(), rate)))
                        << name << " of article " << table.FieldByName("Identnummer").AsInteger();
                }
            }
        }
        // Empty pairs are skipped above, so this demands enough filled ones: with 150 articles
        // there must be more than 600 pairs, over four per article on average.
        EXPECT_GT(pairs, 150 * 4) << tenantDir;
    }
}

TEST_F(DemoInstallationTest, theProgramDirectoryPointsAtTheInstallation) {
    const fs::path ini = installation() / "Programm" / "VARNEX.INI";
    const TIniFile varnex(ini.string());
    EXPECT_EQ(varnex.ReadString("VARNEX-DIR", "DIR", ""), installation().string());
    EXPECT_EQ(varnex.ReadString("PROGRAMM", "Revision", ""), "2019.2");
    for (const fs::path& file : {ini, installation() / "Programm" / "Privat" / "Ben1.ini"}) {
        const std::string bytes = readBytes(file);
        // Visits each line feed and requires a carriage return right before it. The test for at >
        // 0 comes first, so a file starting with a line feed fails without reading before the
        // start of the string.
        for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
            ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << file << " has a line without CRLF";
    }
    // In code page 1252 the letter ü is the single byte FC, whereas UTF-8 would store C3 BC and
    // the search would find nothing. The escape ends after "fc" because the following r is no
    // hexadecimal digit.
    EXPECT_NE(readBytes(installation() / "Programm" / "Privat" / "Ben1.ini").find("B\xfcro"),
              std::string::npos)
        << "settings files are in code page 1252";
}

TEST(DemoInstallation, theSameSeedGivesTheSameBytesAndAnotherSeedOtherData) {
    TempDir dir;
    // Generates under a name of its own for each call and returns the contents by relative path,
    // so that installations in different directories can be compared file by file.
    const auto generate = [&](const std::string& name, std::uint64_t seed) {
        DemoOptions options;
        options.directory = dir / name;
        options.tenants = 3;
        options.articles = 40;
        options.datanormArticles = 25;
        options.seed = seed;
        makeDemoInstallation(options);
        auto files = ReadFiles(dir / name);
        files.erase("Programm/VARNEX.INI"); // names its own directory
        return files;
    };
    const auto first = generate("eins", 7);
    const auto second = generate("zwei", 7);
    const auto other = generate("drei", 8);
    // Rules out a comparison of nearly empty installations: three tenants times 30 gives 90, so at
    // least 91 files must remain without VARNEX.INI.
    ASSERT_GT(first.size(), 3u * 30);
    // Equal counts together with the lookup of every first path in second prove that both hold the
    // same files; the loop alone would miss an additional file in second.
    EXPECT_EQ(first.size(), second.size());
    for (const auto& [path, bytes] : first) {
        ASSERT_TRUE(second.count(path)) << path;
        // Compares inside EXPECT_TRUE so that a difference is reported by path, without printing
        // the contents of two binary files.
        EXPECT_TRUE(second.at(path) == bytes) << path << " differs";
    }
    // Two tables stand for the whole here, one from each storage format, as files without random
    // content may well be the same for both seeds.
    EXPECT_NE(first.at("MAND001/ARTIKEL.DB"), other.at("MAND001/ARTIKEL.DB"));
    EXPECT_NE(first.at("MAND001/Datanorm/Artikel.tdbt"), other.at("MAND001/Datanorm/Artikel.tdbt"));
}

TEST(DemoInstallation, refusesADirectoryInUseAndImpossibleCounts) {
    TempDir dir;
    // One existing file is enough to make the directory count as in use, and its contents serve
    // below to show that it was left alone.
    writeBytes(dir / "VARNEX.INI", "[VARNEX-DIR]\r\nDIR=\r\n");
    const struct {
        fs::path directory;
        int tenants;
        int articles;
    } cases[] = {{dir.path(), 1, 10}, {dir / "neu", 0, 10}, {dir / "neu", 1000, 10}, {dir / "neu", 1, -1}};
    // Each case breaks a single rule: a directory in use, no tenant, 1000 tenants, and a negative
    // article count. The other values are acceptable, so the exception can be put down to that
    // one.
    for (const auto& c : cases) {
        DemoOptions options;
        options.directory = c.directory;
        options.tenants = c.tenants;
        options.articles = c.articles;
        EXPECT_THROW(makeDemoInstallation(options), std::invalid_argument) << c.directory << " " << c.tenants;
    }
    // A refusal must leave no trace: the existing file keeps its bytes, and "neu" must not exist
    // although three of the cases named it as their target.
    EXPECT_EQ(readBytes(dir / "VARNEX.INI"), "[VARNEX-DIR]\r\nDIR=\r\n");
    EXPECT_FALSE(fs::exists(dir / "neu"));
}

} // namespace
} // namespace zam
