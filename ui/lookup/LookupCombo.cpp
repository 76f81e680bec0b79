/*
 * Implements an edit whose text is looked up in a database table and picked from a popup grid. A
 * key press passes OnKeyDown, handleKeyDown and, if it produces a character, handleCharacter;
 * QLineEdit gets it only if none of them holds it back. SortList switches the shared table to the
 * search order and sets m_listPrepared, and CloseUp has UnsortList put the old order back, so the
 * two belong together. Searches move the table's current record, and the text shown is then read
 * back through the list. In csIncSrchEdit style the edit takes the character first and
 * onTextChanged completes it.
 */
#include "ui/lookup/LookupCombo.h"

#include "platform/table/Table.h"
#include "tools/Tools.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>

namespace zam {

namespace {

constexpr QChar Backspace = u'\b';
constexpr QChar Enter = u'\r';
constexpr QChar Escape = QChar(0x1b);
constexpr QChar CtrlV = QChar(0x16);
constexpr QChar CtrlX = QChar(0x18);

// The character a key press produces, as the edit would receive it.
QChar characterOf(const QKeyEvent* event) {
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    switch (event->key()) {
    case Qt::Key_Backspace:
        return Backspace;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Enter;
    case Qt::Key_Escape:
        return Escape;
    case Qt::Key_V:
        if (ctrl)
            return CtrlV;
        break;
    case Qt::Key_X:
        if (ctrl)
            return CtrlX;
        break;
    default:
        break;
    }
    const QString text = event->text();
    // Ctrl combinations, control characters and texts of more than one QChar yield a null
    // character, which keyPressEvent takes as "no character".
    if (text.size() == 1 && !ctrl && text[0].unicode() >= 32 && text[0].unicode() != 127)
        return text[0];
    return {};
}

// True for the characters that feed the search. Enter (13) and Escape (27) lie below 32 and so
// fall through to their own branches in handleCharacter.
bool searchCharacter(QChar c) {
    return c == Backspace || c == CtrlV || c == CtrlX || (c.unicode() >= 32 && c.unicode() != 127);
}

std::vector<std::string> fieldNames(const std::string& list) {
    std::vector<std::string> names;
    for (const QString& name : splitFieldList(QString::fromStdString(list)))
        names.push_back(name.toStdString());
    return names;
}

// The primary key of the current record, to come back to it after the order changed.
struct RecordKey {
    std::vector<std::string> fields;
    std::vector<Value> values;
};

// Takes the first keyFieldCount fields of the schema, so the key fields must stand first in it. An
// empty table gives an empty key, which returnTo ignores.
RecordKey currentRecordKey(TTable& t) {
    RecordKey key;
    if (t.IsEmpty())
        return key;
    const TableSchema& schema = t.Schema();
    for (int i = 0; i < schema.keyFieldCount; ++i) {
        key.fields.push_back(schema.fields[std::size_t(i)].name);
        key.values.push_back(t.Field(i).AsValue());
    }
    return key;
}

void returnTo(TTable& t, const RecordKey& key) {
    if (!key.fields.empty() && !t.IsEmpty())
        t.Locate(key.fields, key.values);
}

} // namespace

// ---- TXComboButton ----------------------------------------------------------------

TXComboButton::TXComboButton(TXLookupCombo* combo)
    : QToolButton(combo)
    , m_combo(combo) {
    setObjectName(QStringLiteral("TXComboButton"));
    setArrowType(Qt::DownArrow);
    // The button must not take the focus from the combo, whose focusOutEvent would close the list.
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(false);
}

// Acts on the press, not on the release, so that the user can press, drag into the opened list and
// let go on a record. The base class is not called, hence the setDown calls here and in
// mouseReleaseEvent.
void TXComboButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    setDown(true);
    TXLookupCombo::Guarded([this] { m_combo->ButtonPressed(); });
}

void TXComboButton::mouseMoveEvent(QMouseEvent* event) {
    m_combo->ForwardMouseMove(event->globalPosition().toPoint(), event->buttons());
}

