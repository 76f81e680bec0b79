/*
 * Tests how the data module finds an installation through the ini file beside the program, how it
 * stops when a check fails, and how it binds and lists tenants. Each test lays out files in a
 * temporary directory and, in most cases, runs the discovery through create(). It then reads the
 * result from the module's members, the global Session() and the messages the scripted presenter
 * recorded. The parameterised suites take their rows from constant tables. Tenant selection builds
 * on a finished discovery, so its fixture runs one in SetUp.
 */
#include "DataTestSupport.h"

#include "data/Directories.h"
#include "data/TDMMain.h"
#include "platform/files/Os.h"
#include "platform/table/TableError.h"
#include "tools/Text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zam;
using namespace zam::test;

namespace {

// Compared in full with the recorded message, so a change of wording or line breaks in the data
// module has to be repeated here.
const std::string IniMissingText =
    "Dies ist kein gültiges zam varnex-Verzeichnis:\nDie Datei \"varnex.ini\" wurde nicht gefunden.\n\n"
    "Bitte kopieren Sie das Programm in das zam varnex Handwerk\nWorkstation-Verzeichnis und starten es von "
    "dort aus.\n\nProgramm wird beendet.";
const std::string VersionTooOldText =
    "Dieses Tool setzt mindestens die zam varnex Hanndwerk-Version 2017 voraus!\nProgramm wird beendet.";

// The stop box is expected to carry the running executable's name without its extension. Here that
// is the test binary, so the name is asked for at run time.
std::string ownProgramName() {
    std::error_code ec;
    return os::programPath(ec).stem().string();
}

// The order of the members matters: they are destroyed in reverse, so the data module goes first,
// while the startup scope and the temporary directory it works on still exist.
class DMMainTest : public ::testing::Test {
protected:
    TempDir root;
    StartupScope scope;
    TDMMain dm;

