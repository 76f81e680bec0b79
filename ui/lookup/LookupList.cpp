/*
 * Shows a lookup table as a multi-column list in which a record is chosen by key, by display text,
 * with the arrow keys or with the mouse. The table's own cursor is the position: rows are read
 * into a snapshot model with their bookmarks, moves go through the table, and syncView then
 * mirrors the cursor in the view. Table events mark the snapshot stale, and it is read again when
 * it is next needed. A choice ends in SelectCurrent, which takes key and display text from the
 * current record and raises OnClick. The popup form of the list also closes its combo after a
 * mouse selection or on a press elsewhere.
 */
#include "ui/lookup/LookupList.h"

#include "ui/lookup/LookupCombo.h"

#include "platform/datanorm/TdbDatabase.h"
#include "platform/table/Table.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace zam {

void runKeySearch(TTable& table, const std::function<void()>& search) {
    try {
        search();
    } catch (...) {
        // The search can throw before key entry began or after it ended, so Cancel depends on the
        // state; the exception still reaches the caller.
        if (table.State() == TDataSetState::SetKey)
            table.Cancel();
        throw;
    }
}

// ---- TDataSource ----------------------------------------------------------------

TDataSource::~TDataSource() {
    // Cleared before the links run, so one that asks for DataSet() now gets null. The copy is
    // needed because a list answers with RemoveLink, which would invalidate an iterator over
    // m_links.
    m_dataSet = nullptr;
    auto links = m_links;
    for (auto& [id, changed] : links)
        changed(true);
}

void TDataSource::SetDataSet(TTable* table) {
    if (table == m_dataSet)
        return;
    // Has to be set before the links run: attachTable reads the new table through DataSet().
    m_dataSet = table;
    auto links = m_links; // a link may remove itself
    for (auto& [id, changed] : links)
        changed(false);
}

// Ids count up from 0 and are not handed out again after removal, which leaves -1 free as the
// list's mark for "no link".
int TDataSource::AddLink(std::function<void(bool)> changed) {
    m_links.emplace(m_nextLink, std::move(changed));
    return m_nextLink++;
}

void TDataSource::RemoveLink(int id) {
    m_links.erase(id);
}

// ---- The rows shown -------------------------------------------------------------

// The table's records in the order of its current index, read once per change
// of the table: the grid paints and hit-tests rows without moving the cursor.
class LookupModel : public QAbstractTableModel {
public:
    // The cells follow the order of the titles. The key is held apart from them because the key
    // field need not be a shown column, and the bookmark leads the cursor back to the record.
    struct Row {
        TBookmark bookmark;
        QString key;
        QStringList cells;
    };