void TXComboButton::mouseReleaseEvent(QMouseEvent* event) {
    setDown(false);
    if (event->button() == Qt::LeftButton)
        m_combo->ForwardMouseRelease(event->globalPosition().toPoint());
}

// ---- TXLookupCombo ------------------------------------------------------------------

TXLookupCombo::TXLookupCombo(QWidget* parent)
    : QLineEdit(parent) {
    resize(width(), 24);
    m_list = new TXPopupGrid(this);
    m_list->SearchKeyFields = 1;
    m_list->OnClick = [this](QObject*) { listPicked(); };
    SetShowSpeedButton(true);
    // textChanged also fires for setText from code, so OnChange reports those changes too and
    // onTextChanged has to tell them from typing.
    connect(this, &QLineEdit::textChanged, this, [this] { Guarded([this] { onTextChanged(); }); });
}

TXLookupCombo::~TXLookupCombo() {
    // A prepared list puts the shared table back into the order it had.
    if (m_listPrepared)
        Guarded([this] { CloseUp(); });
}

// A handler that throws is abandoned at that point, but the statements after the Guarded call
// still run.
void TXLookupCombo::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        MsgTools().ShowError(e.what());
    }
}

TTable* TXLookupCombo::table() const {
    return m_list->Table();
}

bool TXLookupCombo::incrementalStyle() const {
    return m_style == TDBLookupComboPlusStyle::csIncSearch ||
           m_style == TDBLookupComboPlusStyle::csIncSrchEdit;
}

// Only csDropDown and csIncSrchEdit can take typed text, and only if the first display field is
// the key field or no display field is named, because the text then is the key itself. An assigned
// OnNewLookupRec lifts this second condition.
bool TXLookupCombo::TextEditable() const {
    if (m_style != TDBLookupComboPlusStyle::csDropDown && m_style != TDBLookupComboPlusStyle::csIncSrchEdit)
        return false;
    const auto display = splitFieldList(LookupDisplay());
    const QString displayName = display.empty() ? LookupField() : display.front();
    const bool sameField =
        !LookupField().isEmpty() && displayName.compare(LookupField(), Qt::CaseInsensitive) == 0;
    return sameField || bool(OnNewLookupRec);
}

void TXLookupCombo::SetStyle(TDBLookupComboPlusStyle style) {
    m_style = style;
    setReadOnly(!TextEditable());
}

void TXLookupCombo::SetLookupDisplay(const QString& fields) {
    m_list->SetLookupDisplay(fields);
    SetLookupValue(QString());
}

void TXLookupCombo::Loaded() {
    m_list->OnTranslate = OnTranslate;
    m_list->OnSearchKeyPress = OnSearchKeyPress;
    // Worked out again because the fields and OnNewLookupRec, which TextEditable reads, may have
    // been set after the style.
    setReadOnly(!TextEditable());
}

QColor TXLookupCombo::ListColor() const {
    return m_list->palette().color(QPalette::Base);
}

void TXLookupCombo::SetListColor(const QColor& color) {
    QPalette p = m_list->palette();
    p.setColor(QPalette::Base, color);
    m_list->setPalette(p);
}

void TXLookupCombo::SetListFont(const QFont& font) {
    m_list->setFont(font);
    m_list->SetRowHeight(QFontMetrics(font).height() + 4);
}

QCursor TXLookupCombo::ButtonCursor() const {
    return m_button ? m_button->cursor() : QCursor();
}

void TXLookupCombo::SetButtonCursor(const QCursor& cursor) {
    if (m_button)
        m_button->setCursor(cursor);
}

// The button exists only while it is shown, so a null m_button means "hidden" throughout.
// placeButton runs in both cases to reserve or release the text margin.
void TXLookupCombo::SetShowSpeedButton(bool show) {
    if (show && !m_button) {
        m_button = new TXComboButton(this);
        m_button->show();
    } else if (!show && m_button) {
        delete m_button;
        m_button = nullptr;
    }
    placeButton();
}

