#pragma once

#include "ui/lookup/LookupCombo.h"
#include "vat/engine/KeyDialog.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QWidget;

namespace zam {

// Percentage in fixed notation with two decimals and the German decimal comma.
QString percentText(long double percent);

// A combo's text read as a key number: "" is -1; anything but a whole number
// raises ConversionError "'<text>' ist kein gültiger Integerwert".
std::int32_t keyNumberFromText(const QString& text);

// Shows one tenant's proposed key pairs for confirmation; the user can pick
// other keys from the tenant's tax key table. "Abbrechen" cancels the run.
class TUIMwStKeys : public QDialog, public KeyDialog {
    Q_OBJECT
public:
    explicit TUIMwStKeys(QWidget* parent = nullptr);
    ~TUIMwStKeys() override;

    void Setup(std::int32_t mandant, const std::string& name, TTable& taxKeys, TMwStKeys& keys) override;
    bool ShowModal() override;
    TMwStKeys& GetKeys() override;

    std::int32_t CreateMissingKey(std::int32_t key, TTable& taxKeys, long double percent) const;

    void BtnOKClick();
    void BtnCancelClick();

    TDataSource SourceSteuer;
    QWidget* Band = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LabelFrom1 = nullptr;
    QLabel* LabelTo1 = nullptr;
    QLabel* LabelFrom2 = nullptr;
    QLabel* LabelTo2 = nullptr;
    TXLookupCombo* cbFromMw1 = nullptr;
    TXLookupCombo* cbToMw1 = nullptr;
    TXLookupCombo* cbFromMw2 = nullptr;
    TXLookupCombo* cbToMw2 = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TXLookupCombo* makeCombo(const QString& name, int left, int top);
    QLabel* makeLabel(const QString& name, int left, int top);
    // Sizes a label to its text, narrowed to end before `next`; without one,
    // before the dialog's edge with the label's left margin.
    void fitLabel(QLabel* label, const QWidget* next);
    void placeOnScreen();
    // The labels and combos of one key pair: the first row shows the first
    // pair, the second row the second.
    struct PairRow {
        QLabel* labelFrom;
        TXLookupCombo* from;
        QLabel* labelTo;
        TXLookupCombo* to;
    };
    std::vector<PairRow> Rows() const;
    void SetupRow(const PairRow& row, std::size_t pair);
    bool CheckKey(TXLookupCombo* combo, long double percent);
    static void presetCombo(TXLookupCombo* combo, std::int32_t key);
    static std::int32_t comboKey(const TXLookupCombo* combo);

    std::int32_t FMandantNr = -1;
    TMwStKeys* FKeys = nullptr;
    TTable* FTable = nullptr;
    bool m_closing = false;
    QMargins m_placedFrame; // the frame the dialog was last placed with
};

} // namespace zam
