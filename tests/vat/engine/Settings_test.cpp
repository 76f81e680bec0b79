/*
 * Runs the conversion of stored tax keys against a real temporary directory tree and in-memory
 * tables, then compares file bytes and records with the expected result. The fixture first writes
 * the ini files and points the main data module at the program directory; a test then calls
 * Tables() to open the stores, and after that ConvertSettings. The stores are shared with the
 * engine's tables, so a test can still read the records once the engine has closed those tables.
 * The scope argument decides whether just the workstation file is converted, or the tenant's
 * settings tables together with the user files or the file that stands in for them.
 */
#include "tests/vat/VatTestSupport.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "support/TempDir.h"
#include "vat/engine/TDMMwSt.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zam {
namespace {

namespace fs = std::filesystem;
using namespace zam::test;

// With key 1 going to 9, two lines change: Steuerschluessel under [Artikel] and MwSt under
// [PROJEKT]. Liste=1 and Rabatt=1 hold the same number but are no tax keys, and [LEISTUNG] holds
// key 2, so they stay. The comment, the blank line and the CRLF line ends have to survive as well,
// because the tests compare whole files byte for byte.
const std::string Ben3 = "; Arbeitsplatz\r\n[Artikel]\r\nSteuerschluessel=1\r\nListe=1\r\n\r\n[LEISTUNG]\r\n"
                         "Steuerschluessel=2\r\n[PROJEKT]\r\nMwSt=1\r\nRabatt=1\r\n";
const std::string Ben3After =
    "; Arbeitsplatz\r\n[Artikel]\r\nSteuerschluessel=9\r\nListe=1\r\n\r\n[LEISTUNG]\r\n"
    "Steuerschluessel=2\r\n[PROJEKT]\r\nMwSt=9\r\nRabatt=1\r\n";
// Here the section is written [ARTIKEL], in Ben3 [Artikel]; both are converted, so the case of a
// section name does not matter. MwStLeistung under [PROJEKT] is a further entry that holds a key.
const std::string UserFile = "[ARTIKEL]\r\nSteuerschluessel=1\r\n[PROJEKT]\r\nMwStLeistung=1\r\n";
const std::string UserFileAfter = "[ARTIKEL]\r\nSteuerschluessel=9\r\n[PROJEKT]\r\nMwStLeistung=9\r\n";

// A tenant 3 with its settings tables in memory and its settings files on disk.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root / "Programm" / "Privat");
        fs::create_directories(m_root / "System");
        // The directory B gives the path in the tenant directory something to climb out of:
        // MAND003/B/../../Programm/Privat/Ben3.ini resolves to the workstation file. Without it, a
        // path built from such an address would fail to open on systems that check each component,
        // and the test with that address would prove nothing.
        fs::create_directories(m_root / "MAND003" / "B");
        // DIR has to name this temporary root, and the file has to exist before DataModuleCreate
        // is called with the program directory.
        writeBytes(m_root / "Programm" / "VARNEX.INI",
                   "[VARNEX-DIR]\r\nDIR=" + m_root.string() + "\r\n[PROGRAMM]\r\nRevision=2019.2\r\n");
        writeBytes(WorkstationFile(), Ben3);
        for (const char* id : {"1", "12", "5"})
            writeBytes(UserFilePath(id), UserFile);
        m_main.DataModuleCreate((m_root / "Programm").string());
        m_main.CurrentMandant = 3;
    }

    fs::path WorkstationFile() const { return m_root / "Programm" / "Privat" / "Ben3.ini"; }
    fs::path UserFilePath(const std::string& id) const { return m_root / "MAND003" / ("B" + id + ".ini"); }

    // Opens the tables the conversion uses over in-memory stores.
    void Tables(bool passwordQuery, std::vector<std::pair<std::string, std::string>> addresses,
                bool emptySettings = false) {
        m_stMand = MakeStore(
            {Def("Mandant-Nr", FieldType::Long), Def("Name 1", FieldType::Alpha),
             Def("Kennwort", FieldType::Logical)},
            1, {{Int(3), Text("Muster"), Value{passwordQuery}}, {Int(4), Text("Andere"), Value{true}}});
        std::vector<Record> wartVar, varnVar;
        // With emptySettings both tables exist and can be opened but hold no record, unlike the
        // normal case of one record each with key 1.
        if (!emptySettings) {
            wartVar.push_back({Int(1), Num(19), Text("x")});
            varnVar.push_back({Text("y"), Int(1)});
        }
        m_wartVar = MakeStore({Def("MwStSchluessel", FieldType::Long), Def("MWSt-Prozent", FieldType::Number),
                               Def("Sonstiges", FieldType::Alpha)},
                              0, wartVar);
        m_varnVar = MakeStore(
            {Def("Sonstiges", FieldType::Alpha), Def("Kre Steuerschlüssel", FieldType::Long)}, 0, varnVar);
        std::vector<Record> adressen;
        for (const auto& [id, range] : addresses)
            adressen.push_back({Text(id), Text(range), Text("Name " + id)});
        m_adressen = MakeStore({Def("Identnummer", FieldType::Alpha), Def("Adressbereich", FieldType::Alpha),
                                Def("Name", FieldType::Alpha)},
                               1, adressen, {{"-Identnummer", {1, 0}, false}});
        // Each call builds new stores and opens the tables over them, so a test may call Tables()
        // again after a conversion and start from fresh records.
        OpenShared(m_main.TableStMand, m_stMand);
        OpenShared(m_engine.Table("WARTVAR.DB"), m_wartVar);
        OpenShared(m_engine.Table("VARNVAR.DB"), m_varnVar);
        OpenShared(m_engine.Table("ADRESSEN.DB"), m_adressen);
    }

    // The declaration order matters: m_root is initialised from m_dir, and m_engine from m_main
    // and m_turboDB. Members are destroyed in reverse, so the engine goes first and the directory
    // last.
    TempDir m_dir;
    const fs::path m_root = m_dir.path();
    TDMMain m_main;
    TDMTurboDB m_turboDB;
    TDMMwSt m_engine{m_main, m_turboDB};
    std::shared_ptr<MemoryStore> m_stMand, m_wartVar, m_varnVar, m_adressen;
};

