/*
 * Pins down how a TTable behaves over an in-memory store: moving, editing, converting field
 * values, keeping positions and notifying listeners. Setters change a pending copy of the current
 * record; Post compares it with the state before the edit and hands the store just the fields that
 * differ, or a whole new record. The tests check both ends, the table's answers and what arrived
 * in the store. The table owns its store, so the references the tests keep are good only while the
 * table holds it.
 */
#include "support/TableTestSupport.h"

#include "platform/table/TableError.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

using test::column;
using test::openMemory;
using test::price;
using test::priceSchema;
using test::taxKey;
using test::taxKeySchema;

// Records what TTable asks the store to write (also into `log`, which outlives the store).
class SpyStore : public MemoryStore {
public:
    using MemoryStore::MemoryStore;
    // Noted before the call is passed on, so an update the store itself would refuse counts as
    // well. An empty list therefore proves that the table never asked.
    void update(std::size_t row, const std::vector<int>& fields, const Record& values) override {
        updates.push_back(fields);
        if (log)
            log->push_back(fields);
        MemoryStore::update(row, fields, values);
    }
    std::size_t insert(const Record& record) override {
        ++inserts;
        return MemoryStore::insert(record);
    }
    std::vector<std::vector<int>> updates;
    // Not owned; null means that no second list is kept.
    std::vector<std::vector<int>>* log = nullptr;
    int inserts = 0;
};

// Percentages fall as keys rise, so an order by Prozent is the reverse of the key order.
std::vector<Record> threeTaxKeys() {
    return {taxKey(1, 19.0, "Normal"), taxKey(2, 7.0, "Ermäßigt"), taxKey(3, 0.0, "Frei")};
}

TEST(TableCursor, walksTheRecordsInKeyOrderAndStopsAtTheEnd) {
    TTable table;
    // The records are handed over as 3, 1, 2, so the key order seen below is not just the input
    // order.
    openMemory(table, taxKeySchema(), {taxKey(3, 0, "c"), taxKey(1, 19, "a"), taxKey(2, 7, "b")});
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(column(table, "Schlüssel"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 3); // Next at the end stays on the last record

    table.Last();
    EXPECT_EQ(table.RecNo(), 3);
    table.Prior();
    table.Prior();
    // Two steps back from record 3 reach record 1, but Bof stays false: it is set by the attempt
    // to move before the first record, not by standing on it.
    EXPECT_FALSE(table.Bof());
    table.Prior();
    EXPECT_TRUE(table.Bof());
    EXPECT_EQ(table.RecNo(), 1);
    // MoveBy returns the steps really taken: from record 1 of 3, five steps end after two and set
    // Eof. The step back below then lands on record 2, "b".
    EXPECT_EQ(table.MoveBy(5), 2);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.MoveBy(-1), -1);
    EXPECT_EQ(table.FieldByName("Bezeichnung").AsString(), "b");
}

TEST(TableCursor, anEmptyTableIsAtEofAtOnceAndReadsBlanks) {
    TTable table;
    openMemory(table, taxKeySchema(), {});
    EXPECT_TRUE(table.Eof());
    EXPECT_TRUE(table.Bof());
    EXPECT_TRUE(table.IsEmpty());
    // RecNo counts from 1, so 0 means that there is no current record. Reading fields in this
    // state gives 0 and empty text instead of an error.
    EXPECT_EQ(table.RecNo(), 0);
    EXPECT_EQ(table.MoveBy(1), 0);
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 0);
    EXPECT_EQ(table.FieldByName("Bezeichnung").AsString(), "");
}

TEST(TableCursor, openingAnOpenTableKeepsItsPosition) {
    TTable table;
    openMemory(table, taxKeySchema(), threeTaxKeys());
    table.Next();
    // A second Open must not reopen and jump back to record 1, because callers may open a table
    // without knowing its state.
    table.Open();
    EXPECT_EQ(table.RecNo(), 2);
}

