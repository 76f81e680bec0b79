/*
 * Checks the rules behind the lookup controls as plain functions on values, without widgets or
 * tables: comparing texts, cutting back a search, sizing and placing the list, filling the last
 * column and splitting field lists. The incremental search gets its nearest record through a
 * callback, which nearestIn supplies here from a sorted vector. The other functions depend on
 * their arguments alone, so the tests need no set-up or order.
 */
#include "ui/lookup/LookupRules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zam {
namespace {

// The result is the position of the first character of s that differs from v. If s agrees to its
// end, the result is the length of s, as 4 for "A BC" against "a bc".
TEST(LookupRules, comparisonFoldsOnlyAsciiLetters) {
    struct Case {
        QString s, v;
        qsizetype firstDifference;
    };
    const Case cases[] = {
        {"B", "B2", 1},
        {"b", "B2", 1}, // a-z equals A-Z
        {"BX", "D5", 0},
        {"AB", "A", 1},                                // beyond the end of v counts as different
        {"A ", "A", 1},                                // ... and not as a blank
        {QStringLiteral("ä"), QStringLiteral("Ä"), 0}, // no folding beyond ASCII
        {"", "x", 0},
        {"A BC", "a bc", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstDifference(c.s, c.v), c.firstDifference)
            << c.s.toStdString() << " / " << c.v.toStdString();
    EXPECT_TRUE(asciiEqualNoCase("abc", "ABC"));
    EXPECT_FALSE(asciiEqualNoCase("abc", "ABCD"));
    EXPECT_TRUE(asciiStartsWithNoCase("Schluessel", "sch"));
    EXPECT_FALSE(asciiStartsWithNoCase("S", "Sch"));
}

// The nearest search of an index over `records` (sorted): the first record not
// less than the text, the last one when there is none.
std::function<QString(const QString&)> nearestIn(std::vector<QString> records) {
    // The records are captured by value, so the function stays usable after nearestIn has
    // returned. They must not be empty, because back() needs a last record.
    return [records](const QString& s) {
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const QString& r) { return r.compare(s, Qt::CaseInsensitive) >= 0; });
        return it == records.end() ? records.back() : *it;
    };
}

TEST(LookupRules, incrementalSearchCutsBackToTheLongestAgreeingPrefix) {
    struct Case {
        std::vector<QString> records;
        QString typed, searchText, shown;
    };
    const std::vector<QString> abd{"A1", "B2", "D5"};
    // "XY" finds nothing at or after it and gets D5, which differs at the X already, so the Y is
    // dropped. "X" gets D5 again but differs only at its last character, and so it stays as the
    // search text.
    const Case cases[] = {
        {abd, "B", "B", "B2"},
        {abd, "BX", "B", "B2"}, // D5 differs before the last character
        {abd, "C", "C", "D5"},  // a differing last character is accepted
        {abd, "b", "b", "B2"},
        {abd, "Z", "Z", "D5"}, // beyond the last record: the last one
        {abd, "XY", "X", "D5"},
        {{"A BC"}, "AB", "A", "A BC"}, // the record's blank refuses the typed B
        {{"A BC"}, "A ", "A ", "A BC"},
        {{""}, "A", "", ""}, // an empty display text never matches
    };
    for (const auto& c : cases) {
        const IncSearchResult r = incrementalSearch(c.typed, nearestIn(c.records));
        EXPECT_EQ(r.searchText, c.searchText) << c.typed.toStdString();
        EXPECT_EQ(r.shownText, c.shown) << c.typed.toStdString();
    }
}

TEST(LookupRules, searchKeysAppendOrRemoveOneCharacter) {
    EXPECT_EQ(applySearchKey("B", u'X', false), "BX");
    EXPECT_EQ(applySearchKey("B", u'\b', true), "");
    // Backspace on an empty text leaves it empty.
    EXPECT_EQ(applySearchKey("", u'\b', true), "");
}

