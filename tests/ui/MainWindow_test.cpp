/*
 * Checks the main window against fixed expectations: control geometry, start state, tenant grid,
 * formatted information pages, the document link, progress display and the end request for an old
 * product revision. The fixture copies a demo installation before each of its tests, so a test may
 * change files there, but must do so before startWindow, which starts the data modules and then
 * creates the window. After that the tests drive the window by mouse, key or direct calls and
 * compare its widgets and the messages collected by the scripted presenter. Caption and address
 * building are plain functions and are tested without a window. Process-wide hooks, such as the
 * URL handler, tick source and event pump, are set for a short stretch and removed again.
 */
#include "MainWindowTestSupport.h"

#include "ui/InfoPages.h"
#include "vat/tasks/RunTexts.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace zam;
using namespace zam::test;

namespace {

// Receives what QDesktopServices would hand to the shell.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name "open" through the meta-object system, so it has to
    // stay a slot taking one QUrl. Q_OBJECT in a .cpp file is also why the moc output is included
    // at the end.
    void open(const QUrl& url) { opened.push_back(url); }
};

using MainWindowTest = MainWindowFixture;

TEST_F(MainWindowTest, controlsSitWhereTheFormPutsThem) {
    startWindow(workstationDir());
    struct Case {
        const char* name;
        QRect geometry;
        bool label; // grows where the font runs wider than the form's
    };
    const Case cases[] = {
        {"Shape1", {0, 0, 1031, 49}, false},
        {"Label1", {21, 6, 297, 32}, true},
        {"PageControl", {16, 58, 809, 300}, false},
        {"Image1", {876, 64, 140, 80}, false},
        {"LabelZusatzInfo", {16, 363, 327, 20}, true},
        {"LabelInfoMandanten", {16, 410, 580, 20}, true},
        {"DBGrid2", {16, 440, 1001, 204}, false},
        {"RadioGroupAuswahl", {16, 660, 1001, 76}, false},
        {"CheckBoxBruttopreise", {16, 742, 1001, 22}, false},
        {"ProgressBar", {16, 790, 1001, 19}, false},
        {"BtnStart", {16, 824, 681, 53}, false},
        {"BtnEinstellungen", {712, 824, 305, 53}, false},
    };
    EXPECT_EQ(window->size(), QSize(1031, 893));
    // Equal minimum and maximum sizes mean the user cannot resize the window, so the fixed
    // coordinates above stay valid.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    for (const Case& c : cases) {
        const auto* control = window->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(control, nullptr) << c.name;
        // Fixed controls must match the whole rectangle. For a label only position and height are
        // exact, while the width is a lower bound: Label1 needs at least 297 pixels, or more if
        // its size hint is wider.
        if (!c.label) {
            EXPECT_EQ(control->geometry(), c.geometry) << c.name;
            continue;
        }
        EXPECT_EQ(control->pos(), c.geometry.topLeft()) << c.name;
        EXPECT_EQ(control->height(), c.geometry.height()) << c.name;
        EXPECT_GE(control->width(), std::max(c.geometry.width(), control->sizeHint().width())) << c.name;
    }
    EXPECT_EQ(window->LabelInfo->pos(), QPoint(16, 769));
}

TEST_F(MainWindowTest, startsWithTheFirstPageTheSwitchOverModeAndTheProgressHidden) {
    startWindow(workstationDir());
    ControlState state = controlState(*window);
    state.startColour = state.settingsColour = Qt::black; // the style's colour until a run sets one
    EXPECT_EQ(state, stateAfterCreation());
    EXPECT_EQ(window->PageControl->currentIndex(), 0);
    EXPECT_EQ(window->PageControl->tabText(0), "    Allgemeine Info    ");
    EXPECT_EQ(window->PageControl->tabText(1), "    Was wird wie geändert?    ");
    EXPECT_EQ(window->RadioGroupItems->checkedId(), 0);
    EXPECT_EQ(window->RadioGroupAuswahl->title(), " Auswahl ");
    EXPECT_TRUE(presenter->messages().empty());
    EXPECT_FALSE(window->EndRequested());

    // The expected version is read from the running test executable rather than written here, so a
    // new version number does not break the test.
    const std::string version =
        SystemTools().GetFileVersionString(QCoreApplication::applicationFilePath().toStdString());
    EXPECT_EQ(window->windowTitle(), MainCaption("zam Mehrwertsteuer-Tool", QString::fromStdString(version)));
}

