/*
 * Writes Paradox tables into a temporary directory and checks what ends up there. Schema and
 * records go through writeParadoxTable, and the result is read back by ParadoxStore and by the
 * pxlib wrapper, so a mistake shared by this project's writer and reader would still show up
 * against the second reader. Other tests look at the index files written beside the table, and at
 * input that must be refused with the directory left empty. Each test has its own TempDir, so no
 * files carry over between them.
 */
#include "ParadoxTestSupport.h"
#include "support/TableTestSupport.h"

#include "platform/paradox/ParadoxFile.h"
#include "platform/paradox/ParadoxStore.h"
#include "platform/paradox_writer/ParadoxWriter.h"
#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace zam {
namespace {

// The field positions matter: sampleRecords fills its records in this order, and the read-back
// test overwrites index 4, the AutoInc field. A field added here needs a value in both branches of
// sampleRecords.
TableSchema everyWritableType() {
    TableSchema schema;
    schema.fields = {{"Schlüssel", FieldType::Long, 4},     {"Prozent", FieldType::Number, 8},
                     {"Bezeichnung", FieldType::Alpha, 40}, {"Kurz", FieldType::Short, 2},
                     {"Lauf-Nr", FieldType::AutoInc, 4},    {"Betrag", FieldType::Currency, 8},
                     {"Genau", FieldType::Bcd, 17},         {"Aktiv", FieldType::Logical, 1},
                     {"Datum", FieldType::Date, 4},         {"Zeit", FieldType::Time, 4},
                     {"Stempel", FieldType::Timestamp, 8}};
    schema.keyFieldCount = 1;
    return schema;
}

// Keys in a scrambled order; every seventh record leaves its other fields blank.
std::vector<Record> sampleRecords(int count) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
        // Keys are distinct as long as count shares no factor with 7919, which is prime. For count
        // 1000 the keys run from -500 to 499 and start -500, 419, 338, so negative keys and
        // sorting are both exercised.
        const std::int64_t key = (i * 7919) % count - count / 2;
        if (i % 7 == 3) {
            // The key stays set, since it identifies the record; the ten blanks bring the record
            // to the schema's eleven values.
            records.push_back({key, Value{}, Value{}, Value{}, Value{}, Value{}, Value{}, Value{}, Value{},
                               Value{}, Value{}});
            continue;
        }
        // The fifth value, the AutoInc field, is left blank so that the writer has to assign the
        // number. The umlaut and the euro sign check the text encoding, and i % 3000 - 1500 stays
        // within a 16-bit Short.
        records.push_back({key, i * 0.37 - 5.0, std::string("Größe ") + std::to_string(i) + " €",
                           std::int64_t{i % 3000 - 1500}, Value{}, i * 1.01, (i % 200) * 0.25, i % 2 == 0,
                           std::int64_t{737000 + i}, std::int64_t{i * 1000}, 63716202001000.0 + i});
    }
    return records;
}

class WrittenTable : public testing::TestWithParam<int> {};

