#include "MainWindowTestSupport.h"

#include "vat/tasks/RunTexts.h"

#include <QButtonGroup>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zam;
using namespace zam::test;

namespace {

using MainWindowLiveUseTest = MainWindowFixture;

// Whether a control lies wholly in the part of the form the window shows.
bool shownInWindow(const TUIMain& w, const QWidget& control) {
    const QWidget* viewport = w.ScrollArea->viewport();
    const QRect inViewport(control.mapTo(viewport, QPoint(0, 0)), control.size());
    return viewport->rect().contains(inViewport);
}

void activate(QWidget& w) {
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
}

void pressTab(bool forward) {
    QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                    forward ? Qt::NoModifier : Qt::ShiftModifier);
}

// The control that holds the focus, named as on the form (the tab bar is the page control's).
std::string focusedControl(const TUIMain& w) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return "none";
    if (w.PageControl->isAncestorOf(focus))
        return "PageControl";
    return focus->objectName().toStdString();
}

TEST_F(MainWindowLiveUseTest, closingDuringARunIsRefusedWithAReasonAndAfterTheRunClosesAsBefore) {
    struct Case {
        const char* button;
        std::vector<bool> answers;
        const char* closingNotice; // the completion notice before the final warning
    };
    const Case cases[] = {
        {"BtnStart", {true, true}, RunTexts::SwitchOverFinished},
        {"BtnEinstellungen", {true}, RunTexts::RunFinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        startWindow(workstationDir());
        tick(1);
        presenter->clear();
        for (bool answer : c.answers)
            presenter->queueAnswer(answer);
        dialogAnswers = {true};
        std::vector<bool> closed, visible;
        const auto tryToClose = [&] {
            // What the window manager's close box, Alt+F4 and the system menu send.
            closed.push_back(window->windowHandle()->close());
            visible.push_back(window->isVisible());
        };
        // A switch-over run is closed at its first table, when the window is
        // not held by a dialog; the settings run while its key dialog shows.
        auto tableStart = window->MwSt()->OnTableStart;
        window->MwSt()->OnTableStart = [&, tableStart] {
            if (closed.empty() && std::string(c.button) == "BtnStart")
                tryToClose();
            tableStart();
        };
        atDialog = [&] {
            if (std::string(c.button) == "BtnEinstellungen")
                closed.push_back(window->close()), visible.push_back(window->isVisible());
        };
        QTest::mouseClick(window->findChild<QPushButton*>(c.button), Qt::LeftButton);

        ASSERT_EQ(closed, std::vector<bool>{false});
        EXPECT_EQ(visible, std::vector<bool>{true});
        const auto shown = messages();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), info(RunStillUnderWayText)), 1);
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown[shown.size() - 2].kind, info(c.closingNotice).kind);
        EXPECT_EQ(shown[shown.size() - 2].text.rfind(c.closingNotice, 0), 0u) << "the notice may go on";
        EXPECT_EQ(shown.back(), info(RunTexts::FinalWarning));
        EXPECT_FALSE(window->RunUnderWay());

        presenter->clear();
        EXPECT_TRUE(window->windowHandle()->close());
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(messages().empty());
        window.reset();
        ResetDataModules();
        atDialog = nullptr;
    }
}

