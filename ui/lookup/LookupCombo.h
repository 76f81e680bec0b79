#pragma once

#include "ui/lookup/LookupList.h"

#include <QCursor>
#include <QLineEdit>
#include <QToolButton>

#include <functional>
#include <string>

namespace zam {

enum class TDBLookupComboPlusStyle { csDropDown, csDropDownList, csIncSearch, csIncSrchEdit };

using TNewLookUpRecEvent = std::function<void(QObject* sender, bool& cancelled)>;
using TLookupRecChangedEvent = std::function<void(QObject* sender, bool byIncSearch)>;
using TKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;
using TMouseEvent = std::function<void(QObject* sender, Qt::MouseButton, const QPoint&)>;

class TXLookupCombo;

// The drop-down button at the right edge of the combo.
class TXComboButton : public QToolButton {
    Q_OBJECT
public:
    explicit TXComboButton(TXLookupCombo* combo);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TXLookupCombo* m_combo;
};

// An edit with a drop-down list over a lookup table. The chosen record is
// identified by its key field (LookupValue), the edit shows its display field.
class TXLookupCombo : public QLineEdit {
    Q_OBJECT
public:
    explicit TXLookupCombo(QWidget* parent = nullptr);
    ~TXLookupCombo() override;

    // Properties kept by the list
    TDataSource* LookupSource() const { return m_list->LookupSource(); }
    void SetLookupSource(TDataSource* source) { m_list->SetLookupSource(source); }
    QString LookupDisplay() const { return m_list->LookupDisplay(); }
    void SetLookupDisplay(const QString& fields);
    QString LookupField() const { return m_list->LookupField(); }
    void SetLookupField(const QString& field) { m_list->SetLookupField(field); }
    QString FilterFrom() const { return m_list->FilterFrom; }
    void SetFilterFrom(const QString& v) { m_list->FilterFrom = v; }
    QString FilterTo() const { return m_list->FilterTo; }
    void SetFilterTo(const QString& v) { m_list->FilterTo = v; }
    TDBLUPlusListOptions Options() const { return m_list->Options(); }
    void SetOptions(TDBLUPlusListOptions options) { m_list->SetOptions(options); }
    QColor ListColor() const;
    void SetListColor(const QColor& color);
    QFont ListFont() const { return m_list->font(); }
    void SetListFont(const QFont& font);
    QCursor ListCursor() const { return m_list->viewport()->cursor(); }
    void SetListCursor(const QCursor& cursor) { m_list->viewport()->setCursor(cursor); }
    QCursor ButtonCursor() const;
    void SetButtonCursor(const QCursor& cursor);

    // Own properties
    QString LookupIndex;
    TDBLookupComboPlusStyle Style() const { return m_style; }
    void SetStyle(TDBLookupComboPlusStyle style);
    bool ShowSpeedButton() const { return m_button != nullptr; }
    void SetShowSpeedButton(bool show);
    bool AutoSelect = true;
    TLeftRight DropDownAlign = TLeftRight::Right;
    int DropDownCount = 8;
    TBelowAbove DropDownTop = TBelowAbove::Below;
    int DropDownWidth = 0;
    bool AutoDropDown = false;

    QString LookupValue() const;
    void SetLookupValue(const QString& value);

    bool TextEditable() const;
    bool ListVisible() const { return m_list->isVisible(); }
    bool ListPrepared() const { return m_listPrepared; }
    QString SearchText() const { return m_searchText; }
    QString EntryText() const { return m_entryText; }

    void DropDown();
    void CloseUp();
    void SortList();
    void UnsortList();

    TXPopupGrid& List() const { return *m_list; }
    TXComboButton* Button() const { return m_button; }

    // Events
    TNotifyEvent OnChange, OnClick, OnDblClick, OnEnter, OnExit;
    TNotifyEvent OnDropDown, OnPrepareList, OnAfterSearch, OnBeforeSearch, OnSortList, OnUnSortList;
    TKeyEvent OnKeyDown, OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TMouseEvent OnMouseDown, OnMouseMove, OnMouseUp;
    TLookupRecChangedEvent OnLookupRecChanged;
    TNewLookUpRecEvent OnNewLookupRec; // never raised; assigned, it makes the text editable
    TTranslateEvent OnTranslate;       // handed to the list by Loaded()
    TTranslateEvent OnSearchKeyPress;  // handed to the list by Loaded()

    // What the form does once all properties are set.
    void Loaded();

    // Runs a handler of a Qt event; a failure of the table layer goes to the
    // error box instead of unwinding through the event loop.
    static void Guarded(const std::function<void()>& handler);

    // Mouse presses on the combo or its button that continue into the list.
    void ButtonPressed();
    void ForwardMouseMove(const QPoint& globalPos, Qt::MouseButtons buttons);
    void ForwardMouseRelease(const QPoint& globalPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool incrementalStyle() const;
    bool handleKeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool handleCharacter(QChar c, Qt::KeyboardModifiers modifiers);
    void listKey(int key, Qt::KeyboardModifiers modifiers);
    void incrementalSearch(QChar c, bool backspace);
    void searchNearest();
    bool displayFieldLeadsIndex(TTable& t, const TField& display) const;
    void searchNearestOnIndex(TTable& t, TField& display);
    void searchInListOrder(TTable& t);
    void setLookupText(const QString& text);
    void revertText();
    void listPicked();
    void completeText();
    void completeOnEnter();
    void selectAllCaretAtStart();
    void onTextChanged();
    void placeButton();
    void pressOnEdit(QMouseEvent* event);
    void saveIndex(TTable& t);
    void restoreIndex(TTable& t);

    TTable* table() const;

    TXPopupGrid* m_list = nullptr;
    TXComboButton* m_button = nullptr;
    TDBLookupComboPlusStyle m_style = TDBLookupComboPlusStyle::csDropDown;
    QString m_searchText;
    QString m_entryText;
    bool m_listPrepared = false;
    bool m_autoCompleted = false;
    int m_lastKeyDown = 0;
    QChar m_lastKeyChar;
    bool m_completing = false;
    bool m_forwardingToList = false;
    // What SortList switched and UnsortList puts back.
    std::string m_savedIndex;
    bool m_savedIndexWasName = true;
    TTable* m_savedMaster = nullptr;
    std::string m_savedMasterFields;
};

} // namespace zam
