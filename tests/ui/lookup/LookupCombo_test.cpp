/*
 * Drives a lookup combo with simulated key, mouse and focus events and checks its text, selection,
 * list state and the index of the table behind it. The usual path is a new ComboForm, a table
 * filled by a test helper, bind, showFocused, and then the events. The combo, its popup list and
 * the test work on one table, so a search in the combo moves the cursor and may switch the index
 * that the test reads back. Tests that write a value first show the form earlier, because the list
 * finds a record only once its window exists.
 */
#include "LookupTestSupport.h"

#include "ui/lookup/LookupCombo.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace zam {
namespace {

using Style = TDBLookupComboPlusStyle;

// A form with one lookup combo and an edit after it in tab order.
struct ComboForm {
    // The QApplication has to exist before the first QWidget, so the form is created here and not
    // by a member initializer. The form is the Qt parent of the other three widgets and deletes
    // them; the raw pointers own nothing. Qt takes the tab order from the order of creation, which
    // puts next behind the combo.
    ComboForm() {
        test::ensureApplication();
        form = std::make_unique<QWidget>();
        form->setGeometry(100, 100, 400, 200);
        combo = new TXLookupCombo(form.get());
        combo->setGeometry(10, 10, 52, 24);
        next = new QLineEdit(form.get());
        next->setObjectName("next");
        next->setGeometry(10, 50, 100, 24);
        label = new QLabel(QStringLiteral("Schlüssel"), form.get());
        label->setGeometry(120, 10, 80, 20);
    }
    // Loaded comes last, when source, field, index and style are all set. The table may be opened
    // before or after this call; writingLookupValue opens it afterwards.
    void bind(const QString& field, Style style, const QString& index = {}) {
        source.SetDataSet(&table);
        combo->SetLookupSource(&source);
        combo->SetLookupField(field);
        combo->LookupIndex = index;
        combo->SetStyle(style);
        combo->Loaded();
    }
    // Qt gives a widget the keyboard focus only in the active window, hence the explicit
    // activation. Pending events are handled before the test sends its first key.
    void showFocused() {
        form->show();
        QApplication::setActiveWindow(form.get());
        combo->setFocus();
        QApplication::processEvents();
    }
    // Sends one press and release per character, so "BX" searches twice, first for B and then for
    // BX. A '\b' in the string stands for the Backspace key.
    void type(const std::string& keys) {
        for (char c : keys) {
            if (c == '\b')
                QTest::keyClick(combo, Qt::Key_Backspace);
            else
                QTest::keyClick(combo, c);
        }
    }
    // Reads the record under the table's cursor, not the combo's text, and so shows whether the
    // table really moved.
    QString code() { return QString::fromStdString(table.FieldByName("Code").AsString()); }