// Values are compared as numbers and written back in decimal: 0x13 and $13 both equal 19 and
// become 16, while a plain 13 is decimal thirteen and stays. Text such as abc matches no key and
// is left as it is, and so is -1 when the old key is 1.
TEST_F(SettingsTest, aSettingsFileChangesOnlyTheMatchedValues) {
    const struct {
        const char* name;
        std::string before;
        int from, to;
        std::string after;
    } cases[] = {
        {"example", Ben3, 1, 9, Ben3After},
        {"hexadecimal", "[ARTIKEL]\r\nSteuerschluessel=0x13\r\n[PROJEKT]\r\nMwSt=$13\r\nMwStLeistung=13\r\n",
         19, 16, "[ARTIKEL]\r\nSteuerschluessel=16\r\n[PROJEKT]\r\nMwSt=16\r\nMwStLeistung=13\r\n"},
        {"notANumber", "[artikel]\r\nsteuerschluessel=abc\r\n[PROJEKT]\r\nMwSt=-1\r\n", 1, 9,
         "[artikel]\r\nsteuerschluessel=abc\r\n[PROJEKT]\r\nMwSt=-1\r\n"},
        {"otherSectionsKeepTheirKeys", "[KUNDE]\r\nSteuerschluessel=1\r\n[PROJEKT]\r\nMwSt=1\r\n", 1, 10,
         "[KUNDE]\r\nSteuerschluessel=1\r\n[PROJEKT]\r\nMwSt=10\r\n"},
    };
    const fs::path file = m_root / "Programm" / "Privat" / "test.ini";
    for (const auto& c : cases) {
        writeBytes(file, c.before);
        m_engine.ConvertSettingsFile(file.string(), c.from, c.to);
        EXPECT_EQ(readBytes(file), c.after) << c.name;
    }
    EXPECT_NO_THROW(m_engine.ConvertSettingsFile((m_root / "fehlt.ini").string(), 1, 9));
    EXPECT_FALSE(fs::exists(m_root / "fehlt.ini")) << "a missing file is never created";
}

// The file is looked up without regard to case, so BEN3.INI is found for tenant 3. User files and
// both settings tables keep key 1 in this scope, even though the tenant has a password query and a
// user.
TEST_F(SettingsTest, theWorkstationModeConvertsTheTenantsFileInThePrivateDirectoryOnly) {
    Tables(true, {{"1", "P"}});
    fs::rename(WorkstationFile(),
               m_root / "Programm" / "Privat" / "BEN3.INI"); // copied from another file system
    m_engine.ConvertSettings(1, 9, 3, 16, SettingsScope::WorkstationFile);
    EXPECT_EQ(readBytes(m_root / "Programm" / "Privat" / "BEN3.INI"), Ben3After);
    EXPECT_EQ(readBytes(UserFilePath("1")), UserFile);
    EXPECT_EQ(IntAt(*m_wartVar, 0, "MwStSchluessel"), 1);
    EXPECT_EQ(IntAt(*m_varnVar, 0, "Kre Steuerschlüssel"), 1);
}

