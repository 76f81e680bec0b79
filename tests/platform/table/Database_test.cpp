/*
 * Covers the way from a database name to a table file on disk. A TDatabase gets a name and a PATH,
 * Open registers it with the Session, and a TTable then finds its directory through its
 * DatabaseName. The tests check refused opens, lookup regardless of letter case, moving an alias
 * to another directory and posts that reach the Paradox file. The Session is shared and the tests
 * reuse the name VARNEX, so a database must be gone from it before the next test runs.
 */
#include "support/TableTestSupport.h"

#include "platform/paradox_writer/ParadoxWriter.h"
#include "platform/table/Database.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::taxKey;
using test::taxKeySchema;
using test::TempDir;

// Sets up the alias without opening it. Clearing Params first matters when a test calls this twice
// on one database: the new PATH replaces the old one instead of joining it.
void define(TDatabase& db, const std::string& name, const std::string& path) {
    db.DatabaseName = name;
    db.DriverName = "Standard";
    db.Params.clear();
    db.Params.push_back("PATH=" + path);
}

void writeTaxKeys(const fs::path& file, std::vector<Record> records) {
    writeParadoxTable(file, taxKeySchema(), std::move(records));
}

TEST(Database, openingIsRefusedWithoutAUsableDirectory) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string driver;
        std::vector<std::string> params;
        const char* cause;
    };
    // An empty PATH and an absent one give the same message. The last case passes a directory that
    // exists, so the driver name is the one thing left to refuse.
    const Case cases[] = {
        {"emptyPath", "Standard", {"PATH="}, "Kein Verzeichnis (PATH) angegeben"},
        {"noPath", "Standard", {}, "Kein Verzeichnis (PATH) angegeben"},
        {"missingDirectory", "Standard", {"PATH=" + (dir.path() / "MAND404").string()}, "existiert nicht"},
        {"otherDriver",
         "PARADOX5",
         {"PATH=" + dir.path().string()},
         "Treiber 'PARADOX5' wird nicht unterstützt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDatabase db;
        db.DatabaseName = "VARNEX";
        db.DriverName = c.driver;
        db.Params = c.params;
        try {
            db.Open();
            // Reached when Open does not throw; FAIL records the failure and returns from the
            // whole test, so later cases are not run.
            FAIL() << "no error";
        } catch (const TableError& e) {
            EXPECT_NE(e.cause().find(c.cause), std::string::npos) << e.what();
            // With no table involved, the error carries the database name in the table's place.
            EXPECT_EQ(e.table(), "VARNEX");
        }
        EXPECT_FALSE(db.Connected());
        // A failed Open must not leave the name registered, or tables could resolve it to an
        // unusable database.
        EXPECT_EQ(Session().FindDatabase("VARNEX"), nullptr);
    }
}

TEST(Database, aTableOpensItsFileInTheAliasDirectoryWhateverTheLetterCase) {
    TempDir dir;
    // Directory and file are created in lower case while the alias and the table name use upper
    // case, so on a case-sensitive file system a plain path join would not find them.
    fs::create_directory(dir.path() / "mand001");
    writeTaxKeys(dir.path() / "mand001" / "ststeuer.db", {taxKey(1, 19, "Normal"), taxKey(2, 7, "Ermäßigt")});
    TDatabase db;
    define(db, "VARNEX", (dir.path() / "MAND001").string());
    db.Open();
    EXPECT_EQ(Session().FindDatabase("varnex"), &db);

    TTable table;
    table.DatabaseName = "Varnex";
    table.TableName = "STSTEUER.DB";
    EXPECT_TRUE(table.Exists());
    table.Open();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.FieldByName("Bezeichnung").AsString(), "Normal");
    // An opened table is listed with its database, which is how the database knows what to close
    // later.
    EXPECT_EQ(db.DataSets(), std::vector<TTable*>{&table});

    TTable missing;
    missing.DatabaseName = "VARNEX";
    missing.TableName = "WARTLEIST.DB";
    EXPECT_FALSE(missing.Exists());
    EXPECT_THROW(missing.Open(), TableError);
}