TEST(TableCursor, unknownFieldNamesTheFieldAndTheTable) {
    TTable table;
    openMemory(table, taxKeySchema(), threeTaxKeys(), "STSTEUER.DB");
    try {
        table.FieldByName("Prozentsatz");
        FAIL() << "no error";
    } catch (const FieldNotFoundError& e) {
        EXPECT_EQ(e.table(), "STSTEUER.DB");
        EXPECT_EQ(e.cause(), "Feld 'Prozentsatz' nicht gefunden");
        EXPECT_NE(std::string(e.what()).find("STSTEUER.DB"), std::string::npos);
    }
    // FindField is the variant for optional fields: it returns null where FieldByName throws.
    EXPECT_EQ(table.FindField("Prozentsatz"), nullptr);
    EXPECT_EQ(table.FieldByName("schlüssel").FieldNo(), 0); // names match without regard to case
}

TEST(TableEditing, postWritesOnlyTheChangedFieldsAndTheRecordStaysCurrent) {
    TTable table;
    auto store = std::make_unique<SpyStore>(
        priceSchema(), std::vector<Record>{price(1, 1, 10), price(1, 2, 20), price(2, 1, 30)});
    // Taken before the move below empties the unique_ptr; the object itself stays at the same
    // address.
    SpyStore& spy = *store;
    table.OpenWith(std::move(store));
    table.Next();

    table.Edit();
    table.FieldByName("VKPreis Netto").SetAsFloat(20.0); // same value: not a change
    table.FieldByName("VKPreis Brutto").SetAsFloat(23.8);
    table.Post();
    // One call naming field 3, the gross price. Field 2 was set as well, but to the 20.0 it
    // already held.
    EXPECT_EQ(spy.updates, (std::vector<std::vector<int>>{{3}}));
    EXPECT_EQ(table.State(), TDataSetState::Browse);
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_DOUBLE_EQ(table.FieldByName("VKPreis Brutto").AsFloat(), 23.8);
    // Store rows count from 0 and RecNo from 1, so row 1 is the record the table shows as number
    // 2.
    EXPECT_DOUBLE_EQ(std::get<double>(spy.readField(1, 3)), 23.8);

    table.Edit();
    table.Post(); // nothing changed: nothing written
    EXPECT_EQ(spy.updates.size(), 1u);
}

TEST(TableEditing, aPostWritesTheFieldsThatDifferFromBeforeTheEditInFieldOrder) {
    TTable table;
    auto store = std::make_unique<SpyStore>(priceSchema(), std::vector<Record>{price(1, 1, 10)});
    SpyStore& spy = *store;
    table.OpenWith(std::move(store));
    table.Edit();
    table.FieldByName("VKPreis Brutto").SetAsFloat(5.0);
    table.FieldByName("VKPreis Netto").SetAsFloat(11.0);
    table.FieldByName("VKPreis Brutto").Clear(); // blank again, as before the edit
    table.FieldByName("VKPreis Netto").SetAsFloat(12.0);
    table.Post();
    // Each field is compared with its value before the edit, not with each assignment: the gross
    // price went from blank to 5.0 and back to blank, the net price from 10 by way of 11 to 12.
    // That leaves field 2 alone.
    EXPECT_EQ(spy.updates, (std::vector<std::vector<int>>{{2}}));
    EXPECT_DOUBLE_EQ(std::get<double>(spy.readField(0, 2)), 12.0);
    EXPECT_TRUE(table.FieldByName("VKPreis Brutto").IsNull());
}

TEST(TableEditing, aPostStaysOnItsRecordWhetherOrNotTheOrderMoves) {
    TTable table;
    openMemory(table, priceSchema(), {price(1, 1, 10), price(1, 2, 20), price(2, 1, 30)});
    // Sorted by net price the records stand at 10, 20, 30, so Last reaches the one with
    // Identnummer 2.
    table.SetIndexFieldNames("VKPreis Netto");
    table.Last();
    ASSERT_TRUE(table.Eof());

    table.Edit(); // a field outside the order
    table.FieldByName("VKPreis Brutto").SetAsFloat(35.7);
    table.Post();
    EXPECT_EQ(table.RecNo(), 3);
    // The record is still the last one, but Eof, set by Last, is cleared, so a loop that tests Eof
    // after a Post still handles this record.
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(table.FieldByName("Identnummer").AsInteger(), 2);

    table.Edit(); // the field the order sorts by
    table.FieldByName("VKPreis Netto").SetAsFloat(5.0);
    table.Post();
    // A net price of 5.0 now sorts before 10 and 20. The record moves from place 3 to place 1 and
    // the table follows it, instead of staying at place 3 on a different record.
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.FieldByName("Identnummer").AsInteger(), 2);
    EXPECT_EQ(column(table, "Identnummer"), (std::vector<std::int64_t>{2, 1, 1}));
}

