#include "TableTestSupport.h"

#include "platform/TableError.h"
#include "platform/tdb/DatanormStore.h"
#include "platform/tdb/TdbDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zam {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

Record article(std::int64_t id, std::int64_t key, double net) {
    Record record(datanormArticleSchema().fields.size());
    record[0] = id;
    record[1] = "A-" + std::to_string(id);
    record[2] = key;
    record[3] = net;
    record[4] = net * 1.19;
    return record;
}

// A Datanorm directory holding "Artikel.tdbt" with articles 10, 20, ... 10*n.
fs::path makeDatanorm(const TempDir& dir, int n, const char* fileName = kDatanormFileName) {
    const fs::path datanorm = dir.path() / "Datanorm";
    fs::create_directories(datanorm);
    std::vector<Record> records;
    for (int i = 1; i <= n; ++i)
        records.push_back(article(10 * i, i % 2 ? 1 : 2, i * 1.5));
    createDatanormStore(datanorm / fileName, records);
    return datanorm;
}

struct Datanorm {
    explicit Datanorm(const fs::path& dir) {
        db.DatabaseName = "TurboDBDatabase";
        db.Location = dir.string();
        table.Database = &db;
        table.TableName = kDatanormFileName;
    }
    TTdbDatabase db;
    TTdbTable table;
};

TEST(TdbStore, readsTheArticlesInKeyOrderWithTheirTypes) {
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 3);
    Datanorm store(datanorm);
    store.table.Open();
    EXPECT_TRUE(store.db.Connected());
    const TableSchema& schema = store.table.Schema();
    ASSERT_EQ(schema.fields.size(), 23u);
    EXPECT_EQ(schema.fields[1].name, "Artikelnummer");
    EXPECT_EQ(schema.fields[1].type, FieldType::Alpha);
    EXPECT_EQ(schema.fields[2].type, FieldType::Long);
    EXPECT_EQ(schema.fields[22].name, "StL VK Brutto");
    EXPECT_EQ(schema.fields[22].type, FieldType::Number);
    EXPECT_EQ(test::column(store.table, "Identnummer"), (std::vector<std::int64_t>{10, 20, 30}));
    ASSERT_TRUE(store.table.FindKey({std::string("20")}));
    EXPECT_EQ(store.table.FieldByName("Artikelnummer").AsString(), "A-20");
    EXPECT_EQ(store.table.FieldByName("Mehrwertsteuer").AsInteger(), 2);
    EXPECT_DOUBLE_EQ(store.table.FieldByName("VKPreis1 Netto").AsFloat(), 3.0);
    EXPECT_TRUE(store.table.FieldByName("StL VK Netto").IsNull());
}

TEST(TdbStore, aPostSurvivesReopeningAndTouchesOnlyItsRecord) {
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 3);
    {
        Datanorm store(datanorm);
        store.table.Open();
        store.table.Next();
        store.table.Edit();
        store.table.FieldByName("Mehrwertsteuer").SetAsInteger(9);
        store.table.FieldByName("VKPreis1 Brutto").SetAsFloat(3.48);
        store.table.FieldByName("Artikelnummer").SetAsString("O'Brien \"; DROP TABLE Artikel; --");
        store.table.Post();
        EXPECT_EQ(store.table.RecNo(), 2);
        store.table.Append();
        store.table.FieldByName("Identnummer").SetAsInteger(15);
        store.table.Post();
        EXPECT_EQ(store.table.RecNo(), 2);
    }
    Datanorm store(datanorm);
    store.table.Open();
    EXPECT_EQ(test::column(store.table, "Mehrwertsteuer"), (std::vector<std::int64_t>{1, 0, 9, 1}));
    ASSERT_TRUE(store.table.FindKey({std::int64_t{20}}));
    EXPECT_EQ(store.table.FieldByName("Artikelnummer").AsString(), "O'Brien \"; DROP TABLE Artikel; --");
    EXPECT_DOUBLE_EQ(store.table.FieldByName("VKPreis1 Brutto").AsFloat(), 3.48);
    EXPECT_DOUBLE_EQ(store.table.FieldByName("VKPreis1 Netto").AsFloat(), 3.0);
}