TEST_F(MainWindowLiveUseTest, windowFitsItsScreenAndEveryControlStaysReachable) {
    struct Case {
        const char* screen;
        bool scrolls;
    };
    const Case cases[] = {{LargeScreen, false}, {LaptopScreen, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        QScreen* screen = screenNamed(c.screen);
        startWindow(workstationDir(), screen);
        const QRect available = screen->availableGeometry();
        EXPECT_TRUE(available.contains(window->frameGeometry())) << "frame outside the screen";
        EXPECT_GT(window->geometry().top(), available.top()) << "no room for the title bar";
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        EXPECT_EQ(window->ScrollArea->verticalScrollBar()->isVisible(), c.scrolls);
        EXPECT_EQ(window->ClientArea->size(), QSize(1031, 893));
        if (!c.scrolls) {
            EXPECT_EQ(window->size(), QSize(1031, 893));
            EXPECT_FALSE(window->ScrollArea->horizontalScrollBar()->isVisible());
        }

        // Scrolled to the top, the buttons come back into view as the focus reaches them.
        activate(*window);
        window->ScrollArea->verticalScrollBar()->setValue(0);
        window->DBGrid2->setFocus(Qt::TabFocusReason);
        for (QPushButton* button : {window->BtnStart, window->BtnEinstellungen}) {
            button->setFocus(Qt::TabFocusReason);
            EXPECT_TRUE(shownInWindow(*window, *button)) << button->objectName().toStdString();
        }
        window->ScrollArea->verticalScrollBar()->setValue(0);
        pressTab(true); // from "Einstellungen ändern" on to the grid
        EXPECT_TRUE(shownInWindow(*window, *window->DBGrid2));
        window.reset();
        ResetDataModules();
    }
}

// On a laptop screen the window scrolls; during a run the progress text, the
// bar and the running button stay in view, also after every dialog.
TEST_F(MainWindowLiveUseTest, onALaptopScreenTheProgressStaysInViewForTheWholeRun) {
    startWindow(workstationDir(), screenNamed(LaptopScreen));
    activate(*window);
    ASSERT_LT(window->ScrollArea->viewport()->height(), window->ClientArea->height());
    for (int row : {1, 2, 3})
        tick(row);
    const auto progressInView = [&] {
        return shownInWindow(*window, *window->LabelInfo) && shownInWindow(*window, *window->ProgressBar) &&
               shownInWindow(*window, *window->BtnStart);
    };
    std::vector<bool> atProgress, atDialogs;
    auto windowProgress = window->MwSt()->OnProgress;
    window->MwSt()->OnProgress = [&, windowProgress](int total, int current, std::int32_t mandant,
                                                     const std::string& table, long double from,
                                                     long double to) {
        windowProgress(total, current, mandant, table, from, to);
        if (current % 50 == 0)
            atProgress.push_back(progressInView());
    };
    atDialog = [&] { atDialogs.push_back(progressInView()); };
    presenter->queueAnswer(true);
    presenter->queueAnswer(true);
    dialogAnswers = {true, true, true};
    QTest::mouseClick(window->BtnStart, Qt::LeftButton);

    ASSERT_FALSE(atProgress.empty());
    EXPECT_EQ(std::count(atProgress.begin(), atProgress.end(), false), 0) << atProgress.size() << " points";
    EXPECT_EQ(atDialogs, std::vector<bool>(3, true));
}

TEST_F(MainWindowLiveUseTest, focusStartsOnTheStartButtonAndTabFollowsTheFormsOrderBothWays) {
    struct Case {
        int mode;
        bool forward;
        std::vector<std::string> visited; // from "Umstellung starten", round to it again
    };
    const Case cases[] = {
        {0,
         true,
         {"RadioGroupAuswahlItem0", "CheckBoxBruttopreise", "PageControl", "LabelZusatzInfo",
          "BtnEinstellungen", "DBGrid2", "BtnStart"}},
        {1,
         true,
         {"RadioGroupAuswahlItem1", "CheckBoxBruttopreise", "PageControl", "LabelZusatzInfo",
          "BtnEinstellungen", "DBGrid2", "BtnStart"}},
        {0,
         false,
         {"DBGrid2", "BtnEinstellungen", "LabelZusatzInfo", "PageControl", "CheckBoxBruttopreise",
          "RadioGroupAuswahlItem0", "BtnStart"}},
        {1,
         false,
         {"DBGrid2", "BtnEinstellungen", "LabelZusatzInfo", "PageControl", "CheckBoxBruttopreise",
          "RadioGroupAuswahlItem1", "BtnStart"}},
    };
    startWindow(workstationDir());
    activate(*window);
    EXPECT_EQ(focusedControl(*window), "BtnStart");
    for (const Case& c : cases) {
        window->RadioGroupItems->button(c.mode)->setChecked(true);
        window->BtnStart->setFocus(Qt::TabFocusReason);
        std::vector<std::string> visited;
        for (std::size_t i = 0; i < c.visited.size(); ++i) {
            pressTab(c.forward);
            visited.push_back(focusedControl(*window));
        }
        EXPECT_EQ(visited, c.visited) << "mode " << c.mode << (c.forward ? " Tab" : " Shift+Tab");
    }
    // Within the mode choice the arrow keys move and select.
    window->RadioGroupItems->button(0)->setChecked(true);
    window->RadioGroupItems->button(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focusedControl(*window), "RadioGroupAuswahlItem1");
    EXPECT_EQ(window->RadioGroupItems->checkedId(), 1);
}

TEST_F(MainWindowLiveUseTest, gridLetsTheKeyboardGoAndSpaceTicksTheCurrentRow) {
    startWindow(workstationDir());
    activate(*window);
    MandantGridWidget& grid = *window->DBGrid2;
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(2, 2).center());
    ASSERT_EQ(QApplication::focusWidget(), &grid);
    ASSERT_EQ(grid.CellText(2, 0), "N");

    QTest::keyClick(&grid, Qt::Key_Space); // on a name cell, it ticks the row
    EXPECT_EQ(grid.CellText(2, 0), "Y");
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_EQ(grid.CellText(3, 0), "Y");
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_EQ(grid.CellText(3, 0), "N");
    EXPECT_EQ(grid.CellText(2, 0), "Y");
    EXPECT_EQ(window->SelectedMandantCount(), 1);

    struct Case {
        bool forward;
        const char* next;
    };
    for (const Case& c : {Case{true, "BtnStart"}, Case{false, "BtnEinstellungen"}}) {
        grid.setFocus(Qt::MouseFocusReason);
        pressTab(c.forward);
        EXPECT_EQ(focusedControl(*window), c.next) << (c.forward ? "Tab" : "Shift+Tab");
    }
}