TEST(TableEditing, changingAnIndexedFieldIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* field;
        Value value;
    };
    // The first field is the primary key, the second is covered by the secondary index "-Prozent";
    // a change to either is refused.
    const Case cases[] = {{"Schlüssel", std::int64_t{9}}, {"Prozent", 16.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        TTable table;
        auto store = std::make_unique<SpyStore>(taxKeySchema(), threeTaxKeys(), "STSTEUER.DB");
        SpyStore& spy = *store;
        table.OpenWith(std::move(store));
        table.Edit();
        // This change would be allowed by itself. It shows that a refused Post writes nothing at
        // all, not even the permitted part.
        table.FieldByName("Bezeichnung").SetAsString("neu");
        table.FieldByName(c.field).SetValue(c.value);
        try {
            table.Post();
            FAIL() << "no error";
        } catch (const TableError& e) {
            EXPECT_NE(e.cause().find(c.field), std::string::npos) << e.what();
        }
        EXPECT_TRUE(spy.updates.empty());
        // The table stays in Edit, so the caller can correct the value and post again, or cancel.
        EXPECT_EQ(table.State(), TDataSetState::Edit);
        table.Cancel();
        EXPECT_EQ(table.FieldByName("Bezeichnung").AsString(), "Normal");
    }
}

TEST(TableEditing, editOnAnEmptyTableStartsARecordThatPostAdds) {
    TTable table;
    MemoryStore& store = openMemory(table, taxKeySchema(), {});
    table.Edit();
    // There is no record to edit, so the state becomes Insert and Post takes the path that adds a
    // record.
    EXPECT_EQ(table.State(), TDataSetState::Insert);
    table.FieldByName("Schlüssel").SetAsInteger(4);
    table.Post();
    ASSERT_EQ(store.recordCount(), 1u);
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 4);
}

TEST(TableEditing, appendInsertsByKeyAndStandsOnTheNewRecord) {
    TTable table;
    auto store = std::make_unique<SpyStore>(taxKeySchema(),
                                            std::vector<Record>{taxKey(1, 19, "a"), taxKey(5, 7, "b")});
    SpyStore& spy = *store;
    table.OpenWith(std::move(store));
    table.Append();
    table.FieldByName("Schlüssel").SetAsString("3");
    table.FieldByName("Prozent").SetAsFloat(16);
    table.Post();
    EXPECT_EQ(spy.inserts, 1);
    // Key 3 sorts between 1 and 5, so the appended record becomes number 2 rather than the last,
    // and the table stands on it.
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_DOUBLE_EQ(table.FieldByName("Prozent").AsFloat(), 16.0);
    EXPECT_EQ(column(table, "Schlüssel"), (std::vector<std::int64_t>{1, 3, 5}));
}

TEST(TableEditing, appendingAnExistingKeyFailsAndLeavesTheTable) {
    TTable table;
    MemoryStore& store = openMemory(table, taxKeySchema(), threeTaxKeys());
    table.Append();
    // Key 2 is already taken; the collision is reported by Post, not by the setter.
    table.FieldByName("Schlüssel").SetAsInteger(2);
    EXPECT_THROW(table.Post(), TableError);
    EXPECT_EQ(store.recordCount(), 3u);
}