    // The rows go together with the old titles, since their cells were read for the former
    // columns. The caller has to have them read again.
    void setColumns(QStringList titles) {
        beginResetModel();
        m_titles = std::move(titles);
        m_rows.clear();
        endResetModel();
    }
    // A model reset makes the view lose its current index and selection, so syncView refreshes
    // first and sets both afterwards.
    void setRows(std::vector<Row> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const std::vector<Row>& rows() const { return m_rows; }
    const QStringList& titles() const { return m_titles; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_titles.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // The row is used as it comes, so an index must belong to the present set of rows; a
        // column beyond the cells gives an empty text.
        return m_rows[std::size_t(index.row())].cells.value(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal)
            return m_titles.value(section);
        return {};
    }

private:
    QStringList m_titles;
    std::vector<Row> m_rows;
};

namespace {

// Column and row lines are drawn separately, which the view's own grid cannot.
class LineDelegate : public QStyledItemDelegate {
public:
    explicit LineDelegate(TLUPlusList* list)
        : QStyledItemDelegate(list)
        , m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The cell goes first so that the lines lie on top of its background. They use the cell's
        // own right and bottom edge; SetRowHeight adds the pixel the row line takes.
        QStyledItemDelegate::paint(painter, option, index);
        const auto options = m_list->Options();
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        const QRect r = option.rect;
        if (options.testFlag(loColLines))
            painter->drawLine(r.topRight(), r.bottomRight());
        if (options.testFlag(loRowLines))
            painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }

private:
    TLUPlusList* m_list;
};

// Left and Right count as navigation although they move nothing: NavigationKey still consumes them
// and selects the current record.
bool isNavigationKey(int key) {
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

// Numbers are shown with the German decimal comma; everything else as the field reads.
QString cellText(const TField& field) {
    // A null number falls through to the field's text. Fifteen significant digits hide binary
    // rounding: 0.1 + 0.2 appears as "0,3", and trailing zeros are dropped.
    if (isFloatType(field.DataType()) && !field.IsNull())
        return QLocale(QLocale::German, QLocale::Germany).toString(field.AsFloat(), 'g', 15);
    return QString::fromStdString(field.AsString());
}

std::vector<std::string> splitNames(const std::string& list) {
    std::vector<std::string> names;
    for (const QString& name : splitFieldList(QString::fromStdString(list)))
        names.push_back(name.toStdString());
    return names;
}

} // namespace

// ---- TLUPlusList ------------------------------------------------------------------

TLUPlusList::TLUPlusList(QWidget* parent, Qt::WindowFlags flags)
    : QTableView(parent)
    , m_model(new LookupModel) // owned as a child, so it outlives the view's own clean-up
{
    m_model->setParent(this);
    // Without flags the list stays an ordinary child widget; the popup passes flags that make it a
    // window of its own.
    if (flags)
        setWindowFlags(flags);
    setModel(m_model);
    setItemDelegate(new LineDelegate(this));
    setShowGrid(false);
    setSelectionBehavior(SelectRows);
    // This stops the view from selecting by itself. The highlighted row is set in updateHighlight
    // through the selection model, which this mode does not restrict.
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    // With scrolling per item the scroll bar's value is the number of the top row;
    // cursorOnFirstDataRow and updateHighlight depend on that.
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Panel | QFrame::Plain);
    setLineWidth(2);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lifts the style's minimum, so that small row heights are taken as given.
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(1);
    SetRowHeight(QFontMetrics(font()).height() + 4);
    SetOptions({});
    resize(121, 97);
    m_scrollTimer.setInterval(60);
    // Keeps the selection moving while the pointer rests above or below the list, where no further
    // mouse moves arrive.
    connect(&m_scrollTimer, &QTimer::timeout, this, [this] { autoScroll(); });
    // Outside a selection the key is looked for among the rows in view only, so scrolling can
    // bring the highlight in or take it away.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateHighlight(); });
}

// The source's link and the table's listener both capture this list and must be gone before its
// members are.
TLUPlusList::~TLUPlusList() {
    detachSource();
}

// Asks the source for its present table, whereas m_table is the one this list listens to;
// attachTable brings the two into line.
TTable* TLUPlusList::Table() const {
    return m_source ? m_source->DataSet() : nullptr;
}

bool TLUPlusList::TableOpen() const {
    return m_table && m_table->Active();
}

TField* TLUPlusList::KeyField() const {
    return TableOpen() && m_keyField >= 0 ? &m_table->Field(m_keyField) : nullptr;
}

TField* TLUPlusList::DisplayField() const {
    return TableOpen() && m_displayField >= 0 ? &m_table->Field(m_displayField) : nullptr;
}

bool TLUPlusList::SameKeyAndDisplayField() const {
    return m_keyField >= 0 && m_keyField == m_displayField;
}

QString TLUPlusList::DisplayFieldText() const {
    TField* field = DisplayField();
    return field ? QString::fromStdString(field->AsString()) : QString();
}

// Merely reads the flag. Asking for winId() instead would create the window.
bool TLUPlusList::WindowExists() const {
    return testAttribute(Qt::WA_WState_Created);
}

// ---- Binding ----------------------------------------------------------------------

void TLUPlusList::SetLookupSource(TDataSource* source) {
    // The same source again skips the relinking, but attachTable still runs and resolves fields
    // and columns anew.
    if (source != m_source) {
        detachSource();
        m_source = source;
        if (m_source)
            m_sourceLink = m_source->AddLink([this](bool destroyed) {
                // The source is going away: detachSource forgets the pointer before it dangles.
                if (destroyed)
                    detachSource();
                else
                    attachTable();
            });
    }
    attachTable();
}

void TLUPlusList::detachSource() {
    detachTable();
    if (m_source && m_sourceLink >= 0)
        m_source->RemoveLink(m_sourceLink);
    m_source = nullptr;
    m_sourceLink = -1;
}