    // Runs the discovery; the code of the process exit when a check stopped it.
    std::optional<int> create(const fs::path& programDir) {
        try {
            dm.DataModuleCreate(programDir.string());
        } catch (const ProgramEnded& ended) {
            // Only ProgramEnded becomes a return value; another exception leaves create() and
            // fails the test.
            return ended.code;
        }
        // A stop ends with code 0, so a plain number could not tell it from a run that went
        // through; nullopt means no stop.
        return std::nullopt;
    }
};

// The directory texts of "DIR": '/' everywhere, on Windows '\' too, a drive
// letter or a server ("\\server\share\varnex\") in front.
TEST(Directories, separatorsAreAddedAndDroppedAsTheSystemReadsThem) {
    const bool windows = fs::path::preferred_separator == L'\\';
    // An existing separator of either accepted kind is kept and none is added, while dropping
    // removes the whole run: "/srv/varnex//" becomes "/srv/varnex". "C:\" keeps its separator,
    // because "C:" alone means the current directory on that drive.
    const struct {
        const char* dir;
        const char* with;
        const char* without;
        // Elsewhere '\' is an ordinary character in a file name, so these rows hold on Windows
        // only.
        bool windowsOnly;
    } cases[] = {
        {"/srv/varnex/", "/srv/varnex/", "/srv/varnex", false},
        {"/srv/varnex//", "/srv/varnex//", "/srv/varnex", false},
        {"\\\\server\\share\\varnex", "\\\\server\\share\\varnex\\", "\\\\server\\share\\varnex", true},
        {"\\\\server\\share\\varnex\\", "\\\\server\\share\\varnex\\", "\\\\server\\share\\varnex", true},
        {"Z:\\varnex/", "Z:\\varnex/", "Z:\\varnex", true},
        {"C:\\", "C:\\", "C:\\", true},
    };
    for (const auto& c : cases) {
        if (c.windowsOnly && !windows)
            continue;
        EXPECT_EQ(withTrailingSeparator(c.dir), c.with) << c.dir;
        EXPECT_EQ(withoutTrailingSeparator(c.dir), c.without) << c.dir;
    }
    // With no separator in the text to go by, the added one is the system's own.
    EXPECT_EQ(withTrailingSeparator("varnex"), windows ? "varnex\\" : "varnex/");
    // Dropping the separator must not leave an empty text here; the root comes back as one
    // separator in the system's spelling.
    EXPECT_EQ(withoutTrailingSeparator("/"), std::string(1, DirectorySeparator)) << "the root stays";
}

// "DIR" written with '\' names the program directory itself on Windows: the
// tool runs on the server then, not on a workstation.
TEST_F(DMMainTest, dirInTheSystemsOwnSpellingIsTheProgramDirectory) {
    const fs::path programDir = root.path() / "inst";
    std::string dir = utf8Text(programDir);
    if (fs::path::preferred_separator == L'\\')
        std::replace(dir.begin(), dir.end(), '/', '\\');
    // The added separator makes "DIR" differ as text from the directory passed to create(), yet
    // both must count as the same place.
    writeVarnexIni(programDir, dir + static_cast<char>(fs::path::preferred_separator), "2019.2");
    fs::create_directories(programDir / "System");
    ASSERT_EQ(create(programDir), std::nullopt);
    EXPECT_FALSE(dm.IsWorkstation()) << dm.GetProgramDir() << " against " << dm.VarnexDir;
    EXPECT_EQ(dm.GetSystemDir(), utf8Text(programDir / "System"));
}

// --- Installation directory and system database -----------------------------

struct DirCase {
    const char* name;
    const char* programSub; // program directory below the temporary root
    const char* iniName;
    const char* dirValue;   // "DIR" below the root; nullptr: key absent; "" empty
    const char* installSub; // installation directory expected, below the root
    // True where "DIR" names another directory than the program's: program in inst/Programm with
    // "DIR" inst gives true. INST against inst gives false, as letter case does not count.
    bool workstation;
    bool passedWithDot = false; // program directory given as "<dir>/./"
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its output
// instead of the struct's raw bytes.
void PrintTo(const DirCase& c, std::ostream* os) {
    *os << c.name;
}

// An absent and an empty "DIR" are both expected to fall back to the program directory.
const DirCase dirCases[] = {
    {"dirAbsent", "inst", "VARNEX.INI", nullptr, "inst", false},
    {"dirEmpty", "inst", "VARNEX.INI", "", "inst", false},
    {"dirWithoutSeparator", "inst/Programm", "VARNEX.INI", "inst", "inst", true},
    {"dirWithSeparator", "inst/Programm", "VARNEX.INI", "inst/", "inst", true},
    {"dirInOtherLetterCase", "inst", "VARNEX.INI", "INST", "INST", false},
    {"iniInLowerCase", "inst", "varnex.ini", "", "inst", false},
    {"programDirGivenWithDot", "inst", "VARNEX.INI", "inst/", "inst", false, true},
};

// Through the base fixture each row gets its own temporary root and a fresh data module.
class DirectoryTest : public DMMainTest, public ::testing::WithParamInterface<DirCase> {};

TEST_P(DirectoryTest, installationDirectoryAndSystemDatabaseFollowTheIni) {
    const DirCase& c = GetParam();
    // The table's '/' as the system spells it.
    const fs::path programDir = (root.path() / c.programSub).make_preferred();
    std::optional<std::string> dir;
    // Three states have to stay apart: nullopt leaves the key out, an empty text writes it empty,
    // and other values go below the root. The empty one is not joined to the root, since that
    // would name the root itself.
    if (c.dirValue)
        dir = *c.dirValue ? (root.path() / c.dirValue).make_preferred().string() : std::string();
    writeVarnexIni(programDir, dir, "2019.2", c.iniName);
    fs::create_directories(root.path() / "inst" / "System");

    // The dot row passes "inst/./", while GetProgramDir() is still expected to give "inst/".
    ASSERT_EQ(create(c.passedWithDot ? programDir / "." / "" : programDir), std::nullopt);

    const std::string installDir = (root.path() / c.installSub).string() + DirectorySeparator;
    // Built from the directory on disk, not from installSub: with "DIR" INST, VarnexDir keeps INST
    // as written, but the system directory must come back as inst/System.
    const std::string systemDir = (root.path() / "inst" / "System").string();
    EXPECT_EQ(dm.GetProgramDir(), fs::path(programDir).make_preferred().string() + DirectorySeparator);
    EXPECT_EQ(dm.VarnexDir, installDir);
    EXPECT_EQ(dm.IsWorkstation(), c.workstation);
    EXPECT_EQ(dm.GetSystemDir(), systemDir);
    EXPECT_EQ(dm.VarnexRevision, 2019);
    // No tenant is bound by the discovery alone.
    EXPECT_EQ(dm.CurrentMandant, -1);
    EXPECT_EQ(Session().NetFileDir, systemDir);
    EXPECT_TRUE(dm.DatabaseVarnexSys.Connected());
    EXPECT_EQ(dm.DatabaseVarnexSys.DatabaseName, "VARNEX_SYSTEM");
    EXPECT_EQ(dm.DatabaseVarnexSys.DriverName, "Standard");
    EXPECT_EQ(dm.DatabaseVarnexSys.Params, std::vector<std::string>{"PATH=" + systemDir});
    EXPECT_TRUE(scope.presenter().messages().empty());
}

// The row's name becomes part of the test's name, so names must be unique within the table and
// should hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, DirectoryTest, ::testing::ValuesIn(dirCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DMMainTest, privateDirectoryIsFoundInItsOnDiskLetterCase) {
    writeVarnexIni(root.path(), "", "2019.2");
    fs::create_directories(root.path() / "System");
    ASSERT_EQ(create(root.path()), std::nullopt);
    EXPECT_EQ(dm.GetPrivatDir(), root.dir() + "Privat");

