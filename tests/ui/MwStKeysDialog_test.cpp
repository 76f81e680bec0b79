/*
 * Drives the tax key dialog through its own widgets and checks what it shows, which keys it
 * accepts and how it closes. The fixture's setUp() fills a table with tax keys, lets ProposeKeys()
 * work out two pairs of old and new key, and hands table and pairs to the dialog before showing
 * it. The tests then type, press or click, and read the outcome from that same table, from the
 * pairs and from the recorded messages. The last test needs no dialog and checks the conversions
 * between numbers and text.
 */
#include "tests/ui/lookup/LookupTestSupport.h"

#include "platform/table/TableError.h"
#include "ui/MwStKeysDialog.h"
#include "vat/engine/TMwStKeys.h"

#include <QFontInfo>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace zam {
namespace {

using Kind = ScriptedPresenter::Kind;

// GoogleTest builds a new fixture for each test, so table, pairs and messages never carry over
// from one test to the next. Within a test that loops over cases they do, which is why those loops
// call setUp() again in every round.
class MwStKeysDialogTest : public ::testing::Test {
protected:
    // GoogleTest calls this before each test body, whereas setUp() below differs only in case and
    // is called by the tests themselves. The application has to exist before a widget is created.
    void SetUp() override { test::ensureApplication(); }

    // Proposes the keys of `direction` from `taxKeys` and sets the dialog up over them.
    void setUp(const std::vector<test::TaxKey>& taxKeys, RunDirection direction = RunDirection::SwitchOver,
               std::int32_t mandant = 12, const std::string& name = "Elektro Huber") {
        // The order matters: the pairs get their rates from the direction first, ProposeKeys()
        // then looks in the filled table for keys with those rates, and only then can the dialog
        // show the result.
        test::openTaxKeys(table, taxKeys);
        keys = MwStKeysFor(mandant, RunRates(direction).changes);
        ProposeKeys(table, keys);
        // On a repeated call the new dialog is built before the assignment destroys the previous
        // one, so for a moment both exist.
        dialog = std::make_unique<TUIMwStKeys>();
        dialog->Setup(mandant, name, table, keys);
        dialog->show();
    }
    QString label(const char* name) { return dialog->findChild<QLabel*>(name)->text(); }
    TXLookupCombo* combo(const char* name) { return dialog->findChild<TXLookupCombo*>(name); }
    void clickOK() { dialog->findChild<QPushButton*>("BtnOK")->click(); }
    // Moves the shared table's cursor, which stands behind the last row afterwards. A test that
    // needs a certain row must look it up again.
    std::vector<std::int64_t> keyNumbers() {
        std::vector<std::int64_t> numbers;
        for (table.First(); !table.Eof(); table.Next())
            numbers.push_back(table.FieldByName("Schlüssel").AsInteger());
        return numbers;
    }
    // Both halves are needed: Rejected is 0, which is also the result of a dialog that nobody has
    // finished yet, so the result alone could not tell an open dialog from a cancelled one.
    bool closedWith(QDialog::DialogCode code) { return !dialog->isVisible() && dialog->result() == code; }