void TLUPlusList::attachTable() {
    TTable* table = Table();
    // Checked before m_table changes, so a refused table gets no listener.
    if (dynamic_cast<TTdbTable*>(table))
        throw EInvalidOperation("Fehlerhafte Lookup-Table");
    if (table != m_table) {
        detachTable();
        m_table = table;
        if (m_table)
            m_tableListener = m_table->AddListener([this](TDataEvent e) { onTableEvent(int(e)); });
    }
    // Remembered so that a later StateChanged counts as an opening only if the table was closed
    // until then.
    m_tableWasActive = TableOpen();
    m_keyText.clear();
    resolveFields(true);
    rebuildColumns();
    if (m_tableWasActive)
        tableOpened();
}

// The field numbers belong to the table being left, so they are dropped with it.
void TLUPlusList::detachTable() {
    if (m_table && m_tableListener >= 0)
        m_table->RemoveListener(m_tableListener);
    m_table = nullptr;
    m_tableListener = -1;
    m_keyField = m_displayField = -1;
}

// On a closed table the names are just stored; they are resolved once it opens. The same holds for
// SetLookupField.
void TLUPlusList::SetLookupDisplay(const QString& fields) {
    m_lookupDisplay = fields;
    m_keyText.clear();
    resolveFields(true);
    rebuildColumns();
}

void TLUPlusList::SetLookupField(const QString& field) {
    m_lookupField = field;
    m_keyText.clear();
    resolveFields(true);
    rebuildColumns();
}

// The first display name gives the display field; without display names the lookup field serves as
// both, and SameKeyAndDisplayField is true. An unknown name throws when strict and otherwise
// leaves -1, while an empty name gives -1 in either case.
void TLUPlusList::resolveFields(bool strict) {
    m_keyField = m_displayField = -1;
    if (!TableOpen())
        return;
    const auto displayNames = splitFieldList(m_lookupDisplay);
    const QString displayName = displayNames.empty() ? m_lookupField : displayNames.front();
    auto find = [&](const QString& name) {
        if (name.isEmpty())
            return -1;
        TField* field = m_table->FindField(name.toStdString());
        if (!field && strict)
            throw EInvalidOperation(
                QStringLiteral("Das Feld '%1' wurde nicht gefunden").arg(name).toStdString());
        return field ? field->FieldNo() : -1;
    };
    m_keyField = find(m_lookupField);
    m_displayField = find(displayName);
}

// The titles are the table's own field names because refreshRows finds the columns again by them.
// Without a key field there are no columns, and then no rows are read either.
void TLUPlusList::rebuildColumns() {
    QStringList titles;
    if (TableOpen() && m_keyField >= 0) {
        const auto names = splitNames(m_lookupDisplay.toStdString());
        if (names.empty())
            titles << QString::fromStdString(m_table->Field(m_keyField).FieldName());
        for (const auto& name : names)
            titles << QString::fromStdString(m_table->FieldByName(name).FieldName());
    }
    m_model->setColumns(titles);
    m_rowsStale = true;
    if (isVisible())
        syncView();
}

void TLUPlusList::onTableEvent(int event) {
    // refreshRows walks the cursor through the whole table; reacting to those events would mark
    // the rows stale again and start another refresh in the middle of the first.
    if (m_refreshing)
        return;
    switch (TDataEvent(event)) {
    case TDataEvent::StateChanged: {
        const bool active = TableOpen();
        // Only the step from closed to open counts. Changes between browsing, editing and key
        // entry must not clear the chosen key.
        if (active && !m_tableWasActive) {
            m_tableWasActive = true;
            tableOpened();
        } else if (!active) {
            m_tableWasActive = false;
            m_rowsStale = true;
        }
        break;
    }
    // The records are the same, so the snapshot stays valid and the view just follows the cursor
    // below.
    case TDataEvent::Scrolled:
        break;
    case TDataEvent::RecordChanged:
    case TDataEvent::DataSetChanged:
        m_rowsStale = true;
        break;
    }
    // During key entry or editing the view waits; the StateChanged that brings the table back to
    // browsing passes here again.
    if (isVisible() && TableOpen() && m_table->State() == TDataSetState::Browse)
        syncView();
}

// A popup reports an unknown field by throwing, a list on a form opens without it. Fields come
// before columns, as rebuildColumns needs the key field.
void TLUPlusList::tableOpened() {
    if (IsPopup() && m_keyField < 0)
        resolveFields(true);
    else if (m_keyField < 0)
        resolveFields(false);
    rebuildColumns();
    SetKeyText(QString());
}

// ---- Rows and view ------------------------------------------------------------