TEST(Database, repointingTheAliasClosesItsTablesAndTheNextOpenReadsTheNewDirectory) {
    TempDir dir;
    // The tenants differ in record count and text, one record "eins" against two records "zwei",
    // so each later check tells which directory was read.
    for (const char* tenant : {"MAND001", "MAND002"})
        fs::create_directory(dir.path() / tenant);
    writeTaxKeys(dir.path() / "MAND001" / "STSTEUER.DB", {taxKey(1, 19, "eins")});
    writeTaxKeys(dir.path() / "MAND002" / "STSTEUER.DB", {taxKey(1, 19, "zwei"), taxKey(2, 7, "zwei")});
    TDatabase db;
    define(db, "VARNEX", (dir.path() / "MAND001").string());
    db.Open();
    TTable table;
    table.DatabaseName = "VARNEX";
    table.TableName = "STSTEUER.DB";
    table.Open();
    table.Edit();
    table.FieldByName("Bezeichnung").SetAsString("nie geschrieben");

    // The edit is still pending here. Closing the tables discards it instead of posting it, which
    // the last check of this test confirms in MAND001.
    db.CloseDataSets();
    db.Close();
    EXPECT_FALSE(table.Active());
    EXPECT_TRUE(db.DataSets().empty());
    define(db, "VARNEX", (dir.path() / "MAND002").string());
    db.Open();
    table.Open();
    EXPECT_EQ(table.RecordCount(), 2);

    // This time PATH changes while database and table are still open, and CloseDataSets is not
    // called. Close must close the table by itself: Open on a table that is still open would
    // change nothing, and "zwei" would be read.
    define(db, "VARNEX", (dir.path() / "MAND001").string());
    db.Close();
    db.Open();
    table.Open();
    EXPECT_EQ(table.FieldByName("Bezeichnung").AsString(), "eins"); // the unposted edit was dropped
}

// Needs a Session in which no database named VARNEX is open. Exists answers false for such an
// alias, while Open reports the reason.
TEST(Database, anAliasThatIsNotOpenIsNoDirectory) {
    TTable table;
    table.DatabaseName = "VARNEX";
    table.TableName = "STSTEUER.DB";
    EXPECT_FALSE(table.Exists());
    try {
        table.Open();
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_EQ(e.cause(), "Datenbank 'VARNEX' ist nicht geöffnet");
    }
}

// No TDatabase is created here: the path itself is the DatabaseName, and the file name is still
// matched without regard to case.
TEST(Database, anAbsoluteDirectoryServesAsDatabaseName) {
    TempDir dir;
    writeTaxKeys(dir.path() / "STSTEUER.DB", {taxKey(1, 19, "Normal")});
    TTable table;
    table.DatabaseName = dir.path().string();
    table.TableName = "ststeuer.db";
    table.Open();
    EXPECT_EQ(table.RecordCount(), 1);
}

// The two names differ in letter case alone, which counts as the same name. The refused Open must
// leave the first database registered.
TEST(Database, aSecondDatabaseOfTheSameNameIsRefused) {
    TempDir dir;
    TDatabase first;
    TDatabase second;
    define(first, "VARNEX_SYSTEM", dir.path().string());
    define(second, "varnex_system", dir.path().string());
    first.Open();
    EXPECT_THROW(second.Open(), TableError);
    EXPECT_EQ(Session().FindDatabase("VARNEX_SYSTEM"), &first);
}

TEST(Database, postsThroughTheAliasReachTheParadoxFile) {
    TempDir dir;
    writeTaxKeys(dir.path() / "STSTEUER.DB", {taxKey(1, 19, "Normal"), taxKey(2, 7, "Ermäßigt")});
    TDatabase db;
    define(db, "VARNEX", dir.path().string());
    db.Open();
    {
        // The inner scope destroys this table before the second one opens, so the values read back
        // do not come from its buffers.
        TTable table;
        table.DatabaseName = "VARNEX";
        table.TableName = "STSTEUER.DB";
        table.Open();
        // The key is given as text and converted to the Long field's type for the search.
        ASSERT_TRUE(table.FindKey({std::string("2")}));
        table.Edit();
        table.FieldByName("Bezeichnung").SetAsString("ermäßigt, geändert");
        table.Post();
        table.Edit();
        table.FieldByName("Prozent").SetAsFloat(5.0); // covered by the index "-Prozent"
        EXPECT_THROW(table.Post(), TableError);
        // The refused Post leaves the 5.0 pending; Cancel drops it, so record 2 must still show
        // 7.0 below.
        table.Cancel();
        table.Append();
        table.FieldByName("Schlüssel").SetAsInteger(3);
        table.FieldByName("Prozent").SetAsFloat(16.0);
        table.Post();
    }
    TTable reread;
    reread.DatabaseName = "VARNEX";
    reread.TableName = "STSTEUER.DB";
    reread.Open();
    std::vector<std::string> texts;
    std::vector<double> percents;
    for (reread.First(); !reread.Eof(); reread.Next()) {
        texts.push_back(reread.FieldByName("Bezeichnung").AsString());
        percents.push_back(reread.FieldByName("Prozent").AsFloat());
    }
    // The first Post went through although a later one was refused. The appended record never got
    // a Bezeichnung, and its blank reads as an empty string.
    EXPECT_EQ(texts, (std::vector<std::string>{"Normal", "ermäßigt, geändert", ""}));
    EXPECT_EQ(percents, (std::vector<double>{19.0, 7.0, 16.0}));
}

} // namespace
} // namespace zam
