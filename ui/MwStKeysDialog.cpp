/*
 * Lets the user confirm or change one or two pairs of tax keys for a tenant. Setup binds the
 * combos to the caller's table and fills a row per pair, ShowModal runs the dialog, and BtnOKClick
 * checks the entries and writes them to the caller's TMwStKeys only when all of them pass. GetKeys
 * reads the combos once more and returns that same object. The dialog keeps just pointers to the
 * table and the keys, so Setup must come first and both must outlive the dialog's use of them.
 */
#include "ui/MwStKeysDialog.h"

#include "ui/Fonts.h"
#include "ui/ScreenFit.h"

#include "platform/table/Table.h"
#include "platform/table/TableError.h"
#include "tools/Tools.h"
#include "vat/engine/KeyCheck.h"
#include "vat/engine/TMwStKeys.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include <limits>
#include <stdexcept>

namespace zam {

namespace {

const QColor BandColor(88, 137, 189);

// Room left between a label and the combo to its right.
constexpr int LabelGap = 4;

} // namespace

// 19 gives "19,00" and 7.5 gives "7,50".
QString percentText(long double percent) {
    return QLocale(QLocale::German, QLocale::Germany).toString(double(percent), 'f', 2);
}

std::int32_t keyNumberFromText(const QString& text) {
    if (text.isEmpty())
        return -1;
    bool ok = false;
    // Parsed in 64 bits so that the range can be tested afterwards: "3000000000" parses well but
    // exceeds 32 bits and raises the same error as "abc".
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw ConversionError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text).toStdString());
    return std::int32_t(value);
}

// CustomizeWindowHint drops the usual title bar buttons and only the title is asked back, so the
// frame offers no close button.
TUIMwStKeys::TUIMwStKeys(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("UIMwStKeys"));
    setWindowTitle(QStringLiteral("Mehrwertsteuerschlüssel auswählen"));
    setFixedSize(651, 165);
    // Labels without a font of their own inherit this one, and fitLabel passes it on when it sizes
    // them.
    setFont(uiFont(15));
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
    setAutoFillBackground(true);

    Band = new QWidget(this);
    Band->setObjectName(QStringLiteral("Band"));
    Band->setGeometry(0, 0, 651, 49);
    QPalette bandPalette = Band->palette();
    bandPalette.setColor(QPalette::Window, BandColor);
    Band->setPalette(bandPalette);
    Band->setAutoFillBackground(true);

    Label1 = new QLabel(Band);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(12, 6);
    Label1->setFont(uiFont(24, true));
    Label1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    Label2 = makeLabel(QStringLiteral("Label2"), 8, 56);
    Label2->setFont(uiFont(15, true));
    QPalette label2Palette = Label2->palette();
    label2Palette.setColor(QPalette::WindowText, BandColor);
    Label2->setPalette(label2Palette);
    Label2->setText(QStringLiteral("Bitte überprüfen Sie die Mehrwertsteuerschlüssel "));
    Label2->adjustSize();

    LabelFrom1 = makeLabel(QStringLiteral("LabelFrom1"), 8, 91);
    cbFromMw1 = makeCombo(QStringLiteral("cbFromMw1"), 155, 89);
    LabelTo1 = makeLabel(QStringLiteral("LabelTo1"), 233, 91);
    cbToMw1 = makeCombo(QStringLiteral("cbToMw1"), 371, 89);
    LabelFrom2 = makeLabel(QStringLiteral("LabelFrom2"), 8, 123);
    cbFromMw2 = makeCombo(QStringLiteral("cbFromMw2"), 155, 121);
    LabelTo2 = makeLabel(QStringLiteral("LabelTo2"), 233, 123);
    cbToMw2 = makeCombo(QStringLiteral("cbToMw2"), 371, 121);

    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setGeometry(480, 58, 161, 25);
    BtnCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setGeometry(480, 90, 161, 25);
    for (QPushButton* button : {BtnOK, BtnCancel}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a combo
        // could then press one.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // A conversion error of the OK check goes to the error box; the dialog stays open.
    connect(BtnOK, &QPushButton::clicked, this, [this] { TXLookupCombo::Guarded([this] { BtnOKClick(); }); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });

    setTabOrder(cbFromMw1, cbToMw1);
    setTabOrder(cbToMw1, cbFromMw2);
    setTabOrder(cbFromMw2, cbToMw2);
    setTabOrder(cbToMw2, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
}

// This has to happen in the destructor's body: SourceSteuer is destroyed right after it, while the
// combos, being child widgets, are deleted later by the base class.
TUIMwStKeys::~TUIMwStKeys() {
    // Put the tax key table back into its own order while the source still binds it.
    for (TXLookupCombo* combo : {cbFromMw1, cbToMw1, cbFromMw2, cbToMw2})
        if (combo->ListPrepared())
            TXLookupCombo::Guarded([combo] { combo->CloseUp(); });
}

// Sets only the place; Setup and fitLabel see to the size once the text is known.
QLabel* TUIMwStKeys::makeLabel(const QString& name, int left, int top) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->move(left, top);
    return label;
}

