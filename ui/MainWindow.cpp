#include "ui/MainWindow.h"

#include "data/TDMMain.h"
#include "platform/files/FileAccess.h"
#include "platform/table/TableError.h"
#include "tools/ScopeExit.h"
#include "tools/Tools.h"
#include "ui/Fonts.h"
#include "ui/InfoPages.h"
#include "ui/MwStKeysDialog.h"
#include "ui/ScreenFit.h"
#include "vat/engine/ProgressCaption.h"
#include "vat/engine/TDMMwSt.h"
#include "vat/tasks/RunFlow.h"
#include "vat/tasks/RunTexts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSessionManager>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#ifndef ZAM_DOCUMENT_HOST
#error "ZAM_DOCUMENT_HOST must name the host of the explanatory document"
#endif

namespace zam {

namespace {

const QString FormCaption = QStringLiteral("zam Mehrwertsteuer-Tool");
const QString StartCaption = QStringLiteral("Umstellung starten");
const QString StartRunningCaption = QStringLiteral("Umstellung läuft, Programm nicht beenden...");
const QString SettingsCaption = QStringLiteral("Einstellungen ändern");
const QString SettingsRunningCaption = QStringLiteral("Umstellung läuft...");
const QString DocumentPath = QStringLiteral("/zururozo/zamMehrwertsteuertool2020.pdf");
const QSize FormClientSize(1031, 893);
const char* const RunNotStartedText = "Die Umstellung wurde nicht gestartet.";
const char* const DocumentNotOpenedText =
    "Das Dokument kann nicht geöffnet werden: Auf diesem Computer ist kein Programm für "
    "Internet-Adressen eingerichtet.\n\nSie finden es unter dieser Adresse:\n";

const QColor BandColour(88, 137, 189);

void SetButtonTextColour(QPushButton& button, const QColor& colour) {
    QPalette pal = button.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::ButtonText, colour);
    button.setPalette(pal);
}

// Labels keep the form's position and height; where this platform's font runs
// wider than the form's, they grow so their whole text shows.
void PlaceLabel(QLabel& label, const QRect& geometry) {
    label.setGeometry(geometry.x(), geometry.y(), std::max(geometry.width(), label.sizeHint().width()),
                      geometry.height());
}

// The buttons of a run: Begin shows the busy state on one of them; the
// destructor restores the normal state however the run ends.
class RunButtons {
public:
    RunButtons(QPushButton& button, QPushButton& start, QPushButton& settings)
        : m_button(button)
        , m_start(start)
        , m_settings(settings)
        , m_caption(button.text()) {}
    void Begin(const QString& runningCaption) {
        SetScreenCursor(Qt::WaitCursor);
        m_button.setText(runningCaption);
        SetButtonTextColour(m_button, Qt::red);
        m_start.setEnabled(false);
        m_settings.setEnabled(false);
    }
    ~RunButtons() {
        SetScreenCursor(Qt::ArrowCursor);
        m_button.setText(m_caption);
        SetButtonTextColour(m_button, Qt::black);
        m_button.setEnabled(true);
        m_start.setEnabled(true);
    }
    RunButtons(const RunButtons&) = delete;
    RunButtons& operator=(const RunButtons&) = delete;

private:
    QPushButton& m_button;
    QPushButton& m_start;
    QPushButton& m_settings;
    QString m_caption;
};

// Keeps the tenant table's position and its display links suspended while a
// switch-over run scans and rebinds it.
class TenantTablePosition {
public:
    explicit TenantTablePosition(TTable& table)
        : m_table(table)
        , m_bookmark(table.GetBookmark()) {
        m_table.DisableControls();
    }
    ~TenantTablePosition() {
        // Only the display position is at stake here: a failure must not hide
        // the run's own outcome or error.
        try {
            m_table.GotoBookmark(m_bookmark);
        } catch (const std::exception&) {
        }
        m_table.EnableControls();
        m_table.FreeBookmark(m_bookmark);
    }
    void GoBack() { m_table.GotoBookmark(m_bookmark); }
    TenantTablePosition(const TenantTablePosition&) = delete;
    TenantTablePosition& operator=(const TenantTablePosition&) = delete;

private:
    TTable& m_table;
    TBookmark m_bookmark;
};

// Runs a handler from a signal: Qt must not see an exception, the user sees
// it in the application's error box.
void ShowErrors(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        MsgTools().ShowError(e.what());
    }
}

