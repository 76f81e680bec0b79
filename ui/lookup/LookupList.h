#pragma once

#include "ui/lookup/LookupRules.h"

#include <QFlags>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zam {

class TField;
class TTable;
class TXLookupCombo;
class LookupModel;

// Runs a key search on `table`; when it fails, the table leaves key entry so
// that it browses again (a typed text that does not fit the field, ...).
void runKeySearch(TTable& table, const std::function<void()>& search);

// A refused operation of the lookup controls ("Fehlerhafte Lookup-Table", ...).
class EInvalidOperation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Binds data-aware controls to a table; they follow when the table is swapped.
class TDataSource {
public:
    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TTable* DataSet() const { return m_dataSet; }
    void SetDataSet(TTable* table);

    // `changed(destroyed)` runs when the data set is swapped or the source goes away.
    int AddLink(std::function<void(bool destroyed)> changed);
    void RemoveLink(int id);

private:
    TTable* m_dataSet = nullptr;
    std::map<int, std::function<void(bool)>> m_links;
    int m_nextLink = 0;
};

enum TDBLUPlusListOption { loColLines = 0x1, loRowLines = 0x2, loTitles = 0x4 };
Q_DECLARE_FLAGS(TDBLUPlusListOptions, TDBLUPlusListOption)

using TNotifyEvent = std::function<void(QObject* sender)>;
using TTranslateEvent = std::function<void(QObject* sender, bool& recFound)>;
using TKeyEvent = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;

// The multi-column list over a lookup table: the display fields as columns, the
// current choice as a key text and a display text, searches by either.
class TLUPlusList : public QTableView {
    Q_OBJECT
public:
    explicit TLUPlusList(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~TLUPlusList() override;

    TDataSource* LookupSource() const { return m_source; }
    void SetLookupSource(TDataSource* source);
    QString LookupDisplay() const { return m_lookupDisplay; }
    void SetLookupDisplay(const QString& fields);
    QString LookupField() const { return m_lookupField; }
    void SetLookupField(const QString& field);
    QString FilterFrom;
    QString FilterTo;
    TDBLUPlusListOptions Options() const { return m_options; }
    void SetOptions(TDBLUPlusListOptions options);

    QString KeyText() const { return m_keyText; }
    QString DisplayText() const { return m_displayText; }
    bool KeyFound() const { return m_keyFound; }
    void SetKeyFound(bool found) { m_keyFound = found; }
    int SearchKeyFields = 1;

    void SetKeyText(const QString& value);
    void LocateKey();
    void LocateDisplay(const QString& text);
    void SelectCurrent();

    // Page Up/Down, Up, Down, Home, End, Left, Right; Insert is refused.
    // Returns whether the key was one of them.
    bool NavigationKey(int key, Qt::KeyboardModifiers modifiers = {});

    TTable* Table() const;
    bool TableOpen() const;
    TField* KeyField() const;
    TField* DisplayField() const;
    bool SameKeyAndDisplayField() const;
    QString DisplayFieldText() const; // display text of the table's current record

    int TitleRows() const { return m_options.testFlag(loTitles) ? 1 : 0; }
    int RowHeight() const { return m_rowHeight; }
    void SetRowHeight(int pixels);
    int DataRowCount();                // records the grid can show (in the table's range)
    int GridRowCount(int visibleRows); // rows the grid holds at that size, title row included
    std::optional<int> HighlightRow() const { return m_highlightRow; }

    // The list's native window exists (searches by key need it).
    bool WindowExists() const;

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;
    std::function<void(QObject* sender, Qt::MouseButton, const QPoint&)> OnMouseDown;
    TTranslateEvent OnTranslate;      // replaces the exact key search
    TTranslateEvent OnSearchKeyPress; // assigned: display searches are the combo's

    // Mouse selection started outside the list (a press held on the combo).
    void BeginSelectionAt(const QPoint& globalPos);
    void MoveSelectionTo(const QPoint& globalPos);
    void EndSelectionAt(const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    virtual void SelectionFinished() {}
    virtual bool IsPopup() const { return false; }

private:
    void attachSource();
    void detachSource();
    void attachTable();
    void detachTable();
    void onTableEvent(int event);
    void tableOpened();
    void resolveFields(bool strict);
    void rebuildColumns();
    void refreshRows();
    void syncView();
    void updateHighlight();
    void layoutColumns();
    void enterMasterKey();
    void moveToRow(int row);
    int currentRow() const;
    bool cursorOnFirstDataRow() const;
    int visibleDataRows() const;
    void startSelection(int row);
    void selectionMovedTo(int viewportY);
    void autoScroll();
    void finishSelection();
    void applyNavigation(int key);

    TDataSource* m_source = nullptr;
    int m_sourceLink = -1;
    TTable* m_table = nullptr;
    int m_tableListener = -1;
    bool m_tableWasActive = false;
    bool m_rowsStale = true;
    bool m_refreshing = false; // the list itself moves the cursor
    QString m_lookupDisplay;
    QString m_lookupField;
    TDBLUPlusListOptions m_options;
    QString m_keyText;
    QString m_displayText;
    bool m_keyFound = false;
    int m_keyField = -1; // field numbers in the table, -1: none
    int m_displayField = -1;
    std::optional<int> m_highlightRow;
    int m_rowHeight = 18;
    bool m_selecting = false;
    bool m_navigating = false;
    int m_scrollDirection = 0;
    QTimer m_scrollTimer;
    LookupModel* m_model = nullptr;
};

// The list in its own top-level window above the form. It is a tool-tip kind
// of window because those are never activated: typing stays in the combo.
class TXPopupGrid : public TLUPlusList {
    Q_OBJECT
public:
    explicit TXPopupGrid(TXLookupCombo* combo);
    TXLookupCombo* Combo() const { return m_combo; }

protected:
    void SelectionFinished() override;
    bool IsPopup() const override { return true; }
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ownsPress(const QWidget* target) const;

    TXLookupCombo* m_combo;
};

} // namespace zam

Q_DECLARE_OPERATORS_FOR_FLAGS(zam::TDBLUPlusListOptions)
