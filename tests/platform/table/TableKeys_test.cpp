/*
 * Tests key searches, ranges, index changes and master/detail links of TTable on records held in
 * memory. A test opens a table with openMemory, starts a search or range, writes values into
 * IndexFields and lets GotoKey, GotoNearest or ApplyRange act on them; FindKey, FindNearest and
 * SetRange take the values in one call. Results are read back as the current key or as the keys
 * the table still shows. The last tests count the store's field reads to bound the cost.
 */
#include "support/TableTestSupport.h"

#include "platform/table/TableError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <utility>

namespace zam {
namespace {

using test::column;
using test::openMemory;
using test::price;
using test::priceSchema;
using test::taxKey;
using test::taxKeySchema;

using Key = std::pair<std::int64_t, std::int64_t>;

// Primary key ("Identnummer", "Kunden-Nr").
std::vector<Record> prices() {
    // Owner 4 is absent and owner 1 jumps from 2 to 5, so cases can aim at gaps. The expected
    // lists and counts below rest on these rows.
    return {price(1, 1, 1), price(1, 2, 2), price(1, 5, 3), price(2, 1, 4),
            price(3, 3, 5), price(3, 4, 6), price(5, 1, 7)};
}

Key currentKey(TTable& table) {
    return {table.FieldByName("Identnummer").AsInteger(), table.FieldByName("Kunden-Nr").AsInteger()};
}

// Gives the keys in index order within the active range. It leaves the table at its end, so check
// the current record before calling it.
std::vector<Key> keysInRange(TTable& table) {
    std::vector<Key> keys;
    for (table.First(); !table.Eof(); table.Next())
        keys.push_back(currentKey(table));
    return keys;
}

// Fills the key buffer that SetKey, SetRangeStart or SetRangeEnd has just opened, so one of them
// must come first. Index fields without a value stay unassigned; an empty list assigns none.
void enterKey(TTable& table, const std::vector<Value>& values, int keyFieldCount, bool exclusive) {
    for (std::size_t i = 0; i < values.size(); ++i)
        table.IndexFields(static_cast<int>(i)).SetValue(values[i]);
    table.SetKeyFieldCount(keyFieldCount);
    table.SetKeyExclusive(exclusive);
}

// One search starting from record (2,1). With nearest set, the test calls GotoNearest and does not
// look at found.
struct SearchCase {
    const char* name;
    std::vector<Value> key;
    // 0 makes the assigned fields count: {3} with 0 finds (3,3) just as with 1.
    int keyFieldCount;
    bool exclusive;
    bool nearest;
    bool found;  // GotoKey's result
    Key landsOn; // the current record afterwards
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class TableSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(TableSearch, landsWhereTheKeyBelongs) {
    const auto& c = GetParam();
    TTable table;
    openMemory(table, priceSchema(), prices(), "ARTPREIS.DB");
    table.MoveBy(3); // on (2,1): where a failed GotoKey must leave it
    table.SetKey();
    enterKey(table, c.key, c.keyFieldCount, c.exclusive);
    if (c.nearest)
        table.GotoNearest();
    else
        EXPECT_EQ(table.GotoKey(), c.found);
    // The search ends key entry even when GotoKey finds nothing, so currentKey reads the record
    // and not the key buffer.
    EXPECT_EQ(table.State(), TDataSetState::Browse);
    EXPECT_EQ(currentKey(table), c.landsOn);
}

const std::int64_t one = 1, two = 2, three = 3, four = 4, nine = 9;

// Nearest takes the first record not below the key: {4} lands on (5,1), {1,3} on (1,5). Exclusive
// takes the first record above all that match the entered fields: {1} on one field skips (1,1),
// (1,2) and (1,5) and lands on (2,1), while {3,3} on both fields skips one record and lands on
// (3,4). {9} lies behind the last key and gives the last record.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableSearch,
    testing::Values(
        SearchCase{"exactOnBothFields", {one, two}, 0, false, false, true, {1, 2}},
        SearchCase{"exactOnTheLeadingField", {three}, 1, false, false, true, {3, 3}},
        SearchCase{"assignedFieldsCountWhenKeyFieldCountIsZero", {three}, 0, false, false, true, {3, 3}},
        SearchCase{"missingLeadingValueLeavesTheRecord", {four}, 1, false, false, false, {2, 1}},
        SearchCase{"missingSecondValueLeavesTheRecord", {three, nine}, 2, false, false, false, {2, 1}},
        SearchCase{"textConvertsIntoTheFieldType", {std::string("5")}, 1, false, false, true, {5, 1}},
        SearchCase{"nearestGoesToTheNextGreater", {four}, 1, false, true, true, {5, 1}},
        SearchCase{"nearestOnAPartialSecondField", {one, three}, 2, false, true, true, {1, 5}},
        SearchCase{"nearestBeyondTheEndIsTheLastRecord", {nine}, 1, false, true, true, {5, 1}},
        SearchCase{"nearestExclusiveSkipsEqualKeys", {one}, 1, true, true, true, {2, 1}},
        SearchCase{"nearestExclusiveOnBothFields", {three, three}, 2, true, true, true, {3, 4}}),
    [](const auto& info) { return info.param.name; });

// One range and the keys it must hold, in index order. The length of start and end is also their
// key field count; an empty list leaves that end open.
struct RangeCase {
    const char* name;
    std::vector<Value> start;
    bool startExclusive;
    std::vector<Value> end;
    bool endExclusive;
    std::vector<Key> records;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class TableRange : public testing::TestWithParam<RangeCase> {};

// Each end has its own values, key field count and exclusive flag, so enterKey runs once per end
// before ApplyRange uses both.
TEST_P(TableRange, holdsExactlyTheRecordsBetweenItsEnds) {
    const auto& c = GetParam();
    TTable table;
    openMemory(table, priceSchema(), prices(), "ARTPREIS.DB");
    table.SetRangeStart();
    enterKey(table, c.start, static_cast<int>(c.start.size()), c.startExclusive);
    table.SetRangeEnd();
    enterKey(table, c.end, static_cast<int>(c.end.size()), c.endExclusive);
    table.ApplyRange();
    EXPECT_EQ(keysInRange(table), c.records);
    EXPECT_EQ(table.RecordCount(), static_cast<int>(c.records.size()));

    table.CancelRange();
    EXPECT_EQ(table.RecordCount(), 7);
}

// Keys compare field by field: (1,2) to (3,3) holds (2,1), although its second field is below 2.
// An end given by its first field covers the whole owner, so an exclusive start of {1} drops all
// three rows of owner 1. A start above the end gives an empty range; the ends are not swapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableRange,
    testing::Values(
        RangeCase{"oneOwner", {one}, false, {one}, false, {{1, 1}, {1, 2}, {1, 5}}},
        RangeCase{"twoOwners", {two}, false, {three}, false, {{2, 1}, {3, 3}, {3, 4}}},
        RangeCase{"fullKeys", {one, two}, false, {three, three}, false, {{1, 2}, {1, 5}, {2, 1}, {3, 3}}},
        RangeCase{"exclusiveStart", {one}, true, {three}, false, {{2, 1}, {3, 3}, {3, 4}}},
        RangeCase{"exclusiveEnd", {one}, false, {three}, true, {{1, 1}, {1, 2}, {1, 5}, {2, 1}}},
        RangeCase{"noRecordInBetween", {four}, false, {four}, false, {}},
        RangeCase{"openEnd", {three}, false, {}, false, {{3, 3}, {3, 4}, {5, 1}}},
        RangeCase{"endBeforeStart", {three}, false, {one}, false, {}}),
    [](const auto& info) { return info.param.name; });

TEST(TableRanges, setRangeIncludesBothEndsAndConvertsText) {
    TTable table;
    openMemory(table, priceSchema(), prices());
    table.SetRange({std::string("2")}, {std::string("3")});
    EXPECT_EQ(keysInRange(table), (std::vector<Key>{{2, 1}, {3, 3}, {3, 4}}));
}

TEST(TableRanges, searchesStayInsideTheRange) {
    TTable table;
    openMemory(table, priceSchema(), prices());
    table.SetRange({one}, {one});
    // Owner 3 exists at (3,3) but lies outside the range, so the exact search fails and the
    // nearest one stops at the last record of the range.
    EXPECT_FALSE(table.FindKey({three}));
    table.FindNearest({three});
    EXPECT_EQ(currentKey(table), (Key{1, 5}));
}

TEST(TableRanges, editRangeEndKeepsTheStart) {
    TTable table;
    openMemory(table, priceSchema(), prices());
    table.SetRange({two}, {two});
    // Opens the end alone for a change; the start keeps its 2, so the range becomes 2 to 3.
    table.EditRangeEnd();
    table.IndexFields(0).SetAsInteger(3);
    table.ApplyRange();
    EXPECT_EQ(keysInRange(table), (std::vector<Key>{{2, 1}, {3, 3}, {3, 4}}));
}

TEST(TableRanges, editKeyKeepsTheEnteredKey) {
    TTable table;
    openMemory(table, priceSchema(), prices());
    table.SetKey();
    table.IndexFields(0).SetAsInteger(3);
    table.IndexFields(1).SetAsInteger(4);
    table.EditKey();
    EXPECT_EQ(table.IndexFields(0).AsInteger(), 3); // the key buffer, not the record
    // With one field counting, the 4 is ignored and the search lands on (3,3); both fields would
    // lead to (3,4).
    table.SetKeyFieldCount(1);
    EXPECT_TRUE(table.GotoKey());
    EXPECT_EQ(currentKey(table), (Key{3, 3}));
}

// ---- indexes ----

// -Prozent order: (0,3) (7,2) (7,5) (16,4) (19,1)
std::vector<Record> fiveTaxKeys() {
    return {taxKey(1, 19, "Normal"), taxKey(2, 7, "Ermäßigt"), taxKey(3, 0, "Frei"),
            taxKey(4, 16, "Normal neu"), taxKey(5, 7, "Ermäßigt alt")};
}

TEST(TableIndexes, aSecondaryIndexOrdersByItsFieldsAndSearchesOnThem) {
    TTable table;
    openMemory(table, taxKeySchema(), fiveTaxKeys(), "STSTEUER.DB");
    table.SetIndexName("-prozent");
    EXPECT_EQ(table.IndexName(), "-prozent");
    // The second field is the key, which puts (7,2) before (7,5).
    EXPECT_EQ(table.IndexFieldCount(), 2);
    EXPECT_EQ(table.IndexFields(0).FieldName(), "Prozent");
    EXPECT_EQ(column(table, "Schlüssel"), (std::vector<std::int64_t>{3, 2, 5, 4, 1}));

    // Two records hold 7; the search takes the first in index order, key 2.
    EXPECT_TRUE(table.FindKey({std::string("7")}));
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 2);
    table.FindNearest({std::string("10,5")});
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 4);
    table.SetRange({7.0}, {16.0});
    EXPECT_EQ(column(table, "Schlüssel"), (std::vector<std::int64_t>{2, 5, 4}));
}

