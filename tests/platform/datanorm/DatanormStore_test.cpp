#include "support/TableTestSupport.h"

#include "platform/datanorm/DatanormStore.h"
#include "platform/datanorm/SqliteStore.h"
#include "platform/datanorm/TdbDatabase.h"
#include "platform/table/TableError.h"
#include "platform/table/WriteAhead.h"
#include "tools/ScopeExit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sqlite3.h>

#include <csignal>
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

// A present file that is no usable store must not pass for "no Datanorm
// data": Exists() holds and opening names the file.
TEST(TdbStore, aPresentFileExistsAndOpeningAnUnusableOneNamesIt) {
    TempDir dir;
    const fs::path datanorm = dir.path() / "Datanorm";
    fs::create_directories(datanorm);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool exists;
        bool opens;
    };
    const Case cases[] = {
        {"noFile", [] {}, false, false},
        {"notADatabase", [&] { std::ofstream(datanorm / kDatanormFileName) << "kein SQLite"; }, true, false},
        {"emptyFile", [&] { std::ofstream(datanorm / kDatanormFileName, std::ios::trunc); }, true, false},
        {"otherTable",
         [&] {
             fs::remove(datanorm / kDatanormFileName);
             sqlite3* db = nullptr;
             sqlite3_open((datanorm / kDatanormFileName).c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE Lieferant (Nr INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         true, false},
        {"articleTable",
         [&] {
             fs::remove(datanorm / kDatanormFileName);
             createDatanormStore(datanorm / "ARTIKEL.TDBT", std::vector<Record>{article(1, 1, 1.0)});
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        Datanorm store(datanorm);
        EXPECT_EQ(store.table.Exists(), c.exists);
        EXPECT_TRUE(store.db.Connected());
        if (c.opens) {
            EXPECT_NO_THROW(store.table.Open());
        } else if (c.exists) {
            try {
                store.table.Open();
                ADD_FAILURE() << "opened";
            } catch (const TableError& e) {
                EXPECT_NE(std::string(e.what()).find(kDatanormFileName), std::string::npos) << e.what();
            }
            EXPECT_FALSE(store.table.Active());
        }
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

std::int64_t fileSize(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Rows as another connection sees them: key and first gross price per row.
std::vector<std::pair<std::int64_t, double>> committedRows(const fs::path& file) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(raw, "SELECT Mehrwertsteuer, \"VKPreis1 Brutto\" FROM Artikel ORDER BY Identnummer",
                       -1, &query, nullptr);
    std::vector<std::pair<std::int64_t, double>> rows;
    while (sqlite3_step(query) == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(query, 0), sqlite3_column_double(query, 1));
    sqlite3_finalize(query);
    sqlite3_close(raw);
    return rows;
}

bool integrityOk(const fs::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr);
    const bool ok = sqlite3_step(check) == SQLITE_ROW &&
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    sqlite3_close(raw);
    return ok;
}

// What the conversion does to a row: the key and a gross price in one post.
constexpr std::int64_t kNewKey = 9;
double newGross(int row) {
    return 1000.0 + row;
}

void convertRows(TTable& table, int rows) {
    table.First();
    for (int i = 0; i < rows; ++i, table.Next()) {
        table.Edit();
        table.FieldByName("Mehrwertsteuer").SetAsInteger(kNewKey);
        table.FieldByName("VKPreis1 Brutto").SetAsFloat(newGross(i));
        table.Post();
    }
}

TTable& openGrouped(TTable& table, const fs::path& datanorm, SqliteWriteGroups groups) {
    table.TableName = kDatanormFileName;
    table.OpenWith(openSqliteStore(datanorm / kDatanormFileName, kDatanormTableName, groups));
    return table;
}

// Posts reach the file in groups: another connection sees a group once it is
// full or old, and the rest when the table closes, which also empties the log.
struct GroupCase {
    const char* name;
    SqliteWriteGroups groups;
    int posts;
    int visibleBeforeClose;
};

void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

class TdbWriteGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(TdbWriteGroups, postsBecomeVisibleByGroupAndAllOnClose) {
    const GroupCase& c = GetParam();
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 12);
    const fs::path file = datanorm / kDatanormFileName;
    TTable table;
    convertRows(openGrouped(table, datanorm, c.groups), c.posts);
    const auto before = committedRows(file);
    ASSERT_EQ(before.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(before[static_cast<std::size_t>(i)].first == kNewKey, i < c.visibleBeforeClose) << i;
    table.Close();
    const auto after = committedRows(file);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(after[static_cast<std::size_t>(i)].first == kNewKey, i < c.posts) << i;
    EXPECT_EQ(fileSize(file.string() + "-wal"), 0);
}

INSTANTIATE_TEST_SUITE_P(TdbStore, TdbWriteGroups,
                         ::testing::Values(GroupCase{"byRows", {5, std::chrono::hours(1)}, 12, 10},
                                           GroupCase{"byTime", {1000, std::chrono::milliseconds(0)}, 7, 7},
                                           GroupCase{"openUntilClose", {1000, std::chrono::hours(1)}, 12, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A full group commits only once the write-ahead log says that what it was
// given is durable; the posts that come meanwhile are held back, show in
// what the store reads, and go into the next group. Closing waits for the log.
TEST(TdbStore, aFullGroupCommitsOnlyOnceTheWriteAheadLogIsDurable) {
    TempDir dir;
    const fs::path file = makeDatanorm(dir, 12) / kDatanormFileName;
    const auto convertedRows = [&] {
        const auto rows = committedRows(file);
        return std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.first == kNewKey; });
    };
    struct Log {
        std::uint64_t asked = 0;
        std::uint64_t durable = 0;
        std::vector<long> convertedAtWaits;
    } log;
    setWriteAheadLog({[&] {
                          log.convertedAtWaits.push_back(convertedRows());
                          log.durable = log.asked;
                      },
                      [&] { return ++log.asked; },
                      [&](std::uint64_t asked) { return log.durable >= asked; }});
    const ScopeExit noLog([] { setWriteAheadLog({}); });
    const auto store = openSqliteStore(file, kDatanormTableName, {.rows = 5, .time = std::chrono::hours(1)});
    const int key = store->schema().fieldIndex("Mehrwertsteuer");
    const auto convert = [&](std::size_t row) {
        Record values(store->schema().fields.size());
        values[static_cast<std::size_t>(key)] = std::int64_t{kNewKey};
        store->update(row, {key}, values);
    };
    ASSERT_EQ(store->readField(6, key), Value{std::int64_t{1}}); // into a window before it is held
    for (std::size_t row = 0; row < 7; ++row)
        convert(row);
    EXPECT_EQ(log.asked, 1u);
    EXPECT_EQ(convertedRows(), 0);
    EXPECT_EQ(store->readField(6, key), Value{std::int64_t{kNewKey}});
    EXPECT_EQ(store->read(5)[static_cast<std::size_t>(key)], Value{std::int64_t{kNewKey}});
    log.durable = 1;
    convert(7); // commits the first group, then writes rows 5 to 7 into the second
    EXPECT_EQ(convertedRows(), 5);
    convert(8);
    convert(9); // fills the second group, which now waits
    EXPECT_EQ(log.asked, 2u);
    EXPECT_EQ(convertedRows(), 5);
    convert(10);
    store->close();
    ASSERT_FALSE(log.convertedAtWaits.empty());
    EXPECT_EQ(log.convertedAtWaits[0], 5); // the waiting group commits after the wait
    EXPECT_EQ(convertedRows(), 11);
    EXPECT_EQ(committedRows(file)[11].first, 2);
}

// Reads between posts must not hold the log open: with a checkpoint after
// every group the log starts over each time instead of growing with the pass.
TEST(TdbStore, theLogStaysAtAboutOneGroupDuringAPass) {
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 4000);
    const fs::path wal = datanorm / (std::string(kDatanormFileName) + "-wal");
    TTable table;
    openGrouped(table, datanorm, {.rows = 20, .time = std::chrono::hours(1), .logPages = 1});
    std::int64_t largest = 0;
    int row = 0;
    for (table.First(); !table.Eof(); table.Next(), ++row) {
        if (table.FieldByName("Mehrwertsteuer").AsInteger() != 1)
            continue;
        table.Edit();
        table.FieldByName("Mehrwertsteuer").SetAsInteger(kNewKey);
        table.Post();
        largest = std::max(largest, fileSize(wal));
    }
    table.Close();
    // A group of 20 posts touches a leaf page or two and the pages above them;
    // the 100 groups of the pass together write some 300 log frames.
    EXPECT_LT(largest, 40 * 4096 + 32);
    EXPECT_EQ(test::column(openGrouped(table, datanorm, {}), "Mehrwertsteuer"), [] {
        std::vector<std::int64_t> keys;
        for (int i = 1; i <= 4000; ++i)
            keys.push_back(i % 2 ? kNewKey : 2);
        return keys;
    }());
}

// The read window and the read-ahead follow posts, jumps and backward moves.
TEST(TdbStore, readsAfterPostsAndJumpsSeeTheCurrentValues) {
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 5000);
    TTable table;
    openGrouped(table, datanorm, {});
    std::vector<double> expected;
    for (table.First(); !table.Eof(); table.Next()) {
        const int i = table.RecNo();
        double net = table.FieldByName("VKPreis1 Netto").AsFloat();
        if (i % 3 == 0) {
            table.Edit();
            net += 0.25;
            table.FieldByName("VKPreis1 Netto").SetAsFloat(net);
            table.Post();
        }
        EXPECT_DOUBLE_EQ(table.FieldByName("VKPreis1 Netto").AsFloat(), net) << i;
        expected.push_back(net);
    }
    for (table.Last(); !table.Bof(); table.Prior())
        ASSERT_DOUBLE_EQ(table.FieldByName("VKPreis1 Netto").AsFloat(),
                         expected[std::size_t(table.RecNo() - 1)]);
    ASSERT_TRUE(table.FindKey({std::int64_t{3330}}));
    EXPECT_DOUBLE_EQ(table.FieldByName("VKPreis1 Netto").AsFloat(), expected[332]);
    EXPECT_EQ(table.FieldByName("Artikelnummer").AsString(), "A-3330");
}

void execOnOtherConnection(const fs::path& file, const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

// A scan by tax key reads each row it picks with its own values, also when
// another program changed rows after the scan had read them ahead: the store
// reads them anew once it notices the commit, here when its next group of
// posts begins. Article 410, which the other program moved to key 2 when the
// scan stood at 330, is left as the other program wrote it.
TEST(TdbStore, aScanByTaxKeyReadsEachPickedRowWithItsOwnValues) {
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 700);
    TTable table;
    openGrouped(table, datanorm, {.rows = 1}); // no open transaction keeps the other writer out
    int picked = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        if (table.FieldByName("Mehrwertsteuer").AsInteger() != 1)
            continue;
        const std::int64_t id = table.FieldByName("Identnummer").AsInteger();
        if (id == 330)
            execOnOtherConnection(datanorm / kDatanormFileName,
                                  "UPDATE Artikel SET Mehrwertsteuer = 2, \"VKPreis1 Netto\" = 99 "
                                  "WHERE Identnummer = 410");
        table.Edit();
        EXPECT_EQ(table.FieldByName("Artikelnummer").AsString(), "A-" + std::to_string(id));
        EXPECT_DOUBLE_EQ(table.FieldByName("VKPreis1 Netto").AsFloat(), id / 10 * 1.5);
        table.FieldByName("Mehrwertsteuer").SetAsInteger(kNewKey);
        table.Post();
        ++picked;
    }
    EXPECT_EQ(picked, 349);
    table.Close();
    const auto rows = committedRows(datanorm / kDatanormFileName);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.first == kNewKey; }),
              349);
    EXPECT_EQ(rows[40], std::make_pair(std::int64_t{2}, 41 * 1.5 * 1.19));
}