TEST(LookupRules, listHeightFollowsRowsTitleAndLines) {
    const ListHeightInput titles{18, false, 1, 8};
    EXPECT_EQ(listHeight(titles, 8), 166);                 // 18 x 9 + 4
    EXPECT_EQ(listHeight(titles, dropDownRows(8, 4)), 94); // 3 records: 4 grid rows
    // 19 x 9 + 4 = 175. Without a title, the next case gives 18 x 8 + 4 = 148.
    EXPECT_EQ(listHeight({18, true, 1, 8}, 8), 175);       // a row line adds a pixel per row
    EXPECT_EQ(listHeight({18, false, 0, 8}, 8), 148);

    struct Case {
        int dropDownCount, gridRows, rows;
    };
    // The smaller of the two numbers wins, but at least one row stays even for a count of 0.
    const Case cases[] = {{8, 9, 8}, {8, 4, 4}, {0, 5, 1}, {3, 1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(dropDownRows(c.dropDownCount, c.gridRows), c.rows) << c.dropDownCount << "/" << c.gridRows;
}

TEST(LookupRules, narrowCombosNeverDropDown) {
    EXPECT_FALSE(canDropDown(0));
    EXPECT_FALSE(canDropDown(20));
    EXPECT_TRUE(canDropDown(21));
    EXPECT_TRUE(canDropDown(52));
}

TEST(LookupRules, dropDownPlacementKeepsTheListOnTheScreen) {
    struct Case {
        const char* name;
        PlacementInput in;
        Rect expected;
    };
    // The combo is 52 x 24 with its top-left corner at (x0, y0), and the list is 166 high. Below
    // means y0 + 24 - 1, so 300 gives 323; above means y0 - 166 + 1, so 300 gives 135. Both
    // overlap the combo by one pixel.
    auto at = [](int x0, int y0, TLeftRight align, TBelowAbove top, int screenW = 1024, int screenH = 768,
                 int width = 400) {
        return PlacementInput{x0, y0, 52, 24, width, 166, screenW, screenH, align, top};
    };
    // Left alignment that crosses the right edge turns into right alignment: 700 + 52 - 400 = 352.
    // Right alignment that starts left of the screen, 100 + 52 - 400 = -248, turns into left
    // alignment at 100. On the screen 300 wide neither fits and the -248 stays. With width 0 the
    // list is 52 - 4 = 48 wide and, aligned right, starts at 155 + 52 - 48 = 159.
    const Case cases[] = {
        {"left edge below", at(155, 300, TLeftRight::Left, TBelowAbove::Below), {155, 323, 400, 166}},
        {"left crossing the right edge",
         at(700, 300, TLeftRight::Left, TBelowAbove::Below),
         {352, 323, 400, 166}},
        {"right starting left of the screen",
         at(100, 300, TLeftRight::Right, TBelowAbove::Below),
         {100, 323, 400, 166}},
        {"right fits", at(500, 300, TLeftRight::Right, TBelowAbove::Below), {152, 323, 400, 166}},
        {"right crossing both edges",
         at(100, 300, TLeftRight::Right, TBelowAbove::Below, 300),
         {-248, 323, 400, 166}},
        {"below without room goes above",
         at(155, 700, TLeftRight::Left, TBelowAbove::Below),
         {155, 535, 400, 166}},
        {"above", at(155, 300, TLeftRight::Left, TBelowAbove::Above), {155, 135, 400, 166}},
        {"above without room goes below",
         at(155, 100, TLeftRight::Left, TBelowAbove::Above),
         {155, 123, 400, 166}},
        {"no room at all: below",
         at(155, 100, TLeftRight::Left, TBelowAbove::Below, 1024, 200),
         {155, 123, 400, 166}},
        {"width 0: combo width less 4",
         at(155, 300, TLeftRight::Right, TBelowAbove::Below, 1024, 768, 0),
         {159, 323, 48, 166}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeDropDown(c.in), c.expected) << c.name;
}

// Only the columns before the last one are added up; the last one's own width plays no part. With
// lines the first case gives 300 - 102 = 198, without them 300 - 100 = 200. No value means that
// the width is left alone, as it is when there are no columns.
TEST(LookupRules, lastColumnFillsTheClientWidth) {
    struct Case {
        std::vector<int> widths;
        bool colLines;
        int client;
        std::optional<int> last;
    };
    const Case cases[] = {
        {{40, 60, 50}, true, 300, 198}, // 40 + 60 + 2 lines = 102 < 285
        {{40, 60, 50}, false, 300, 200},
        {{100}, true, 300, 300},                   // a single column always fills
        {{150, 140, 50}, true, 300, std::nullopt}, // 292 >= 285: left as it is
        {{}, true, 300, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lastColumnWidth(c.widths, c.colLines, c.client), c.last);
}

TEST(LookupRules, fieldListsIgnoreBlanksAroundNames) {
    const auto names = splitFieldList(QStringLiteral(" Schlüssel ; Prozent;Bezeichnung "));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], QStringLiteral("Schlüssel"));
    EXPECT_EQ(names[1], "Prozent");
    EXPECT_EQ(names[2], "Bezeichnung");
    // An empty text gives no names at all, not one empty name.
    EXPECT_TRUE(splitFieldList("").empty());
}

} // namespace
} // namespace zam