void TXLookupCombo::placeButton() {
    if (!m_button) {
        setTextMargins(0, 0, 0, 0);
        return;
    }
    const QRect client = contentsRect();
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // QRect::right() is the last pixel inside, hence the + 1: a client 200 wide from 0 with w = 17
    // puts the button at 199 + 1 - 17 = 183, covering 183 to 199.
    m_button->setGeometry(client.right() + 1 - w, client.top(), w, client.height());
    setTextMargins(0, 0, w, 0);
}

void TXLookupCombo::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeButton();
}

void TXLookupCombo::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    m_list->winId(); // the list's window exists along with the combo's
}

// ---- Value ---------------------------------------------------------------------------

QString TXLookupCombo::LookupValue() const {
    // With editable text the text itself is the value, whether or not a record matches it.
    return TextEditable() ? text() : m_list->KeyText();
}

// Skips the work only if key and text both agree already. With a closed table nothing changes;
// otherwise the edit shows what the list displays for the key, not the key passed in.
void TXLookupCombo::SetLookupValue(const QString& value) {
    if (m_list->KeyText() == value && text() == value)
        return;
    if (!m_list->TableOpen())
        return;
    m_list->SetKeyText(value);
    setText(m_list->DisplayText());
}

// The edit takes the list's display text after the search, not the argument. OnLookupRecChanged
// gets true here and false from listPicked.
void TXLookupCombo::setLookupText(const QString& text) {
    if (text == m_list->DisplayText() || !m_list->TableOpen())
        return;
    m_list->LocateDisplay(text);
    setText(m_list->DisplayText());
    if (OnLookupRecChanged)
        OnLookupRecChanged(this, true);
}

// m_entryText is the text the edit had when it last received the focus.
void TXLookupCombo::revertText() {
    setLookupText(m_entryText);
}

void TXLookupCombo::listPicked() {
    setText(m_list->DisplayText());
    if (OnLookupRecChanged)
        OnLookupRecChanged(this, false);
}

// ---- Preparing the table --------------------------------------------------------------

void TXLookupCombo::saveIndex(TTable& t) {
    // The order is given either by field names or by an index name. Empty field names mean that
    // the index name counts, and the flag tells restoreIndex which setter to use.
    m_savedIndex = t.IndexFieldNames();
    m_savedIndexWasName = m_savedIndex.empty();
    if (m_savedIndexWasName)
        m_savedIndex = t.IndexName();
}

void TXLookupCombo::restoreIndex(TTable& t) {
    if (m_savedIndexWasName)
        t.SetIndexName(m_savedIndex);
    else
        t.SetIndexFieldNames(m_savedIndex);
}

// Brings the table into the order the search needs. An OnSortList handler replaces the built-in
// work; a detail table swaps its master link for a fixed range; another table gets LookupIndex and
// the range of FilterFrom and FilterTo. While the list is prepared a further call only clears the
// search text, so the saved index is not overwritten by the switched one.
void TXLookupCombo::SortList() {
    m_searchText.clear();
    if (m_listPrepared)
        return;
    if (OnPrepareList)
        OnPrepareList(this);
    TTable* t = table();
    if (!LookupSource() || !t)
        return;
    if (OnSortList) {
        OnSortList(this);
    } else if (TTable* master = t->MasterSource()) {
        const RecordKey current = currentRecordKey(*t);
        saveIndex(*t);
        m_savedMaster = master;
        m_savedMasterFields = t->MasterFields();
        const auto masterFields = fieldNames(m_savedMasterFields);
        // Without the link the table no longer follows its master, so the range below repeats the
        // restriction by hand. The i-th master field fills the i-th index field, so LookupIndex
        // must begin with the master fields in the same order.
        t->SetMasterSource(nullptr);
        t->SetIndexName(LookupIndex.toStdString());
        auto enterMasterValues = [&] {
            for (std::size_t i = 0; i < masterFields.size(); ++i)
                t->IndexFields(int(i)).SetAsString(master->FieldByName(masterFields[i]).AsString());
        };
        t->SetRangeStart();
        enterMasterValues();
        if (!master->Eof()) {
            t->SetRangeEnd();
            t->SetKeyExclusive(false);
            enterMasterValues();
            // Extends the end bound over the texts of the next index field: with one master field
            // holding 7, the range runs from (7) to (7, zzzzzzzzzzz).
            if (t->IndexFieldCount() > int(masterFields.size()))
                t->IndexFields(int(masterFields.size())).SetAsString("zzzzzzzzzzz");
        }
        t->ApplyRange();
        returnTo(*t, current);
    } else {
        saveIndex(*t);
        t->SetIndexName(LookupIndex.toStdString());
        if (!FilterFrom().isEmpty() || !FilterTo().isEmpty()) {
            t->CancelRange();
            t->SetRange({FilterFrom().toStdString()}, {FilterTo().toStdString()});
        }
    }
    m_listPrepared = true;
    // With text in the edit the current record is kept; an empty edit has none to keep and starts
    // at the top.
    if (text().isEmpty() && t->Active())
        t->First();
}