TEST(TableIndexes, switchingTheIndexLiftsTheRangeAndKeepsTheRecord) {
    TTable table;
    openMemory(table, taxKeySchema(), fiveTaxKeys());
    table.SetRange({std::int64_t{4}}, {std::int64_t{5}});
    table.Next(); // key 5
    table.SetIndexName("-Prozent");
    EXPECT_EQ(table.RecordCount(), 5);
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 5);
    // By rate the keys run 3, 2, 5, 4, 1, so key 5 is the third record; in key order it is the
    // fifth.
    EXPECT_EQ(table.RecNo(), 3);
    table.SetIndexName("");
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 5);
    EXPECT_EQ(table.RecNo(), 5);
}

TEST(TableIndexes, anUnknownIndexIsRefusedAndTheOrderStays) {
    TTable table;
    openMemory(table, taxKeySchema(), fiveTaxKeys(), "STSTEUER.DB");
    table.SetIndexName("-Prozent");
    try {
        table.SetIndexName("-Bezeichnung");
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_EQ(e.cause(), "Index '-Bezeichnung' nicht gefunden");
    }
    EXPECT_EQ(table.IndexName(), "-Prozent");
    EXPECT_EQ(column(table, "Schlüssel"), (std::vector<std::int64_t>{3, 2, 5, 4, 1}));
}