    // Members are destroyed in reverse order, so the dialog goes first, while the table, the pairs
    // and the message recorder it was used with still exist. Keep `dialog` last.
    test::ScriptedMessages messages;
    TTable table;
    TMwStKeys keys;
    std::unique_ptr<TUIMwStKeys> dialog;
};

// Holds a key for each of the four rates, so nothing has to be created: 19% to 16% gives the pair
// 1 and 9, 7% to 5% gives 2 and 10.
const std::vector<test::TaxKey> fullSet{{1, 19, "Normal"}, {2, 7, "ermäßigt"}, {9, 16, ""}, {10, 5, ""}};

TEST_F(MwStKeysDialogTest, windowMatchesTheLayout) {
    setUp(fullSet);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Mehrwertsteuerschlüssel auswählen"));
    EXPECT_EQ(dialog->size(), QSize(651, 165));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(label("Label1"), "Mandant 12: Elektro Huber");
    EXPECT_EQ(label("Label2"), QStringLiteral("Bitte überprüfen Sie die Mehrwertsteuerschlüssel "));
    EXPECT_EQ(dialog->Band->geometry(), QRect(0, 0, 651, 49));
    EXPECT_EQ(dialog->Band->palette().color(QPalette::Window), QColor(88, 137, 189));

    struct Place {
        const char* name;
        QRect rect;
    };
    // Positions are relative to the parent widget, and the combos of both rows share their
    // columns: x is 155 for the old key and 371 for the new one.
    const Place places[] = {
        {"cbFromMw1", {155, 89, 52, 24}}, {"cbToMw1", {371, 89, 52, 24}}, {"cbFromMw2", {155, 121, 52, 24}},
        {"cbToMw2", {371, 121, 52, 24}},  {"BtnOK", {480, 58, 161, 25}},  {"BtnCancel", {480, 90, 161, 25}},
    };
    for (const auto& p : places)
        EXPECT_EQ(dialog->findChild<QWidget*>(p.name)->geometry(), p.rect) << p.name;
    // ASSERT rather than EXPECT, because the position check that follows dereferences a label
    // found by name and would crash on a null pointer.
    for (const char* name : {"LabelFrom1", "LabelTo1", "LabelFrom2", "LabelTo2", "Label2"})
        ASSERT_NE(dialog->findChild<QLabel*>(name), nullptr) << name;
    EXPECT_EQ(dialog->findChild<QLabel*>("LabelTo1")->pos(), QPoint(233, 91));

    // Without an active window setFocus() would not make a widget the application's focus widget,
    // and the Tab presses would have no receiver.
    QApplication::setActiveWindow(dialog.get());
    const char* tabOrder[] = {"cbFromMw1", "cbToMw1", "cbFromMw2", "cbToMw2", "BtnOK", "BtnCancel"};
    // Compares each widget with its successor, so six names give five checks, the last one from
    // BtnOK to BtnCancel.
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
        dialog->findChild<QWidget*>(tabOrder[i])->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog->findChild<QWidget*>(tabOrder[i + 1])) << tabOrder[i];
    }

    TXLookupCombo* c = combo("cbToMw2");
    EXPECT_EQ(c->LookupDisplay(), QStringLiteral("Schlüssel;Prozent;Bezeichnung"));
    EXPECT_EQ(c->LookupIndex, "-Prozent");
    EXPECT_EQ(c->Style(), TDBLookupComboPlusStyle::csIncSearch);
    EXPECT_EQ(c->Options(), loColLines | loTitles);
    EXPECT_EQ(c->DropDownWidth, 400);
    EXPECT_EQ(c->DropDownAlign, TLeftRight::Left);
}

TEST_F(MwStKeysDialogTest, modeZeroShowsTheProposedPairsAndOkKeepsThem) {
    setUp(fullSet);
    EXPECT_EQ(label("LabelFrom1"), QStringLiteral("Schlüssel für 19,00%"));
    EXPECT_EQ(label("LabelTo1"), QStringLiteral("Schlüssel für 16,00%"));
    EXPECT_EQ(label("LabelFrom2"), QStringLiteral("Schlüssel für 7,00%"));
    EXPECT_EQ(label("LabelTo2"), QStringLiteral("Schlüssel für 5,00%"));
    EXPECT_EQ(combo("cbFromMw1")->text(), "1");
    EXPECT_EQ(combo("cbToMw1")->text(), "9");
    EXPECT_EQ(combo("cbFromMw2")->text(), "2");
    EXPECT_EQ(combo("cbToMw2")->text(), "10");

    clickOK();
    EXPECT_TRUE(closedWith(QDialog::Accepted));
    const TMwStKeys& confirmed = dialog->GetKeys();
    // Compares addresses, not contents: the dialog hands back the very object given to Setup().
    // This is what lets the other tests read confirmed keys straight from `keys`.
    EXPECT_EQ(&confirmed, &keys);
    EXPECT_EQ(std::vector<int>(
                  {keys.Pairs[0].FromKey, keys.Pairs[0].ToKey, keys.Pairs[1].FromKey, keys.Pairs[1].ToKey}),
              std::vector<int>({1, 9, 2, 10}));
    EXPECT_EQ(keyNumbers(), std::vector<std::int64_t>({1, 2, 9, 10})); // nothing created
    EXPECT_TRUE(messages->messages().empty());
}