bool OpensLink(const QKeyEvent& key) {
    return key.modifiers() == Qt::NoModifier &&
           (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space);
}

std::int32_t MandantNumber(const QString& text) {
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok)
        throw ConversionError("'" + text.toStdString() + "' ist kein gültiger Integerwert");
    return number;
}

// A folder picker in the program's language, starting in `start`; empty when cancelled.
QString PickFolder(QWidget* parent, const QString& start) {
    QFileDialog dialog(parent, QStringLiteral("Ordner für die Datensicherung wählen"), start);
    dialog.setObjectName(QStringLiteral("BackupFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Where the backup picker starts when no folder was used before: the user's
// documents folder, else the home folder; never the installation's own.
QString FirstBackupFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

bool OnInstallationDisk(const QString& folder) {
    const auto chosen = FreeSpaceAt(folder.toStdString());
    const auto installation = FreeSpaceAt(DMMain().VarnexDir);
    return chosen && installation && chosen->device == installation->device;
}

std::string SameDiskQuestion(const QString& folder) {
    return "Der Ordner\n" + folder.toStdString() +
           "\nliegt auf demselben Laufwerk wie die Installation. Fällt dieses Laufwerk aus, ist auch die "
           "Datensicherung verloren.\n\nTrotzdem in diesen Ordner sichern?";
}

} // namespace

QString MainCaption(const QString& formCaption, const QString& fileVersion) {
    return formCaption + QString(49, QLatin1Char(' ')) + QStringLiteral("Version: ") + fileVersion +
           QString(47, QLatin1Char(' ')) + QStringLiteral("Copyright © 2020 zam Software");
}

QUrl DocumentUrl(const QString& host) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host, QUrl::StrictMode);
    url.setPath(DocumentPath, QUrl::StrictMode);
    // A host that smuggles a port, user, path or query is no plain host name.
    if (!url.isValid() || url.host().isEmpty() || url.host() != host.toLower())
        return {};
    return url;
}

void SetScreenCursor(Qt::CursorShape shape) {
    if (shape == Qt::ArrowCursor) {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    } else if (QGuiApplication::overrideCursor()) {
        QGuiApplication::changeOverrideCursor(shape);
    } else {
        QGuiApplication::setOverrideCursor(shape);
    }
}

TUIMain::TUIMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("UIMain"));
    ChooseBackupFolder = [this](const QString& start) { return PickFolder(this, start); };
    CreateControls();
    ShowErrors([this] { FormCreate(); });
#if QT_CONFIG(sessionmanager)
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& manager) { CommitSessionData(manager); });
#endif
}

TUIMain::~TUIMain() {
    // Hiding the window while it is destroyed moves the focus: the handler
    // must not run once this object's members are gone.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void TUIMain::CreateControls() {
    SetUpForm();
    CreateBand();
    CreatePageControl();
    CreateDocumentLink();
    CreateTenantGrid();
    CreateRadioGroup();
    CreateProgress();
    CreateButtons();
    SetFocusOrder();
    FitToScreen();
}

// The window's caption, font and white background, and the form's client
// area at its fixed size inside a scroll area.
void TUIMain::SetUpForm() {
    setWindowTitle(FormCaption);
    setFont(uiFont(11));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    ScrollArea = new QScrollArea(this);
    ScrollArea->setObjectName(QStringLiteral("ScrollArea"));
    ScrollArea->setFrameShape(QFrame::NoFrame);
    ScrollArea->setFocusPolicy(Qt::NoFocus);
    ScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(ScrollArea);
    ClientArea = new QWidget;
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setFixedSize(FormClientSize);
    ScrollArea->setWidget(ClientArea);
}

