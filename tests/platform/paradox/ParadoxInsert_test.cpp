/*
 * Exercises inserts into Paradox tables through ParadoxStore, and what happens to the index files
 * when an insert succeeds, is refused or fails halfway. Most tests write a small STSTEUER.DB into
 * a temporary directory, take a snapshot of its bytes, run one operation and compare the bytes
 * afterwards. Successful appends are read back through a newly opened store and through pxlib,
 * then checked against a full index rebuild. Only the text-key test works on a fixture table.
 */
#include "ParadoxTestSupport.h"

#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxIndex.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/paradox_writer/ParadoxWriter.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

namespace zam {
namespace {

// 60-byte records: 34 fit into a 2 KB block.
TableSchema taxKeys(int keyFields) {
    TableSchema schema;
    // The sizes add up to 4 + 8 + 40 + 4 + 4 = 60 bytes. A 2048-byte block loses six to its
    // header, and 2042 / 60 leaves room for 34 records.
    schema.fields = {{"Schlüssel", FieldType::Long, 4},
                     {"Prozent", FieldType::Number, 8},
                     {"Bezeichnung", FieldType::Alpha, 40},
                     {"Erlöskonto", FieldType::Long, 4},
                     {"Lauf-Nr", FieldType::AutoInc, 4}};
    schema.keyFieldCount = keyFields;
    // Without a key the table gets no secondary index either, so the unkeyed case of Append has no
    // index files to compare.
    if (keyFields)
        schema.secondaryIndexes = {{"-Prozent", {1, 0}, false}};
    return schema;
}

// The percentage is the same for every record, so the order within "-Prozent" rests on the key
// alone. The autoincrement field is left empty for the writer or the store to number.
Record taxKey(std::int64_t key) {
    return {key, 19.0, std::string("Schlüssel ") + std::to_string(key), std::int64_t{8400}, Value{}};
}

// Keyed by file name, so comparing two snapshots reveals added and removed files as well as
// changed bytes.
std::map<std::string, std::vector<unsigned char>> directoryBytes(const std::filesystem::path& dir) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = test::fileBytes(entry.path());
    return files;
}

struct AppendCase {
    const char* label;
    int keyFields;
    int existing;
    int expectedBlocks; // after the insert
};

// Found by GoogleTest through argument-dependent lookup; failure messages then show the label
// instead of the raw bytes of the struct.
void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.label;
}

class Append : public testing::TestWithParam<AppendCase> {};

// Appending the highest key lands at the end, the header counts it, both
// readers see it, and the index files equal a fresh rebuild from the data.
TEST_P(Append, addsTheRecordAtTheEnd) {
    const AppendCase& c = GetParam();
    test::TempDir dir;
    const auto file = dir.path() / "STSTEUER.DB";
    std::vector<Record> records;
    for (int i = 1; i <= c.existing; ++i)
        records.push_back(taxKey(i));
    writeParadoxTable(file, taxKeys(c.keyFields), records);

    Record added = taxKey(c.existing + 1);
    {
        // The scope closes the store before the file is opened again, so the checks below see what
        // reached the disk. The result of insert is the zero-based row, equal to the former record
        // count.
        ParadoxStore store(file);
        EXPECT_EQ(store.insert(added), std::size_t(c.existing));
        EXPECT_EQ(store.recordCount(), std::size_t(c.existing + 1));
    }
    added[4] = std::int64_t{c.existing + 1}; // the next autoincrement number

    const ParadoxStore reread(file);
    const ParadoxHeader& h = reread.file().header();
    EXPECT_EQ(h.recordCount, std::uint32_t(c.existing + 1));
    EXPECT_EQ(h.fileBlocks, c.expectedBlocks);
    EXPECT_EQ(h.usedBlocks, c.expectedBlocks);
    EXPECT_EQ(h.lastBlock, c.expectedBlocks);
    EXPECT_EQ(h.firstBlock, 1);
    EXPECT_EQ(h.autoIncrement, std::uint32_t(c.existing + 1));
    EXPECT_EQ(reread.read(std::size_t(c.existing)), added);
    // For an empty table row 0 is the new record, which has just been compared.
    if (c.existing > 0) {
        EXPECT_EQ(reread.read(0), reread.file().readRecord(0));
    }

    test::PxTable px(file);
    ASSERT_TRUE(px.open());
    ASSERT_EQ(px.recordCount(), c.existing + 1);
    ASSERT_TRUE(px.load(c.existing));
    for (int f = 0; f < px.fieldCount(); ++f)
        EXPECT_EQ(px.field(f), added[std::size_t(f)]) << "field " << f;

    if (c.keyFields) {
        // Whole files are compared here, headers and free space included, so the insert must leave
        // precisely the bytes that a rebuild would.
        const auto afterInsert = directoryBytes(dir.path());
        rebuildIndexFiles(file);
        EXPECT_EQ(directoryBytes(dir.path()), afterInsert);
    }
}