TEST(MainCaptionTest, spacesTheVersionAndTheCopyrightLikeTheProductsTools) {
    const QString caption = MainCaption("zam Mehrwertsteuer-Tool", "1.0.0.20");
    const QString head =
        "zam Mehrwertsteuer-Tool" + QString(49, ' ') + "Version: 1.0.0.20" + QString(47, ' ');
    ASSERT_TRUE(caption.startsWith(head)) << caption.toStdString();
    EXPECT_TRUE(caption.mid(head.size()).contains("Copyright"));
    // Together with the 47 blanks that end the head, this fixes the gap exactly: a 48th blank
    // would still pass startsWith but fails here.
    EXPECT_FALSE(caption.mid(head.size()).startsWith(' '));
}

TEST_F(MainWindowTest, gridShowsEveryTenantUntickedAndOnlyTheTickColumnEdits) {
    startWindow(workstationDir());
    MandantGridWidget& grid = *window->DBGrid2;
    ASSERT_EQ(grid.RowCount(), 7); // title row and six tenants
    const QStringList titles = {"Auswahl", "Mandant", "Name 1", "Name 2", "Straße", "PLZ", "Ort"};
    for (int col = 0; col < titles.size(); ++col)
        EXPECT_EQ(grid.model()->headerData(col, Qt::Horizontal).toString(), titles[col]);
    for (int row = 1; row < grid.RowCount(); ++row)
        EXPECT_EQ(grid.CellText(row, 0), "N");

    struct Case {
        int row, col;
        bool editable;
        Qt::Alignment alignment;
    };
    // Row 0 is the title row, so it is not editable even in the tick column. The tenant rows are 1
    // to 6, and the cases take the first and last of them.
    const Case cases[] = {{0, 0, false, Qt::AlignHCenter}, {1, 0, true, Qt::AlignHCenter},
                          {6, 0, true, Qt::AlignHCenter},  {0, 1, false, Qt::AlignLeft},
                          {1, 1, false, Qt::AlignLeft},    {3, 2, false, Qt::AlignLeft},
                          {6, 6, false, Qt::AlignLeft}};
    for (const Case& c : cases) {
        EXPECT_EQ(window->DBGrid2CanEditCell(c.row, c.col), c.editable) << c.row << "," << c.col;
        EXPECT_EQ(window->DBGrid2GetAlignment(c.row, c.col), c.alignment) << c.row << "," << c.col;
        // The editor type takes the column first, unlike the two calls above, which take the row
        // first. It is CheckBox for the read-only cells too, so CanEditCell alone decides what can
        // be edited.
        EXPECT_EQ(window->DBGrid2GetEditorType(c.col, c.row), GridEditorType::CheckBox);
    }
    // The header role carries the vertical part as well, which DBGrid2GetAlignment leaves out.
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignHCenter | Qt::AlignVCenter);
}

TEST_F(MainWindowTest, clickingATickBoxTogglesItsCellTextAndOtherCellsStayAsTheyAre) {
    startWindow(workstationDir());
    MandantGridWidget& grid = *window->DBGrid2;
    const QString mandant = grid.CellText(2, 1);

    tick(2);
    tick(4);
    EXPECT_EQ(grid.CellText(2, 0), "Y");
    EXPECT_EQ(grid.CellText(4, 0), "Y");
    EXPECT_EQ(window->SelectedMandantCount(), 2);

    // A click outside the tick column must change nothing. The next tick on row 2 then takes it
    // back from Y to N, which leaves row 4 as the one selected tenant.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(2, 1).center());
    EXPECT_EQ(grid.CellText(2, 1), mandant);
    tick(2);
    EXPECT_EQ(grid.CellText(2, 0), "N");
    EXPECT_EQ(window->SelectedMandantCount(), 1);
}