// Rows are read ahead on other connections, which see only what is
// committed: a scan reads its own uncommitted write to a row ahead of it,
// and what another program commits to one while it scans.
TEST(TdbStore, aScanReadsTheWritesToRowsAheadOfIt) {
    for (const bool byOtherProgram : {false, true}) {
        SCOPED_TRACE(byOtherProgram ? "written by another program" : "written by the store");
        TempDir dir;
        const fs::path file = makeDatanorm(dir, 5000) / kDatanormFileName;
        const auto store = openSqliteStore(file, kDatanormTableName, {.rows = byOtherProgram ? 1u : 10000u});
        const std::size_t ahead = byOtherProgram ? 4000 : 3000;
        for (std::size_t row = 0; row < 5000; ++row) {
            if (row == 10 && byOtherProgram) {
                execOnOtherConnection(
                    file, "UPDATE Artikel SET \"VKPreis1 Netto\" = 2.5 WHERE Identnummer = 40010");
            } else if (row == 10) {
                Record values(store->schema().fields.size());
                values[3] = 1.25;
                store->update(ahead, {3}, values); // a group stays open until the store closes
            }
            const double expected = row == ahead ? (byOtherProgram ? 2.5 : 1.25) : double(row + 1) * 1.5;
            ASSERT_EQ(store->readField(row, 3), Value{expected}) << row;
            ASSERT_EQ(store->read(row)[1], Value{"A-" + std::to_string(10 * (row + 1))}) << row;
        }
        store->close();
    }
}