TEST(TableEditing, closeAndCancelDropAnUnpostedEdit) {
    for (bool close : {true, false}) {
        TTable table;
        auto store = std::make_unique<SpyStore>(taxKeySchema(), threeTaxKeys());
        // The list belongs to the test, so it can be read after Close, when the spy may no longer
        // exist.
        std::vector<std::vector<int>> updates;
        store->log = &updates;
        table.OpenWith(std::move(store));
        table.Edit();
        table.FieldByName("Bezeichnung").SetAsString("verworfen");
        if (close)
            table.Close();
        else
            table.Cancel();
        EXPECT_TRUE(updates.empty());
        EXPECT_EQ(table.State(), close ? TDataSetState::Inactive : TDataSetState::Browse);
        if (!close) {
            EXPECT_EQ(table.FieldByName("Bezeichnung").AsString(), "Normal");
        }
    }
}

TEST(TableEditing, movingOnPostsAPendingEdit) {
    TTable table;
    MemoryStore& store = openMemory(table, taxKeySchema(), threeTaxKeys());
    table.Edit();
    table.FieldByName("Bezeichnung").SetAsString("geändert");
    // Next first posts the edit to record 1 and then moves, so the change is in row 0 while the
    // table stands on record 2. Leaving a record thus saves it; Cancel or Close is needed to drop
    // it.
    table.Next();
    EXPECT_EQ(std::get<std::string>(store.readField(0, 2)), "geändert");
    EXPECT_EQ(table.RecNo(), 2);
}

TEST(TableEditing, settingAFieldOutsideEditIsRefused) {
    TTable table;
    openMemory(table, taxKeySchema(), threeTaxKeys());
    // Without a preceding Edit or Append there is no pending record, so both the setter and Post
    // throw.
    EXPECT_THROW(table.FieldByName("Bezeichnung").SetAsString("x"), TableError);
    EXPECT_THROW(table.Post(), TableError);
}

// ---- field conversions ----

TableSchema allTypesSchema() {
    // Record literals in the tests below need five values in this order, with the key Nr first.
    TableSchema schema;
    schema.fields = {{"Nr", FieldType::Long, 4},
                     {"Kurz", FieldType::Short, 2},
                     {"Betrag", FieldType::Number, 8},
                     {"Text", FieldType::Alpha, 20},
                     {"Flag", FieldType::Logical, 1}};
    schema.keyFieldCount = 1;
    return schema;
}

TEST(TableFields, readingConvertsToTheRequestedKindAndBlanksReadEmpty) {
    struct Case {
        const char* field;
        Value stored;
        std::int32_t asInteger;
        double asFloat;
        const char* asString;
        bool asBoolean;
    };
    // Doubles become the shortest text that reads back to the same value: 23.19 stays "23.19",
    // while 0.1 + 0.2 needs all its digits. As an integer 2.5 reads as 2. Blanks read as 0, empty
    // text or false, and IsNull is what tells them from a real zero.
    const Case cases[] = {
        {"Kurz", std::int64_t{-12}, -12, -12.0, "-12", true},
        {"Betrag", 23.19, 23, 23.19, "23.19", true},
        {"Betrag", 0.1 + 0.2, 0, 0.30000000000000004, "0.30000000000000004", true},
        {"Betrag", 116.0, 116, 116.0, "116", true},
        {"Betrag", 2.5, 2, 2.5, "2.5", true},
        {"Text", std::string("42"), 42, 42.0, "42", false},
        {"Flag", true, 1, 1.0, "True", true},
        {"Kurz", Value{}, 0, 0.0, "", false},
        {"Betrag", Value{}, 0, 0.0, "", false},
        {"Text", Value{}, 0, 0.0, "", false},
        {"Flag", Value{}, 0, 0.0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.asString);
        const int f = allTypesSchema().fieldIndex(c.field);
        // All five fields start blank; the key and the field under test are then filled in.
        Record record(5);
        record[0] = std::int64_t{1};
        record[static_cast<std::size_t>(f)] = c.stored;
        TTable table;
        openMemory(table, allTypesSchema(), {record});
        TField& field = table.FieldByName(c.field);
        EXPECT_EQ(field.AsInteger(), c.asInteger);
        EXPECT_EQ(field.AsFloat(), c.asFloat);
        EXPECT_EQ(field.AsString(), c.asString);
        // Text is left out of the boolean check, so the asBoolean value in its rows is not tested
        // and says nothing about the conversion.
        if (std::string(c.field) != "Text") {
            EXPECT_EQ(field.AsBoolean(), c.asBoolean);
        }
        EXPECT_EQ(field.IsNull(), isBlank(c.stored));
    }
}