TEST_F(MainWindowLiveUseTest, theFocusedGridCellIsFramedPlainly) {
    startWindow(workstationDir());
    activate(*window);
    MandantGridWidget& grid = *window->DBGrid2;
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(2, 2).center());
    ASSERT_EQ(QApplication::focusWidget(), &grid);
    // The mark crosses the cell's left and top edges.
    const auto framed = [&](int row, int col) {
        const QImage image = grid.viewport()->grab().toImage();
        const QRect cell = grid.CellRect(row, col);
        const auto marked = [&](int x, int y) {
            return image.pixelColor(x, y) == MandantGridDelegate::FocusMarkColour;
        };
        bool left = false, top = false;
        for (int d = 0; d <= 3; ++d) {
            left = left || marked(cell.left() + d, cell.center().y());
            top = top || marked(cell.center().x(), cell.top() + d);
        }
        return left && top;
    };
    EXPECT_TRUE(framed(2, 2));
    EXPECT_FALSE(framed(2, 3));
    EXPECT_FALSE(framed(3, 2));
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_TRUE(framed(3, 2));
    window->BtnStart->setFocus();
    EXPECT_FALSE(framed(3, 2)) << "only while the grid has the focus";
}

TEST_F(MainWindowLiveUseTest, heldGridShowsItsSelectedRowInTheDisabledColours) {
    startWindow(workstationDir());
    MandantGridWidget& grid = *window->DBGrid2;
    tick(2);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(2, 1).center());
    ASSERT_TRUE(grid.selectionModel()->isRowSelected(1, {}));
    // A point of the selected row that no text covers.
    const QRect cell = grid.CellRect(2, 6);
    const QPoint blank = grid.viewport()->mapTo(&grid, QPoint(cell.right() - 3, cell.center().y()));

    const QColor enabledColour = grid.grab().toImage().pixelColor(blank);
    QColor heldColour;
    presenter->queueAnswer(true);
    presenter->queueAnswer(true);
    dialogAnswers = {false};
    atDialog = [&] {
        ASSERT_FALSE(grid.isEnabled());
        heldColour = grid.grab().toImage().pixelColor(blank);
    };
    QTest::mouseClick(window->BtnStart, Qt::LeftButton);

    EXPECT_EQ(enabledColour, QColor(200, 216, 234));
    EXPECT_EQ(heldColour, grid.palette().color(QPalette::Disabled, QPalette::Highlight));
    EXPECT_NE(heldColour, enabledColour);
}

} // namespace