TEST_F(MwStKeysDialogTest, setupCreatesTheMissingNewKeys) {
    setUp({{1, 19, "Normal"}, {2, 7, ""}, {8, 0, "frei"}});
    // New keys are numbered on from the highest one in the table. With 1, 2 and 8 present, the 16%
    // key becomes 9 and the 5% key becomes 10.
    EXPECT_EQ(keys.Pairs[0].ToKey, 9);
    EXPECT_EQ(keys.Pairs[1].ToKey, 10);
    EXPECT_EQ(combo("cbToMw1")->text(), "9");
    EXPECT_EQ(combo("cbToMw2")->text(), "10");
    // Reads the row back from the table, since the pair and the combo could show 10 without a row
    // behind it.
    ASSERT_TRUE(table.FindKey({Value(std::int64_t(10))}));
    EXPECT_EQ(table.FieldByName("Prozent").AsFloat(), 5.0);
}

TEST_F(MwStKeysDialogTest, aTenantWithoutAReducedKeyShowsOnlyTheFirstRow) {
    setUp({{1, 19, "Normal"}, {9, 16, ""}});
    EXPECT_EQ(label("LabelFrom2"),
              QStringLiteral("Kein Mehrwertsteuerschlüssel für 7,00% gefunden. Keine Umwandlung nötig."));
    EXPECT_TRUE(combo("cbFromMw2")->isHidden());
    EXPECT_TRUE(combo("cbToMw2")->isHidden());
    EXPECT_TRUE(dialog->findChild<QLabel*>("LabelTo2")->isHidden());
    EXPECT_EQ(keys.Pairs[1].ToKey, 10); // the 5% key is created all the same

    clickOK();
    EXPECT_TRUE(closedWith(QDialog::Accepted));
    // -1 stands for "no old key". In the second pair OK accepts it, because there is nothing to
    // convert; in the first pair it keeps the dialog open, as a later test shows.
    EXPECT_EQ(keys.Pairs[1].FromKey, -1);
}

// A key is accepted only if its row carries the rate of its place. In fullSet key 2 has 7%, so it
// cannot be the old key for 19%, and key 9 has 16%, so it cannot be the new key for 5%.
TEST_F(MwStKeysDialogTest, okRefusesKeysThatDoNotCarryThePercentage) {
    struct Case {
        const char* combo;
        QString text;
        // A wrong rate is reported as information, while text that is no integer is reported as an
        // error. Both lists are compared in full, so an additional message fails the case as well.
        std::vector<std::string> infos;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"cbFromMw1", "2", {"Dem Steuerschlüssel 2 sind keine 19,00% zugewiesen"}, {}},
        {"cbToMw2", "9", {"Dem Steuerschlüssel 9 sind keine 5,00% zugewiesen"}, {}},
        {"cbFromMw1", "-1", {}, {}}, // no such key: refused without a message
        {"cbToMw1", "", {}, {}},     // empty reads as -1
        {"cbFromMw1", "abc", {}, {"'abc' ist kein gültiger Integerwert"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combo + (" = " + c.text.toStdString()));
        // Messages pile up across the rounds, so they are cleared to compare only those of the
        // current case.
        messages->clear();
        table.Close();
        setUp(fullSet);
        combo(c.combo)->setText(c.text);
        clickOK();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(messages->texts(Kind::Info), c.infos);
        EXPECT_EQ(messages->texts(Kind::Error), c.errors);
        // A refused OK must leave the proposed pairs as they were. The typed text may not reach
        // `keys` before it has passed the check.
        EXPECT_EQ(std::vector<int>({keys.Pairs[0].FromKey, keys.Pairs[0].ToKey, keys.Pairs[1].FromKey,
                                    keys.Pairs[1].ToKey}),
                  std::vector<int>({1, 9, 2, 10}));
    }
}