    // Members are destroyed in reverse order: the form and its combo go first, while the source
    // and the table they refer to still exist.
    TTable table;
    TDataSource source;
    std::unique_ptr<QWidget> form;
    TXLookupCombo* combo = nullptr;
    QLineEdit* next = nullptr;
    QLabel* label = nullptr;
};

TEST(LookupCombo, incrementalSearchShowsTheNearestRecordAndSelectsTheUntypedRest) {
    struct Case {
        std::vector<std::string> records;
        std::string keys;
        QString search, text, selected;
        int caret;
    };
    const std::vector<std::string> abd{"A1", "B2", "D5"};
    // Caret and selection follow from the search text: the caret stands behind it and the rest of
    // the shown text is selected. For "C" the combo shows D5 with the caret at 1 and "5" selected.
    const Case cases[] = {
        {abd, "B", "B", "B2", "2", 1},
        {abd, "BX", "B", "B2", "2", 1}, // BX reaches D5, which differs before the X
        {abd, "C", "C", "D5", "5", 1},  // only the last typed character differs
        {abd, "B\b", "", "", "", 0},    // Backspace on one character empties both
        {{"A BC"}, "AB", "A", "A BC", " BC", 1},
    };
    for (const auto& c : cases) {
        ComboForm f;
        test::openCodes(f.table, c.records);
        f.bind("Code", Style::csIncSearch);
        f.showFocused();
        f.type(c.keys);
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(f.combo->SearchText(), c.search);
        EXPECT_EQ(f.combo->text(), c.text);
        EXPECT_EQ(f.combo->selectedText(), c.selected);
        EXPECT_EQ(f.combo->cursorPosition(), c.caret);
        EXPECT_EQ(f.combo->LookupValue(), c.text);
        EXPECT_FALSE(f.combo->ListVisible()); // typing without AutoDropDown keeps the list closed
        // Prepared and visible are separate states: typing prepares the list without showing it.
        EXPECT_EQ(f.combo->ListPrepared(), true);
    }
}

// The tax key combos search their key numbers in a list ordered by percent:
// there, a typed number picks the record it names, else the first in list
// order that starts with it, else the first record.
TEST(LookupCombo, typingInAListOrderedByAnotherFieldFindsTheTypedText) {
    // The expected picks depend on the list running from the lowest percent upwards: 3 (0), 6 (5),
    // 2 (7), then 5 and 15 (both 16), and 1 (19). The first record is therefore key 3.
    const std::vector<test::TaxKey> keys{{1, 19, "Normal"}, {2, 7, "ermäßigt"}, {3, 0, "Steuerfrei"},
                                         {5, 16, ""},       {6, 5, ""},         {15, 16, "alt"}};
    struct Case {
        std::string keys;
        QString text, search;
    };
    // With "7" the fallback record 3 differs only at the last typed character, so the search text
    // stays "7". With "58" record 3 differs already at the 5, so the 8 is dropped and key 5 stays.
    // In "\b6" the Backspace meets an empty search text and changes nothing.
    const Case cases[] = {
        {"5", "5", "5"},    {"1", "1", "1"}, // key 1 itself, though 15 comes first in list order
        {"15", "15", "15"}, {"\b6", "6", "6"}, {"7", "3", "7"}, // nothing starts with 7: the first record
        {"58", "5", "5"},
    };
    for (const auto& c : cases) {
        ComboForm f;
        test::openTaxKeys(f.table, keys);
        f.bind(QStringLiteral("Schlüssel"), Style::csIncSearch, "-Prozent");
        f.showFocused();
        f.type(c.keys);
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(f.combo->text(), c.text);
        EXPECT_EQ(f.combo->LookupValue(), c.text);
        EXPECT_EQ(f.combo->SearchText(), c.search);
        EXPECT_EQ(f.table.IndexName(), "-Prozent") << "the list keeps its order";
    }
}

TEST(LookupCombo, closingTheListRestoresTheIndex) {
    ComboForm f;
    test::openTaxKeys(f.table, {{1, 19, "Normal"}, {2, 7, "ermäßigt"}, {9, 16, ""}});
    f.bind(QStringLiteral("Schlüssel"), Style::csIncSearch, "-Prozent");
    f.showFocused();

    // Dropping down switches the table to the combo's LookupIndex; closing has to bring back the
    // index that was active before, here the unnamed one.
    f.combo->DropDown();
    EXPECT_TRUE(f.combo->ListVisible());
    EXPECT_EQ(f.table.IndexName(), "-Prozent");
    EXPECT_EQ(f.combo->SearchText(), "");
    f.combo->CloseUp();
    EXPECT_FALSE(f.combo->ListVisible());
    EXPECT_EQ(f.table.IndexName(), "");
    // No record has 2 percent, so finding 2 and reading 7 percent shows that the table is searched
    // by key number again.
    ASSERT_TRUE(f.table.FindKey({Value(std::int64_t(2))}));
    EXPECT_EQ(f.table.FieldByName("Prozent").AsFloat(), 7.0);

    // A typed character prepares the list; leaving the combo closes it up.
    f.type("1");
    EXPECT_TRUE(f.combo->ListPrepared());
    EXPECT_EQ(f.table.IndexName(), "-Prozent");
    f.next->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(f.combo->ListPrepared());
    EXPECT_EQ(f.table.IndexName(), "");
}

// Nine records are cut to eight rows: 18 x (1 title + 8) + 4 = 166. With three records the grid
// has four rows, its title counted, and the title is added once more: 18 x (1 + 4) + 4 = 94.
TEST(LookupCombo, dropDownHeightShrinksToTheRecords) {
    struct Case {
        int records;
        int height;
    };
    for (const Case c : {Case{9, 166}, Case{3, 94}}) {
        ComboForm f;
        std::vector<test::TaxKey> keys;
        for (int i = 0; i < c.records; ++i)
            keys.push_back({i, double(i), ""});
        test::openTaxKeys(f.table, keys);
        f.bind(QStringLiteral("Schlüssel"), Style::csIncSearch, "-Prozent");
        f.combo->SetOptions(loColLines | loTitles);
        f.combo->List().SetRowHeight(18);
        f.combo->DropDownWidth = 400;
        f.combo->DropDownAlign = TLeftRight::Left;
        f.showFocused();
        f.combo->DropDown();
        EXPECT_EQ(f.combo->List().height(), c.height) << c.records;
        EXPECT_EQ(f.combo->List().width(), 400);
    }
}

TEST(LookupCombo, dropDownAlignsWithTheComboWithinTheScreen) {
    ComboForm f;
    test::openCodes(f.table, {"A1", "B2", "D5"});
    f.bind("Code", Style::csIncSearch);
    f.combo->DropDownWidth = 400;
    f.combo->DropDownAlign = TLeftRight::Left;
    f.showFocused();
    const QRect screen = f.combo->screen()->geometry();

    f.combo->DropDown();
    QPoint origin = f.combo->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(f.combo->List().x(), origin.x());
    // The list overlaps the combo's bottom pixel line, hence the 1 taken off the combo's height of
    // 24.
    EXPECT_EQ(f.combo->List().y(), origin.y() + 24 - 1);
    f.combo->CloseUp();

    // This puts the combo about 100 pixels left of the screen's right edge, far outside the
    // 400-pixel form; only its global position matters for the list.
    f.combo->move(screen.width() - f.form->x() - 100, 10); // 400 pixels would cross the right edge
    f.combo->DropDown();
    origin = f.combo->mapToGlobal(QPoint(0, 0));
    ASSERT_GT(origin.x() + 400, screen.width());
    // The list now ends where the combo ends: with the combo at 1180 it would start at 1180 + 52 -
    // 400 = 832.
    EXPECT_EQ(f.combo->List().x(), origin.x() + 52 - 400);
}

// The limit lies between 20 and 21 pixels, so the pair pins it from both sides.
TEST(LookupCombo, narrowCombosNeverDropDown) {
    for (const auto& [width, drops] : {std::pair{20, false}, std::pair{21, true}}) {
        ComboForm f;
        test::openCodes(f.table, {"A1"});
        f.bind("Code", Style::csDropDownList);
        f.combo->resize(width, 24);
        f.showFocused();
        f.combo->DropDown();
        EXPECT_EQ(f.combo->ListVisible(), drops) << width;
    }
}

TEST(LookupCombo, popupNeverTakesTheFocus) {
    ComboForm f;
    test::openCodes(f.table, {"A1", "B2"});
    f.bind("Code", Style::csIncSearch);
    f.showFocused();
    QTest::keyClick(f.combo, Qt::Key_Down); // a closed list drops down
    QApplication::processEvents();
    ASSERT_TRUE(f.combo->ListVisible());
    // The list is a window of its own, so the form does not clip it. The flag keeps the focus in
    // the combo, which goes on receiving the keys while the list is open.
    EXPECT_TRUE(f.combo->List().isWindow());
    EXPECT_TRUE(f.combo->List().windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(QApplication::focusWidget(), f.combo);
}

// The list's title row and scroll bar count as inside although they belong to another window. A
// plain QWidget and a QLabel take no focus on a click, so in the first two cases the closing
// cannot come from the combo losing the focus.
TEST(LookupCombo, aPressOutsideTheComboAndItsListClosesTheList) {
    struct Case {
        const char* where;
        std::function<void(ComboForm&)> press;
        bool closes;
    };
    const Case cases[] = {
        {"form background",
         [](ComboForm& f) {
             // The point (300, 150) lies clear of the combo, the edit and the label.
             QTest::mousePress(f.form.get(), Qt::LeftButton, {}, {300, 150});
         },
         true},
        {"label", [](ComboForm& f) { QTest::mousePress(f.label, Qt::LeftButton); }, true},
        {"other control", [](ComboForm& f) { QTest::mousePress(f.next, Qt::LeftButton); }, true},
        {"list title row",
         [](ComboForm& f) { QTest::mousePress(f.combo->List().horizontalHeader(), Qt::LeftButton); }, false},
        {"list scroll bar",
         [](ComboForm& f) { QTest::mousePress(f.combo->List().verticalScrollBar(), Qt::LeftButton); }, false},
    };
    for (const Case& c : cases) {
        ComboForm f;
        test::openTaxKeys(f.table, {{1, 19, "Normal"}, {2, 7, "ermäßigt"}, {9, 16, ""}});
        f.bind(QStringLiteral("Schlüssel"), Style::csIncSearch, "-Prozent");
        f.showFocused();
        f.combo->DropDown();
        ASSERT_TRUE(f.combo->ListVisible()) << c.where;
        c.press(f);
        // Visibility, preparation and index have to change together; a list that closed but left
        // "-Prozent" active would make later key searches use the wrong order.
        EXPECT_EQ(f.combo->ListVisible(), !c.closes) << c.where;
        EXPECT_EQ(f.combo->ListPrepared(), !c.closes) << c.where;
        EXPECT_EQ(f.table.IndexName(), c.closes ? "" : "-Prozent") << c.where;
        // Closes the list in the cases where the press left it open, before the form is destroyed.
        f.combo->CloseUp();
    }
}

TEST(LookupCombo, escWithTheListOpenKeepsTheChoiceMadeInTheList) {
    ComboForm f;
    test::openCodes(f.table, {"A1", "B2", "D5"});
    f.bind("Code", Style::csIncSearch);
    // Shown before the value is written, so that the list's window exists and A1 is really found;
    // the Down key then has a record to start from.
    f.form->show();
    f.combo->SetLookupValue("A1");
    f.showFocused();
    // Starts as true, so the false expected below can come only from a call of the handler.
    bool byIncSearch = true;
    f.combo->OnLookupRecChanged = [&](QObject*, bool inc) { byIncSearch = inc; };

    QTest::keyClick(f.combo, Qt::Key_Down); // drops down
    QTest::keyClick(f.combo, Qt::Key_Down); // A1 -> B2 in the list
    EXPECT_EQ(f.combo->text(), "B2");
    EXPECT_FALSE(byIncSearch);
    QTest::keyClick(f.combo, Qt::Key_Escape);
    EXPECT_FALSE(f.combo->ListVisible());
    EXPECT_EQ(f.combo->text(), "B2");
    EXPECT_EQ(f.combo->LookupValue(), "B2");
}

TEST(LookupCombo, escWithTheListClosedReturnsToTheRecordShownOnEntry) {
    ComboForm f;
    test::openCodes(f.table, {"A1", "B2", "D5"});
    f.bind("Code", Style::csIncSearch);
    f.form->show();
    // The value has to be in place before the combo gets the focus, because EntryText holds the
    // text shown on entry.
    f.combo->SetLookupValue("A1");
    f.showFocused();
    ASSERT_EQ(f.combo->EntryText(), "A1");

    f.type("B");
    ASSERT_EQ(f.combo->text(), "B2");
    QTest::keyClick(f.combo, Qt::Key_Escape); // prepared: closes up, keeps B2
    EXPECT_EQ(f.combo->text(), "B2");
    EXPECT_FALSE(f.combo->ListPrepared());
    QTest::keyClick(f.combo, Qt::Key_Escape); // closed and unprepared: back to A1
    EXPECT_EQ(f.combo->text(), "A1");
    EXPECT_EQ(f.combo->LookupValue(), "A1");
    EXPECT_EQ(f.combo->selectedText(), "A1");
    // Everything is selected and yet the caret is at 0, so the selection runs backwards from the
    // end to the start.
    EXPECT_EQ(f.combo->cursorPosition(), 0);
}

// The list is never opened here, so Return has nothing to close and goes to the next widget in tab
// order, leaving the value alone.
TEST(LookupCombo, enterWithTheListClosedMovesTheFocusOn) {
    ComboForm f;
    test::openCodes(f.table, {"A1", "B2"});
    f.bind("Code", Style::csIncSearch);
    f.form->show();
    f.combo->SetLookupValue("B2");
    f.showFocused();
    QTest::keyClick(f.combo, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), f.next);
    EXPECT_EQ(f.combo->text(), "B2");
    EXPECT_FALSE(f.combo->ListVisible());

    // With Shift the focus stays.
    f.combo->setFocus();
    QTest::keyClick(f.combo, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), f.combo);
}