TEST(TableIndexes, indexFieldNamesOrderByTheNamedFields) {
    TTable table;
    openMemory(table, taxKeySchema(), fiveTaxKeys());
    // Orders by fields without naming an index; the test before shows that this schema has no
    // index -Bezeichnung.
    table.SetIndexFieldNames("Bezeichnung;Schlüssel");
    EXPECT_EQ(table.IndexFieldNames(), "Bezeichnung;Schlüssel");
    EXPECT_EQ(column(table, "Schlüssel"), (std::vector<std::int64_t>{2, 5, 3, 1, 4}));
    EXPECT_TRUE(table.FindKey({std::string("Frei")}));
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 3);
    EXPECT_THROW(table.SetIndexFieldNames("Bezeichnung;Kein Feld"), FieldNotFoundError);
}

TEST(TableIndexes, anEditThatMovesTheRecordInTheOrderKeepsItCurrent) {
    TTable table;
    openMemory(table, taxKeySchema(), fiveTaxKeys());
    table.SetIndexFieldNames("Bezeichnung");
    table.First(); // "Ermäßigt", key 2
    table.Edit();
    table.FieldByName("Bezeichnung").SetAsString("Zuletzt");
    // Post moves the record from first to fifth place, and the cursor must follow it instead of
    // staying at position 1.
    table.Post();
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 2);
    EXPECT_EQ(table.RecNo(), 5);
    EXPECT_EQ(column(table, "Schlüssel"), (std::vector<std::int64_t>{5, 3, 1, 4, 2}));
}