TEST_F(MwStKeysDialogTest, aMissingOldKeyKeepsTheDialogOpenUntilOneIsChosen) {
    // No row has exactly 19%, so the first old key is proposed as -1. Key 4 with 19.5% is there to
    // show that a near rate does not count, neither for the proposal nor when it is entered by
    // hand.
    setUp({{2, 7, ""}, {4, 19.5, "krumm"}, {9, 16, ""}, {10, 5, ""}});
    EXPECT_EQ(combo("cbFromMw1")->text(), "-1");
    clickOK();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(messages->messages().empty());
    combo("cbFromMw1")->setText("4");
    clickOK();
    // Exactly one message after two clicks: the first OK, with -1 in the combo, was refused
    // silently, and only the second one names a key.
    EXPECT_EQ(messages->texts(Kind::Info),
              std::vector<std::string>{"Dem Steuerschlüssel 4 sind keine 19,00% zugewiesen"});
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MwStKeysDialogTest, okAfterTheListWasOpenSearchesThePrimaryKey) {
    setUp(fullSet);
    // Opening the list switches the shared table to the combo's lookup index. The ASSERT makes
    // sure of this state, without which the rest of the test would prove nothing.
    combo("cbToMw1")->DropDown();
    ASSERT_EQ(table.IndexName(), "-Prozent");
    clickOK();
    EXPECT_TRUE(closedWith(QDialog::Accepted));
    // An empty index name is the primary key order. Key numbers have to be searched there, as in
    // the percentage order 9 would not be compared with key numbers.
    EXPECT_EQ(table.IndexName(), "");
    EXPECT_EQ(keys.Pairs[0].ToKey, 9);
}

TEST_F(MwStKeysDialogTest, cancelKeepsTheCreatedKeys) {
    setUp({{1, 19, "Normal"}, {2, 7, ""}});
    dialog->findChild<QPushButton*>("BtnCancel")->click();
    EXPECT_TRUE(closedWith(QDialog::Rejected));
    // Cancel does not undo what was created for the proposal: rows 3 and 4 stay in the table, and
    // the pairs keep pointing to them.
    EXPECT_EQ(keyNumbers(), std::vector<std::int64_t>({1, 2, 3, 4}));
    EXPECT_EQ(keys.Pairs[0].ToKey, 3);
    EXPECT_EQ(keys.Pairs[1].ToKey, 4);
}