// Undoes SortList, and a handler in OnUnSortList replaces all of it. m_listPrepared is left to
// CloseUp. A set m_savedMaster shows that SortList detached a master.
void TXLookupCombo::UnsortList() {
    if (OnUnSortList) {
        OnUnSortList(this);
        return;
    }
    TTable* t = table();
    if (!t)
        return;
    if (m_savedMaster) {
        t->CancelRange();
        restoreIndex(*t);
        // Read after the range is lifted and before the master restricts the table again, so that
        // the record chosen in the list is still current at the end.
        const RecordKey current = currentRecordKey(*t);
        t->SetMasterFields(m_savedMasterFields);
        // Set last, when the old index and the master fields are back, so that the link does not
        // meet LookupIndex.
        t->SetMasterSource(m_savedMaster);
        m_savedMaster = nullptr;
        returnTo(*t, current);
    } else {
        if (!FilterFrom().isEmpty() || !FilterTo().isEmpty())
            t->CancelRange();
        restoreIndex(*t);
    }
}

// ---- Drop-down -------------------------------------------------------------------------

void TXLookupCombo::DropDown() {
    // Comes before the visibility test, so an incremental search starts afresh even if the list is
    // already open.
    if (incrementalStyle())
        SortList();
    if (m_list->isVisible() || !canDropDown(width()))
        return;
    if (OnDropDown)
        OnDropDown(this);

    const ListHeightInput in{m_list->RowHeight(), Options().testFlag(loRowLines), m_list->TitleRows(),
                             DropDownCount};
    // The height is worked out twice: a provisional one for DropDownCount rows, or one row if that
    // is 0, then the final one from the rows the grid reports.
    int rows = DropDownCount == 0 ? 1 : DropDownCount;
    m_list->resize(m_list->width(), listHeight(in, rows));
    rows = dropDownRows(DropDownCount, m_list->GridRowCount(rows));
    const int h = listHeight(in, rows);

    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const QRect screenRect = screen()->geometry();
    const Rect r = placeDropDown({origin.x(), origin.y(), width(), height(), DropDownWidth, h,
                                  screenRect.x() + screenRect.width(), screenRect.y() + screenRect.height(),
                                  DropDownAlign, DropDownTop});
    // The popup follows the form's stays-on-top flag, else it could open behind a topmost form.
    // Changing a window flag hides a widget, so this has to precede show().
    m_list->setWindowFlag(Qt::WindowStaysOnTopHint,
                          window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    m_list->setGeometry(r.x, r.y, r.w, r.h);
    // Without a key field the displayed text is all there is to find the record by.
    if (LookupField().isEmpty())
        m_list->LocateDisplay(text());
    m_list->show();
    m_list->raise();
}

// Also called with no list visible: the order is restored if the table was prepared, the popup
// hidden if visible, and an active table refreshed in either case.
void TXLookupCombo::CloseUp() {
    TTable* t = table();
    if (m_listPrepared && t) {
        UnsortList();
        // Cleared only after UnsortList, so if that throws, the next CloseUp tries again.
        m_listPrepared = false;
    }
    if (m_list->isVisible())
        m_list->hide();
    if (t && t->Active())
        t->Refresh();
    if (incrementalStyle()) {
        m_searchText.clear();
        selectAllCaretAtStart();
    }
}

void TXLookupCombo::selectAllCaretAtStart() {
    const int n = int(text().size());
    // A negative length selects backwards: for five characters setSelection(5, -5) marks them all
    // and leaves the caret at 0.
    if (n > 0)
        setSelection(n, -n);
    else
        setCursorPosition(0);
}

// ---- Incremental search -------------------------------------------------------------------

void TXLookupCombo::searchNearest() {
    // Moves the table to the record that suits m_searchText. A handler in OnSearchKeyPress
    // replaces the whole search, including OnBeforeSearch and OnAfterSearch.
    if (OnSearchKeyPress) {
        bool found = m_list->KeyFound();
        OnSearchKeyPress(this, found);
        m_list->SetKeyFound(found);
        return;
    }
    TTable* t = table();
    TField* display = m_list->DisplayField();
    if (!t || !display)
        return;
    if (displayFieldLeadsIndex(*t, *display))
        searchNearestOnIndex(*t, *display);
    else
        searchInListOrder(*t);
    if (OnAfterSearch)
        OnAfterSearch(this);
}

// The nearest search enters the display field after the master fields of a
// detail table, or after the first field, which FilterFrom fills.
bool TXLookupCombo::displayFieldLeadsIndex(TTable& t, const TField& display) const {
    const int masterFields = t.MasterSource() ? int(fieldNames(t.MasterFields()).size()) : 0;
    // Two master fields give 2, so the display field must be the third index field; FilterFrom
    // alone gives 1; with neither it must be the first.
    const int at = std::max(masterFields, FilterFrom().isEmpty() ? 0 : 1);
    return at < t.IndexFieldCount() &&
           QString::fromStdString(t.IndexFields(at).FieldName())
                   .compare(QString::fromStdString(display.FieldName()), Qt::CaseInsensitive) == 0;
}

void TXLookupCombo::searchNearestOnIndex(TTable& t, TField& display) {
    runKeySearch(t, [&] {
        // From here to GotoNearest the SetAsString calls fill the search key, not the record.
        // OnBeforeSearch runs in between, so a handler can enter key fields of its own.
        t.SetKey();
        if (OnBeforeSearch)
            OnBeforeSearch(this);
        if (TTable* master = t.MasterSource()) {
            const auto masterFields = fieldNames(t.MasterFields());
            for (std::size_t i = 0; i < masterFields.size(); ++i)
                t.IndexFields(int(i)).SetAsString(master->FieldByName(masterFields[i]).AsString());
            // Counts the master fields and the display field, so later index fields take no part
            // in the search.
            t.SetKeyFieldCount(int(masterFields.size()) + 1);
        }
        if (!FilterFrom().isEmpty())
            t.IndexFields(0).SetAsString(FilterFrom().toStdString());
        display.SetAsString(m_searchText.toStdString());
        t.GotoNearest();
    });
}

// An index in another order than the display field's has no nearest record for
// a typed text: the first record in list order whose display text is the typed
// text is taken, else the first that starts with it, else the first record.
void TXLookupCombo::searchInListOrder(TTable& t) {
    if (OnBeforeSearch)
        OnBeforeSearch(this);
    // Leaves the table on the matching record, so the position is the result. Each pass starts
    // again at the first record.
    const auto goToFirst = [&](const std::function<bool(const QString&)>& matches) {
        for (t.First(); !t.Eof(); t.Next())
            if (matches(m_list->DisplayFieldText()))
                return true;
        return false;
    };
    // The second pass runs only if the first finds nothing: typing "ab" takes a record "AB" even
    // if "Abc" stands before it.
    const bool found =
        goToFirst([this](const QString& text) { return asciiEqualNoCase(text, m_searchText); }) ||
        goToFirst([this](const QString& text) { return asciiStartsWithNoCase(text, m_searchText); });
    if (!found)
        t.First();
}

void TXLookupCombo::incrementalSearch(QChar c, bool backspace) {
    QString shown;
    m_searchText = applySearchKey(m_searchText, c, backspace);
    if (m_searchText.isEmpty()) {
        if (backspace)
            searchNearest();
    } else {
        // searchNearest reads its text from m_searchText, so the callback has to store each text
        // tried; the final one is assigned from the result.
        const IncSearchResult result = zam::incrementalSearch(m_searchText, [this](const QString& s) {
            m_searchText = s;
            searchNearest();
            return m_list->DisplayFieldText();
        });
        m_searchText = result.searchText;
        shown = result.shownText;
    }
    setLookupText(shown);

    const qsizetype d = firstDifference(m_searchText, text());
    // Marks the part that was not typed. With d = 3, a search text of 3 and a text of 6
    // characters, n is min(4, 3) = 3, and setSelection(6, -3) marks the last three with the caret
    // at 3.
    const int n = int(std::min(d + 1, m_searchText.size()));
    const int length = int(text().size());
    if (n < length)
        setSelection(length, n - length);
    else
        setCursorPosition(n);
}

void TXLookupCombo::onTextChanged() {
    if (OnChange)
        OnChange(this);
    // Completes only after a typed search character in a prepared list. completeText calls
    // setText, which leads back here; m_completing stops that second round, though OnChange has
    // run for it.
    if (m_style != TDBLookupComboPlusStyle::csIncSrchEdit || m_completing || !m_listPrepared ||
        m_lastKeyChar.isNull())
        return;
    m_completing = true;
    // Clears the flag even if completeText throws; otherwise completion would stay off from then
    // on.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_completing};
    completeText();
}

void TXLookupCombo::completeText() {
    const QString typed = text();
    // Follows deletions: with "Berl" searched and cut back to "Ber", typing "l" again must differ
    // from m_searchText, or it would not be completed.
    if (m_searchText.size() > typed.size())
        m_searchText = typed;
    // After Backspace nothing is completed, else the deleted rest would come straight back.
    if (m_lastKeyDown != Qt::Key_Backspace && !typed.isEmpty() && !asciiEqualNoCase(typed, m_searchText)) {
        m_searchText = typed;
        searchNearest();
        const QString found = m_list->DisplayFieldText();
        if (found.isEmpty() || !asciiStartsWithNoCase(found, typed)) {
            if (m_autoCompleted) {
                // setText moves the caret to the end, so its place is kept across the call.
                const int caret = cursorPosition();
                setText(typed);
                setCursorPosition(caret);
                m_autoCompleted = false;
            }
        } else {
            m_autoCompleted = true;
            setText(found);
            // Typing "Ber" with a record "Berlin" shows "Berlin" and marks three characters from
            // position 3, so the next key overwrites "lin".
            setSelection(int(typed.size()), int(found.size() - typed.size()));
            if (OnLookupRecChanged)
                OnLookupRecChanged(this, true);
        }
    }
    if (m_list->TableOpen())
        m_list->LocateDisplay(m_list->DisplayFieldText());
}

// Takes the current record's text only if it starts with what was typed; other text stays. An
// empty edit matches every record and so takes the current one.
void TXLookupCombo::completeOnEnter() {
    const QString current = m_list->DisplayFieldText();
    if (current.startsWith(text(), Qt::CaseInsensitive))
        setText(current);
}

// ---- Keys -------------------------------------------------------------------------------

void TXLookupCombo::listKey(int key, Qt::KeyboardModifiers modifiers) {
    // On a closed list the first key only opens it. Moving in the list in csIncSearch style drops
    // the search text, so the next character begins a new search.
    if (m_list->isVisible()) {
        if (m_style == TDBLookupComboPlusStyle::csIncSearch)
            m_searchText.clear();
        m_list->NavigationKey(key, modifiers);
    } else {
        DropDown();
    }
}

// Tells whether the edit may still have the key. Up, Down and the page keys belong to the list in
// every style; Home and End do so only if the text cannot be edited.
bool TXLookupCombo::handleKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
        return TextEditable();
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
        listKey(key, modifiers);
        return false;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (TextEditable())
            return true;
        listKey(key, modifiers);
        return false;
    default:
        return true;
    }
}