TXLookupCombo* TUIMwStKeys::makeCombo(const QString& name, int left, int top) {
    auto* combo = new TXLookupCombo(this);
    combo->setObjectName(name);
    combo->setGeometry(left, top, 52, 24);
    // All four combos share this one source, so Setup can attach a tenant's table in a single
    // step, long after the combos are made.
    combo->SetLookupSource(&SourceSteuer);
    combo->SetLookupDisplay(QStringLiteral("Schlüssel;Prozent;Bezeichnung"));
    combo->SetLookupField(QStringLiteral("Schlüssel"));
    combo->LookupIndex = QStringLiteral("-Prozent");
    combo->SetOptions(loColLines | loTitles);
    combo->SetStyle(TDBLookupComboPlusStyle::csIncSearch);
    combo->DropDownAlign = TLeftRight::Left;
    combo->DropDownWidth = 400;
    combo->SetListColor(palette().color(QPalette::Base));
    combo->SetListFont(uiFont(12));
    combo->Loaded();
    return combo;
}

std::int32_t TUIMwStKeys::CreateMissingKey(std::int32_t key, TTable& taxKeys, long double percent) const {
    // The zam:: is needed: the plain name would find this three-argument member instead of the
    // free function.
    return zam::CreateMissingKey(key, taxKeys, percent, BeforeKeyPosted);
}

// Both values must be set, as they have different readers: CheckKey and BtnOKClick take the text,
// GetKeys the lookup value.
void TUIMwStKeys::presetCombo(TXLookupCombo* combo, std::int32_t key) {
    const QString text = QString::number(key);
    combo->SetLookupValue(text);
    combo->setText(text);
}

// Row i belongs to Pairs[i] throughout, and the number of rows here is the limit that Setup
// enforces.
std::vector<TUIMwStKeys::PairRow> TUIMwStKeys::Rows() const {
    return {{LabelFrom1, cbFromMw1, LabelTo1, cbToMw1}, {LabelFrom2, cbFromMw2, LabelTo2, cbToMw2}};
}

void TUIMwStKeys::Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys, TMwStKeys& keys) {
    // Checked before anything is stored, so a refused call leaves the dialog as it was.
    if (keys.Pairs.empty() || keys.Pairs.size() > Rows().size())
        throw std::logic_error("Der Schlüsseldialog zeigt ein oder zwei Schlüsselpaare");
    FMandantNr = mandant;
    FTable = &taxKeys;
    FKeys = &keys;
    Label1->setText(QStringLiteral("Mandant %1: %2").arg(mandant).arg(QString::fromStdString(name)));
    Label1->adjustSize();

    SourceSteuer.SetDataSet(&taxKeys);
    taxKeys.Open();
    // Writes into the caller's object at once, so a new ToKey stays there even if the user
    // cancels. It runs before the rows are filled, so that the combos show the final keys.
    for (TMwStKeyPair& pair : keys.Pairs)
        pair.ToKey = CreateMissingKey(pair.ToKey, taxKeys, pair.ToPercent);
    const std::vector<PairRow> rows = Rows();
    // Goes over the rows, not the pairs, so that a second row without a pair gets hidden.
    for (std::size_t i = 0; i < rows.size(); ++i)
        SetupRow(rows[i], i);
}

// A row has three forms: hidden when there is no pair for it, a lone notice when the pair is
// skipped, or both labels with their combos. With one pair, the second row has index 1 and is
// hidden.
void TUIMwStKeys::SetupRow(const PairRow& row, std::size_t pair) {
    auto keyLabel = [](long double percent) {
        return QStringLiteral("Schlüssel für %1%").arg(percentText(percent));
    };
    const bool shown = pair < FKeys->Pairs.size();
    // PairSkipped is asked only for a pair that exists.
    const bool skipped = shown && PairSkipped(*FKeys, pair);
    row.labelFrom->setVisible(shown);
    row.from->setVisible(shown && !skipped);
    row.to->setVisible(shown && !skipped);
    row.labelTo->setVisible(shown && !skipped);
    if (!shown)
        return;
    const TMwStKeyPair& keys = FKeys->Pairs[pair];
    if (skipped) {
        row.labelFrom->setText(
            QStringLiteral("Kein Mehrwertsteuerschlüssel für %1% gefunden. Keine Umwandlung nötig.")
                .arg(percentText(keys.FromPercent)));
    } else {
        row.labelFrom->setText(keyLabel(keys.FromPercent));
        row.labelTo->setText(keyLabel(keys.ToPercent));
        presetCombo(row.from, keys.FromKey);
        presetCombo(row.to, keys.ToKey);
    }
    // The notice of a skipped pair is long and its combo hidden, so it may run on towards the
    // dialog's edge.
    fitLabel(row.labelFrom, skipped ? nullptr : row.from);
    fitLabel(row.labelTo, row.to);
}

void TUIMwStKeys::fitLabel(QLabel* label, const QWidget* next) {
    // LabelFrom1 at 8 beside a combo at 155 must end at 151 and gets 143 pixels. Without a
    // neighbour it ends at 651 - 8 = 643 and gets 635.
    const int right = next ? next->x() - LabelGap : width() - label->x();
    fitLabelToWidth(*label, font(), right - label->x());
}