// The same write at three stages: without an open table nothing changes; with a table but no list
// window the text is shown and no record is found; with the window the record is found and the
// table's cursor moves to it.
TEST(LookupCombo, writingLookupValue) {
    ComboForm f;
    f.bind("Code", Style::csIncSearch);
    f.combo->SetLookupValue("B2"); // no table open: nothing changes
    EXPECT_EQ(f.combo->text(), "");

    test::openCodes(f.table, {"A1", "B2", "D5"});
    f.combo->SetLookupValue("B2"); // the list's window does not exist yet
    EXPECT_FALSE(f.combo->List().KeyFound());
    EXPECT_EQ(f.combo->text(), "B2");

    f.form->show();
    f.combo->SetLookupValue("D5");
    EXPECT_TRUE(f.combo->List().KeyFound());
    EXPECT_EQ(f.combo->text(), "D5");
    EXPECT_EQ(f.code(), "D5");
}

TEST(LookupCombo, pickingARowWithTheMouseTakesItAndClosesTheList) {
    ComboForm f;
    test::openCodes(f.table, {"A1", "B2", "D5"});
    f.bind("Code", Style::csDropDownList);
    f.showFocused();
    f.combo->DropDown();
    ASSERT_TRUE(f.combo->ListVisible());
    TXPopupGrid& list = f.combo->List();
    // Model rows start at 0 and leave out the title, so row 2 is D5. visualRect answers in
    // viewport coordinates, which is why the click goes to the viewport and not to the list.
    const QPoint row2 = list.visualRect(list.model()->index(2, 0)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row2);
    EXPECT_EQ(f.combo->text(), "D5");
    EXPECT_EQ(f.combo->LookupValue(), "D5");
    EXPECT_FALSE(f.combo->ListVisible());
}