TEST_F(MainWindowTest, informationPagesCarryTheirFormatting) {
    startWindow(workstationDir());
    struct Case {
        QString text;
        const char* fragment;
        QColor colour;
        bool bold;
    };
    const QColor blue(0, 74, 153);
    const Case cases[] = {
        {AllgemeinPageText(), "Tool zur vorübergehenden Umstellung der Mehrwertsteuer", blue, true},
        {AllgemeinPageText(), "NICHT", Qt::black, true},
        {AllgemeinPageText(), "Betätigen Sie den Schalter \"Umstellung starten\"", Qt::black, false},
        {InfoPageText(), "Das Programm tauscht die Mehrwertsteuersätze folgender Werte aus:", blue, true},
        {InfoPageText(), "Stamm-Artikel / Datanorm-Artikel", blue, true},
        {InfoPageText(), "Im Wartungsmodul hinterlegte Artikel und Leistungen", blue, true},
        {InfoPageText(), "WICHTIG:", QColor(217, 0, 0), true},
        {InfoPageText(), "automatisch", Qt::black, true},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        doc.setHtml(c.text);
        const QTextCursor found = doc.find(QString::fromUtf8(c.fragment));
        ASSERT_FALSE(found.isNull()) << c.fragment;
        // The found cursor stands at the end of the match, so this is the format of the fragment's
        // last character, not of the whole fragment.
        const QTextCharFormat format = found.charFormat();
        EXPECT_EQ(format.fontWeight() >= QFont::Bold, c.bold) << c.fragment;
        // Black text may carry no foreground of its own, and then there is nothing to compare. For
        // other colours the comparison always runs, so a missing colour fails instead of being
        // skipped.
        if (format.hasProperty(QTextFormat::ForegroundBrush) || c.colour != Qt::black) {
            EXPECT_EQ(format.foreground().color(), c.colour) << c.fragment;
        }
    }
    QTextDocument info;
    info.setHtml(InfoPageText());
    EXPECT_EQ(info.toPlainText().count(QStringLiteral("Die MwSt-Sätze werden geändert")), 5);
    EXPECT_NE(window->TabAllgemein->findChild<QLabel*>(), nullptr);
    EXPECT_NE(window->TabInfo->findChild<QLabel*>(), nullptr);
}

TEST_F(MainWindowTest, documentLinkShowsTheHandAndOpensTheDocumentOnTheConfiguredHost) {
    startWindow(workstationDir());
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("https", &recorder, "open");

    // The enter and leave events are sent directly, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(window->LabelZusatzInfo, &enter);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    QTest::mouseClick(window->LabelZusatzInfo, Qt::LeftButton);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(window->LabelZusatzInfo, &leave);
    // Override cursors are stacked for the whole application, so a null pointer proves that
    // leaving the link took off what entering put on.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    QDesktopServices::unsetUrlHandler("https");

    ASSERT_EQ(recorder.opened.size(), 1u);
    const QUrl& url = recorder.opened[0];
    EXPECT_FALSE(url.host().isEmpty());
    // The host is taken from the opened address itself, so this checks the form of the address
    // without tying the test to one configured host.
    EXPECT_EQ(url, DocumentUrl(url.host()));
    EXPECT_EQ(window->LabelZusatzInfo->toolTip(), "Download: zamMehrwertsteuertool2020.pdf");
}

