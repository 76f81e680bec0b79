// The check of tables and files before a run: each kind of damage or
// refusal it must find, and no alarm on tables the engine wrote.

#include "ParadoxTestSupport.h"

#include "demo/DemoInstallation.h"
#include "platform/datanorm/DatanormCheck.h"
#include "platform/datanorm/DatanormStore.h"
#include "platform/files/FileAccess.h"
#include "platform/paradox/ParadoxCheck.h"
#include "platform/paradox/ParadoxFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

// The checked at() throws for an offset beyond the file, so a patch that misses its target fails
// the test instead of growing the file.
void PatchByte(const fs::path& file, std::size_t offset, std::uint8_t value) {
    auto bytes = test::fileBytes(file);
    bytes.at(offset) = value;
    test::writeBytes(file, bytes);
}

// Without a perm_options argument the whole mode is replaced, which takes the write bits from
// owner, group and others alike.
void ReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// The "Prozent" bytes of the first tax key, changed behind the index files' back.
void ChangePercentInPlace(const fs::path& db) {
    const ParadoxFile table = ParadoxFile::load(db);
    const auto& field = table.fields()[1];
    // Field 1 is picked by position, so its name is verified before anything is patched. The
    // assertion only leaves this helper; the calling test goes on with an unpatched table.
    ASSERT_EQ(field.name, "Prozent");
    // Record offset plus field offset leads to the field within the file, and 2 more to its third
    // byte. The key field is not touched, so the primary index still fits and only the secondary
    // index over this field disagrees.
    PatchByte(db, table.records()[0].offset + static_cast<std::size_t>(field.offset) + 2, 0x77);
}

std::size_t FirstEntryOf(const fs::path& indexFile) {
    const auto b = test::fileBytes(indexFile);
    // Bytes 2 and 3 give the header size, low byte first: 00 08 means 2048. The first block starts
    // there, and its entries follow after BlockHeaderBytes.
    return static_cast<std::size_t>(b[2] | (b[3] << 8)) + BlockHeaderBytes;
}

// Keyed by file name, so two snapshots compare equal regardless of iteration order, and an added
// or removed file shows up as well as a changed one.
std::map<std::string, std::vector<unsigned char>> DirectoryBytes(const fs::path& dir) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = test::fileBytes(entry.path());
    return files;
}