TEST_F(SettingsTest, withPasswordQueryEveryUserFileOfRangePIsConverted) {
    // "7" has no file; "5" is no user; the last two would reach the
    // workstation file through the tenant directory if they named a file.
    Tables(
        true,
        {{"1", "P"}, {"12", "P"}, {"7", "P"}, {"5", "K"}, {"/../../Programm/Privat/Ben3", "P"}, {"", "P"}});
    // The arguments are old key, new key, tenant number and new percentage. The percentage reaches
    // WARTVAR.DB alone, where 19 becomes 16 beside the new key; VARNVAR.DB has no percentage
    // field.
    m_engine.ConvertSettings(1, 9, 3, 16, SettingsScope::TenantAndUsers);
    EXPECT_EQ(readBytes(UserFilePath("1")), UserFileAfter);
    EXPECT_EQ(readBytes(UserFilePath("12")), UserFileAfter);
    EXPECT_EQ(readBytes(UserFilePath("5")), UserFile);
    EXPECT_FALSE(fs::exists(UserFilePath("7")));
    EXPECT_EQ(readBytes(WorkstationFile()), Ben3);
    EXPECT_EQ(m_wartVar->read(0), (Record{Int(9), Num(16), Text("x")}));
    EXPECT_EQ(m_varnVar->read(0), (Record{Text("y"), Int(9)}));
    // The fixture opened these tables, yet the conversion leaves them closed, so a later use has
    // to open them again.
    EXPECT_FALSE(m_engine.Table("WARTVAR.DB").Active());
    EXPECT_FALSE(m_engine.Table("ADRESSEN.DB").Active());
}

// User files stay untouched without a password query, even where they exist. The workstation file
// is converted if at least one address has range P; with just a K address it stays, but the
// settings tables are converted all the same.
TEST_F(SettingsTest, withoutPasswordQueryTheWorkstationFileStandsForTheUsers) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> addresses;
        std::string workstationAfter;
    } cases[] = {{"usersExist", {{"1", "P"}, {"12", "P"}}, Ben3After}, {"noUser", {{"1", "K"}}, Ben3}};
    for (const auto& c : cases) {
        writeBytes(WorkstationFile(), Ben3);
        Tables(false, c.addresses);
        m_engine.ConvertSettings(1, 9, 3, 16, SettingsScope::TenantAndUsers);
        EXPECT_EQ(readBytes(WorkstationFile()), c.workstationAfter) << c.name;
        EXPECT_EQ(readBytes(UserFilePath("1")), UserFile) << c.name;
        EXPECT_EQ(IntAt(*m_wartVar, 0, "MwStSchluessel"), 9) << c.name;
    }
}

// Each record is converted only if its own key equals the old one: the stored key 1 does not match
// 2, so neither the key nor the 19 percent changes. An empty table must not gain a record either.
TEST_F(SettingsTest, settingsRecordsWithAnotherKeyOrNoRecordStayAsTheyAre) {
    Tables(true, {});
    m_engine.ConvertSettings(2, 10, 3, 5, SettingsScope::TenantAndUsers);
    EXPECT_EQ(m_wartVar->read(0), (Record{Int(1), Num(19), Text("x")}));
    EXPECT_EQ(m_varnVar->read(0), (Record{Text("y"), Int(1)}));

    Tables(true, {}, true);
    m_engine.ConvertSettings(0, 10, 3, 5,
                             SettingsScope::TenantAndUsers); // a blank record would read as key 0
    EXPECT_EQ(m_wartVar->recordCount(), 0u);
    EXPECT_EQ(m_varnVar->recordCount(), 0u);
}

// The tenant table holds 3 and 4, so tenant 8 is unknown. Ben8.ini contains matching keys and
// would change if the conversion went ahead, which is why its unchanged bytes prove that both
// scopes stop early.
TEST_F(SettingsTest, aTenantMissingFromTheTenantTableIsLeftAlone) {
    Tables(true, {{"1", "P"}});
    m_main.CurrentMandant = 8;
    writeBytes(m_root / "Programm" / "Privat" / "Ben8.ini", Ben3);
    for (const SettingsScope scope : {SettingsScope::WorkstationFile, SettingsScope::TenantAndUsers})
        m_engine.ConvertSettings(1, 9, 8, 16, scope);
    EXPECT_EQ(readBytes(m_root / "Programm" / "Privat" / "Ben8.ini"), Ben3);
    EXPECT_EQ(readBytes(UserFilePath("1")), UserFile);
    EXPECT_EQ(IntAt(*m_wartVar, 0, "MwStSchluessel"), 1);
}

} // namespace
} // namespace zam