    // Created after the first query and without a new discovery, so the second answer shows that
    // the disk is looked at on each of these calls.
    fs::create_directories(root.path() / "PRIVAT");
    EXPECT_EQ(dm.GetPrivatDir(), root.dir() + "PRIVAT");
}

// No create() here: the directory has to be known before any discovery ran.
TEST_F(DMMainTest, programDirectoryDefaultsToTheExecutablesDirectory) {
    const std::string programDir = dm.GetProgramDir();
    ASSERT_FALSE(programDir.empty());
    EXPECT_EQ(programDir.back(), DirectorySeparator);
    // Compares the directories themselves, so a different spelling of the same path does not
    // matter.
    EXPECT_TRUE(fs::equivalent(programDir, ZAM_BIN_DIR));
}

// --- Revision ----------------------------------------------------------------

struct RevisionCase {
    const char* name;
    std::optional<std::string> value;
    // -1 stands for a revision that could not be read. It lies below 2017 and is therefore refused
    // like an old release.
    std::int32_t revision;
};

void PrintTo(const RevisionCase& c, std::ostream* os) {
    *os << c.name;
}

// The point is required: "2017" alone gives -1 although the number would do. 99999999999 does not
// fit into 32 bits and gives -1 as well, not a cut-off number.
const RevisionCase revisionCases[] = {
    {"firstPointRelease", "2017.1", 2017},
    {"olderRelease", "2016.12", 2016},
    {"newerWithTwoPoints", "2019.2.7", 2019},
    {"withoutPoint", "2017", -1},
    {"leadingPartNoNumber", "x.1", -1},
    {"nothingBeforeThePoint", ".1", -1},
    {"leadingPartTooLarge", "99999999999.1", -1},
    {"empty", "", -1},
    {"absent", std::nullopt, -1},
};

class RevisionTest : public DMMainTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(RevisionTest, revisionIsTheNumberBeforeTheFirstPointAndOlderThan2017Stops) {
    const RevisionCase& c = GetParam();
    writeVarnexIni(root.path(), "", c.value);
    fs::create_directories(root.path() / "System");
    // An old or unreadable version does not stop the discovery; it is CheckVersion() that reports
    // it.
    ASSERT_EQ(create(root.path()), std::nullopt);
    EXPECT_EQ(dm.VarnexRevision, c.revision);

