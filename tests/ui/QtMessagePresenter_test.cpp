/*
 * Opens real message boxes through QtMessagePresenter and checks their texts, buttons, fonts, size
 * and answers. The presenter's calls block until their box is closed, so inspectBox() queues a
 * timer first; it fires inside the box's own event loop, records the box and lets a callback close
 * it. One test compares such a record with the expected values, the others check in the callback
 * or look at the returned answer. A callback must close the box, or the call under test does not
 * return.
 */
#include "tests/ui/lookup/LookupTestSupport.h"

#include "ui/QtMessagePresenter.h"

#include "ui/Fonts.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace zam {
namespace {

// Holds copies instead of a pointer to the box, so that the values can still be compared after the
// box has been closed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
    QStringList fontFamilies; // of the text and of each button
};

// Runs `show` while a timer looks at the box it opens and then lets `answer` close it.
SeenBox inspectBox(const std::function<void()>& show, const std::function<void(QMessageBox*)>& answer) {
    test::ensureApplication();
    SeenBox seen;
    // Has to be queued before show(), which blocks. A timer of 0 ms fires only once an event loop
    // runs, and here that is the loop of the open box. Capturing by reference works because this
    // function is still waiting in show() at that time.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // In a lambda, ASSERT leaves only the lambda. inspectBox() itself goes on and returns a
        // record with its initial values.
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        // This is the object name Qt gives to the label with the box's text. If it is not found,
        // the list is one entry short, which the size check in the test notices.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            seen.fontFamilies << QFontInfo(label->font()).family();
        for (QAbstractButton* b : box->buttons())
            seen.fontFamilies << QFontInfo(b->font()).family();
        // Comes last, because closing the box ends the state that is being recorded.
        answer(box);
    });
    show();
    return seen;
}

// Escape triggers the box's escape button: "&Nein" for a question, and the single OK button
// otherwise.
void pressEscape(QMessageBox* box) {
    QTest::keyClick(box, Qt::Key_Escape);
}
// Return presses the default button, which is "&Ja" for a question.
void pressEnter(QMessageBox* box) {
    QTest::keyClick(box, Qt::Key_Return);
}

TEST(QtMessagePresenter, boxesCarryTheirTitlesIconsAndButtons) {
    QtMessagePresenter presenter;
    struct Case {
        const char* name;
        std::function<void()> show;
        QString title;
        QMessageBox::Icon icon;
        QStringList buttons;
        QString defaultButton, escapeButton;
    };
    const Case cases[] = {
        {"error",
         [&] { presenter.showError("Kaputt"); },
         "Fehler",
         QMessageBox::Critical,
         {"OK"},
         "OK",
         "OK"},
        {"info",
         [&] { presenter.showInfo("Kaputt"); },
         "Informationen",
         QMessageBox::Information,
         {"OK"},
         "OK",
         "OK"},
        {"question",
         [&] { presenter.askYesNo("Kaputt"); },
         QStringLiteral("Bestätigung"),
         QMessageBox::Question,
         {"&Ja", "&Nein"},
         "&Ja",
         "&Nein"},
        {"plain",
         [&] { presenter.showPlain("Installation", "Kaputt"); },
         "Installation",
         QMessageBox::NoIcon,
         {"OK"},
         "OK",
         "OK"},
    };
    for (const auto& c : cases) {
        // Escape can close all four kinds of box, as each of them has an escape button.
        const SeenBox seen = inspectBox(c.show, pressEscape);
        EXPECT_EQ(seen.title, c.title) << c.name;
        EXPECT_EQ(seen.text, "Kaputt") << c.name;
        EXPECT_EQ(seen.icon, c.icon) << c.name;
        EXPECT_EQ(seen.buttons, c.buttons) << c.name;
        EXPECT_EQ(seen.defaultButton, c.defaultButton) << c.name;
        EXPECT_EQ(seen.escapeButton, c.escapeButton) << c.name;
        // The windows' font, not the platform's default.
        ASSERT_EQ(seen.fontFamilies.size(), c.buttons.size() + 1) << c.name;
        for (const QString& family : seen.fontFamilies)
            EXPECT_EQ(family.toStdString(), uiFontFamily().toStdString()) << c.name;
    }
}