bool TUIMwStKeys::ShowModal() {
    // Clears what a button set in an earlier run; otherwise closeEvent would let any close request
    // through.
    m_closing = false;
    return exec() == QDialog::Accepted;
}

std::int32_t TUIMwStKeys::comboKey(const TXLookupCombo* combo) {
    return keyNumberFromText(combo->LookupValue());
}

// Needs a prior Setup. Skipped pairs keep their keys, an empty lookup value becomes -1, and one
// that is no number raises ConversionError.
TMwStKeys& TUIMwStKeys::GetKeys() {
    const std::vector<PairRow> rows = Rows();
    for (std::size_t i = 0; i < FKeys->Pairs.size(); ++i) {
        if (PairSkipped(*FKeys, i))
            continue;
        FKeys->Pairs[i].FromKey = comboKey(rows[i].from);
        FKeys->Pairs[i].ToKey = comboKey(rows[i].to);
    }
    return *FKeys;
}

// Text that is no number raises ConversionError, which passes through BtnOKClick to the guard
// around the click. An empty text is looked up as key -1.
bool TUIMwStKeys::CheckKey(TXLookupCombo* combo, long double percent) {
    const std::int32_t key = keyNumberFromText(combo->text());
    // A missing key is refused silently: the list shows what there is.
    const KeyCheck check = zam::CheckKey(*FTable, key, percent);
    if (check == KeyCheck::WrongPercent)
        MsgTools().ShowInfo(WrongPercentMessage(key, percentText(percent).toStdString()));
    return check == KeyCheck::Passed;
}

void TUIMwStKeys::BtnOKClick() {
    // An open list keeps the table on the list's index; the checks search the primary key.
    for (TXLookupCombo* combo : {cbFromMw1, cbToMw1, cbFromMw2, cbToMw2})
        if (combo->ListPrepared() || combo->ListVisible())
            combo->CloseUp();
    const std::vector<PairRow> rows = Rows();
    // First all pairs are checked, then all are written: if the first passes and the second fails,
    // neither is changed.
    std::vector<std::size_t> checked;
    for (std::size_t i = 0; i < FKeys->Pairs.size(); ++i) {
        if (PairSkipped(*FKeys, i))
            continue;
        const TMwStKeyPair& pair = FKeys->Pairs[i];
        // Stops at the first entry that fails, so one click brings up at most one message.
        if (!CheckKey(rows[i].from, pair.FromPercent) || !CheckKey(rows[i].to, pair.ToPercent))
            return;
        checked.push_back(i);
    }
    for (const std::size_t i : checked) {
        FKeys->Pairs[i].FromKey = keyNumberFromText(rows[i].from->text());
        FKeys->Pairs[i].ToKey = keyNumberFromText(rows[i].to->text());
    }
    // Set before accept, so that closeEvent lets a close request through from here on.
    m_closing = true;
    accept();
}

// The combos' entries are not written back, and ShowModal returns false.
void TUIMwStKeys::BtnCancelClick() {
    m_closing = true;
    reject();
}

void TUIMwStKeys::keyPressEvent(QKeyEvent* event) {
    // Only the two buttons leave the dialog: no button is the default, so
    // Escape does nothing and Enter presses only the button that has the focus.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (focusWidget() == BtnOK || focusWidget() == BtnCancel)) {
        event->accept();
        // Goes through click() so that the OK check runs with the same guard as for the mouse.
        static_cast<QPushButton*>(focusWidget())->click();
        return;
    }
    if (enter || event->key() == Qt::Key_Escape) {
        // Taken here because QDialog would answer Escape by rejecting the dialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TUIMwStKeys::event(QEvent* event) {
    // Centred on the screen with its frame, which the window manager tells
    // only once the dialog is shown.
    const bool shown = event->type() == QEvent::Show && !event->spontaneous();
    // If the frame's size becomes known only after showing, the next move finds it changed and
    // centres again. Dragging the dialog leaves the frame as it was, so the user's position stays.
    if (shown || (event->type() == QEvent::Move && FrameMargins(*this) != m_placedFrame))
        placeOnScreen();
    const bool handled = QDialog::event(event);
    // The focus shows from the start, also on a button that the mouse focused.
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
        setAttribute(Qt::WA_KeyboardFocusChange);
    return handled;
}

void TUIMwStKeys::placeOnScreen() {
    const QScreen* const s = screen();
    if (!s)
        return;
    // Stored before the move, whose own move event comes back to event() and must find the frame
    // unchanged, or it would place the dialog again.
    m_placedFrame = FrameMargins(*this);
    // For a window, move() sets the corner of the frame, so the size to centre has to include it.
    move(CentredFramePosition(size().grownBy(m_placedFrame), s->availableGeometry()));
}

// Until one of the button handlers has set m_closing, a close request from elsewhere, such as the
// window manager, is turned down.
void TUIMwStKeys::closeEvent(QCloseEvent* event) {
    if (m_closing)
        event->accept();
    else
        event->ignore();
}

} // namespace zam