TEST_F(MwStKeysDialogTest, escapeAndEnterDoNotCloseTheDialog) {
    setUp(fullSet);
    QApplication::setActiveWindow(dialog.get());
    combo("cbToMw2")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // moves on to OK
    EXPECT_EQ(QApplication::focusWidget(), dialog->BtnOK);
    // Escape is tried a second time because the focus is now on a button instead of a combo, so
    // the key press takes another way to the dialog.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    // close() sends the same kind of close event as a window's close box, and the dialog has to
    // ignore that too. Only its two buttons end it.
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MwStKeysDialogTest, aTypedKeyNumberSelectsThatKey) {
    struct Case {
        const char* combo;
        bool clearFirst;
        QString typed;
        QString shown;
    };
    // The combos search while one types, so a short number must not be completed to a longer one:
    // "1" has to stay 1 although key 15 begins with it. Typing over the shown key must replace it,
    // not append to it.
    const Case cases[] = {
        {"cbFromMw1", false, "1", "1"}, // typed over the shown key
        {"cbToMw1", true, "5", "5"},    // after Backspace cleared it
        {"cbToMw1", false, "15", "15"},
        {"cbToMw2", true, "6", "6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combo + std::string(" ") + c.typed.toStdString());
        // Two keys carry 16%, 5 and 15, so either of them is a valid entry in cbToMw1 and OK must
        // accept the one that was typed.
        setUp({{1, 19, "Normal"},
               {2, 7, "ermäßigt"},
               {3, 0, "Steuerfrei"},
               {5, 16, ""},
               {6, 5, ""},
               {15, 16, "alt"}});
        QApplication::setActiveWindow(dialog.get());
        TXLookupCombo* target = combo(c.combo);
        target->setFocus();
        if (c.clearFirst)
            QTest::keyClick(target, Qt::Key_Backspace);
        QTest::keyClicks(target, c.typed);
        EXPECT_EQ(target->text(), c.shown);
        // The text alone could be right while the combo still holds its former key, so the
        // looked-up value is checked as well.
        EXPECT_EQ(target->LookupValue(), c.shown);
        clickOK();
        EXPECT_TRUE(closedWith(QDialog::Accepted));
    }
}

TEST_F(MwStKeysDialogTest, switchBackProposesTheOldRatesAsNewKeys) {
    // The other direction swaps the roles of the rates: 16% is now the old one and 19% the new
    // one, so the first pair turns from 1 and 9 into 9 and 1. All rates have keys, hence still
    // four rows.
    setUp(fullSet, RunDirection::SwitchBack);
    EXPECT_EQ(label("LabelFrom1"), QStringLiteral("Schlüssel für 16,00%"));
    EXPECT_EQ(combo("cbFromMw1")->text(), "9");
    EXPECT_EQ(combo("cbToMw1")->text(), "1");
    clickOK();
    EXPECT_TRUE(closedWith(QDialog::Accepted));
    EXPECT_EQ(keyNumbers().size(), 4u);
}

TEST_F(MwStKeysDialogTest, requestsOnlyATitleAndIgnoresTheWindowSystemsCloseRequest) {
    setUp(fullSet);
    // Looks at the native window's flags, not at the widget's as the layout test does.
    // windowHandle() is null until the native window exists, so the dialog must have been shown
    // before.
    const Qt::WindowFlags flags = dialog->windowHandle()->flags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType decoration :
         {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
          Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags.testFlag(decoration)) << Qt::WindowFlags(decoration).toInt();
    EXPECT_FALSE(
        dialog->windowHandle()->close()); // Alt+F4 or a close box the window manager draws all the same
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MwStKeysDialogTest, keyLabelsEndBeforeTheirCombosAndShowTheirWholeText) {
    struct Case {
        std::vector<test::TaxKey> keys;
        bool reduced; // the second row has its combos
    };
    // The second set has no 7% key. Its second row then consists of one long message without
    // combos, which needs other limits than a label beside its combo.
    const Case cases[] = {{fullSet, true}, {{{1, 19, "Normal"}, {9, 16, ""}}, false}};
    for (const Case& c : cases) {
        table.Close();
        setUp(c.keys);
        struct Pair {
            const char* label;
            const char* combo;
            QPoint pos;
        };
        const Pair pairs[] = {{"LabelFrom1", "cbFromMw1", {8, 91}},
                              {"LabelTo1", "cbToMw1", {233, 91}},
                              {"LabelFrom2", "cbFromMw2", {8, 123}},
                              {"LabelTo2", "cbToMw2", {233, 123}}};
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(p.label) + (c.reduced ? "" : " without reduced key"));
            const QLabel* l = dialog->findChild<QLabel*>(p.label);
            const QWidget* next = combo(p.combo);
            if (l->isHidden())
                continue;
            EXPECT_EQ(l->pos(), p.pos);
            // sizeHint() is the width the text needs in the label's current font, so a narrower
            // label would cut it off.
            EXPECT_GE(l->width(), l->sizeHint().width()) << "text cut";
            EXPECT_EQ(QFontInfo(l->font()).family(), QFontInfo(dialog->font()).family());
            if (next->isVisible()) {
                // right() is the last pixel inside the label. LabelFrom1 starts at 8 and its combo
                // at 155, so the label may be at most 147 wide: 8 + 147 - 1 = 154.
                EXPECT_LT(l->geometry().right(), next->x()) << "runs into " << p.combo;
            } else {
                EXPECT_LE(l->geometry().right(), dialog->width()) << "runs out of the dialog";
                // A smaller font is tolerated only beside a visible combo, where space is short. A
                // label with the row to itself must keep the dialog's size.
                EXPECT_EQ(l->font().pixelSize(), dialog->font().pixelSize()) << "shrunk with room to spare";
            }
        }
    }
}