TEST(TableIndexes, aSearchWithoutAnIndexIsRefused) {
    TableSchema unkeyed = taxKeySchema();
    // Without key fields there is no primary index, so FindKey has no fields to match its value
    // against.
    unkeyed.keyFieldCount = 0;
    TTable table;
    openMemory(table, unkeyed, fiveTaxKeys());
    EXPECT_THROW(table.FindKey({std::int64_t{1}}), TableError);
}

// ---- master/detail ----

TEST(TableMasterDetail, theDetailRangeFollowsTheMastersRecord) {
    TableSchema articles;
    articles.fields = {{"Identnummer", FieldType::Long, 4}, {"Bezeichnung", FieldType::Alpha, 20}};
    articles.keyFieldCount = 1;
    TTable master;
    openMemory(master, articles,
               {{std::int64_t{1}, std::string("a")},
                {std::int64_t{2}, std::string("b")},
                {std::int64_t{4}, std::string("d")}},
               "ARTIKEL.DB");
    TTable detail;
    openMemory(detail, priceSchema(), prices(), "ARTPREIS.DB");
    detail.SetMasterSource(&master);
    detail.SetMasterFields("Identnummer");

    std::vector<std::vector<Key>> seen;
    // Walking the detail does not move the master. Article 4 has no price and gives an empty list.
    for (master.First(); !master.Eof(); master.Next())
        seen.push_back(keysInRange(detail));
    EXPECT_EQ(seen, (std::vector<std::vector<Key>>{{{1, 1}, {1, 2}, {1, 5}}, {{2, 1}}, {}}));

    detail.SetMasterSource(nullptr);
    EXPECT_EQ(detail.RecordCount(), 7);
}

