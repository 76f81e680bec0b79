// A switch-over through the window, as an administrator runs it, for the
// window's test on Windows: started from the workstation folder of an
// installation (the folder of its program, as the tool is), it ticks the
// first two tenants, starts the switch-over, answers every question with its
// default button (the backup question with "Ja") and confirms each key
// dialog. It saves the window and the whole screen during the run
// (window-during.png, screen-during.png) and the completion notice in its
// frame (completion-notice.png). Exit code 0 when the run finished and every
// picture was saved.
//
//   window-session OUTPUT_DIR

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

#include <iostream>
#include <memory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The test looks for this line: Qt's German texts are part of the program.
    std::cout << "German Qt texts: " << (zam::InstallGermanQtTexts(app) ? "loaded" : "missing") << std::endl;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::cerr << "Aufruf: window-session AUSGABEVERZEICHNIS\n";
        return 2;
    }
    const QDir out(arguments[1]);

    zam::MsgTools().SetPresenter(std::make_shared<zam::QtMessagePresenter>());
    zam::SystemTools().SetEventPump([] { QCoreApplication::processEvents(); });
    zam::DMMain().DataModuleCreate();
    zam::DMTurboDB();
    zam::TUIMain window;
    window.show();
    for (int row = 1; row <= 2; ++row)
        window.DBGrid2->Model().Toggle(row, 0);
    zam::Settle();

    zam::TDMMwSt& engine = *window.MwSt();
    auto windowFactory = engine.DialogFactory;
    engine.DialogFactory = [&]() -> std::unique_ptr<zam::KeyDialog> {
        return std::make_unique<zam::ConfirmedKeyDialog>(windowFactory(), QString());
    };
    auto windowProgress = engine.OnProgress;
    bool during = false;
    bool ok = true;
    engine.OnProgress = [&](int total, int current, std::int32_t mandant, const std::string& table,
                            long double from, long double to) {
        windowProgress(total, current, mandant, table, from, to);
        if (!during && table == "ARTIKEL.DB" && current == 10) {
            during = true;
            ok = zam::SavePicture(window, out.filePath(QStringLiteral("window-during.png"))) && ok;
            ok = zam::SaveScreen(window, out.filePath(QStringLiteral("screen-during.png"))) && ok;
        }
    };
    zam::BoxAnswerer answerer(QStringLiteral("Die Umstellung der Mehrwertsteuer ist beendet."),
                              out.filePath(QStringLiteral("completion-notice.png")));
    window.BtnStart->click();
    return ok && during && answerer.Photographed() ? 0 : 1;
}