TEST_F(MainWindowTest, documentLinkIsReachedByTabOpensByKeyAndSaysWhenNothingOpensIt) {
    startWindow(workstationDir());
    // Keyboard focus exists only in an active window; without this, focusWidget could be null in
    // the key click below.
    QApplication::setActiveWindow(window.get());
    window->PageControl->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window->LabelZusatzInfo);

    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    QTest::keyClick(window->LabelZusatzInfo, Qt::Key_Return);
    QTest::keyClick(window->LabelZusatzInfo, Qt::Key_Space);
    // From here on the recorder gets nothing more, which sets up the failing open below.
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(recorder.opened.size(), 2u);
    EXPECT_TRUE(presenter->messages().empty());

    // Without a program for web addresses the link says so and names the address.
    QTest::keyClick(window->LabelZusatzInfo, Qt::Key_Return);
    const auto infos = presenter->texts(ScriptedPresenter::Kind::Info);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].rfind("Das Dokument kann nicht geöffnet werden", 0), 0u) << infos[0];
    const std::string url = recorder.opened[0].toString().toStdString();
    // Compares the end of the message with the address. The message must be at least as long as
    // the address, otherwise the unsigned subtraction wraps and substr throws.
    EXPECT_EQ(infos[0].substr(infos[0].size() - url.size()), url) << infos[0];
}