    const bool runs = c.revision >= 2017;
    EXPECT_EQ(dm.CheckVersion(), runs);
    std::vector<ScriptedPresenter::Message> expected;
    if (!runs)
        expected.push_back({ScriptedPresenter::Kind::Info, VersionTooOldText, ""});
    EXPECT_EQ(scope.presenter().messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RevisionTest, ::testing::ValuesIn(revisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Stops -------------------------------------------------------------------

struct StopCase {
    const char* name;
    bool withIni;
    const char* dirValue; // below the root; nullptr: key absent
    bool withSystemDir;
    bool iniIsDirectory;
    // Picks the expected text, and with it which of the two checks has to fire.
    bool stopsOnIni; // else on the system directory <installation>/System
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// With both the ini file and the system directory missing, the ini text is expected, so that check
// comes first. A directory named like the ini file counts as missing. In the last row the root
// does have a System directory, but "DIR" points to "gone", and that decides.
const StopCase stopCases[] = {
    {"iniMissing", false, nullptr, true, false, true},
    {"iniMissingAndNoSystemDir", false, nullptr, false, false, true},
    {"iniIsADirectory", false, nullptr, true, true, true},
    {"systemDirMissing", true, nullptr, false, false, false},
    {"dirNamesMissingDirectory", true, "gone", true, false, false},
};

class StopTest : public DMMainTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, failedCheckShowsThePlainBoxAndEndsWithCodeZero) {
    const StopCase& c = GetParam();
    if (c.withIni)
        writeVarnexIni(root.path(),
                       c.dirValue ? std::optional((root.path() / c.dirValue).string()) : std::nullopt,
                       "2016.1"); // too old as well: the version must not be what stops it
    if (c.iniIsDirectory)
        fs::create_directories(root.path() / "VARNEX.INI");
    if (c.withSystemDir)
        fs::create_directories(root.path() / "System");
    // A marker in the global session, to show below that a stopped discovery leaves it alone.
    Session().NetFileDir = "unchanged";

    // 0 is the exit code of a stop; a discovery that went through would give nullopt.
    EXPECT_EQ(create(root.path()), 0);

    const std::string installDir =
        c.dirValue ? (root.path() / c.dirValue).string() + DirectorySeparator : root.dir();
    const std::string text =
        c.stopsOnIni ? IniMissingText
                     : "Verzeichnis " + installDir + "System nicht vorhanden.\nProgramm wird beendet.";
    const std::vector<ScriptedPresenter::Message> expected{
        {ScriptedPresenter::Kind::Plain, text, ownProgramName()}};
    EXPECT_EQ(scope.presenter().messages(), expected);
    EXPECT_EQ(Session().NetFileDir, "unchanged");
    EXPECT_FALSE(dm.DatabaseVarnexSys.Connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTest, ::testing::ValuesIn(stopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "DIR" naming a share: every directory follows from it, and the stop for
// a server that is not there names the share as the user wrote it.
TEST_F(DMMainTest, dirOnAServerGivesEveryDirectoryOnThatServer) {
    if (fs::path::preferred_separator != L'\\')
        GTEST_SKIP() << "a server's share is a Windows path";
    writeVarnexIni(root.path(), "\\\\server\\share\\varnex", "2019.2");

    // The discovery stops at the system directory, but the directories are already set by then and
    // can be checked below.
    EXPECT_EQ(create(root.path()), 0) << "no server answers here";

    EXPECT_EQ(dm.VarnexDir, "\\\\server\\share\\varnex\\");
    EXPECT_TRUE(dm.IsWorkstation());
    EXPECT_EQ(dm.GetSystemDir(), "\\\\server\\share\\varnex\\System");
    // With no directory to find on disk, the name is formed from the number: 7 gives MAND007.
    EXPECT_EQ(dm.MandantDirOf(7), "\\\\server\\share\\varnex\\MAND007");
    ASSERT_EQ(scope.presenter().messages().size(), 1u);
    EXPECT_EQ(scope.presenter().messages().front().text,
              "Verzeichnis \\\\server\\share\\varnex\\System nicht vorhanden.\nProgramm wird beendet.");
}

// Started from the program directory on a share, the tool looks there.
TEST_F(DMMainTest, aProgramDirectoryOnAServerIsTakenAsItIs) {
    if (fs::path::preferred_separator != L'\\')
        GTEST_SKIP() << "a server's share is a Windows path";
    EXPECT_EQ(create("\\\\server\\share\\varnex\\Programm"), 0) << "no server answers here";
    // Set although the ini file was not found, so the program directory is settled before that
    // check.
    EXPECT_EQ(dm.GetProgramDir(), "\\\\server\\share\\varnex\\Programm\\");
    EXPECT_EQ(scope.presenter().messages().front().text, IniMissingText);
}

// --- Tenant directories --------------------------------------------------------

TEST_F(DMMainTest, tenantDirectoryHasThreeDigitsAndExistsOnlyFor1To999) {
    // Set by hand in place of a discovery: the tenant directory needs only this and the current
    // number.
    dm.VarnexDir = root.dir();
    const std::pair<std::int32_t, std::string> cases[] = {
        {1, root.dir() + "MAND001"},
        {42, root.dir() + "MAND042"},
        {999, root.dir() + "MAND999"},
        {0, ""},
        {-1, ""},
        {1000, ""},
    };
    // No tenant directory exists during this loop, so the names come from the number alone;
    // numbers outside 1 to 999 give an empty text.
    for (const auto& [mandant, expected] : cases) {
        dm.CurrentMandant = mandant;
        EXPECT_EQ(dm.GetMandantDir(), expected) << "Mandant " << mandant;
    }

    // An existing directory wins over the formed name, in its own letter case.
    fs::create_directories(root.path() / "mand007");
    dm.CurrentMandant = 7;
    EXPECT_EQ(dm.GetMandantDir(), root.dir() + "mand007");
}

// --- Tenant binding ------------------------------------------------------------

class SelectMandantTest : public DMMainTest {
protected:
    // Lists three tenants, deliberately out of key order, but gives only 1 and 2 a directory;
    // tenant 3 serves the test for a missing one.
    void SetUp() override {
        writeVarnexIni(root.path(), "", "2019.2");
        writeStMand(root.path() / "System", {{3, "Drei"}, {1, "Eins"}, {2, "Zwei"}});
        for (const char* sub : {"MAND001", "MAND002"}) {
            // The marker is the directory's own name, so the value read from an open table tells
            // which tenant it came from.
            writeMarkerTable(root.path() / sub, "STSTEUER.DB", sub);
            writeMarkerTable(root.path() / sub, "STLOHN.DB", sub);
        }
        ASSERT_EQ(create(root.path()), std::nullopt);
    }

    // Opens by the alias, not by a path, so the table follows wherever the alias points at that
    // moment.
    static void openOnTenant(TTable& table, const char* name) {
        table.DatabaseName = "VARNEX";
        table.TableName = name;
        table.Open();
    }
    // Reads the current record, and so shows where the tenant table is positioned.
    std::string tenantName() { return dm.TableStMand.FieldByName("Name 1").AsString(); }
};

TEST_F(SelectMandantTest, selectingAnotherTenantClosesEveryTableOfTheAliasAndRepointsIt) {
    dm.SelectMandant(1);
    TTable taxKeys, wages;
    openOnTenant(taxKeys, "STSTEUER.DB");
    openOnTenant(wages, "STLOHN.DB");
    EXPECT_EQ(taxKeys.FieldByName("Bezeichnung").AsString(), "MAND001");
    EXPECT_EQ(tenantName(), "Eins");

    dm.SelectMandant(2);
    EXPECT_EQ(dm.CurrentMandant, 2);
    EXPECT_FALSE(taxKeys.Active());
    EXPECT_FALSE(wages.Active());
    EXPECT_EQ(dm.DatabaseVarnex.DatabaseName, "VARNEX");
    EXPECT_EQ(dm.DatabaseVarnex.DriverName, "Standard");
    EXPECT_EQ(dm.DatabaseVarnex.Params, std::vector<std::string>{"PATH=" + root.dir() + "MAND002"});
    EXPECT_EQ(tenantName(), "Zwei");
    // The same table object, with nothing reassigned, now reads from the other tenant because only
    // the alias has moved.
    taxKeys.Open();
    EXPECT_EQ(taxKeys.FieldByName("Bezeichnung").AsString(), "MAND002");
}

TEST_F(SelectMandantTest, reselectingTheCurrentTenantKeepsItsTablesOpenButRepositionsTheTenantTable) {
    dm.SelectMandant(2);
    TTable taxKeys;
    openOnTenant(taxKeys, "STSTEUER.DB");
    // Moves the table off tenant 2, as otherwise the repositioning checked below could not be
    // seen.
    dm.TableStMand.First();
    ASSERT_EQ(tenantName(), "Eins");

    dm.SelectMandant(2);
    EXPECT_TRUE(taxKeys.Active());
    EXPECT_TRUE(dm.DatabaseVarnex.Connected());
    EXPECT_EQ(tenantName(), "Zwei");
}

TEST_F(SelectMandantTest, tenantWithoutDirectoryIsRefusedBeforeTheConnectionIsTouched) {
    dm.SelectMandant(1);
    TTable taxKeys;
    openOnTenant(taxKeys, "STSTEUER.DB");

    for (const std::int32_t mandant : {0, -1, 1000}) {
        try {
            dm.SelectMandant(mandant);
            ADD_FAILURE() << "Mandant " << mandant << " was bound";
        } catch (const TableError& e) {
            // The trailing blank makes the number match as a whole, so "Mandant 1000" would not
            // pass for "Mandant 100".
            EXPECT_NE(std::string(e.what()).find("Mandant " + std::to_string(mandant) + " "),
                      std::string::npos)
                << e.what();
        }
        // The refusal must come before any change: tenant 1 stays current, its table open and the
        // alias on its directory.
        EXPECT_EQ(dm.CurrentMandant, 1);
        EXPECT_TRUE(taxKeys.Active());
        EXPECT_EQ(dm.DatabaseVarnex.Params, std::vector<std::string>{"PATH=" + root.dir() + "MAND001"});
    }
}

// Unlike a number out of range, 3 is a valid number, so it is taken over before the connection
// fails. Afterwards the module names tenant 3 but has no connection.
TEST_F(SelectMandantTest, missingTenantDirectoryFailsAndKeepsTheNewNumber) {
    EXPECT_THROW(dm.SelectMandant(3), TableError);
    EXPECT_EQ(dm.CurrentMandant, 3);
    EXPECT_FALSE(dm.DatabaseVarnex.Connected());
}

// --- Tenant list ----------------------------------------------------------------

TEST_F(SelectMandantTest, tenantListHoldsEveryTenantInKeyOrderUnticked) {
    dm.SelectMandant(2); // leaves the tenant table off its first record
    RecordingGrid grid;
    dm.LoadMandantGrid(grid);

    // One header row and three tenants.
    EXPECT_EQ(grid.rows, 4);
    // Loading must not write to the header row; its cells keep the grid's mark for unset ones.
    EXPECT_EQ(grid.row(0), std::vector<std::string>(7, "<unset>"));
    // Rows are expected as 1, 2, 3 although the records were written as 3, 1, 2. The leading "N"
    // is the unticked state.
    for (int nr = 1; nr <= 3; ++nr) {
        const std::string name = nr == 1 ? "Eins" : nr == 2 ? "Zwei" : "Drei";
        const std::vector<std::string> expected{"N",
                                                std::to_string(nr),
                                                name,
                                                "Zweigstelle " + name,
                                                "Hauptstraße " + std::to_string(nr),
                                                std::to_string(10000 + nr),
                                                "Köln"};
        EXPECT_EQ(grid.row(nr), expected);
    }
}

TEST_F(DMMainTest, emptyTenantTableGivesTheHeaderRowOnly) {
    writeVarnexIni(root.path(), "", "2019.2");
    writeStMand(root.path() / "System", {});
    ASSERT_EQ(create(root.path()), std::nullopt);

    RecordingGrid grid;
    dm.LoadMandantGrid(grid);
    // The header row is still counted with no tenants, but no cell is written.
    EXPECT_EQ(grid.rows, 1);
    EXPECT_TRUE(grid.cells.empty());
}

} // namespace