void TLUPlusList::refreshRows() {
    m_rowsStale = false;
    std::vector<LookupModel::Row> rows;
    if (TableOpen() && m_model->columnCount() > 0 && m_table->State() == TDataSetState::Browse) {
        std::vector<int> columns;
        // Field numbers are looked up once here, not by name for each record.
        for (const QString& title : m_model->titles())
            columns.push_back(m_table->FieldByName(title.toStdString()).FieldNo());
        m_refreshing = true;
        // Reading moves the table's real cursor, so the place is kept and restored afterwards; an
        // empty table has no place to return to.
        const TBookmark current = m_table->IsEmpty() ? TBookmark() : m_table->GetBookmark();
        try {
            for (m_table->First(); !m_table->Eof(); m_table->Next()) {
                LookupModel::Row row{m_table->GetBookmark(), {}, {}};
                row.key = m_keyField >= 0 ? QString::fromStdString(m_table->Field(m_keyField).AsString())
                                          : QString();
                for (int column : columns)
                    row.cells << cellText(m_table->Field(column));
                rows.push_back(std::move(row));
            }
            if (current)
                m_table->GotoBookmark(current);
        } catch (...) {
            // Were the flag left set, the list would ignore all later table events.
            m_refreshing = false;
            throw;
        }
        m_refreshing = false;
    }
    m_model->setRows(std::move(rows));
    // Needs the new rows, as widths come from the contents; layoutColumns then fits the last
    // column to the space left.
    resizeColumnsToContents();
    layoutColumns();
}

int TLUPlusList::DataRowCount() {
    if (m_rowsStale)
        refreshRows();
    return m_model->rowCount();
}

// With titles and room for 8 rows, 3 records give 1 + 3 = 4 and 20 records give 1 + 8 = 9.
int TLUPlusList::GridRowCount(int visibleRows) {
    return TitleRows() + std::min(DataRowCount(), visibleRows);
}

// RecNo counts from 1 and the model from 0; -1 stands for no record. This relies on RecNo
// following the order in which the rows were read.
int TLUPlusList::currentRow() const {
    if (!TableOpen() || m_table->IsEmpty())
        return -1;
    return m_table->RecNo() - 1;
}

// Counts whole rows: a viewport of 97 pixels at a pitch of 18 gives 5. The minimum of 1 lets the
// page keys move even in a very low list.
int TLUPlusList::visibleDataRows() const {
    const int rowPitch = verticalHeader()->defaultSectionSize();
    return rowPitch > 0 ? std::max(1, viewport()->height() / rowPitch) : 1;
}

// "First" means the top row in view, not the table's first record. Without a current record the
// cursor counts as being on row 0.
bool TLUPlusList::cursorOnFirstDataRow() const {
    return std::max(currentRow(), 0) == verticalScrollBar()->value();
}

