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
#include "tools/Tools.h"
#include "ui/MainWindow.h"
#include "ui/QtMessagePresenter.h"
#include "ui/QtTranslations.h"
#include "vat/engine/TDMMwSt.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <iostream>
#include <memory>
#include <string>

namespace {

bool Save(const QPixmap& picture, const QString& file) {
    const bool saved = picture.save(file);
    std::cout << (saved ? "saved " : "could not save ") << file.toStdString() << '\n';
    return saved;
}

bool Save(QWidget& widget, const QString& file) {
    return Save(widget.grab(), file);
}

// Lets the window manager frame and place the window.
void Settle() {
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
}

// The whole screen as the user sees it, window frame included.
bool SaveScreen(const QWidget& window, const QDir& out, const QString& suffix = {}) {
    QScreen* screen = window.screen();
    const QString name = QStringLiteral("main-screen-%1x%2%3.png")
                             .arg(screen->size().width())
                             .arg(screen->size().height())
                             .arg(suffix);
    return Save(screen->grabWindow(0), out.filePath(name));
}

// Answers each message box with its default button once the window manager
// has framed it; the first one whose text starts with `caption` is
// photographed in its frame.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer(QString caption, QString picture)
        : m_caption(std::move(caption))
        , m_picture(std::move(picture)) {
        m_timer.setInterval(300);
        connect(&m_timer, &QTimer::timeout, this, [this] { Answer(); });
        m_timer.start();
    }
    bool Photographed() const { return m_photographed; }

private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->defaultButton())
            return;
        // Acted on at the next tick, once the box is framed and drawn.
        if (box != m_seen) {
            m_seen = box;
            return;
        }
        if (!m_photographed && box->text().startsWith(m_caption)) {
            const QRect frame = box->frameGeometry();
            m_photographed = Save(
                box->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()), m_picture);
        }
        m_seen = nullptr;
        box->defaultButton()->click();
    }

    QTimer m_timer;
    QMessageBox* m_seen = nullptr;
    QString m_caption;
    QString m_picture;
    bool m_photographed = false;
};

// The window's key dialog, confirmed as soon as it runs; the first one is photographed.
class ConfirmedKeyDialog : public zam::KeyDialog {
public:
    ConfirmedKeyDialog(std::unique_ptr<zam::KeyDialog> dialog, QString picture)
        : m_dialog(std::move(dialog))
        , m_picture(std::move(picture)) {}

    void Setup(std::int32_t mandant, const std::string& name, zam::TTable& taxKeys,
               zam::TMwStKeys& keys) override {
        m_dialog->BeforeKeyPosted = BeforeKeyPosted;
        m_dialog->Setup(mandant, name, taxKeys, keys);
    }
    bool ShowModal() override {
        auto* widget = dynamic_cast<QWidget*>(m_dialog.get());
        QTimer::singleShot(100, widget, [widget, picture = m_picture] {
            if (!picture.isEmpty())
                Save(*widget, picture);
            if (auto* ok = widget->findChild<QPushButton*>(QStringLiteral("BtnOK")))
                ok->click();
        });
        return m_dialog->ShowModal();
    }
    zam::TMwStKeys& GetKeys() override { return m_dialog->GetKeys(); }

private:
    std::unique_ptr<zam::KeyDialog> m_dialog;
    QString m_picture;
};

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
    Settle();
    bool ok = SaveScreen(window, out);
    if (screenOnly)
        return ok ? 0 : 1;
    window.PageControl->setCurrentIndex(1);
    ok = Save(window, out.filePath("main-info-page.png")) && ok;
    window.PageControl->setCurrentIndex(0);
    ok = Save(window, out.filePath("main-before.png")) && ok;

    zam::TDMMwSt& engine = *window.MwSt();
    auto windowFactory = engine.DialogFactory;
    bool firstDialog = true;
    engine.DialogFactory = [&]() -> std::unique_ptr<zam::KeyDialog> {
        const QString picture = firstDialog ? out.filePath("main-keys-dialog.png") : QString();
        firstDialog = false;
        return std::make_unique<ConfirmedKeyDialog>(windowFactory(), picture);
    };
    auto windowProgress = engine.OnProgress;
    bool during = false;
    engine.OnProgress = [&](int total, int current, std::int32_t mandant, const std::string& table,
                            long double from, long double to) {
        windowProgress(total, current, mandant, table, from, to);
        if (!during && table == "ARTIKEL.DB" && current == 100) {
            during = true;
            ok = Save(window, out.filePath("main-during.png")) && ok;
            ok = SaveScreen(window, out, QStringLiteral("-during")) && ok;
        }
    };
    BoxAnswerer answerer(QStringLiteral("Umstellung beendet."), out.filePath("main-switch-back-notice.png"));

    window.BtnStart->click();
    ok = during && Save(window, out.filePath("main-after.png")) && ok;
    window.findChild<QRadioButton*>(QStringLiteral("RadioGroupAuswahlItem1"))->click();
    engine.OnProgress = windowProgress;
    window.BtnStart->click();
    return ok && answerer.Photographed() ? 0 : 1;
}
