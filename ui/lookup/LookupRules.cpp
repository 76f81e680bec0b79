#include "ui/lookup/LookupRules.h"

#include <QStringList>

#include <algorithm>

namespace zam {

namespace {

QChar asciiUpper(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') ? QChar(char16_t(u - u'a' + u'A')) : c;
}

} // namespace

bool asciiSameChar(QChar a, QChar b) {
    return asciiUpper(a) == asciiUpper(b);
}

qsizetype firstDifference(const QString& s, const QString& v) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (i >= v.size() || !asciiSameChar(s[i], v[i]))
            return i;
    }
    return s.size();
}

bool asciiEqualNoCase(const QString& a, const QString& b) {
    return a.size() == b.size() && firstDifference(a, b) == a.size();
}

bool asciiStartsWithNoCase(const QString& text, const QString& prefix) {
    return firstDifference(prefix, text) == prefix.size();
}

namespace {

// The nearest record agrees with the typed text: no difference, or only at the
// last typed character where the record has no blank.
bool acceptsNearest(const QString& s, const QString& v) {
    if (v.isEmpty())
        return false;
    const qsizetype d = firstDifference(s, v);
    if (d == s.size())
        return true;
    if (d != s.size() - 1)
        return false;
    return !(d < v.size() && v[d] == u' ');
}

} // namespace

IncSearchResult incrementalSearch(QString typed, const std::function<QString(const QString&)>& nearest) {
    QString shown;
    while (!typed.isEmpty()) {
        shown = nearest(typed);
        if (acceptsNearest(typed, shown))
            break;
        typed.chop(1);
    }
    return {typed, shown};
}

QString applySearchKey(QString searchText, QChar key, bool backspace) {
    if (backspace)
        searchText.chop(1);
    else
        searchText.append(key);
    return searchText;
}

bool canDropDown(int comboWidth) {
    return comboWidth > MinDropDownComboWidth;
}

int listHeight(const ListHeightInput& in, int rows) {
    const int line = in.rowLines ? 1 : 0;
    return (in.rowHeight + line) * (in.titleRows + rows) + 4;
}

int dropDownRows(int dropDownCount, int gridRowCount) {
    const int rows = dropDownCount == 0 ? 1 : dropDownCount;
    return gridRowCount < rows ? gridRowCount : rows;
}

Rect placeDropDown(const PlacementInput& in) {
    const int h = in.listHeight;
    const int below = in.y0 + in.comboHeight - 1;
    int y = 0;
    if (in.top == TBelowAbove::Below)
        y = below + h > in.screenHeight ? in.y0 - h + 1 : below;
    else
        y = in.y0 - h + 1;
    if (y < 0)
        y = below;

    const int w = in.dropDownWidth != 0 ? in.dropDownWidth : in.comboWidth - 4;
    const bool crossesRight = in.x0 + w > in.screenWidth;
    TLeftRight align = in.align;
    if (align == TLeftRight::Left && crossesRight)
        align = TLeftRight::Right;
    if (align == TLeftRight::Right && in.x0 + in.comboWidth - w < 0)
        align = crossesRight ? TLeftRight::Right : TLeftRight::Left;
    const int x = align == TLeftRight::Right ? in.x0 + in.comboWidth - w : in.x0;
    return {x, y, w, h};
}

std::optional<int> lastColumnWidth(const std::vector<int>& widths, bool colLines, int clientWidth) {
    if (widths.empty())
        return std::nullopt;
    int sum = 0;
    for (std::size_t i = 0; i + 1 < widths.size(); ++i)
        sum += widths[i] + (colLines ? 1 : 0);
    if (widths.size() == 1 || sum < clientWidth - 15)
        return clientWidth - sum;
    return std::nullopt;
}

std::vector<QString> splitFieldList(const QString& list) {
    std::vector<QString> names;
    for (const QString& part : list.split(u';')) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names.push_back(name);
    }
    return names;
}

} // namespace zam