bool TXLookupCombo::handleCharacter(QChar c, Qt::KeyboardModifiers modifiers) {
    // Enter on a closed list works like Tab and is handled before OnKeyPress sees it; with Shift
    // it goes on below.
    if (!m_list->isVisible() && c == Enter && !modifiers.testFlag(Qt::ShiftModifier)) {
        focusNextChild();
        return false;
    }
    if (OnKeyPress) {
        // The handler may replace the character, or set it to null to swallow the key.
        OnKeyPress(this, c);
        if (c.isNull())
            return false;
    }
    if (searchCharacter(c)) {
        if (incrementalStyle()) {
            // The table must be prepared before the edit inserts the character, because
            // onTextChanged completes only in a prepared list.
            if (!m_listPrepared)
                SortList();
            if (!m_list->isVisible() && AutoDropDown)
                DropDown();
            m_lastKeyChar = c;
            if (m_style == TDBLookupComboPlusStyle::csIncSearch)
                incrementalSearch(c, c == Backspace);
        }
        return TextEditable();
    }
    if (c == Enter) {
        // Has to precede CloseUp, which restores the order and refreshes the table the completion
        // reads.
        if (m_style == TDBLookupComboPlusStyle::csIncSrchEdit && m_list->isVisible())
            completeOnEnter();
        if (m_list->isVisible())
            CloseUp();
        return false;
    }
    if (c == Escape) {
        // Escape works in two steps: the first closes the list or releases the table, the next
        // brings back the text from when the focus came.
        if (m_list->isVisible() || m_listPrepared)
            CloseUp();
        else
            revertText();
        if (TextEditable())
            selectAll();
        if (incrementalStyle())
            selectAllCaretAtStart();
        return false;
    }
    return true;
}

