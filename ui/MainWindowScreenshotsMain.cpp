// Takes the pictures of the main window for the documentation: its second
// information page, before a run, during it (at a progress point of the first tenant's articles), after it,
// and the key dialog of the first tenant. The boxes are answered "Ja" and the
// key dialogs confirmed, so the run converts the installation it is given.
//
//   main-window-screenshots PROGRAM_DIR OUTPUT_DIR

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "tools/ScriptedPresenter.h"
#include "tools/Tools.h"
#include "ui/MainWindow.h"
#include "vat/TDMMwSt.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <iostream>
#include <memory>
#include <string>

namespace {

bool Save(QWidget& widget, const QString& file) {
    const bool saved = widget.grab().save(file);
    std::cout << (saved ? "saved " : "could not save ") << file.toStdString() << '\n';
    return saved;
}

// The window's key dialog, confirmed as soon as it runs; the first one is photographed.
class ConfirmedKeyDialog : public zam::KeyDialog {
public:
    ConfirmedKeyDialog(std::unique_ptr<zam::KeyDialog> dialog, QString picture)
        : m_dialog(std::move(dialog))
        , m_picture(std::move(picture)) {}

    void Setup(std::int32_t mandant, const std::string& name, zam::TTable& taxKeys,
               zam::TMwStKeys& keys) override {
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
    if (argc != 3) {
        std::cerr << "Aufruf: main-window-screenshots PROGRAMMVERZEICHNIS AUSGABEVERZEICHNIS\n";
        return 2;
    }
    const std::string programDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath().toStdString() + "/";
    const QDir out(QString::fromLocal8Bit(argv[2]));

    auto presenter = std::make_shared<zam::ScriptedPresenter>();
    presenter->queueAnswer(true); // backup made
    presenter->queueAnswer(true); // start
    zam::MsgTools().SetPresenter(presenter);
    zam::SystemTools().SetEventPump([] { QCoreApplication::processEvents(); });

    zam::DMMain().DataModuleCreate(programDir);
    zam::DMTurboDB();
    zam::TUIMain window;
    window.show();
    for (int row = 1; row <= 3; ++row)
        window.DBGrid2->Model().Toggle(row, 0);
    QCoreApplication::processEvents();
    window.PageControl->setCurrentIndex(1);
    bool ok = Save(window, out.filePath("main-info-page.png"));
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
        }
    };

    window.BtnStart->click();
    ok = during && Save(window, out.filePath("main-after.png")) && ok;
    for (const auto& message : presenter->messages())
        std::cout << "message: " << message.text << '\n';
    return ok ? 0 : 1;
}