// The coloured band with the program's name, and the maker's logo.
void TUIMain::CreateBand() {
    Shape1 = new QWidget(ClientArea);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(0, 0, ClientArea->width(), 49);
    Shape1->setAutoFillBackground(true);
    QPalette band = Shape1->palette();
    band.setColor(QPalette::Window, BandColour);
    Shape1->setPalette(band);

    Label1 = new QLabel(FormCaption, ClientArea);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(uiFont(24, true));
    PlaceLabel(*Label1, {21, 6, 297, 32});
    Label1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    Image1 = new QLabel(ClientArea);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(876, 64, 140, 80);
    Image1->setPixmap(MakerLogo(140, 80));
}

void TUIMain::CreatePageControl() {
    PageControl = new QTabWidget(ClientArea);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(16, 58, 809, 300);
    PageControl->setFont(uiFont(16));
    TabAllgemein =
        AddPage(QStringLiteral("TabAllgemein"), QStringLiteral("Allgemeine Info"), AllgemeinPageText());
    TabInfo = AddPage(QStringLiteral("TabInfo"), QStringLiteral("Was wird wie geändert?"), InfoPageText());
}

QWidget* TUIMain::AddPage(const QString& name, const QString& caption, const QString& text) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* label = new QLabel(text, page);
    label->setObjectName(name + QStringLiteral("Text"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(uiFont(11));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addWidget(label);
    const QString blanks(4, QLatin1Char(' '));
    PageControl->addTab(page, blanks + caption + blanks);
    return page;
}

// The link to the explanatory document; Tab reaches it, and Enter or Space
// opens the document as a click does.
void TUIMain::CreateDocumentLink() {
    LabelZusatzInfo =
        new QLabel(QStringLiteral("Für ausführliche Informationen PDF herunterladen"), ClientArea);
    LabelZusatzInfo->setObjectName(QStringLiteral("LabelZusatzInfo"));
    QFont link = uiFont(15);
    link.setUnderline(true);
    LabelZusatzInfo->setFont(link);
    LabelZusatzInfo->setStyleSheet(QStringLiteral("QLabel { color: blue; border: 1px solid transparent; }"
                                                  "QLabel:focus { border: 1px dotted blue; }"));
    LabelZusatzInfo->ensurePolished(); // the border counts in its size
    PlaceLabel(*LabelZusatzInfo, {16, 363, 327, 20});
    LabelZusatzInfo->setToolTip(QStringLiteral("Download: zamMehrwertsteuertool2020.pdf"));
    LabelZusatzInfo->setFocusPolicy(Qt::StrongFocus);
    LabelZusatzInfo->installEventFilter(this);
}

void TUIMain::CreateTenantGrid() {
    LabelInfoMandanten = new QLabel(
        QStringLiteral(
            "Mandant(en) für die Umstellung auswählen (Mit der Maus in die Spalte Auswahl klicken)"),
        ClientArea);
    LabelInfoMandanten->setObjectName(QStringLiteral("LabelInfoMandanten"));
    LabelInfoMandanten->setFont(uiFont(15));
    PlaceLabel(*LabelInfoMandanten, {16, 410, 580, 20});

    DBGrid2 = new MandantGridWidget(ClientArea);
    DBGrid2->setObjectName(QStringLiteral("DBGrid2"));
    DBGrid2->setGeometry(16, 440, 1001, 204);
    DBGrid2->setFont(uiFont(13));
    DBGrid2->horizontalHeader()->setFont(uiFont(13));
    MandantGridModel& grid = DBGrid2->Model();
    const char* const titles[] = {"Auswahl", "Mandant", "Name 1", "Name 2", "Straße", "PLZ", "Ort"};
    for (int col = 0; col < grid.ColCount(); ++col)
        grid.setCell(0, col, titles[col]);
    DBGrid2->SetColumnWidths({60, 64, 301, 175, 157, 68, 155}, 2);
    grid.OnCanEditCell = [this](int row, int col) { return DBGrid2CanEditCell(row, col); };
    grid.OnGetEditorType = [this](int col, int row) { return DBGrid2GetEditorType(col, row); };
    grid.OnGetAlignment = [this](int row, int col) { return DBGrid2GetAlignment(row, col); };
}

void TUIMain::CreateRadioGroup() {
    RadioGroupAuswahl = new QGroupBox(QStringLiteral(" Auswahl "), ClientArea);
    RadioGroupAuswahl->setObjectName(QStringLiteral("RadioGroupAuswahl"));
    RadioGroupAuswahl->setGeometry(16, 660, 1001, 76);
    RadioGroupAuswahl->setFont(uiFont(15, true));
    CreateRadioItems();

    CheckBoxBruttopreise = new QCheckBox(
        QStringLiteral("Bruttopreise beibehalten (Nettopreise werden neu berechnet)"), ClientArea);
    CheckBoxBruttopreise->setObjectName(QStringLiteral("CheckBoxBruttopreise"));
    CheckBoxBruttopreise->setGeometry(16, 742, 1001, 22);
    CheckBoxBruttopreise->setFont(uiFont(15));
    CheckBoxBruttopreise->setToolTip(QStringLiteral("Die Datanorm-Artikel behalten ihre Nettopreise."));
}

void TUIMain::CreateProgress() {
    LabelInfo = new QLabel(ClientArea);
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    LabelInfo->move(16, 769);
    LabelInfo->setFont(uiFont(15));
    LabelInfo->hide();

    ProgressBar = new QProgressBar(ClientArea);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(16, 790, 1001, 19);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();
}

void TUIMain::CreateButtons() {
    BtnStart = new QPushButton(StartCaption, ClientArea);
    BtnStart->setObjectName(QStringLiteral("BtnStart"));
    BtnStart->setGeometry(16, 824, 681, 53);
    BtnStart->setFont(uiFont(16, true));
    connect(BtnStart, &QPushButton::clicked, this, [this] { ShowErrors([this] { BtnStartClick(); }); });

    BtnEinstellungen = new QPushButton(SettingsCaption, ClientArea);
    BtnEinstellungen->setObjectName(QStringLiteral("BtnEinstellungen"));
    BtnEinstellungen->setGeometry(712, 824, 305, 53);
    BtnEinstellungen->setFont(uiFont(16, true));
    connect(BtnEinstellungen, &QPushButton::clicked, this,
            [this] { ShowErrors([this] { BtnEinstellungenClick(); }); });
}

void TUIMain::CreateRadioItems() {
    RadioGroupItems = new QButtonGroup(RadioGroupAuswahl);
    auto* items = new QVBoxLayout(RadioGroupAuswahl);
    items->setContentsMargins(12, 4, 12, 4);
    items->setSpacing(2);
    const QString itemTexts[] = {
        QStringLiteral(
            "Umstellung der Mehrwertsteuer von 19% bzw. 7% auf 16% bzw. 5% zum 01.07.2020 durchführen"),
        QStringLiteral("Rückumstellung auf 19% bzw. 7% Mehrwertsteuer durchführen")};
    for (int i = 0; i < 2; ++i) {
        auto* item = new QRadioButton(itemTexts[i], RadioGroupAuswahl);
        item->setObjectName(QStringLiteral("RadioGroupAuswahlItem%1").arg(i));
        item->setFont(uiFont(15));
        RadioGroupItems->addButton(item, i);
        items->addWidget(item);
    }
    RadioGroupItems->button(0)->setChecked(true);
    connect(RadioGroupItems, &QButtonGroup::idToggled, this, [this] { KeepModeChoiceOneTabStop(); });
    KeepModeChoiceOneTabStop();
}

// The form's order: BtnStart, ProgressBar, RadioGroupAuswahl, the price
// mode's check box, PageControl,
// the document link below it, BtnEinstellungen, DBGrid2. The progress bar
// takes no focus; the radio group is entered at its selected item, and the
// arrow keys move between the items.
void TUIMain::SetFocusOrder() {
    const QList<QWidget*> order = {BtnStart,
                                   RadioGroupItems->button(0),
                                   RadioGroupItems->button(1),
                                   CheckBoxBruttopreise,
                                   PageControl,
                                   LabelZusatzInfo,
                                   BtnEinstellungen,
                                   DBGrid2};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    BtnStart->setFocus();
    // On a small screen the control that takes the focus scrolls into view;
    // during a run the progress stays in view, wherever the focus goes back to
    // after a message or a dialog.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (m_progressInView)
            KeepProgressInView();
        else if (now && ClientArea->isAncestorOf(now))
            ScrollArea->ensureWidgetVisible(now, 8, 8);
    });
}

