// Takes the pictures of the main window for the documentation: the whole
// screen with the window in its frame (main-screen-WIDTHxHEIGHT.png, and
// main-screen-WIDTHxHEIGHT-during.png at a progress point of the switch-over),
// its second information page, before a switch-over run, during it (at a
// progress point of the first tenant's articles), after it, the key dialog of
// the first tenant, and the notice after the switch-back that follows, in its
// frame. The program's own message boxes are answered with their default
// button ("Ja", "OK") and the key dialogs confirmed, so the runs convert the
// installation they are given, and back. With --screen-only only the whole
// screen is taken and nothing runs.
//
//   main-window-screenshots [--screen-only] PROGRAM_DIR OUTPUT_DIR

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "devtools/session/ScriptedSession.h"
#include "tools/Tools.h"
#include "ui/MainWindow.h"
#include "ui/QtMessagePresenter.h"
#include "ui/QtTranslations.h"
#include "vat/engine/TDMMwSt.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>

#include <iostream>
#include <memory>
#include <string>

namespace {

// The whole screen, named by its size: main-screen-WIDTHxHEIGHT[SUFFIX].png.
bool SaveScreen(const QWidget& window, const QDir& out, const QString& suffix = {}) {
    const QSize size = window.screen()->size();
    return zam::SaveScreen(
        window,
        out.filePath(
            QStringLiteral("main-screen-%1x%2%3.png").arg(size.width()).arg(size.height()).arg(suffix)));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    zam::InstallGermanQtTexts(app);
    const bool screenOnly = argc == 4 && std::string(argv[1]) == "--screen-only";
    if (argc != 3 && !screenOnly) {
        std::cerr
            << "Aufruf: main-window-screenshots [--screen-only] PROGRAMMVERZEICHNIS AUSGABEVERZEICHNIS\n";
        return 2;
    }
    char** const dirs = argv + (screenOnly ? 2 : 1);
    const std::string programDir = QDir(QString::fromLocal8Bit(dirs[0])).absolutePath().toStdString() + "/";
    const QDir out(QString::fromLocal8Bit(dirs[1]));

    zam::MsgTools().SetPresenter(std::make_shared<zam::QtMessagePresenter>());
    zam::SystemTools().SetEventPump([] { QCoreApplication::processEvents(); });

    zam::DMMain().DataModuleCreate(programDir);
    zam::DMTurboDB();
    zam::TUIMain window;
    window.show();
    for (int row = 1; row <= 3; ++row)
        window.DBGrid2->Model().Toggle(row, 0);
    zam::Settle();
    bool ok = SaveScreen(window, out);
    if (screenOnly)
        return ok ? 0 : 1;
    window.PageControl->setCurrentIndex(1);
    ok = zam::SavePicture(window, out.filePath("main-info-page.png")) && ok;
    window.PageControl->setCurrentIndex(0);
    ok = zam::SavePicture(window, out.filePath("main-before.png")) && ok;

    zam::TDMMwSt& engine = *window.MwSt();
    auto windowFactory = engine.DialogFactory;
    bool firstDialog = true;
    engine.DialogFactory = [&]() -> std::unique_ptr<zam::KeyDialog> {
        const QString picture = firstDialog ? out.filePath("main-keys-dialog.png") : QString();
        firstDialog = false;
        return std::make_unique<zam::ConfirmedKeyDialog>(windowFactory(), picture);
    };
    auto windowProgress = engine.OnProgress;
    bool during = false;
    engine.OnProgress = [&](int total, int current, std::int32_t mandant, const std::string& table,
                            long double from, long double to) {
        windowProgress(total, current, mandant, table, from, to);
        if (!during && table == "ARTIKEL.DB" && current == 100) {
            during = true;
            ok = zam::SavePicture(window, out.filePath("main-during.png")) && ok;
            ok = SaveScreen(window, out, QStringLiteral("-during")) && ok;
        }
    };
    zam::BoxAnswerer answerer(QStringLiteral("Umstellung beendet."),
                              out.filePath("main-switch-back-notice.png"));

    window.BtnStart->click();
    ok = during && zam::SavePicture(window, out.filePath("main-after.png")) && ok;
    window.findChild<QRadioButton*>(QStringLiteral("RadioGroupAuswahlItem1"))->click();
    engine.OnProgress = windowProgress;
    window.BtnStart->click();
    return ok && answerer.Photographed() ? 0 : 1;
}