// Crash story: a process killed in the middle of a group loses that group
// only. Every row is wholly old or wholly new, the committed groups are
// intact, and the file is consistent.
struct KillCase {
    const char* name;
    int posts; // posts before the kill, groups of 10
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class TdbKilledPass : public ::testing::TestWithParam<KillCase> {};

TEST_P(TdbKilledPass, losesOnlyTheOpenGroupAndTearsNoRow) {
    const int posts = GetParam().posts;
    TempDir dir;
    const auto datanorm = makeDatanorm(dir, 50);
    const fs::path file = datanorm / kDatanormFileName;
    const auto old = committedRows(file);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        TTable table;
        convertRows(openGrouped(table, datanorm, {10, std::chrono::hours(1)}), posts);
        table.Edit();
        table.FieldByName("Mehrwertsteuer").SetAsInteger(7); // never posted
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    ASSERT_TRUE(integrityOk(file));
    const auto rows = committedRows(file);
    ASSERT_EQ(rows.size(), old.size());
    const int committed = posts / 10 * 10;
    for (int i = 0; i < 50; ++i) {
        const auto expected = i < committed ? std::make_pair(kNewKey, newGross(i)) : old[std::size_t(i)];
        EXPECT_EQ(rows[std::size_t(i)], expected) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(TdbStore, TdbKilledPass,
                         ::testing::Values(KillCase{"beforeTheFirstGroupEnds", 7},
                                           KillCase{"rightAfterAGroup", 20}, KillCase{"inTheThirdGroup", 25},
                                           KillCase{"afterTheLastRow", 50}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zam