TEST(TdbStore, theKeyCannotChangeAndADuplicateKeyIsRefused) {
    TempDir dir;
    Datanorm store(makeDatanorm(dir, 2));
    store.table.Open();
    store.table.Edit();
    store.table.FieldByName("Identnummer").SetAsInteger(99);
    EXPECT_THROW(store.table.Post(), TableError);
    store.table.Cancel();
    store.table.Append();
    store.table.FieldByName("Identnummer").SetAsInteger(20);
    EXPECT_THROW(store.table.Post(), TableError);
    store.table.Cancel();
    EXPECT_EQ(store.table.RecordCount(), 2);
}

TEST(TdbStore, existsTellsWhetherTheDirectoryHoldsTheTable) {
    TempDir dir;
    const fs::path datanorm = dir.path() / "Datanorm";
    fs::create_directories(datanorm);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool exists;
    };
    const Case cases[] = {
        {"noFile", [] {}, false},
        {"notADatabase", [&] { std::ofstream(datanorm / kDatanormFileName) << "kein SQLite"; }, false},
        {"otherTable",
         [&] {
             fs::remove(datanorm / kDatanormFileName);
             sqlite3* db = nullptr;
             sqlite3_open((datanorm / kDatanormFileName).c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE Lieferant (Nr INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         false},
        {"articleTable",
         [&] {
             fs::remove(datanorm / kDatanormFileName);
             createDatanormStore(datanorm / "ARTIKEL.TDBT", std::vector<Record>{article(1, 1, 1.0)});
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        Datanorm store(datanorm);
        EXPECT_EQ(store.table.Exists(), c.exists);
        EXPECT_TRUE(store.db.Connected());
    }
}

TEST(TdbStore, connectingNeedsAnExistingDirectory) {
    TempDir dir;
    for (const std::string& location : {std::string(), (dir.path() / "Datanorm").string()}) {
        Datanorm store(location);
        EXPECT_THROW(store.db.Open(), TableError);
        EXPECT_FALSE(store.db.Connected());
        EXPECT_THROW(store.table.Exists(), TableError);
        EXPECT_THROW(store.table.Open(), TableError);
    }
}

TEST(TdbStore, closingTheDatabaseClosesItsTables) {
    TempDir dir;
    Datanorm store(makeDatanorm(dir, 2));
    store.table.Open();
    store.db.Close();
    EXPECT_FALSE(store.table.Active());
    EXPECT_FALSE(store.db.Connected());
}

TEST(TdbStore, theBulkWriterRefusesToOverwriteAFile) {
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 2);
    EXPECT_THROW(createDatanormStore(datanorm / kDatanormFileName, std::vector<Record>{}), TableError);
    Datanorm store(datanorm);
    store.table.Open();
    EXPECT_EQ(store.table.RecordCount(), 2);
}

// Each post commits on its own into the write-ahead log. A process that dies
// right after its posts, without closing anything, leaves a file that opens
// consistent and holds every committed post: the log is replayed on open. A
// power loss could at most drop the last posts, never tear the file, since the
// log's frames carry checksums and an incomplete tail is ignored.
TEST(TdbStore, postsOfAProcessThatDiesUncleanlyAreKept) {
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 50);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        Datanorm store(datanorm);
        store.table.Open();
        for (int i = 0; i < 25; ++i, store.table.Next()) {
            store.table.Edit();
            store.table.FieldByName("Mehrwertsteuer").SetAsInteger(9);
            store.table.Post();
        }
        store.table.Edit();
        store.table.FieldByName("Mehrwertsteuer").SetAsInteger(7); // never posted
        _exit(0);                                                  // no destructor runs
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));

    Datanorm store(datanorm);
    store.table.Open();
    const auto keys = test::column(store.table, "Mehrwertsteuer");
    ASSERT_EQ(keys.size(), 50u);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], i < 25 ? 9 : (i % 2 ? 2 : 1)) << i;
    store.table.Close();

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((datanorm / kDatanormFileName).c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);
}

} // namespace
} // namespace zam