void TXLookupCombo::keyPressEvent(QKeyEvent* event) {
    // Stays false if OnKeyDown sets the key to 0 or throws, and the key is then swallowed.
    bool toEdit = false;
    Guarded([&] {
        int key = event->key();
        if (OnKeyDown)
            OnKeyDown(this, key, event->modifiers());
        if (key == 0)
            return;
        m_lastKeyDown = key;
        m_lastKeyChar = QChar();
        toEdit = handleKeyDown(key, event->modifiers());
        const QChar c = characterOf(event);
        // handleCharacter stands first so that it runs even if toEdit is already false: Backspace
        // in csIncSearch style must not reach the edit, but still has to shorten the search text.
        if (!c.isNull())
            toEdit = handleCharacter(c, event->modifiers()) && toEdit;
    });
    if (toEdit)
        QLineEdit::keyPressEvent(event);
    else
        event->accept();
}

void TXLookupCombo::keyReleaseEvent(QKeyEvent* event) {
    int key = event->key();
    if (OnKeyUp)
        OnKeyUp(this, key, event->modifiers());
    QLineEdit::keyReleaseEvent(event);
}

// ---- Mouse and focus -------------------------------------------------------------------

void TXLookupCombo::pressOnEdit(QMouseEvent* event) {
    // The focus comes first, so that focusInEvent records m_entryText before the list can change
    // the text.
    setFocus(Qt::MouseFocusReason);
    if (m_list->isVisible())
        CloseUp();
    else if (AutoDropDown)
        DropDown();
    if (OnMouseDown)
        OnMouseDown(this, event->button(), event->position().toPoint());
}