TEST(LookupCombo, incSrchEditCompletesTheTypedText) {
    ComboForm f;
    test::openCodes(f.table, {"A1", "BETA", "D5"});
    f.bind("Code", Style::csIncSrchEdit);
    f.showFocused();
    f.type("B");
    EXPECT_EQ(f.combo->text(), "BETA");
    EXPECT_EQ(f.combo->selectedText(), "ETA");
    EXPECT_EQ(f.combo->LookupValue(), "BETA"); // text-editable: the edit text
}

// The text is editable only in the styles csDropDown and csIncSrchEdit, and there only if the
// lookup field is also the first display field or a handler for new records is set. The other two
// styles refuse even when both hold. No table is bound, so the properties alone decide.
TEST(LookupCombo, textEditableRule) {
    struct Case {
        Style style;
        bool sameField;
        bool newRecHandler;
        bool editable;
    };
    const Case cases[] = {
        {Style::csDropDown, true, false, true},    {Style::csDropDown, false, false, false},
        {Style::csDropDown, false, true, true},    {Style::csIncSrchEdit, true, false, true},
        {Style::csIncSrchEdit, false, true, true}, {Style::csDropDownList, true, true, false},
        {Style::csIncSearch, true, true, false},
    };
    for (const auto& c : cases) {
        ComboForm f;
        f.combo->SetLookupField(QStringLiteral("Schlüssel"));
        // The lower-case "schlüssel" shows that the field names are compared without regard to
        // case.
        f.combo->SetLookupDisplay(c.sameField ? QStringLiteral("schlüssel;Prozent")
                                              : QStringLiteral("Prozent"));
        f.combo->SetStyle(c.style);
        if (c.newRecHandler)
            f.combo->OnNewLookupRec = [](QObject*, bool&) {};
        EXPECT_EQ(f.combo->TextEditable(), c.editable) << int(c.style) << c.sameField << c.newRecHandler;
    }
}

TEST(LookupCombo, aTypedTextThatDoesNotFitTheFieldIsReportedAndTheTableBrowsesOn) {
    // Declared before the form and so destroyed after it.
    test::ScriptedMessages messages;
    ComboForm f;
    test::openTaxKeys(f.table, {{1, 19, "Normal"}, {2, 7, ""}});
    f.bind(QStringLiteral("Schlüssel"), Style::csIncSearch);
    f.showFocused();
    f.type("x");
    ASSERT_EQ(messages->texts(ScriptedPresenter::Kind::Error).size(), 1u);
    EXPECT_EQ(messages->texts(ScriptedPresenter::Kind::Error)[0], "'x' ist kein gültiger Integerwert");
    // The failed conversion of "x" to the integer key must not leave the table in another state
    // than Browse.
    EXPECT_EQ(f.table.State(), TDataSetState::Browse);
}

} // namespace
} // namespace zam