TEST_F(MwStKeysDialogTest, enterAndSpacePressTheFocusedButtonWhoseFocusShows) {
    struct Case {
        const char* button;
        Qt::Key key;
        QDialog::DialogCode result;
    };
    // Qt tells Return on the main keyboard from Enter on the keypad, so both are tried on the OK
    // button.
    const Case cases[] = {{"BtnOK", Qt::Key_Return, QDialog::Accepted},
                          {"BtnOK", Qt::Key_Enter, QDialog::Accepted},
                          {"BtnCancel", Qt::Key_Return, QDialog::Rejected},
                          {"BtnOK", Qt::Key_Space, QDialog::Accepted},
                          {"BtnCancel", Qt::Key_Space, QDialog::Rejected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + QKeySequence(c.key).toString().toStdString());
        table.Close();
        setUp(fullSet);
        QApplication::setActiveWindow(dialog.get());
        auto* button = dialog->findChild<QPushButton*>(c.button);
        const QImage unfocused = button->grab().toImage();
        combo("cbToMw2")->setFocus();
        // Tabs on from the last combo, so that the button gets its focus from the keyboard: one
        // step for BtnOK, two for BtnCancel. The loop ends only if the button can be reached with
        // Tab.
        while (QApplication::focusWidget() != button)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(button->grab().toImage(), unfocused) << "focus not shown";
        QTest::keyClick(button, c.key);
        EXPECT_TRUE(closedWith(c.result));
    }
}

TEST_F(MwStKeysDialogTest, aButtonFocusedWithTheMouseShowsItsFocusToo) {
    setUp(fullSet);
    QApplication::setActiveWindow(dialog.get());
    const QImage unfocused = dialog->BtnCancel->grab().toImage();
    // Only presses the button. It takes the focus at this point, before any click is complete.
    QTest::mousePress(dialog->BtnCancel, Qt::LeftButton);

    ASSERT_EQ(QApplication::focusWidget(), dialog->BtnCancel);
    const QImage pressed = dialog->BtnCancel->grab().toImage();
    QTest::mouseRelease(dialog->BtnCancel, Qt::LeftButton, {}, QPoint(-5, -5)); // released outside: no click
    EXPECT_TRUE(dialog->isVisible());
    // Compared after the release, since a button held down may look different for that reason
    // alone.
    EXPECT_NE(dialog->BtnCancel->grab().toImage(), unfocused);
    EXPECT_FALSE(pressed.isNull());
}

TEST_F(MwStKeysDialogTest, staysOnTheScreenItIsShownOn) {
    for (const char* name : {test::LargeScreen, test::LaptopScreen}) {
        SCOPED_TRACE(name);
        table.Close();
        setUp(fullSet);
        dialog->hide();
        QScreen* screen = test::screenNamed(name);
        dialog->setScreen(screen);
        // Starts in the screen's corner, so the centred position checked below can only come from
        // showing the dialog.
        dialog->move(screen->availableGeometry().topLeft());
        dialog->show();
        const QRect available = screen->availableGeometry();
        EXPECT_TRUE(available.contains(dialog->frameGeometry()));
        // center() works in whole pixels, so two centred rectangles may differ by one.
        EXPECT_LE(std::abs(dialog->frameGeometry().center().x() - available.center().x()), 1);
    }
}

TEST(MwStKeysTexts, percentTextsAndKeyNumbers) {
    EXPECT_EQ(percentText(19), "19,00");
    EXPECT_EQ(percentText(7), "7,00");
    EXPECT_EQ(percentText(19.5L), "19,50");
    struct Case {
        QString text;
        std::int32_t key;
    };
    // Empty text and "-1" give the same number, the one that stands for no key. 0 is an ordinary
    // number here and must not be mixed up with it.
    for (const Case& c : {Case{"", -1}, Case{"12", 12}, Case{"-1", -1}, Case{"0", 0}})
        EXPECT_EQ(keyNumberFromText(c.text), c.key) << c.text.toStdString();
    // The whole text has to be an integer within 32 bits: "1a" is not cut down to 1, and
    // 99999999999 lies above the largest value, 2147483647.
    for (const QString bad : {"abc", "1,5", "99999999999", "1a"})
        EXPECT_THROW(keyNumberFromText(bad), ConversionError) << bad.toStdString();
}

} // namespace
} // namespace zam
