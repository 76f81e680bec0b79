#pragma once

#include "TestApplication.h"

#include "data/TDMMain.h"
#include "data/TDMTurboDB.h"
#include "demo/DemoInstallation.h"
#include "platform/table/Database.h"
#include "support/DemoInstallations.h"
#include "support/ScriptedPresenter.h"
#include "support/TempDir.h"
#include "tools/Tools.h"
#include "ui/MainWindow.h"
#include "vat/engine/TDMMwSt.h"
#include "vat/tasks/RunTexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zam::test {

namespace fs = std::filesystem;

// The texts of a full run that keeps the net prices, as it names its price mode.
inline std::string PriceModeLine(PriceMode prices) {
    return "\n\nPreise: " + PriceModeText(prices) + ".";
}
inline std::string BackupQuestionOf(PriceMode prices) {
    return RunTexts::BackupQuestion + PriceModeLine(prices);
}
inline const std::string SwitchOverFinishedText =
    RunTexts::SwitchOverFinished + std::string("16% bzw. 5%.") + PriceModeLine(PriceMode::KeepNet);
inline const std::string SwitchBackFinishedText = RunTexts::RunFinished + PriceModeLine(PriceMode::KeepNet);

// Thrown by the test's process exit, so an installation stop unwinds.
struct ProgramStopped {
    int code;
};

// What the state table of the main window talks about.
struct ControlState {
    bool gridEnabled;
    bool radioEnabled;
    bool startEnabled;
    QString startCaption;
    QColor startColour;
    bool settingsEnabled;
    QString settingsCaption;
    QColor settingsColour;
    bool progressVisible;
    int progressValue;
    bool infoVisible;
    QString infoText;
    bool hourglass;
    bool operator==(const ControlState&) const = default;
};

inline QColor textColour(const QPushButton& button) {
    return button.palette().color(QPalette::Active, QPalette::ButtonText);
}

inline ControlState controlState(const TUIMain& w) {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return {w.DBGrid2->isEnabled(),
            w.RadioGroupAuswahl->isEnabled(),
            w.BtnStart->isEnabled(),
            w.BtnStart->text(),
            textColour(*w.BtnStart),
            w.BtnEinstellungen->isEnabled(),
            w.BtnEinstellungen->text(),
            textColour(*w.BtnEinstellungen),
            w.ProgressBar->isVisible(),
            w.ProgressBar->value(),
            w.LabelInfo->isVisible(),
            w.LabelInfo->text(),
            cursor && cursor->shape() == Qt::WaitCursor};
}

// Rows of the main window's state table.
inline ControlState stateAfterCreation() {
    return {.gridEnabled = true,
            .radioEnabled = true,
            .startEnabled = true,
            .startCaption = "Umstellung starten",
            .startColour = Qt::black,
            .settingsEnabled = true,
            .settingsCaption = "Einstellungen ändern",
            .settingsColour = Qt::black,
            .progressVisible = false,
            .progressValue = 0,
            .infoVisible = false,
            .infoText = "",
            .hourglass = false};
}

inline ControlState stateSwitchOverRunning() {
    ControlState s = stateAfterCreation();
    s.gridEnabled = s.radioEnabled = s.startEnabled = s.settingsEnabled = false;
    s.startCaption = "Umstellung läuft, Programm nicht beenden...";
    s.startColour = Qt::red;
    s.progressVisible = s.infoVisible = s.hourglass = true;
    return s;
}

inline ControlState stateAfterSwitchOverRun() {
    ControlState s = stateAfterCreation();
    s.settingsEnabled = false;
    s.progressVisible = s.infoVisible = true;
    return s;
}

inline ControlState stateSettingsRunning() {
    ControlState s = stateAfterCreation();
    s.startEnabled = s.settingsEnabled = false;
    s.settingsCaption = "Umstellung läuft...";
    s.settingsColour = Qt::red;
    s.hourglass = true;
    return s;
}

inline std::ostream& operator<<(std::ostream& out, const ControlState& s) {
    return out << "{grid " << s.gridEnabled << ", radio " << s.radioEnabled << ", start " << s.startEnabled
               << " '" << s.startCaption.toStdString() << "' " << s.startColour.name().toStdString()
               << ", settings " << s.settingsEnabled << " '" << s.settingsCaption.toStdString() << "' "
               << s.settingsColour.name().toStdString() << ", bar " << s.progressVisible << "/"
               << s.progressValue << ", info " << s.infoVisible << " '" << s.infoText.toStdString()
               << "', hourglass " << s.hourglass << "}";
}

// A demo installation, the data modules started on it and the main window, with
// scripted message boxes and the real key dialog confirmed or cancelled by a
// click on its buttons, one answer per dialog.
class MainWindowFixture : public ::testing::Test {
protected:
    TempDir root;
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::unique_ptr<TUIMain> window;
    std::deque<bool> dialogAnswers;            // true: OK, false: Abbrechen
    std::vector<std::int32_t> dialogMandanten; // tenants whose dialog was set up, in order
    std::vector<ControlState> statesAtDialogs;
    std::function<void()> atDialog; // runs while each key dialog is about to show

    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override {
        m_previousPresenter = MsgTools().SetPresenter(presenter);
        m_previousExit = TDMMain::SetProcessExit([](int code) { throw ProgramStopped{code}; });
        copyInstallation(demoTemplate(), installation());
    }