// Stale rows are read first, because the cursor's row number must fit the model it indexes.
// NoUpdate leaves the selection to updateHighlight.
void TLUPlusList::syncView() {
    if (m_rowsStale)
        refreshRows();
    const int row = currentRow();
    if (row >= 0 && row < m_model->rowCount()) {
        const QModelIndex index = m_model->index(row, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        scrollTo(index);
    }
    updateHighlight();
}

void TLUPlusList::updateHighlight() {
    std::optional<int> row;
    // During a drag or a key move m_keyText still holds the former choice, so the highlight
    // follows the cursor instead.
    if (m_selecting || m_navigating) {
        if (currentRow() >= 0)
            row = currentRow();
    } else {
        // Only rows in view are compared: with top row 10 and 5 visible rows, 10 to 14 are
        // searched, and a match in row 20 gives no highlight.
        const auto& rows = m_model->rows();
        const int top = verticalScrollBar()->value();
        const int end = std::min<int>(int(rows.size()), top + visibleDataRows());
        for (int r = top; r < end; ++r) {
            if (rows[std::size_t(r)].key == m_keyText) {
                row = r;
                break;
            }
        }
    }
    m_highlightRow = row;
    if (row)
        selectionModel()->select(m_model->index(*row, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selectionModel()->clearSelection();
}

// The other columns keep the width of their contents. If lastColumnWidth gives no value, the last
// one keeps its width too.
void TLUPlusList::layoutColumns() {
    const int columns = m_model->columnCount();
    if (columns == 0)
        return;
    std::vector<int> widths;
    for (int c = 0; c < columns; ++c)
        widths.push_back(columnWidth(c));
    if (auto last = lastColumnWidth(widths, m_options.testFlag(loColLines), viewport()->width()))
        setColumnWidth(columns - 1, std::max(*last, 1));
}

void TLUPlusList::SetOptions(TDBLUPlusListOptions options) {
    m_options = options;
    horizontalHeader()->setVisible(options.testFlag(loTitles));
    // Row lines change the pitch and column lines enter into the last column's width, so both are
    // worked out again.
    SetRowHeight(m_rowHeight);
    layoutColumns();
    viewport()->update();
}

// The stored height leaves out the line: 18 pixels with row lines make a pitch of 19. The title
// has the same pitch, which lets GridRowCount count it as one row.
void TLUPlusList::SetRowHeight(int pixels) {
    m_rowHeight = pixels;
    const int pitch = pixels + (m_options.testFlag(loRowLines) ? 1 : 0);
    verticalHeader()->setDefaultSectionSize(pitch);
    horizontalHeader()->setFixedHeight(pitch);
}

void TLUPlusList::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    layoutColumns();
}

void TLUPlusList::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    // Events reaching a hidden list only mark its rows stale; this catches up.
    syncView();
}

// ---- Searches ----------------------------------------------------------------------

void TLUPlusList::SetKeyText(const QString& value) {
    // An unchanged key is searched again only if the cursor is on the top row in view.
    if (value == m_keyText && !cursorOnFirstDataRow())
        return;
    if (!TableOpen() || m_keyField < 0)
        return;
    m_keyText = value;
    m_highlightRow.reset();
    LocateKey();
    // If the key was not found, the text itself is displayed when both fields are the same;
    // otherwise the display is empty.
    if (m_keyFound && !SameKeyAndDisplayField())
        m_displayText = DisplayFieldText();
    else
        m_displayText = SameKeyAndDisplayField() ? m_keyText : QString();
    if (isVisible())
        updateHighlight();
}

// For a table linked to a master, the leading index fields must hold the master's values or the
// search would leave the linked range. Two master fields make SearchKeyFields 3: both of them plus
// the value sought. Call it in key entry only, as it fills the search key.
void TLUPlusList::enterMasterKey() {
    TTable* master = m_table->MasterSource();
    if (!master)
        return;
    const auto masterFields = splitNames(m_table->MasterFields());
    for (std::size_t i = 0; i < masterFields.size(); ++i)
        m_table->IndexFields(int(i)).SetAsString(master->FieldByName(masterFields[i]).AsString());
    SearchKeyFields = int(masterFields.size()) + 1;
}

void TLUPlusList::LocateKey() {
    m_keyFound = false;
    // An open list keeps its record: the search runs only while the list is hidden and its window
    // exists. KeyFound is false after any of these early exits.
    if (!WindowExists() || m_keyText.isEmpty() || isVisible() || !TableOpen())
        return;
    // The handler takes over the whole search, including where the cursor ends up; First is not
    // called when it finds nothing.
    if (OnTranslate) {
        bool recFound = m_keyFound;
        OnTranslate(this, recFound);
        m_keyFound = recFound;
        return;
    }
    // Without a master the key must be the index's first field, since the search compares fields
    // from the front of the index.
    if (m_table->IndexFieldCount() > 0 && !m_table->MasterSource() &&
        QString::fromStdString(m_table->IndexFields(0).FieldName())
                .compare(m_lookupField, Qt::CaseInsensitive) != 0)
        return;
    runKeySearch(*m_table, [this] {
        if (m_table->State() != TDataSetState::SetKey)
            m_table->SetKey();
        enterMasterKey();
        m_table->Field(m_keyField).SetAsString(m_keyText.toStdString());
        m_table->SetKeyFieldCount(SearchKeyFields);
        m_keyFound = m_table->GotoKey();
    });
    if (!m_keyFound)
        m_table->First();
}

void TLUPlusList::LocateDisplay(const QString& text) {
    if (text == m_displayText && !cursorOnFirstDataRow())
        return;
    // With a handler assigned no search runs here, and KeyFound keeps the value set through
    // SetKeyFound; the texts below depend on it.
    if (!OnSearchKeyPress) {
        m_keyFound = false;
        if (TableOpen() && m_displayField >= 0) {
            m_highlightRow.reset();
            runKeySearch(*m_table, [&] {
                m_table->SetKey();
                enterMasterKey();
                // The order matters: FilterFrom overrides a master value in the first index field,
                // and the display text overrides both if it is that same field.
                if (!FilterFrom.isEmpty())
                    m_table->IndexFields(0).SetAsString(FilterFrom.toStdString());
                m_table->Field(m_displayField).SetAsString(text.toStdString());
                m_table->SetKeyFieldCount(SearchKeyFields);
                m_keyFound = m_table->GotoKey();
            });
        }
    }
    m_displayText = text;
    // A typed text stays even if not found when it is itself the key; otherwise a failed search
    // clears both texts.
    if (SameKeyAndDisplayField())
        m_keyText = m_displayText;
    else if (m_keyFound)
        m_keyText = QString::fromStdString(KeyField()->AsString());
    else
        m_keyText = m_displayText = QString();
    if (isVisible())
        updateHighlight();
}

// The texts stay as they are without a display field, but OnClick is raised in either case.
void TLUPlusList::SelectCurrent() {
    if (TField* display = DisplayField()) {
        m_displayText = QString::fromStdString(display->AsString());
        m_keyText = SameKeyAndDisplayField() ? m_displayText : QString::fromStdString(KeyField()->AsString());
    }
    if (isVisible())
        updateHighlight();
    if (OnClick)
        OnClick(this);
}

// ---- Keys -----------------------------------------------------------------------

bool TLUPlusList::NavigationKey(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Insert)
        return true;
    if (!isNavigationKey(key))
        return false;
    // The key still counts as handled, so it does not travel on to another control.
    if (!TableOpen())
        return true;
    if (m_rowsStale)
        refreshRows();
    // The step must start from the highlighted row, which need not be the cursor's. With row 4
    // highlighted and the cursor on 0, the cursor first goes to 4 and Down then leads to 5.
    updateHighlight();
    if (m_highlightRow) {
        if (*m_highlightRow != currentRow())
            moveToRow(*m_highlightRow);
    } else if (m_keyFound) {
        LocateKey();
    } else {
        // Nothing is chosen yet, so whichever navigation key was pressed selects the first record
        // instead of moving past it. OnKeyDown is told with key 0.
        m_table->First();
        int cleared = 0;
        if (OnKeyDown)
            OnKeyDown(this, cleared, modifiers);
        SelectCurrent();
        return true;
    }
    // Makes updateHighlight follow the cursor until SelectCurrent has stored the new key.
    m_navigating = true;
    applyNavigation(key);
    m_navigating = false;
    SelectCurrent();
    return true;
}