// The progress text, the progress bar and the start button, which shows the
// run under way.
void TUIMain::KeepProgressInView() {
    const QRect progress =
        QRect(LabelInfo->pos(), QSize(ProgressBar->width(), 1)).united(BtnStart->geometry());
    ScrollArea->ensureVisible(progress.center().x(), progress.center().y(), progress.width() / 2 + 8,
                              progress.height() / 2 + 8);
}

void TUIMain::KeepModeChoiceOneTabStop() {
    for (QAbstractButton* item : RadioGroupItems->buttons())
        item->setFocusPolicy(item->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

// The form's fixed client size where the screen allows it; else the window
// fits into the screen's available area and its client area scrolls.
void TUIMain::FitToScreen() {
    const QScreen* const s = screen();
    if (!s)
        return;
    m_fittedFrame = FrameMargins(*this);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ScrollArea);
    const WindowFit fit = FitWindow(FormClientSize, m_fittedFrame, s->availableGeometry(), scrollBar);
    setFixedSize(fit.client.size());
    // A window's position is that of its frame.
    move(fit.client.topLeft() - QPoint(m_fittedFrame.left(), m_fittedFrame.top()));
}

void TUIMain::FormCreate() {
    if (!DMMain().CheckVersion())
        RequestEnd();
    PageControl->setCurrentIndex(0);
    const std::string version =
        SystemTools().GetFileVersionString(QCoreApplication::applicationFilePath().toStdString());
    setWindowTitle(MainCaption(FormCaption, QString::fromStdString(version)));
    DMMain().TableStMand.Open();

    m_mwst = std::make_unique<TDMMwSt>();
    m_mwst->OnProgress = [this](int total, int current, std::int32_t mandant, const std::string& table,
                                long double oldPercent, long double newPercent) {
        ShowProgress(total, current, mandant, table, oldPercent, newPercent);
    };
    m_mwst->OnTableStart = [this] { ResetProgress(); };
    m_mwst->OnRunFinished = [this] { ClearProgress(); };
    m_mwst->OnCheckProgress = [this](int total, int current, std::int32_t mandant, const std::string& table) {
        ShowProgressLine(total, current, QString::fromStdString(CheckProgressText(mandant, table)));
    };
    m_mwst->OnCheckFinished = [this] { ClearProgress(); };
    m_mwst->DialogFactory = [this]() -> std::unique_ptr<KeyDialog> {
        return std::make_unique<TUIMwStKeys>(this);
    };

    LabelInfo->clear();
    DMMain().LoadMandantGrid(DBGrid2->Model());
}

void TUIMain::RequestEnd() {
    // The program entry ends the event loop as it starts; the creation goes on.
    m_endRequested = true;
}

void TUIMain::BtnStartClick() {
    if (SelectedMandantCount() == 0) {
        MsgTools().ShowInfo(RunTexts::NoMandantSelected);
        return;
    }
    const RunFlow flow(*m_mwst, SelectedRates(), RunScope::Full);
    // Without a backup the user may have one made now, into a folder of their choice.
    const auto backUpNow = [this, &flow] {
        const QString folder = BackupFolder();
        if (folder.isEmpty()) {
            MsgTools().ShowInfo(RunNotStartedText);
            return false;
        }
        return flow.Backup(DMMain(), folder.toStdString(), SelectedMandanten());
    };
    if (!flow.Ask(DMMain().IsWorkstation(), backUpNow))
        return;

    SetRunControlsEnabled(false);
    ProgressBar->show();
    LabelInfo->show();

    bool result = false;
    {
        m_progressInView = true;
        const ScopeExit progressShown([this] { m_progressInView = false; });
        KeepProgressInView();
        TenantTablePosition position(DMMain().TableStMand);
        // From here on the start button comes back however the run ends, also
        // when a tenant cannot be looked up for the password query check.
        RunButtons buttons(*BtnStart, *BtnStart, *BtnEinstellungen);
        const std::vector<std::int32_t> mandanten = SelectedMandanten();
        flow.HintPasswordQuery(DMMain().TableStMand, mandanten);
        position.GoBack();
        buttons.Begin(StartRunningCaption);
        result = Run(flow, mandanten);
    }
    flow.ShowClosingMessages(result);

    DBGrid2->setEnabled(true);
    RadioGroupAuswahl->setEnabled(true);
    CheckBoxBruttopreise->setEnabled(true);
    BtnStart->setEnabled(true);
    // The run converted this workstation's settings; the settings action is
    // meant for the other workstations.
    BtnEinstellungen->setEnabled(false);
}

void TUIMain::BtnEinstellungenClick() {
    if (SelectedMandantCount() == 0) {
        MsgTools().ShowInfo(RunTexts::NoMandantSelected);
        return;
    }
    const RunFlow flow(*m_mwst, SelectedRates(), RunScope::SettingsOnly);
    if (!flow.Ask(DMMain().IsWorkstation()))
        return;

    bool result = false;
    {
        RunButtons buttons(*BtnEinstellungen, *BtnStart, *BtnEinstellungen);
        buttons.Begin(SettingsRunningCaption);
        result = Run(flow, SelectedMandanten());
    }
    flow.ShowClosingMessages(result);
}

// The folder of the backup offered before a run; one on the installation's
// own disk only when the user insists. Empty when the user cancels.
QString TUIMain::BackupFolder() {
    const bool lastStillThere = !m_lastBackupFolder.isEmpty() && QFileInfo(m_lastBackupFolder).isDir();
    QString start = lastStillThere ? m_lastBackupFolder : FirstBackupFolder();
    while (true) {
        const QString folder = ChooseBackupFolder(start);
        if (folder.isEmpty())
            return {};
        m_lastBackupFolder = start = folder;
        if (!OnInstallationDisk(folder) || MsgTools().AskYesNo(SameDiskQuestion(folder)))
            return folder;
    }
}

RunRates TUIMain::SelectedRates() const {
    const RunDirection direction =
        RadioGroupItems->checkedId() == 1 ? RunDirection::SwitchBack : RunDirection::SwitchOver;
    return {direction, CheckBoxBruttopreise->isChecked() ? PriceMode::KeepGross : PriceMode::KeepNet};
}

bool TUIMain::Run(const RunFlow& flow, const std::vector<std::int32_t>& mandanten) {
    m_runUnderWay = true;
    const ScopeExit runEnded([this] { m_runUnderWay = false; });
    const bool result = flow.Execute(mandanten);
    ProgressBar->setValue(0);
    LabelInfo->clear();
    return result;
}

void TUIMain::SetRunControlsEnabled(bool enabled) {
    DBGrid2->setEnabled(enabled);
    RadioGroupAuswahl->setEnabled(enabled);
    CheckBoxBruttopreise->setEnabled(enabled);
    BtnStart->setEnabled(enabled);
    BtnEinstellungen->setEnabled(enabled);
}

std::vector<std::int32_t> TUIMain::SelectedMandanten() const {
    std::vector<std::int32_t> mandanten;
    mandanten.reserve(SelectedMandantCount());
    for (int row = 1; row < DBGrid2->RowCount(); ++row) {
        if (DBGrid2->CellText(row, 0) == QLatin1String("Y"))
            mandanten.push_back(MandantNumber(DBGrid2->CellText(row, 1)));
    }
    return mandanten;
}

int TUIMain::SelectedMandantCount() const {
    int count = 0;
    for (int row = 1; row < DBGrid2->RowCount(); ++row) {
        if (DBGrid2->CellText(row, 0) == QLatin1String("Y"))
            ++count;
    }
    return count;
}

bool TUIMain::DBGrid2CanEditCell(int row, int col) const {
    return col == 0 && row >= 1;
}

GridEditorType TUIMain::DBGrid2GetEditorType(int, int) const {
    return GridEditorType::CheckBox;
}

Qt::Alignment TUIMain::DBGrid2GetAlignment(int, int col) const {
    return col == 0 ? Qt::AlignHCenter : Qt::AlignLeft;
}

void TUIMain::ShowProgress(int total, int current, std::int32_t mandant, const std::string& tableName,
                           long double oldPercent, long double newPercent) {
    ShowProgressLine(total, current,
                     QString::fromStdString(ProgressText(mandant, tableName, oldPercent, newPercent,
                                                         QLocale().decimalPoint().at(0).toLatin1())));
}

void TUIMain::ShowProgressLine(int total, int current, const QString& text) {
    if (LabelInfo->text() != text) {
        LabelInfo->setText(text);
        LabelInfo->adjustSize();
    }
    if (current % 50 != 0)
        return;
    ProgressBar->setMaximum(total);
    ProgressBar->setValue(current);
    QCoreApplication::processEvents();
    SystemTools().WaitWithMessages(1);
}

void TUIMain::ResetProgress() {
    ProgressBar->setValue(0);
}

void TUIMain::ClearProgress() {
    LabelInfo->clear();
    // Idle, also after 0 of 0 (a range of none shows the bar busy).
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
}

void TUIMain::LabelZusatzInfoClick() {
    const QUrl url = DocumentUrl(QStringLiteral(ZAM_DOCUMENT_HOST));
    if (url.isValid() && QDesktopServices::openUrl(url))
        return;
    MsgTools().ShowInfo(DocumentNotOpenedText + url.toString().toStdString());
}

void TUIMain::LabelZusatzInfoMouseEnter() {
    SetScreenCursor(Qt::PointingHandCursor);
}

void TUIMain::LabelZusatzInfoMouseLeave() {
    SetScreenCursor(Qt::ArrowCursor);
}

bool TUIMain::event(QEvent* event) {
    // The window manager's frame is known only once the window is shown;
    // fitting again then keeps the title bar and the buttons on the screen.
    // A spontaneous show (restored from the task bar) keeps where the user put the window.
    const bool shown = event->type() == QEvent::Show && !event->spontaneous();
    if (shown || (event->type() == QEvent::Move && FrameMargins(*this) != m_fittedFrame))
        FitToScreen();
    return QWidget::event(event);
}

void TUIMain::closeEvent(QCloseEvent* event) {
    if (RefuseEndDuringRun()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// Ending the program while the engine writes would leave tenants half
// converted without the closing messages.
bool TUIMain::RefuseEndDuringRun() {
    if (!m_runUnderWay)
        return false;
    MsgTools().ShowInfo(RunStillUnderWayText);
    return true;
}

void TUIMain::CommitSessionData(QSessionManager& manager) {
#if QT_CONFIG(sessionmanager)
    if (!m_runUnderWay)
        return;
    if (manager.allowsInteraction()) {
        RefuseEndDuringRun();
        manager.release();
    }
    manager.cancel();
#else
    Q_UNUSED(manager);
#endif
}

bool TUIMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LabelZusatzInfo) {
        switch (event->type()) {
        case QEvent::Enter:
            LabelZusatzInfoMouseEnter();
            break;
        case QEvent::Leave:
            LabelZusatzInfoMouseLeave();
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                LabelZusatzInfoClick();
            break;
        case QEvent::KeyPress:
            if (OpensLink(*static_cast<QKeyEvent*>(event))) {
                LabelZusatzInfoClick();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zam