void TXLookupCombo::mousePressEvent(QMouseEvent* event) {
    // Text that cannot be edited needs no caret, so a left press there closes the open list or,
    // with AutoDropDown, opens it.
    if (TextEditable() || event->button() != Qt::LeftButton) {
        QLineEdit::mousePressEvent(event);
        if (OnMouseDown)
            OnMouseDown(this, event->button(), event->position().toPoint());
        return;
    }
    Guarded([&] { pressOnEdit(event); });
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so it has to
// switch the list as well.
void TXLookupCombo::mouseDoubleClickEvent(QMouseEvent* event) {
    if (TextEditable() || event->button() != Qt::LeftButton) {
        QLineEdit::mouseDoubleClickEvent(event);
    } else {
        Guarded([&] { pressOnEdit(event); });
    }
    if (OnDblClick)
        OnDblClick(this);
}

// While the button is held, Qt keeps sending the moves to the widget that was pressed. Selection
// in the list begins when the pointer first enters it and then follows the pointer outside too,
// until the release.
void TXLookupCombo::ForwardMouseMove(const QPoint& globalPos, Qt::MouseButtons buttons) {
    if (!buttons.testFlag(Qt::LeftButton) || !m_list->isVisible())
        return;
    Guarded([&] {
        if (m_forwardingToList) {
            m_list->MoveSelectionTo(globalPos);
        } else if (m_list->geometry().contains(globalPos)) {
            m_forwardingToList = true;
            m_list->BeginSelectionAt(globalPos);
        }
    });
}

void TXLookupCombo::ForwardMouseRelease(const QPoint& globalPos) {
    if (!m_forwardingToList)
        return;
    // Cleared first, so the drag ends even if EndSelectionAt throws.
    m_forwardingToList = false;
    Guarded([&] { m_list->EndSelectionAt(globalPos); });
}

void TXLookupCombo::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove)
        OnMouseMove(this, event->button(), event->position().toPoint());
    ForwardMouseMove(event->globalPosition().toPoint(), event->buttons());
    // Tested after forwarding, which may just have begun; from then on the edit must not extend
    // its own selection.
    if (!m_forwardingToList && TextEditable())
        QLineEdit::mouseMoveEvent(event);
}

