// The zam Mehrwertsteuer-Tool: started from the workstation directory of a
// product installation, it finds the installation, checks it and shows the
// main window. Exit code 0 in every case.

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "tools/Tools.h"
#include "ui/Fonts.h"
#include "ui/MainWindow.h"
#include "ui/QtMessagePresenter.h"
#include "ui/QtTranslations.h"

#include <QApplication>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>

namespace {

// A failing creation handler is reported and start-up goes on with the next component.
void Create(const std::function<void()>& creation) {
    try {
        creation();
    } catch (const std::exception& e) {
        zam::MsgTools().ShowError(e.what());
    }
}

} // namespace

int main(int argc, char* argv[]) {
    zam::FileTools();
    zam::MsgTools();
    zam::SystemTools();
    zam::CalcTools();

    QApplication app(argc, argv);
    zam::InstallGermanQtTexts(app);
    // Tool tips and whatever else sets no font of its own use the windows' font.
    QApplication::setFont(zam::uiFont(12));
    zam::MsgTools().SetPresenter(std::make_shared<zam::QtMessagePresenter>());
    // The wait keeps the window alive; its default tick source, the steady
    // millisecond clock, serves as the 32-bit tick counter.
    zam::SystemTools().SetEventPump([] { QCoreApplication::processEvents(); });

    // An installation check that fails ends the process inside this call.
    Create([] { zam::DMMain().DataModuleCreate(); });
    Create([] { zam::DMTurboDB(); });
    zam::TUIMain window;
    if (window.EndRequested()) {
        // Queued right before the loop starts, so no modal box of the
        // creation can take it: the loop ends as soon as it runs.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    } else {
        window.show();
    }
    app.exec();
    return 0;
}
