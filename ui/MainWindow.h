#pragma once

#include "ui/MandantGridWidget.h"
#include "vat/tasks/RunFlow.h"

#include <QMargins>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QCloseEvent;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSessionManager;
class QTabWidget;

namespace zam {

class TDMMwSt;

// Shown when the user tries to end the program while a run is under way.
inline constexpr const char* RunStillUnderWayText =
    "ACHTUNG:\nDie Umstellung läuft noch und kann nicht unterbrochen werden, da\nsonst die "
    "Datenkonsistenz nicht mehr gewährleistet ist!\n\nDas Programm kann erst nach dem Ende der "
    "Umstellung beendet werden.";

// The caption of the main window: the form's caption, the program's file
// version and the copyright line, spaced as the product's tools show them.
QString MainCaption(const QString& formCaption, const QString& fileVersion);

// The explanatory document on the maker's web server. Only the host is
// configurable; an address that does not form a valid https URL gives an
// empty QUrl, which is never opened.
QUrl DocumentUrl(const QString& host);

// The application-wide mouse cursor: one shape at a time, the arrow meaning
// "no override", as the product's platform keeps it.
void SetScreenCursor(Qt::CursorShape shape);

// The main window: information pages, the tenant list with tick boxes, the
// mode and the two actions that run the switch-over engine it owns.
class TUIMain : public QWidget {
public:
    explicit TUIMain(QWidget* parent = nullptr);
    ~TUIMain() override;

    // Handlers; each may raise what the engine or the table layer raises.
    // The connected signals show such an error in the application's error box.
    void BtnStartClick();
    void BtnEinstellungenClick();
    bool DBGrid2CanEditCell(int row, int col) const;
    GridEditorType DBGrid2GetEditorType(int col, int row) const;
    Qt::Alignment DBGrid2GetAlignment(int row, int col) const;
    void LabelZusatzInfoClick();
    void LabelZusatzInfoMouseEnter();
    void LabelZusatzInfoMouseLeave();

    int SelectedMandantCount() const;
    void ShowProgress(int total, int current, std::int32_t mandant, const std::string& tableName,
                      long double oldPercent, long double newPercent);
    void ResetProgress();
    void ClearProgress();

    // The engine; null only when the window's creation failed before it.
    TDMMwSt* MwSt() { return m_mwst.get(); }
    // True when the version check asked the program to end.
    bool EndRequested() const { return m_endRequested; }
    // True while the engine runs; the window then refuses to close.
    bool RunUnderWay() const { return m_runUnderWay; }

    // Asks for the folder of a backup the window offers before a run, starting
    // in `start`; empty when the user cancels. A folder dialog unless replaced.
    std::function<QString(const QString& start)> ChooseBackupFolder;

    // The form's client area at its fixed size, shown in a scroll area that
    // fits the window into the screen's available area.
    QWidget* ClientArea;
    QScrollArea* ScrollArea;

    // Components, named as on the form.
    QWidget* Shape1;
    QLabel* Label1;
    QTabWidget* PageControl;
    QWidget* TabAllgemein;
    QWidget* TabInfo;
    QLabel* Image1;
    QLabel* LabelZusatzInfo;
    QLabel* LabelInfoMandanten;
    MandantGridWidget* DBGrid2;
    QGroupBox* RadioGroupAuswahl;
    QButtonGroup* RadioGroupItems;
    QCheckBox* CheckBoxBruttopreise; // the price mode: keep the gross prices

    QLabel* LabelInfo;
    QProgressBar* ProgressBar;
    QPushButton* BtnStart;
    QPushButton* BtnEinstellungen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void SetUpForm();
    void CreateBand();
    void CreatePageControl();
    QWidget* AddPage(const QString& name, const QString& caption, const QString& text);
    void CreateDocumentLink();
    void CreateTenantGrid();
    void CreateRadioGroup();
    void CreateRadioItems();
    void CreateProgress();
    void CreateButtons();
    void SetFocusOrder();
    void KeepProgressInView();
    void ShowProgressLine(int total, int current, const QString& text);
    QString BackupFolder();
    void KeepModeChoiceOneTabStop();
    void FitToScreen();
    bool RefuseEndDuringRun();
    void CommitSessionData(QSessionManager& manager);
    void FormCreate();
    void RequestEnd();
    std::vector<std::int32_t> SelectedMandanten() const;
    RunRates SelectedRates() const;
    bool Run(const RunFlow& flow, const std::vector<std::int32_t>& mandanten);
    void SetRunControlsEnabled(bool enabled);

    std::unique_ptr<TDMMwSt> m_mwst;
    bool m_endRequested = false;
    bool m_runUnderWay = false;
    bool m_progressInView = false; // from the start of a switch-over run to its end
    QString m_lastBackupFolder;
    QMargins m_fittedFrame; // the frame the window was last fitted with
};

} // namespace zam