TEST(TableFields, settingConvertsIntoTheFieldsType) {
    struct Case {
        const char* field;
        Value given;
        Value stored;
    };
    // Text is trimmed before it becomes a number, and both comma and point work as the decimal
    // sign. Empty text turns a numeric field blank rather than 0.
    const Case cases[] = {
        {"Kurz", std::string("12"), std::int64_t{12}},
        {"Kurz", std::string(" -7 "), std::int64_t{-7}},
        {"Kurz", 2.5, std::int64_t{2}}, // rounds half to even
        {"Kurz", 3.5, std::int64_t{4}},
        {"Kurz", std::string(""), Value{}},
        {"Betrag", std::string("19,99"), 19.99},
        {"Betrag", std::string("19.99"), 19.99},
        {"Betrag", std::int64_t{5}, 5.0},
        {"Text", 23.19, std::string("23.19")},
        {"Text", std::int64_t{7}, std::string("7")},
        {"Flag", std::string("True"), true},
        {"Flag", std::string("nein"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        TTable table;
        MemoryStore& store = openMemory(table, allTypesSchema(),
                                        {Record{std::int64_t{1}, Value{}, Value{}, Value{}, Value{}}});
        table.Edit();
        table.FieldByName(c.field).SetValue(c.given);
        table.Post();
        // Compared in the store after Post, and with its type: the integer 5 given to a Number
        // field must arrive as the double 5.0.
        EXPECT_EQ(store.readField(0, allTypesSchema().fieldIndex(c.field)), c.stored);
    }
}

TEST(TableFields, textThatIsNoNumberRaisesAConversionError) {
    struct Case {
        const char* field;
        const char* text;
        const char* message;
    };
    // Integer fields refuse the text "12.5" although they round the double 2.5. "1,2,3" fails
    // because of its second separator, and "inf" must be refused although the standard library's
    // parsers accept it.
    const Case cases[] = {
        {"Nr", "abc", "'abc' ist kein gültiger Integerwert"},
        {"Nr", "12.5", "'12.5' ist kein gültiger Integerwert"},
        {"Betrag", "abc", "'abc' ist kein gültiger Gleitkommawert"},
        {"Betrag", "1,2,3", "'1,2,3' ist kein gültiger Gleitkommawert"},
        {"Betrag", "inf", "'inf' ist kein gültiger Gleitkommawert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTable table;
        openMemory(table, allTypesSchema(), {Record{std::int64_t{1}, Value{}, Value{}, Value{}, Value{}}});
        table.Edit();
        try {
            // The setter itself throws, so bad text is reported at the field where it was entered
            // and not later by Post.
            table.FieldByName(c.field).SetAsString(c.text);
            FAIL() << "no error";
        } catch (const ConversionError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(TableFields, aValueOutsideTheFieldsRangeIsRefused) {
    TTable table;
    openMemory(table, allTypesSchema(), {Record{std::int64_t{1}, Value{}, Value{}, Value{}, Value{}}});
    table.Edit();
    // A Short ends at 32767 and a Long at 2147483647, so 40000 and 1e12 do not fit. They are
    // refused rather than cut off, and the field keeps its blank.
    EXPECT_THROW(table.FieldByName("Kurz").SetAsInteger(40000), ConversionError);
    EXPECT_THROW(table.FieldByName("Nr").SetAsFloat(1e12), ConversionError);
    EXPECT_TRUE(table.FieldByName("Kurz").IsNull());
}

// ---- positions, refresh and views ----

TEST(TablePositions, aBookmarkFindsItsRecordAcrossIndexSwitchesAndInserts) {
    TTable table;
    MemoryStore& store =
        openMemory(table, taxKeySchema(),
                   {taxKey(1, 19, "a"), taxKey(2, 7, "b"), taxKey(3, 0, "c"), taxKey(4, 16, "d")});
    table.MoveBy(1); // key 2
    TBookmark mark = table.GetBookmark();
    // By Prozent the keys stand as 3, 2, 4, 1, so neither the place in the order nor, after the
    // insert below, the store row still leads to key 2. The bookmark has to identify the record
    // itself.
    table.SetIndexName("-Prozent");
    table.First();
    store.insert(taxKey(0, 5, "vorne")); // moves every row up by one
    table.GotoBookmark(mark);
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 2);
    // The bookmark is passed by reference and set to null, so it cannot be used again by mistake.
    table.FreeBookmark(mark);
    EXPECT_EQ(mark, nullptr);
}

TEST(TablePositions, aBookmarkOfAnotherTableIsRefused) {
    TTable one;
    TTable two;
    openMemory(one, taxKeySchema(), threeTaxKeys());
    openMemory(two, taxKeySchema(), threeTaxKeys());
    // Both tables hold equal records, so the refusal depends on which table made the bookmark, not
    // on whether a matching record exists.
    EXPECT_THROW(two.GotoBookmark(one.GetBookmark()), TableError);
}

TEST(TablePositions, locateFindsByFieldValuesOrLeavesThePosition) {
    TTable table;
    openMemory(table, taxKeySchema(), threeTaxKeys());
    table.Last();
    // The text "7" is converted to match the number 7.0.
    EXPECT_TRUE(table.Locate({"Prozent"}, {std::string("7")}));
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 2);
    // All values must match in one record: 19.0 belongs to key 1 and "Frei" to key 3. With no
    // match the table stays on key 2.
    EXPECT_FALSE(table.Locate({"Prozent", "Bezeichnung"}, {19.0, std::string("Frei")}));
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 2);
}

TEST(TablePositions, refreshRereadsAndKeepsTheCurrentRecord) {
    TTable table;
    MemoryStore& store = openMemory(table, taxKeySchema(), threeTaxKeys());
    table.Last();
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 3);
    // Goes straight to the store, past the table, so the table's own list of records is now out of
    // date.
    store.insert(taxKey(0, 5, "neu")); // another writer
    EXPECT_EQ(table.RecordCount(), 3); // not seen before the refresh
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 4);
    EXPECT_EQ(table.FieldByName("Schlüssel").AsInteger(), 3);
    // Key 0 sorts first and shifts the rest, so key 3 is now number 4: Refresh keeps the record,
    // not the number.
    EXPECT_EQ(table.RecNo(), 4);
}

TEST(TableViews, disabledControlsHearNothingAndOneChangeWhenEnabledAgain) {
    TTable table;
    openMemory(table, taxKeySchema(), threeTaxKeys());
    std::vector<TDataEvent> heard;
    const int id = table.AddListener([&](TDataEvent e) { heard.push_back(e); });
    table.Next();
    EXPECT_EQ(heard, (std::vector<TDataEvent>{TDataEvent::Scrolled}));
    heard.clear();

    table.DisableControls();
    // The calls are counted: after two DisableControls the first EnableControls changes nothing,
    // so nested callers do not switch each other's updates back on too early.
    table.DisableControls();
    table.Next();
    table.Edit();
    table.Cancel();
    table.EnableControls();
    EXPECT_TRUE(table.ControlsDisabled());
    EXPECT_TRUE(heard.empty());
    table.EnableControls();
    EXPECT_FALSE(table.ControlsDisabled());
    // Next, Edit and Cancel are not replayed one by one; a single DataSetChanged tells views to
    // read everything again.
    EXPECT_EQ(heard, (std::vector<TDataEvent>{TDataEvent::DataSetChanged}));

    table.RemoveListener(id);
    table.Prior();
    // The count is still the one event from before, so the removed listener did not hear Prior.
    EXPECT_EQ(heard.size(), 1u);
}

} // namespace
} // namespace zam