    void TearDown() override {
        window.reset();
        ResetDataModules();
        SetScreenCursor(Qt::ArrowCursor);
        TDMMain::SetProcessExit(std::move(m_previousExit));
        MsgTools().SetPresenter(std::move(m_previousPresenter));
    }

    fs::path installation() const { return root.path() / "Installation"; }

    // Replaces the installation by a copy of a shared one of the given sizes.
    void useInstallation(const DemoOptions& options) {
        fs::remove_all(installation());
        copyInstallation(sharedDemoInstallation(options), installation());
    }
    fs::path workstationDir() const { return installation() / "Programm"; }

    // Starts as the program entry does, from the given program directory, with
    // the window on the given screen (the primary one by default).
    void startWindow(const fs::path& programDir, QScreen* screen = nullptr) {
        DMMain().DataModuleCreate(programDir.string() + "/");
        ASSERT_EQ(fs::path(DMMain().VarnexDir), installation() / ""); // never the shared template
        DMTurboDB();
        window = std::make_unique<TUIMain>();
        if (screen) {
            window->setScreen(screen);
            window->move(screen->availableGeometry().topLeft());
        }
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_NE(window->MwSt(), nullptr);
        auto windowFactory = window->MwSt()->DialogFactory;
        window->MwSt()->DialogFactory = [this, windowFactory]() -> std::unique_ptr<KeyDialog> {
            return std::make_unique<ClickingKeyDialog>(*this, windowFactory());
        };
    }

    void tick(int row) {
        QTest::mouseClick(window->DBGrid2->viewport(), Qt::LeftButton, {},
                          window->DBGrid2->CellRect(row, 0).center());
    }

    std::int32_t mandantOfRow(int row) const { return window->DBGrid2->CellText(row, 1).toInt(); }

    void selectMode(int index) {
        window->RadioGroupAuswahl
            ->findChild<QRadioButton*>(QStringLiteral("RadioGroupAuswahlItem%1").arg(index))
            ->click();
    }

    std::vector<ScriptedPresenter::Message> messages() const { return presenter->messages(); }

    static ScriptedPresenter::Message info(const std::string& text) {
        return {ScriptedPresenter::Kind::Info, text, {}};
    }
    static ScriptedPresenter::Message question(const std::string& text) {
        return {ScriptedPresenter::Kind::Question, text, {}};
    }
    static ScriptedPresenter::Message error(const std::string& text) {
        return {ScriptedPresenter::Kind::Error, text, {}};
    }

private:
    // The installation every test of the program starts from, on a copy.
    static const fs::path& demoTemplate() {
        DemoOptions options;
        options.tenants = 6;
        options.articles = 120;
        options.datanormArticles = 60;
        return sharedDemoInstallation(options);
    }

    // Wraps the window's own dialog; answers it by clicking OK or Abbrechen
    // once it runs modally, and notes the window's state at that moment.
    class ClickingKeyDialog : public KeyDialog {
    public:
        ClickingKeyDialog(MainWindowFixture& fixture, std::unique_ptr<KeyDialog> dialog)
            : m_fixture(fixture)
            , m_dialog(std::move(dialog)) {}

        void Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys, TMwStKeys& keys) override {
            m_fixture.dialogMandanten.push_back(mandant);
            m_dialog->BeforeKeyPosted = BeforeKeyPosted;
            m_dialog->Setup(mandant, name, taxKeys, keys);
        }

        bool ShowModal() override {
            auto* widget = dynamic_cast<QWidget*>(m_dialog.get());
            if (!widget || m_fixture.dialogAnswers.empty())
                throw std::logic_error("unexpected key dialog");
            const bool confirm = m_fixture.dialogAnswers.front();
            m_fixture.dialogAnswers.pop_front();
            m_fixture.statesAtDialogs.push_back(controlState(*m_fixture.window));
            if (m_fixture.atDialog)
                m_fixture.atDialog();
            QTimer::singleShot(0, widget, [widget, confirm] {
                click(widget, confirm ? "BtnOK" : "BtnCancel");
                // A refused OK keeps the dialog open: leave it so the test fails instead of hanging.
                if (widget->isVisible())
                    click(widget, "BtnCancel");
            });
            return m_dialog->ShowModal();
        }

        TMwStKeys& GetKeys() override { return m_dialog->GetKeys(); }

    private:
        static void click(QWidget* dialog, const char* name) {
            if (auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name)))
                button->click();
        }

        MainWindowFixture& m_fixture;
        std::unique_ptr<KeyDialog> m_dialog;
    };

    std::shared_ptr<MessagePresenter> m_previousPresenter;
    TDMMain::ProcessExit m_previousExit;
};

} // namespace zam::test
