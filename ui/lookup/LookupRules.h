#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zam {

enum class TLeftRight { Left, Right };
enum class TBelowAbove { Below, Above };

// ---- Text comparison of the incremental search -------------------------------

// Characters compare equal when they are the same or differ only as the ASCII
// letters a-z/A-Z; umlauts and other letters are never folded.
bool asciiSameChar(QChar a, QChar b);

// First position at which `s` and `v` differ, or s.size() when `v` agrees with
// all of `s`. A position beyond the end of `v` counts as different.
qsizetype firstDifference(const QString& s, const QString& v);

bool asciiEqualNoCase(const QString& a, const QString& b);
bool asciiStartsWithNoCase(const QString& text, const QString& prefix);

// ---- Incremental search cut-back ----------------------------------------------

struct IncSearchResult {
    QString searchText; // what remains of the typed text
    QString shownText;  // display text of the record the search reached
};

// Runs the cut-back loop: `nearest(s)` positions the table on the nearest record
// for `s` and returns its display text. A typed text is shortened until its
// nearest record agrees with it up to its last character; a differing last
// character is accepted unless the record has a blank there.
IncSearchResult incrementalSearch(QString typed, const std::function<QString(const QString&)>& nearest);

// The typed text after one key: Backspace removes the last character, anything
// else appends it.
QString applySearchKey(QString searchText, QChar key, bool backspace);

// ---- Drop-down geometry ---------------------------------------------------------

// A combo this narrow never drops its list down.
constexpr int MinDropDownComboWidth = 20;
bool canDropDown(int comboWidth);

struct ListHeightInput {
    int rowHeight = 0;     // the list's row height without a row line
    bool rowLines = false; // loRowLines
    int titleRows = 0;     // 1 with loTitles
    int dropDownCount = 8;
};

// Height of the list for `rows` visible data rows (2-pixel frame on each side).
int listHeight(const ListHeightInput& in, int rows);

// Rows the list shows: DropDownCount (1 when 0), cut down to the grid's row
// count (title row included) when the grid holds fewer rows.
int dropDownRows(int dropDownCount, int gridRowCount);

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

struct PlacementInput {
    int x0 = 0, y0 = 0; // top-left of the combo's client area on the screen
    int comboWidth = 0, comboHeight = 0;
    int dropDownWidth = 0; // 0: the combo's width less 4
    int listHeight = 0;
    int screenWidth = 0, screenHeight = 0;
    TLeftRight align = TLeftRight::Right;
    TBelowAbove top = TBelowAbove::Below;
};

Rect placeDropDown(const PlacementInput& in);

// ---- Column widths ------------------------------------------------------------

// New width of the last column so the columns fill the client width, or none
// when it stays as it is (the other columns already take up the width).
std::optional<int> lastColumnWidth(const std::vector<int>& widths, bool colLines, int clientWidth);

// ---- Field lists --------------------------------------------------------------

// "A; B ;C" → {"A","B","C"}; blanks around a name are ignored, empty names dropped.
std::vector<QString> splitFieldList(const QString& list);

} // namespace zam