void TLUPlusList::applyNavigation(int key) {
    switch (key) {
    case Qt::Key_Up:
        m_table->Prior();
        break;
    case Qt::Key_Down:
        m_table->Next();
        break;
    case Qt::Key_PageUp:
        m_table->MoveBy(-visibleDataRows());
        break;
    case Qt::Key_PageDown:
        m_table->MoveBy(visibleDataRows());
        break;
    case Qt::Key_Home:
        m_table->First();
        break;
    case Qt::Key_End:
        m_table->Last();
        break;
    default:
        break; // whole rows are selected: Left and Right move nothing
    }
    if (isVisible())
        syncView();
}

void TLUPlusList::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    // The handler gets the key by reference and may replace it or set it to 0. Keys not handled
    // are ignored, so Qt offers them to the parent.
    if (OnKeyDown)
        OnKeyDown(this, key, event->modifiers());
    if (key == 0 || !NavigationKey(key, event->modifiers()))
        event->ignore();
}

// Goes by bookmark, not by counting records; a row outside the snapshot moves nothing.
void TLUPlusList::moveToRow(int row) {
    const auto& rows = m_model->rows();
    if (row >= 0 && row < int(rows.size()))
        m_table->GotoBookmark(rows[std::size_t(row)].bookmark);
}

// ---- Mouse ------------------------------------------------------------------------

void TLUPlusList::startSelection(int row) {
    // Set before the cursor moves, because the table's event can already update the highlight. The
    // timer runs from here on but does nothing until the pointer leaves the list vertically.
    m_selecting = true;
    moveToRow(row);
    if (isVisible())
        syncView();
    m_scrollTimer.start();
}

void TLUPlusList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The position is relative to the viewport, so the title row is not included; below the last
    // record rowAt gives -1 and no selection starts.
    const int row = rowAt(event->position().toPoint().y());
    if (row < 0 || !Table() || !DisplayField())
        return;
    startSelection(row);
    if (OnMouseDown)
        OnMouseDown(this, event->button(), event->position().toPoint());
}