void TXLookupCombo::mouseReleaseEvent(QMouseEvent* event) {
    // Kept because ForwardMouseRelease clears the flag; a drag that ended in the list is no click
    // on the combo.
    const bool forwarded = m_forwardingToList;
    if (event->button() == Qt::LeftButton)
        ForwardMouseRelease(event->globalPosition().toPoint());
    if (!forwarded && TextEditable())
        QLineEdit::mouseReleaseEvent(event);
    if (!forwarded && OnClick && rect().contains(event->position().toPoint()))
        OnClick(this);
    if (OnMouseUp)
        OnMouseUp(this, event->button(), event->position().toPoint());
}

void TXLookupCombo::ButtonPressed() {
    // The combo needs the focus before the list opens, since losing it is what closes the list. A
    // disabled or unfocusable combo therefore does not open.
    if (!m_list->isVisible() && !hasFocus()) {
        if (!isEnabled() || focusPolicy() == Qt::NoFocus)
            return;
        setFocus(Qt::MouseFocusReason);
    }
    if (m_list->isVisible())
        CloseUp();
    else
        DropDown();
}

void TXLookupCombo::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    m_entryText = text();
    setReadOnly(!TextEditable());
    // With the left button down the focus came from a click, which places the caret itself.
    if (AutoSelect && TextEditable() && !QGuiApplication::mouseButtons().testFlag(Qt::LeftButton))
        selectAll();
    if (OnEnter)
        OnEnter(this);
    if (incrementalStyle())
        selectAllCaretAtStart();
}

void TXLookupCombo::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Runs before CloseUp, so the handler still finds the table in the order of the list.
    if (OnExit)
        OnExit(this);
    Guarded([this] { CloseUp(); });
}

} // namespace zam
