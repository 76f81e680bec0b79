/*
 * Tests the lookup list on its own, without a combo: how key text, display text, highlight and
 * table cursor follow each other, which columns it builds and which sources and fields it refuses.
 * A fixture helper opens the table, connects it through the data source and returns a list that
 * has no window yet. Tests create the window with winId or show where the search for a key needs
 * it. List and test share the table, so a cursor moved by the test changes what the list does
 * next.
 */
#include "LookupTestSupport.h"

#include "ui/lookup/LookupList.h"

#include "platform/datanorm/TdbDatabase.h"
#include "platform/table/TableError.h"

#include <QHeaderView>

namespace zam {
namespace {

class LookupListTest : public ::testing::Test {
protected:
    // Runs before the test body, so the QApplication exists before a list, which is a widget, is
    // created.
    void SetUp() override { test::ensureApplication(); }

    // A list over the tax keys whose key and display fields differ.
    TLUPlusList& taxKeyList(const QString& display) {
        test::openTaxKeys(
            table, {{1, 19, "Normal"}, {2, 7, "ermäßigt"}, {5, 0, "steuerfrei"}, {6, 10.7, "Durchschnitt"}});
        // Source and open table come before the field names, so a wrong name would be refused
        // right here.
        source.SetDataSet(&table);
        list = std::make_unique<TLUPlusList>();
        list->SetLookupSource(&source);
        list->SetLookupField(QStringLiteral("Schlüssel"));
        list->SetLookupDisplay(display);
        return *list;
    }
    // Sets no display field; the display text is then that of the key field itself.
    TLUPlusList& codeList(const std::vector<std::string>& codes) {
        test::openCodes(table, codes);
        source.SetDataSet(&table);
        list = std::make_unique<TLUPlusList>();
        list->SetLookupSource(&source);
        list->SetLookupField("Code");
        return *list;
    }