void TLUPlusList::mouseDoubleClickEvent(QMouseEvent*) {
    if (OnDblClick)
        OnDblClick(this);
}

// In a viewport 90 pixels high, y = 89 is still inside and y = 90 scrolls down. Outside, only the
// direction is noted and autoScroll does the moving.
void TLUPlusList::selectionMovedTo(int viewportY) {
    if (viewportY < 0)
        m_scrollDirection = -1;
    else if (viewportY >= viewport()->height())
        m_scrollDirection = 1;
    else {
        m_scrollDirection = 0;
        const int row = rowAt(viewportY);
        if (row >= 0 && row != currentRow()) {
            moveToRow(row);
            syncView();
        }
    }
}

void TLUPlusList::mouseMoveEvent(QMouseEvent* event) {
    if (m_selecting && (event->buttons() & Qt::LeftButton))
        selectionMovedTo(event->position().toPoint().y());
}

void TLUPlusList::autoScroll() {
    if (!m_selecting || m_scrollDirection == 0 || !TableOpen())
        return;
    // One record per timer tick, for as long as the pointer stays outside.
    m_table->MoveBy(m_scrollDirection);
    syncView();
}

// The flag falls first so that the highlight goes by the new key again. SelectionFinished comes
// last because the popup closes its combo there, after the texts are set.
void TLUPlusList::finishSelection() {
    m_selecting = false;
    m_scrollDirection = 0;
    m_scrollTimer.stop();
    SelectCurrent();
    SelectionFinished();
}

void TLUPlusList::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_selecting || event->button() != Qt::LeftButton)
        return;
    // Takes in the final position, as the pointer may have moved since the last move event.
    // Released outside, the record reached by scrolling is chosen.
    selectionMovedTo(event->position().toPoint().y());
    finishSelection();
}

// The combo receives these mouse events itself, hence global positions. Unlike a press on the
// list, this raises no OnMouseDown.
void TLUPlusList::BeginSelectionAt(const QPoint& globalPos) {
    const QPoint p = viewport()->mapFromGlobal(globalPos);
    const int row = rowAt(p.y());
    if (row >= 0 && Table() && DisplayField())
        startSelection(row);
}

void TLUPlusList::MoveSelectionTo(const QPoint& globalPos) {
    if (m_selecting)
        selectionMovedTo(viewport()->mapFromGlobal(globalPos).y());
}

void TLUPlusList::EndSelectionAt(const QPoint& globalPos) {
    if (!m_selecting)
        return;
    selectionMovedTo(viewport()->mapFromGlobal(globalPos).y());
    finishSelection();
}

// ---- TXPopupGrid --------------------------------------------------------------------

TXPopupGrid::TXPopupGrid(TXLookupCombo* combo)
    : TLUPlusList(combo, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_combo(combo) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // The viewport is a widget with a focus policy of its own, so the list's setting does not
    // cover it.
    viewport()->setFocusPolicy(Qt::NoFocus);
    hide();
}

void TXPopupGrid::SelectionFinished() {
    m_combo->CloseUp();
}

void TXPopupGrid::showEvent(QShowEvent* event) {
    TLUPlusList::showEvent(event);
    // The filter sees the events of the whole application, so it is installed only while the list
    // is shown.
    qApp->installEventFilter(this);
}

void TXPopupGrid::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    TLUPlusList::hideEvent(event);
}

bool TXPopupGrid::eventFilter(QObject* watched, QEvent* event) {
    // A press anywhere but on the combo, its button or this list cancels the
    // list, as the platform's cancel-mode notice does; the press goes on.
    const bool press =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    // Events for objects other than widgets, such as native window objects, give null here and are
    // passed over.
    auto* target = qobject_cast<QWidget*>(watched);
    if (press && target && isVisible() && !ownsPress(target))
        TXLookupCombo::Guarded([this] { m_combo->CloseUp(); });
    return TLUPlusList::eventFilter(watched, event);
}

// isAncestorOf is false for the widget itself, hence the separate comparisons. Presses on the list
// usually arrive at its viewport, which is a child.
bool TXPopupGrid::ownsPress(const QWidget* target) const {
    return target == this || isAncestorOf(target) || target == m_combo || m_combo->isAncestorOf(target);
}

} // namespace zam