// A written table reads back value for value, in key order, through the
// store and through pxlib.
TEST_P(WrittenTable, readsBackThroughBothReaders) {
    test::TempDir dir;
    const auto file = dir.path() / "STEUER.DB";
    const int count = 1000;
    std::vector<Record> expected = sampleRecords(count);
    ParadoxTableOptions opts;
    opts.blockSizeKb = GetParam();
    writeParadoxTable(file, everyWritableType(), expected, opts);

    // This has to run before the sort, while index i is still the input position: the first record
    // given gets number 1, wherever its key later places it.
    for (std::size_t i = 0; i < expected.size(); ++i) // autoincrement numbers follow the input order
        expected[i][4] = static_cast<std::int64_t>(i + 1);
    // The writer received the records unsorted, so sorting the expectation by key shows that it
    // orders them itself. Keys are distinct, so the unstable std::sort gives one definite order.
    std::sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) {
        return std::get<std::int64_t>(a[0]) < std::get<std::int64_t>(b[0]);
    });

    const ParadoxStore store(file);
    const ParadoxHeader& h = store.file().header();
    EXPECT_EQ(h.fileVersion, 0x0C);
    EXPECT_EQ(h.codePage, 1252);
    EXPECT_EQ(h.sortOrderName, "ANSIINTL");
    // The header holds the last number given out, here 1000 for 1000 records, not the next free
    // one.
    EXPECT_EQ(h.autoIncrement, std::uint32_t(count));
    EXPECT_EQ(h.blockSizeKb, GetParam());
    ASSERT_EQ(store.recordCount(), expected.size());
    test::PxTable px(file);
    ASSERT_TRUE(px.open());
    ASSERT_EQ(px.recordCount(), count);
    for (std::size_t row = 0; row < expected.size(); ++row) {
        // Whole records are compared, blanks included, and doubles must match exactly, without
        // tolerance.
        ASSERT_EQ(store.read(row), expected[row]) << "row " << row;
        ASSERT_TRUE(px.load(static_cast<int>(row)));
        for (int f = 0; f < px.fieldCount(); ++f) {
            const auto seen = px.field(f);
            // A field is skipped where pxlib delivers no value or a blank is expected; blanks are
            // covered by the store comparison above.
            if (seen && !isBlank(expected[row][std::size_t(f)])) {
                ASSERT_EQ(*seen, expected[row][std::size_t(f)]) << "row " << row << " field " << f;
            }
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "STEUER.PX"));
}

// The parameter is the block size in KB, so the same thousand records are laid out once in 2 KB
// and once in 4 KB blocks.
INSTANTIATE_TEST_SUITE_P(BlockSizes, WrittenTable, testing::Values(2, 4));

// The named secondary indexes get their files, and the store then protects their fields.
TEST(ParadoxWriter, writesTheSecondaryIndexesOfTheSchema) {
    test::TempDir dir;
    const auto file = dir.path() / "STSTEUER.DB";
    const TableSchema schema = test::taxKeySchema();
    writeParadoxTable(file, schema,
                      {{std::int64_t{1}, 19.0, std::string("MwSt 19%")}, {std::int64_t{2}, 7.0, Value{}}});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "STSTEUER.XG0"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "STSTEUER.YG0"));
    const auto store = openParadoxStore(file);
    // Field 1 belongs to the index "-Prozent" and counts as indexed; field 2 is in no index and
    // stays free to change.
    EXPECT_TRUE(store->isIndexedField(1));
    EXPECT_FALSE(store->isIndexedField(2));
    ASSERT_NE(store->schema().findIndex("-Prozent"), nullptr);
}

// One bad input; the label names the generated test, so it must be unique and consist of letters,
// digits or underscores, as GoogleTest requires.
struct RefusedWriteCase {
    const char* label;
    std::vector<Record> records;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedWriteCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const RefusedWriteCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedWrite : public testing::TestWithParam<RefusedWriteCase> {};

// Input the table cannot hold is refused before a file appears.
TEST_P(RefusedWrite, leavesNoFile) {
    test::TempDir dir;
    const auto file = dir.path() / "T.DB";
    TableSchema schema;
    schema.fields = {{"Nr", FieldType::Long, 4}, {"Text", FieldType::Alpha, 5}};
    schema.keyFieldCount = 1;
    EXPECT_THROW(writeParadoxTable(file, schema, GetParam().records), TableError);
    // Checking the directory instead of T.DB alone also catches a stray index or temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Each case breaks one rule of the schema Nr Long, Text Alpha 5: key 1 twice, seven characters for
// five places, one value for two fields, and text where a Long belongs.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWrite,
    testing::Values(RefusedWriteCase{"duplicateKey",
                                     {{std::int64_t{1}, Value{}}, {std::int64_t{1}, Value{}}}},
                    RefusedWriteCase{"textTooLong", {{std::int64_t{1}, std::string("zu lang")}}},
                    RefusedWriteCase{"wrongFieldCount", {{std::int64_t{1}}}},
                    RefusedWriteCase{"textInNumberField", {{std::string("1"), Value{}}}}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace zam