TEST(TableMasterDetail, aDetailOutlivingItsMasterLosesTheLink) {
    TTable detail;
    openMemory(detail, priceSchema(), prices());
    {
        // The inner scope destroys the master first; that must clear the detail's pointer, or it
        // would point to a dead object.
        TTable master;
        openMemory(master, priceSchema(), prices());
        detail.SetMasterSource(&master);
        detail.SetMasterFields("Identnummer");
        EXPECT_EQ(detail.RecordCount(), 3);
    }
    EXPECT_EQ(detail.MasterSource(), nullptr);
    EXPECT_EQ(detail.RecordCount(), 7);
}

// ---- cost of searches ----

TEST(TableSearchCost, aRangeOnTheKeyReadsLogarithmicallyManyFields) {
    TableSchema schema;
    schema.fields = {{"Identnummer", FieldType::Long, 4}, {"Kunden-Nr", FieldType::Long, 4}};
    schema.keyFieldCount = 2;
    std::vector<Record> records;
    // Two rows per owner make 100000 records. Their log2 is 16.6, rounded up to 17, so each bound
    // below is 2 * (17 + 1) = 36 reads.
    const std::int64_t owners = 50000;
    for (std::int64_t id = 1; id <= owners; ++id) {
        records.push_back({id, std::int64_t{1}});
        records.push_back({id, std::int64_t{2}});
    }
    TTable table;
    MemoryStore& store = openMemory(table, schema, std::move(records));
    const auto log2n =
        static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(store.recordCount()))));

    store.resetReads();
    table.SetRange({std::int64_t{31337}}, {std::int64_t{31337}});
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_LE(store.reads(), 2 * (log2n + 1));

    store.resetReads();
    // The range on owner 31337 is still active and holds this key. The 2 in the bound leaves room
    // for two fields per step.
    EXPECT_TRUE(table.FindKey({std::int64_t{31337}, std::int64_t{2}}));
    EXPECT_LE(store.reads(), 2 * (log2n + 1));
}

// Ranges that follow each other (a detail range per master record) search
// on from where the last one began; whatever order they come in, each holds
// exactly the records between its ends.
TEST(TableSearchCost, successiveRangesFindTheirRecordsInAnyOrderAndCheaplyWhenMovingForward) {
    const std::int64_t owners = 20000;
    std::vector<Record> records;
    for (std::int64_t id = 1; id <= owners; ++id)
        for (std::int64_t customer = 1; customer <= id % 4; ++customer) // 0 to 3 rows per owner
            records.push_back({id, customer});
    TableSchema schema;
    schema.fields = {{"Identnummer", FieldType::Long, 4}, {"Kunden-Nr", FieldType::Long, 4}};
    schema.keyFieldCount = 2;
    TTable table;
    MemoryStore& store = openMemory(table, schema, std::move(records));
    const auto rowsOf = [](std::int64_t id) { return static_cast<int>(id % 4); };

    store.resetReads();
    for (std::int64_t id = 1; id <= owners; ++id) {
        // The place where the next search goes on must survive lifting the range, or the bound
        // below would be missed.
        table.CancelRange();
        table.SetRange({id}, {id});
        ASSERT_EQ(table.RecordCount(), rowsOf(id)) << "owner " << id;
    }
    // Bisecting the whole table for both ends would read 2 * log2(n) = 30 fields per range.
    EXPECT_LE(store.reads(), 14 * owners);

    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        // Starts may lie up to 5 outside the owners, and an end up to 2 before its start, which
        // must give an empty range.
        const std::int64_t from = std::uniform_int_distribution<std::int64_t>(-5, owners + 5)(random);
        const std::int64_t to = from + std::uniform_int_distribution<std::int64_t>(-2, 6)(random);
        table.SetRange({from}, {to});
        int expected = 0;
        // Clamped to the owners that exist. From 10 to 12 gives 2 + 3 + 0 = 5 rows.
        for (std::int64_t id = std::max<std::int64_t>(from, 1); id <= std::min(to, owners); ++id)
            expected += rowsOf(id);
        ASSERT_EQ(table.RecordCount(), expected) << "range " << from << ".." << to;
        if (expected > 0) {
            table.First();
            EXPECT_GE(table.FieldByName("Identnummer").AsInteger(), from);
        }
    }
}

} // namespace
} // namespace zam