// Breaks the box added to `original`: each must follow a blank or a path separator.
bool breaksOnlyBetweenNames(const QString& shown, const QString& original) {
    // Walks through both texts, with j as the position in `original`. For "a/b" shown as "a/\nb",
    // the characters a and / match, the line break is skipped because a slash precedes it, and b
    // brings j to 3, the full length.
    qsizetype j = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Tried first, so that line breaks belonging to the original text count as matches and not
        // as added ones.
        if (j < original.size() && shown[i] == original[j]) {
            ++j;
            continue;
        }
        // The test for i == 0 also protects the access to shown[i - 1].
        if (shown[i] != u'\n' || i == 0 || (shown[i - 1] != u'/' && shown[i - 1] != u' '))
            return false;
    }
    // Fails if the end of the original is missing from the shown text, even when all characters
    // before it matched.
    return j == original.size();
}

TEST(QtMessagePresenter, aBoxShowsItsWholeTitleAndBreaksAPathOnlyBetweenItsNames) {
    QtMessagePresenter presenter;
    // The names in this path contain hyphens and underscores, where a text layout might like to
    // break, but a break is allowed only after a slash.
    const QString journal =
        QStringLiteral("/srv/varnex/Installation-Elektro-Huber/System/MwSt-Protokolle/"
                       "MwSt-Protokoll_2026-12-16_09-35-41_Arbeitsplatz-Buchhaltung-3.csv");
    // The short text leaves the width of the box to its title, while the long one combines
    // paragraphs of its own with a path that has to be wrapped.
    const QString cases[] = {
        QStringLiteral("Umstellung beendet."),
        QStringLiteral("Umstellung beendet.\n\nMandant 1: 2 Steuerschlüssel angelegt, 420 Werte geändert\n\n"
                       "Protokoll der Änderungen:\n") +
            journal,
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        inspectBox([&] { presenter.showInfo(text.toStdString()); },
                   [&](QMessageBox* box) {
                       auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                       ASSERT_NE(label, nullptr);
                       // Measured with the label's own font, since widths from another font would
                       // say nothing about whether a line fits.
                       const QFontMetrics metrics(label->font());
                       EXPECT_TRUE(breaksOnlyBetweenNames(label->text(), text))
                           << label->text().toStdString();
                       // The room for the text: the label without its margins and indent.
                       const int room =
                           label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
                       // Each line must fit by itself, so the label has no reason to wrap or cut
                       // it at a place of its own choosing.
                       for (const QString& line : label->text().split(u'\n'))
                           EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
                       // Room for the title beside the frame's icon and buttons.
                       EXPECT_GE(box->width(), metrics.horizontalAdvance(box->windowTitle()) + 150);
                       EXPECT_TRUE(box->screen()->availableGeometry().contains(box->geometry()));
                       pressEscape(box);
                   });
    }
}

TEST(QtMessagePresenter, onlyJaAnswersYes) {
    QtMessagePresenter presenter;
    struct Case {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        bool yes;
    };
    // The buttons are picked by position, 0 for "&Ja" and 1 for "&Nein", the order the first test
    // checks. Closing the box without a button counts as no.
    const Case cases[] = {
        {"Enter", pressEnter, true},
        {"Escape", pressEscape, false},
        {"Nein", [](QMessageBox* b) { b->buttons().at(1)->click(); }, false},
        {"Ja", [](QMessageBox* b) { b->buttons().at(0)->click(); }, true},
        {"closed", [](QMessageBox* b) { b->close(); }, false},
    };
    for (const auto& c : cases) {
        // Starts with the opposite of the expected answer, so the case cannot pass unless
        // askYesNo() has really returned and set it.
        bool answer = !c.yes;
        inspectBox([&] { answer = presenter.askYesNo(QStringLiteral("Weiter?").toStdString()); }, c.answer);
        EXPECT_EQ(answer, c.yes) << c.name;
    }
}

} // namespace
} // namespace zam