struct TableCase {
    const char* name;
    // Decides which findings count: a table file without write bits is reported for Update and
    // passes for Read.
    FileUse use;
    std::function<void(const fs::path& dir)> damage;
    // Compared as a whole vector, so an additional, missing or reordered message fails the case.
    // An empty list means the table must pass.
    std::vector<std::string> expected; // the causes, in order
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

// Several cases come in pairs that differ only in the use: a write-protected YG0 file is a problem
// when appending but not when updating. The stray Y02 file shows that the check goes by the files
// it finds: one half of a pair calls for the other, so X02 is reported missing.
const TableCase tableCases[] = {
    {"intactForAppending", FileUse::Append, [](const fs::path&) {}, {}},
    {"recordCountBeyondTheBlocks",
     FileUse::Read,
     [](const fs::path& dir) { PatchByte(dir / "STSTEUER.DB", pxoffset::RecordCount, 0x40); },
     {"Tabelle ist beschädigt: Satzanzahl im Dateikopf passt nicht zu den Datenblöcken"}},
    {"primaryIndexOfOtherKeys",
     FileUse::Read,
     [](const fs::path& dir) { PatchByte(dir / "STSTEUER.PX", FirstEntryOf(dir / "STSTEUER.PX") + 3, 0x55); },
     {"Indexdatei STSTEUER.PX passt nicht zu den Daten der Tabelle"}},
    {"secondaryIndexBehindTheData",
     FileUse::Update,
     [](const fs::path& dir) { ChangePercentInPlace(dir / "STSTEUER.DB"); },
     {"Indexdatei STSTEUER.XG0 passt nicht zu den Daten der Tabelle"}},
    {"primaryIndexMissing",
     FileUse::Read,
     [](const fs::path& dir) { fs::remove(dir / "STSTEUER.PX"); },
     {"Primärindex STSTEUER.PX fehlt oder ist nicht lesbar"}},
    {"writeProtectFlag",
     FileUse::Update,
     [](const fs::path& dir) { PatchByte(dir / "STSTEUER.DB", pxoffset::WriteProtected, 1); },
     {"Tabelle ist schreibgeschützt (Schreibschutz-Kennzeichen im Dateikopf)"}},
    {"indexRebuildFlag",
     FileUse::Append,
     [](const fs::path& dir) { PatchByte(dir / "STSTEUER.DB", pxoffset::IndexUpdateRequired, 1); },
     {"Tabelle ist für einen Neuaufbau der Indizes gekennzeichnet"}},
    {"noWriteBitsWhenUpdating",
     FileUse::Update,
     [](const fs::path& dir) { ReadOnly(dir / "STSTEUER.DB"); },
     {"Datei ist schreibgeschützt (keine Schreibrechte)"}},
    {"noWriteBitsWhenOnlyRead",
     FileUse::Read,
     [](const fs::path& dir) { ReadOnly(dir / "STSTEUER.DB"); },
     {}},
    {"readOnlyIndexFileWhenAppending",
     FileUse::Append,
     [](const fs::path& dir) { ReadOnly(dir / "STSTEUER.YG0"); },
     {"STSTEUER.YG0: Datei ist schreibgeschützt (keine Schreibrechte)"}},
    {"readOnlyIndexFileWhenUpdating",
     FileUse::Update,
     [](const fs::path& dir) { ReadOnly(dir / "STSTEUER.YG0"); },
     {}},
    {"secondaryIndexWithoutItsXFile",
     FileUse::Append,
     [](const fs::path& dir) { fs::remove(dir / "STSTEUER.XG0"); },
     {"Indexdatei STSTEUER.XG0 fehlt"}},
    {"secondaryIndexWithoutItsYFile",
     FileUse::Read,
     [](const fs::path& dir) { fs::remove(dir / "STSTEUER.YG0"); },
     {"Indexdatei STSTEUER.YG0 fehlt"}},
    {"strayTreeFileOfAnotherIndexNumber",
     FileUse::Update,
     [](const fs::path& dir) { fs::copy_file(dir / "STSTEUER.YG0", dir / "STSTEUER.Y02"); },
     {"Indexdatei STSTEUER.X02 fehlt"}},
    {"indexTheProgramUsesMissing",
     FileUse::Read,
     [](const fs::path& dir) {
         // Both halves have to go. With one left the finding would be the missing partner file, as
         // in the cases above; with neither, no file hints at the index and only its name
         // "-Prozent" can be reported.
         fs::remove(dir / "STSTEUER.XG0");
         fs::remove(dir / "STSTEUER.YG0");
     },
     {"Sekundärindex \"-Prozent\" fehlt (keine Indexdatei der Tabelle enthält ihn)"}},
};

// Checks run against a generated demo installation that the tests of a suite share, because
// GoogleTest calls the static set-up once per suite. The damage goes into m_dir, which is new for
// each test. Whatever a test changes below s_demo it must put back. The TEST_F tests use this
// fixture too, but have no parameter and so must not call GetParam.
class TableCheckTest : public ::testing::TestWithParam<TableCase> {
protected:
    static void SetUpTestSuite() {
        s_demo = new TempDir;
        makeDemoInstallation({s_demo->path(), 6, 20, 400, 3});
    }
    static void TearDownTestSuite() {
        delete s_demo;
        s_demo = nullptr;
    }
    // The demo tenant's tax key table with its index files, in a fresh directory.
    fs::path CopyTaxKeys() {
        // Selecting by stem takes the table together with the index files of the same name, such
        // as STSTEUER.DB, STSTEUER.PX and STSTEUER.XG0. The loop copies and leaves the shared
        // originals as they are.
        for (const auto& entry : fs::directory_iterator(s_demo->path() / "MAND001"))
            if (entry.path().stem() == "STSTEUER")
                fs::copy_file(entry.path(), m_dir / entry.path().filename().string());
        return m_dir.path();
    }

    // A pointer and not an object, so that the directory is created and deleted in the suite's
    // set-up and tear-down instead of at program start and exit.
    static TempDir* s_demo;
    TempDir m_dir;
};

TempDir* TableCheckTest::s_demo = nullptr;

TEST_P(TableCheckTest, findsEveryProblemOfATaxKeyTable) {
    const TableCase& c = GetParam();
    const fs::path dir = CopyTaxKeys();
    c.damage(dir);
    // The second call is evaluated only when the comparison fails, to print the findings one to a
    // line.
    EXPECT_EQ(CheckParadoxTable(dir / "STSTEUER.DB", c.use), c.expected)
        << Lines(CheckParadoxTable(dir / "STSTEUER.DB", c.use));
}

INSTANTIATE_TEST_SUITE_P(Cases, TableCheckTest, ::testing::ValuesIn(tableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableCheckTest, readsEveryRecordOnceAndReportsItsProgress) {
    const fs::path articles = s_demo->path() / "MAND001" / "ARTIKEL.DB";
    const int records = static_cast<int>(ParadoxFile::load(articles).records().size());
    // An empty table would make the test pointless: no progress would be reported, and there would
    // be no first or last value to look at.
    ASSERT_GT(records, 0);
    std::vector<int> seen;
    EXPECT_TRUE(CheckParadoxTable(articles, FileUse::Update, [&](int total, int current) {
                    EXPECT_EQ(total, records);
                    seen.push_back(current);
                }).empty());
    // Asserted and not merely expected, because front() and back() on an empty vector are
    // undefined. The right count, a first value of 1 and a last value equal to the total together
    // describe one report per record, counted from 1.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(records));
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), records);
}