// The expected blocks follow from 34 records per block: 34 + 1 records need two, 68 + 1 need
// three. An empty table gets its first block with the insert.
INSTANTIATE_TEST_SUITE_P(Cases, Append,
                         testing::Values(AppendCase{"fitsInTheLastBlock", 1, 10, 1},
                                         AppendCase{"lastBlockFull", 1, 34, 2},
                                         AppendCase{"secondBlockFull", 1, 68, 3},
                                         AppendCase{"emptyTable", 1, 0, 1},
                                         AppendCase{"unkeyedLastBlockFull", 0, 34, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

struct RefusedInsertCase {
    const char* label;
    Record record;
};

void PrintTo(const RefusedInsertCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedInsert : public testing::TestWithParam<RefusedInsertCase> {};

// An insert the store cannot do safely raises and leaves every file as it was.
TEST_P(RefusedInsert, leavesTableAndIndexesAsTheyWere) {
    test::TempDir dir;
    const auto file = dir.path() / "STSTEUER.DB";
    std::vector<Record> records;
    // Keys 10 to 340 in steps of ten leave gaps, so key 15 is refused for its position and not as
    // a duplicate.
    for (int i = 1; i <= 34; ++i)
        records.push_back(taxKey(i * 10));
    writeParadoxTable(file, taxKeys(1), records);
    const auto before = directoryBytes(dir.path());
    ParadoxStore store(file);
    try {
        store.insert(GetParam().record);
        FAIL() << "insert was not refused";
    } catch (const TableError& e) {
        EXPECT_EQ(e.table(), "STSTEUER.DB");
    }
    EXPECT_EQ(directoryBytes(dir.path()), before);
    // The open store must not count the refused record either.
    EXPECT_EQ(store.recordCount(), 34u);
}

// Key 400 would be a valid append, which leaves the 41 characters for a 40-character field, or the
// missing values, as the only reason for refusal.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedInsert,
                         testing::Values(RefusedInsertCase{"inTheMiddle", taxKey(15)},
                                         RefusedInsertCase{"beforeTheFirst", taxKey(-1)},
                                         RefusedInsertCase{"duplicateOfTheLast", taxKey(340)},
                                         RefusedInsertCase{"valueDoesNotFit",
                                                           {std::int64_t{400}, 1.0, std::string(41, 'x'),
                                                            Value{}, Value{}}},
                                         RefusedInsertCase{"missingFields", {std::int64_t{400}}}),
                         [](const auto& info) { return std::string(info.param.label); });

// When the index files cannot be rebuilt the data written is taken back.
TEST(ParadoxInsert, failedIndexRebuildRestoresTheTable) {
    test::TempDir dir;
    const auto file = dir.path() / "STSTEUER.DB";
    std::vector<Record> records;
    for (int i = 1; i <= 34; ++i)
        records.push_back(taxKey(i));
    writeParadoxTable(file, taxKeys(1), records);
    ParadoxStore store(file);
    // The 34 records fill the first block, so record 35 needs a second one. Taking it back means
    // restoring the old file length as well as the old bytes.
    const auto tableBefore = test::fileBytes(file);
    // Damaged only after the store was opened, so the error arises during the insert.
    test::writeBytes(dir.path() / "STSTEUER.XG0", std::string("kaputt"));
    EXPECT_THROW(store.insert(taxKey(35)), TableError);
    EXPECT_EQ(test::fileBytes(file), tableBefore);
}

// A secondary index with only one of its two files cannot be rebuilt or kept
// in step: neither an insert nor an update writes a byte, and both name the
// missing file.
TEST(ParadoxInsert, refusesAnIncompleteIndexFamilyWritingNothing) {
    for (const std::string removed : {"STSTEUER.XG0", "STSTEUER.YG0"}) {
        SCOPED_TRACE(removed);
        test::TempDir dir;
        const auto file = dir.path() / "STSTEUER.DB";
        writeParadoxTable(file, taxKeys(1), {taxKey(1), taxKey(2)});
        std::filesystem::remove(dir.path() / removed);
        const auto before = directoryBytes(dir.path());
        ParadoxStore store(file);
        // Returns the error's text, or a phrase without any file name when nothing was thrown, so
        // that the searches below fail in that case.
        const auto causeOf = [](const std::function<void()>& write) {
            try {
                write();
            } catch (const TableError& e) {
                return e.cause();
            }
            return std::string("not refused");
        };
        const std::string inserted = causeOf([&] { store.insert(taxKey(3)); });
        EXPECT_NE(inserted.find(removed + " der Tabelle STSTEUER.DB fehlt"), std::string::npos) << inserted;
        Record renamed = store.read(0);
        // Field 2 belongs neither to the key nor to "-Prozent", yet the update must be refused: an
        // incomplete family blocks even changes that touch no index.
        renamed[2] = std::string("umbenannt");
        const std::string updated = causeOf([&] { store.update(0, {2}, renamed); });
        EXPECT_NE(updated.find(removed), std::string::npos) << updated;
        EXPECT_EQ(directoryBytes(dir.path()), before);
    }
}

// The index files are rebuilt only as a whole family.
TEST(ParadoxIndexRebuild, refusesAnIncompleteIndexFamilyWritingNothing) {
    test::TempDir dir;
    const auto file = dir.path() / "STSTEUER.DB";
    writeParadoxTable(file, taxKeys(1), {taxKey(1), taxKey(2)});
    std::filesystem::remove(dir.path() / "STSTEUER.XG0");
    // Taken after the removal, so the comparison also shows that the missing file was not created
    // anew.
    const auto before = directoryBytes(dir.path());
    EXPECT_THROW(rebuildIndexFiles(file), TableError);
    EXPECT_EQ(directoryBytes(dir.path()), before);
}

// A table with a text key is never appended to: its order is the engine's collation.
TEST(ParadoxInsert, refusesTablesWithTextKeys) {
    ZAM_REQUIRE_PARADOX_FIXTURES();
    test::TempDir dir;
    const auto file = test::copyTable(dir, test::leonhad("geog/tblsttes.DB"));
    const auto before = test::fileBytes(file);
    ParadoxStore store(file);
    Record record = store.read(store.recordCount() - 1);
    // By plain byte order "ZZ" follows any other pair of capital letters, so the refusal is due to
    // the type of the key and not to a position before the end.
    record[0] = std::string("ZZ");
    EXPECT_THROW(store.insert(record), TableError);
    EXPECT_EQ(test::fileBytes(file), before);
}

} // namespace
} // namespace zam