    // The list is destroyed first and so never outlives the source and table it refers to.
    TTable table;
    TDataSource source;
    std::unique_ptr<TLUPlusList> list;
};

TEST_F(LookupListTest, setKeyTextBeforeTheWindowExistsFindsNothingButShowsTheText) {
    TLUPlusList& l = codeList({"A1", "B2", "D5"});
    ASSERT_FALSE(l.WindowExists());
    l.SetKeyText("B2");
    EXPECT_FALSE(l.KeyFound());
    EXPECT_EQ(l.KeyText(), "B2");
    EXPECT_EQ(l.DisplayText(), "B2");

    // In Qt, winId creates the native window without showing it, and that is enough for the key
    // search.
    l.winId();
    l.SetKeyText("D5");
    EXPECT_TRUE(l.KeyFound());
    EXPECT_EQ(table.FieldByName("Code").AsString(), "D5");
}

TEST_F(LookupListTest, displayTextFollowsTheKeyWhenTheFieldsDiffer) {
    TLUPlusList& l = taxKeyList("Bezeichnung");
    l.winId();
    struct Case {
        QString key;
        bool found;
        QString display;
    };
    // The cases run in order on one list: the unknown 99 between two found keys shows that the
    // earlier display text is cleared and not kept.
    const Case cases[] = {
        {"2", true, QStringLiteral("ermäßigt")}, {"99", false, ""}, {"1", true, "Normal"}, {"", false, ""}};
    for (const auto& c : cases) {
        l.SetKeyText(c.key);
        EXPECT_EQ(l.KeyFound(), c.found) << c.key.toStdString();
        EXPECT_EQ(l.DisplayText(), c.display) << c.key.toStdString();
    }
}

TEST_F(LookupListTest, repeatingSetKeyTextSearchesAgainOnlyFromTheFirstDataRow) {
    TLUPlusList& l = codeList({"A1", "B2", "D5"});
    l.winId();
    l.SetKeyText("B2");
    // Moves the cursor to D5 behind the list's back, while its key text is still B2.
    table.Last();
    l.SetKeyText("B2"); // the cursor is not on the first row: nothing happens
    EXPECT_EQ(table.FieldByName("Code").AsString(), "D5");
    table.First();
    l.SetKeyText("B2");
    EXPECT_EQ(table.FieldByName("Code").AsString(), "B2");
}

// A record "steuerfrei" does exist, with key 5, so the empty result comes from the index and not
// from the data.
TEST_F(LookupListTest, locateDisplayFindsTheRecordOfADisplayText) {
    TLUPlusList& l = taxKeyList("Bezeichnung");
    l.LocateDisplay("steuerfrei");
    EXPECT_FALSE(l.KeyFound()); // the primary index does not lead with "Bezeichnung"
    EXPECT_EQ(l.KeyText(), "");
}

// LocateDisplay finds D5 although the list has no window yet, unlike SetKeyText. "C" would fall
// between B2 and D5 and counts as not found, because only an exact match is accepted.
TEST_F(LookupListTest, locateDisplayPositionsOnTheDisplayText) {
    TLUPlusList& codes = codeList({"A1", "B2", "D5"});
    codes.LocateDisplay("D5");
    EXPECT_TRUE(codes.KeyFound());
    EXPECT_EQ(codes.KeyText(), "D5");
    EXPECT_EQ(table.FieldByName("Code").AsString(), "D5");
    codes.LocateDisplay("C");
    EXPECT_FALSE(codes.KeyFound());
    EXPECT_EQ(codes.DisplayText(), "C"); // key field = display field: the text stays
}

TEST_F(LookupListTest, navigationKeyWithoutAChoicePicksTheFirstRecordAndDropsTheKey) {
    TLUPlusList& l = codeList({"A1", "B2", "D5"});
    int picks = 0;
    std::vector<int> keysSeen;
    l.OnClick = [&](QObject*) { ++picks; };
    l.OnKeyDown = [&](QObject*, int& key, Qt::KeyboardModifiers) { keysSeen.push_back(key); };
    l.show();
    // With the cursor on D5, ending on A1 shows that the first record is picked and not the
    // current one or its neighbour.
    table.Last();
    EXPECT_TRUE(l.NavigationKey(Qt::Key_Down));
    EXPECT_EQ(table.FieldByName("Code").AsString(), "A1");
    EXPECT_EQ(l.DisplayText(), "A1");
    EXPECT_EQ(picks, 1);
    // The handler sees 0 in place of the Down key: the key was used up by picking the first record
    // and must not move on to B2 as well.
    EXPECT_EQ(keysSeen, std::vector<int>{0});

    // Now A1 is highlighted: the key applies from there.
    EXPECT_TRUE(l.NavigationKey(Qt::Key_Down));
    EXPECT_EQ(l.DisplayText(), "B2");
    EXPECT_TRUE(l.NavigationKey(Qt::Key_End));
    EXPECT_EQ(l.DisplayText(), "D5");
    EXPECT_TRUE(l.NavigationKey(Qt::Key_Home));
    EXPECT_EQ(l.DisplayText(), "A1");
    EXPECT_EQ(l.HighlightRow(), std::optional<int>(0));
    // Insert is reported as handled but adds no record. An ordinary letter is not handled and
    // returns false.
    EXPECT_TRUE(l.NavigationKey(Qt::Key_Insert));
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_FALSE(l.NavigationKey(Qt::Key_A));
}

TEST_F(LookupListTest, highlightIsTheVisibleRowOfTheKeyText) {
    TLUPlusList& l = codeList({"A1", "B2", "D5"});
    // The text is set before the window exists, and the highlight still appears once the list is
    // shown, on row 1 counted from 0.
    l.SetKeyText("B2");
    l.show();
    EXPECT_EQ(l.HighlightRow(), std::optional<int>(1));
    l.SetKeyText("XX");
    EXPECT_EQ(l.HighlightRow(), std::nullopt);
}

TEST_F(LookupListTest, columnsAreTheDisplayFieldsAndTheLastFillsTheWidth) {
    TLUPlusList& l = taxKeyList(QStringLiteral(" Schlüssel ; Prozent;Bezeichnung"));
    l.SetOptions(loColLines | loTitles);
    l.resize(400, 166);
    l.show();
    const QAbstractItemModel* m = l.model();
    ASSERT_EQ(m->columnCount(), 3);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Schlüssel"));
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "Bezeichnung");
    // Rows follow the key numbers, so row 1 is key 2 and row 3 is key 6. Numbers are shown with a
    // decimal comma.
    EXPECT_EQ(m->data(m->index(1, 2)).toString(), QStringLiteral("ermäßigt"));
    EXPECT_EQ(m->data(m->index(1, 1)).toString(), "7");
    EXPECT_EQ(m->data(m->index(3, 1)).toString(), "10,7");
    // The two added pixels are the lines between the columns; widths and lines together fill the
    // viewport exactly.
    EXPECT_EQ(l.columnWidth(0) + 1 + l.columnWidth(1) + 1 + l.columnWidth(2), l.viewport()->width());
    EXPECT_EQ(l.TitleRows(), 1);
    EXPECT_TRUE(l.horizontalHeader()->isVisible());

    l.SetOptions({});
    EXPECT_EQ(l.TitleRows(), 0);
    EXPECT_FALSE(l.horizontalHeader()->isVisible());
}

TEST_F(LookupListTest, badSourcesAndFieldsAreRefused) {
    TLUPlusList& l = codeList({"A1"});
    // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
    try {
        l.SetLookupField("Nichtda");
        FAIL() << "no error";
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Das Feld 'Nichtda' wurde nicht gefunden");
    }
    l.SetLookupField("Code");
    try {
        // One unknown name in the list is enough for a refusal, here with a TableError and not an
        // EInvalidOperation.
        l.SetLookupDisplay("Code;Nichtda");
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_NE(std::string(e.what()).find("Nichtda"), std::string::npos);
    }

    // A TTdbTable can be set on a data source, but the lookup list does not accept a source that
    // leads to one.
    TTdbTable datanorm;
    TDataSource other;
    other.SetDataSet(&datanorm);
    TLUPlusList fresh;
    try {
        fresh.SetLookupSource(&other);
        FAIL() << "no error";
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Fehlerhafte Lookup-Table");
    }
}

TEST_F(LookupListTest, openingTheTableBuildsTheColumnsAndClearsTheChoice) {
    // The helpers are not used because they open the table first. Here the names are set while it
    // is closed, and the columns appear only when it opens.
    source.SetDataSet(&table);
    TLUPlusList l;
    l.SetLookupSource(&source);
    l.SetLookupField("Code");
    l.SetLookupDisplay("Code");
    EXPECT_EQ(l.model()->columnCount(), 0);
    test::openCodes(table, {"A1", "B2"});
    EXPECT_EQ(l.KeyText(), "");
    EXPECT_EQ(l.model()->columnCount(), 1);
}

} // namespace
} // namespace zam