TEST_F(TableCheckTest, aDatanormStoreMustBeAnIntactSqliteFileWithItsTable) {
    const fs::path store = s_demo->path() / "MAND001" / "Datanorm" / kDatanormFileName;
    // The snapshot covers the whole directory because SQLite puts its journal, -wal and -shm files
    // next to the database.
    const auto before = DirectoryBytes(store.parent_path());
    EXPECT_TRUE(CheckDatanormStore(store, kDatanormTableName).empty());
    EXPECT_EQ(DirectoryBytes(store.parent_path()), before)
        << "the check leaves no journal or shared-memory file";

    EXPECT_EQ(CheckDatanormStore(store, "Lieferanten"),
              std::vector<std::string>{"Datanorm-Datenbank enthält die Tabelle Lieferanten nicht"});

    const fs::path notSqlite = m_dir / kDatanormFileName;
    test::writeBytes(notSqlite, std::vector<unsigned char>(4096, 'x'));
    const auto problems = CheckDatanormStore(notSqlite, kDatanormTableName);
    ASSERT_EQ(problems.size(), 1u) << Lines(problems);
    // rfind with position 0 can match only at the very start, so this is a prefix test; the text
    // after the colon is left open.
    EXPECT_EQ(problems[0].rfind("Datanorm-Datenbank kann nicht gelesen werden: ", 0), 0u) << problems[0];

    const fs::path damaged = m_dir / "damaged.tdbt";
    fs::copy_file(store, damaged);
    auto bytes = test::fileBytes(damaged);
    // The fill below writes up to byte 12288 and needs a file longer than that.
    ASSERT_GT(bytes.size(), 3 * 4096u);
    // Bytes 8192 to 12287 are overwritten. The SQLite header at the start of the file stays
    // intact, so the damage lies deeper than in the case of the 'x' bytes.
    std::fill(bytes.begin() + 2 * 4096, bytes.begin() + 3 * 4096, 0xA5); // a page of the table's tree
    test::writeBytes(damaged, bytes);
    EXPECT_FALSE(CheckDatanormStore(damaged, kDatanormTableName).empty());

    // This is the shared store and not a copy, which is why the write bit is given back at the end
    // of the test.
    ReadOnly(store);
    EXPECT_EQ(CheckDatanormStore(store, kDatanormTableName),
              std::vector<std::string>{"Datei ist schreibgeschützt (keine Schreibrechte)"});
    fs::permissions(store, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(TableCheckTest, aSettingsFileMustBeWritableWithItsDirectory) {
    const fs::path ini = m_dir / "Ben1.ini";
    test::writeBytes(ini, std::vector<unsigned char>{'[', 'A', ']', '\r', '\n'});
    EXPECT_TRUE(CheckSettingsFile(ini).empty());
    ReadOnly(ini);
    EXPECT_EQ(CheckSettingsFile(ini),
              std::vector<std::string>{"Datei ist schreibgeschützt (keine Schreibrechte)"});
    // The file has to be writable again before the directory is locked; otherwise its own finding
    // would still be there and hide what the directory adds.
    fs::permissions(ini, fs::perms::owner_write, fs::perm_options::add);
    // The settings file is replaced and not just written in place, and replacing a name needs
    // write permission on the directory, even if the file itself has it.
    fs::permissions(m_dir.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(CheckSettingsFile(ini),
              std::vector<std::string>{"Datei kann nicht ersetzt werden: Verzeichnis ist schreibgeschützt "
                                       "(keine Schreibrechte)"});
    // Without the write bit on the directory the files in it could not be deleted on POSIX systems
    // when m_dir is cleaned up.
    fs::permissions(m_dir.path(), fs::perms::owner_write, fs::perm_options::add);
}

// Index files as the engine wrote them pass: the check raises no false alarm.
TEST(TableCheckOnEngineTables, findsNothingWrongWithTheEnginesOwnTables) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    const std::string onyx =
        "obiba+onyx/onyx-modules/jade/instrument-parent/interface-gripstrength-jtech/src/test/resources/db";
    for (const std::string& table :
         std::vector<std::string>{"leonhad+paradoxdriver/src/test/resources/db/AREACODES.DB",
                                  "leonhad+paradoxdriver/src/test/resources/db/CUSTOMER.DB",
                                  "leonhad+paradoxdriver/src/test/resources/joins/multiple.db",
                                  onyx + "/ZPatient.DB", onyx + "/ZIncident.DB"}) {
        // The fixtures are checked where they lie, without a copy. FileUse::Read keeps missing
        // write bits out of the result, so it depends on the data and the index files alone.
        const auto problems = CheckParadoxTable(test::paradoxFixtures() / table, FileUse::Read);
        EXPECT_TRUE(problems.empty()) << table << "\n" << Lines(problems);
    }
}

} // namespace
} // namespace zam