TEST(DocumentUrlTest, onlyAPlainHostFormsTheAddress) {
    struct Case {
        const char* host;
        const char* url; // "" when the host is refused
    };
    // The refused hosts bring in a path and query, a user part, a port or a blank, each of which
    // would change where the address leads. A refused host yields an empty QUrl, whose text is "".
    const Case cases[] = {
        {"www.zam-software.example",
         "https://www.zam-software.example/zururozo/zamMehrwertsteuertool2020.pdf"},
        {"downloads.example.org", "https://downloads.example.org/zururozo/zamMehrwertsteuertool2020.pdf"},
        {"", ""},
        {"evil.example/other.pdf?x=", ""},
        {"user@evil.example", ""},
        {"evil.example:8443", ""},
        {"evil example", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentUrl(c.host).toString(), QString::fromLatin1(c.url)) << c.host;
}

TEST_F(MainWindowTest, progressTextNamesTheTenantTableAndRates) {
    startWindow(workstationDir());
    struct Case {
        std::int32_t mandant;
        const char* table;
        long double from, to;
        const char* text;
    };
    // Table names are matched with regard to case: "Artikel.tdbt" becomes Datanorm-Artikel, while
    // "ARTIKEL.TDBT" is unknown and appears as it is. Whole rates print without decimals.
    const Case cases[] = {
        {3, "ARTIKEL.DB", 19, 16,
         "Mandant 3: Stamm-Artikel mit 19% Mehrwertsteuer werden auf 16% umgestellt"},
        {12, "STVKOST.DB", 7, 5,
         "Mandant 12: Stammdaten-Versandkosten mit 7% Mehrwertsteuer werden auf 5% umgestellt"},
        {1, "Artikel.tdbt", 16, 19,
         "Mandant 1: Datanorm-Artikel mit 16% Mehrwertsteuer werden auf 19% umgestellt"},
        {2, "ARTIKEL.TDBT", 5, 7, "Mandant 2: ARTIKEL.TDBT mit 5% Mehrwertsteuer werden auf 7% umgestellt"},
    };
    for (const Case& c : cases) {
        window->ShowProgress(10, 1, c.mandant, c.table, c.from, c.to);
        EXPECT_EQ(window->LabelInfo->text().toStdString(), c.text);
        EXPECT_GE(window->LabelInfo->width(), window->LabelInfo->sizeHint().width()) << c.table;
    }
}

// Counts the dispatches of the wait at the progress points; the tick counter
// moves on only when events are dispatched.
class CountingPump {
public:
    CountingPump() {
        // Both hooks capture this, so the pump must stay at one address while they are installed.
        SystemTools().SetTickSource([this] { return static_cast<std::uint32_t>(dispatches); });
        SystemTools().SetEventPump([this] { ++dispatches; });
    }
    // Takes the hooks out again, so that neither refers to a counter that no longer exists.
    ~CountingPump() {
        SystemTools().SetTickSource({});
        SystemTools().SetEventPump({});
    }
    int dispatches = 0;
};

TEST_F(MainWindowTest, barMovesAndEventsAreProcessedOnlyAtEveryFiftiethRecord) {
    startWindow(workstationDir());
    struct Case {
        int total;
        std::vector<int> barValues; // after each multiple of 50
    };
    // With 120 records the bar moves at 50 and 100 and the last 20 leave it alone; with 49 it does
    // not move at all.
    const Case cases[] = {{49, {}}, {50, {50}}, {120, {50, 100}}};
    for (const Case& c : cases) {
        // Without the reset the bar would still stand at 50 from the second case, and the third
        // case's first step to 50 would not count as a change.
        window->ResetProgress();
        // A new pump for each case starts the count at zero, and creating it after the reset keeps
        // the reset out of the count.
        CountingPump pump;
        std::vector<int> values;
        for (int current = 1; current <= c.total; ++current) {
            const int before = window->ProgressBar->value();
            window->ShowProgress(c.total, current, 1, "ARTIKEL.DB", 19, 16);
            if (window->ProgressBar->value() != before) {
                values.push_back(window->ProgressBar->value());
                EXPECT_EQ(window->ProgressBar->maximum(), c.total);
            }
        }
        EXPECT_EQ(values, c.barValues) << c.total;
        EXPECT_EQ(pump.dispatches, static_cast<int>(c.barValues.size())) << c.total;
    }
    window->ResetProgress();
    EXPECT_EQ(window->ProgressBar->value(), 0);
    // ResetProgress sets the bar back but keeps the text; ClearProgress, checked below, empties
    // both.
    EXPECT_FALSE(window->LabelInfo->text().isEmpty());
    window->ShowProgress(100, 100, 1, "ARTIKEL.DB", 19, 16);
    window->ClearProgress();
    EXPECT_EQ(window->ProgressBar->value(), 0);
    EXPECT_TRUE(window->LabelInfo->text().isEmpty());
    // 0 of 0, a table still opening: the bar is busy until the run's progress is cleared.
    window->ShowProgress(0, 0, 1, "Artikel.tdbt", 19, 16);
    // QProgressBar shows its busy indicator when minimum and maximum are both 0.
    EXPECT_EQ(window->ProgressBar->maximum(), 0);
    EXPECT_FALSE(window->LabelInfo->text().isEmpty());
    window->ClearProgress();
    EXPECT_GT(window->ProgressBar->maximum(), 0) << "an idle bar, not a busy one";
}

TEST_F(MainWindowTest, tooOldProductRequestsTheEndAfterTheWindowIsComplete) {
    const fs::path ini = workstationDir() / "VARNEX.INI";
    // Binary mode keeps the CR LF line ends, which the replacement below relies on.
    std::ifstream in(ini, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const auto at = text.find("Revision=");
    ASSERT_NE(at, std::string::npos);
    // Replaces from the key up to the CR, so the line end survives. The line has to end in a CR:
    // with none after it, the replacement would run to the end of the text.
    text.replace(at, text.find('\r', at) - at, "Revision=2016.12");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // startWindow reads the installation.
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;

    startWindow(workstationDir());
    EXPECT_TRUE(window->EndRequested());
    EXPECT_EQ(messages(),
              std::vector{info("Dieses Tool setzt mindestens die zam varnex Hanndwerk-Version 2017 "
                               "voraus!\nProgramm wird beendet.")});
    EXPECT_EQ(window->DBGrid2->RowCount(), 7); // the creation went on
    EXPECT_NE(window->MwSt(), nullptr);
}

} // namespace

#include "MainWindow_test.moc"
