/*
 * Shows a string grid in a Qt table view. The model keeps title and body in one cell array and
 * serves row 0 to Qt as the header and the rest as table rows, so a view row is one less than its
 * grid row. The delegate paints the cells and turns a left click into a Toggle; the view sends the
 * space key to the same Toggle, where the OnCanEditCell and OnGetEditorType callbacks have their
 * say. The view also records the row under the mouse in the delegate's HotRow, which the next
 * painting reads.
 */
#include "ui/MandantGridWidget.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace zam {

namespace {
// Toggle and data compare with Ticked alone, so a check-box cell with any other text counts as
// unticked.
const QString Ticked = QStringLiteral("Y");
const QString Unticked = QStringLiteral("N");
} // namespace

// Starts with the title row alone: RowCount() is 1 and rowCount() is 0.
MandantGridModel::MandantGridModel(int columns, QObject* parent)
    : QAbstractTableModel(parent)
    , m_columns(columns)
    , m_cells(1, std::vector<CellData>(columns)) {
}

void MandantGridModel::setRowCount(int rows) {
    // The reset voids the views' selection and current cell, while the rows that remain keep their
    // contents. A count of 5 gives the title and four body rows; 0 still leaves the title.
    beginResetModel();
    // The title row stays whatever the count.
    m_cells.resize(std::max(rows, 1), std::vector<CellData>(m_columns));
    endResetModel();
}

void MandantGridModel::setCheckBox(int row, int col, bool checked) {
    if (!Inside(row, col))
        return;
    // Marked before the text is set, because SetCell signals the change and a listener may read
    // the cell at once. Later setCell calls replace the text but leave the mark.
    m_cells[row][col].checkBox = true;
    SetCell(row, col, checked ? Ticked : Unticked);
}

void MandantGridModel::setCell(int row, int col, const std::string& text) {
    SetCell(row, col, QString::fromStdString(text));
}

QString MandantGridModel::Cell(int row, int col) const {
    return Inside(row, col) ? m_cells[row][col].text : QString();
}

// All text changes pass through here, so the view hears of each one. Cells outside the grid are
// ignored.
void MandantGridModel::SetCell(int row, int col, const QString& text) {
    if (!Inside(row, col))
        return;
    m_cells[row][col].text = text;
    if (row == 0) {
        emit headerDataChanged(Qt::Horizontal, col, col);
    } else {
        // Grid row 3 is view row 2.
        const QModelIndex changed = index(row - 1, col);
        emit dataChanged(changed, changed);
    }
}

// The mark alone decides while no callback is set; with one, both must agree. Mind that
// OnGetEditorType takes the column first, unlike the other two callbacks.
bool MandantGridModel::IsCheckBoxCell(int row, int col) const {
    if (!Inside(row, col) || !m_cells[row][col].checkBox)
        return false;
    return !OnGetEditorType || OnGetEditorType(col, row) == GridEditorType::CheckBox;
}

// Without a callback nothing can be edited, and the title row cannot be in any case.
bool MandantGridModel::CanEdit(int row, int col) const {
    return Inside(row, col) && row > 0 && OnCanEditCell && OnCanEditCell(row, col);
}

bool MandantGridModel::Toggle(int row, int col) {
    if (!IsCheckBoxCell(row, col) || !CanEdit(row, col))
        return false;
    SetCell(row, col, Cell(row, col) == Ticked ? Unticked : Ticked);
    return true;
}

// A table has no child rows, so a valid parent gets 0. The title row is taken off; as m_cells
// keeps at least one row, the result cannot go below 0.
int MandantGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount() - 1;
}

int MandantGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

QVariant MandantGridModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row and column -1 and becomes row 0, column -1, which Inside refuses.
    const int row = index.row() + 1;
    const int col = index.column();
    if (!Inside(row, col))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The "Y" or "N" of a tick box is kept from the display, or it would be drawn as text too.
        return IsCheckBoxCell(row, col) ? QVariant() : QVariant(m_cells[row][col].text);
    case Qt::CheckStateRole:
        if (IsCheckBoxCell(row, col))
            return m_cells[row][col].text == Ticked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Alignment(row, col));
    default:
        return {};
    }
}

QVariant MandantGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || !Inside(0, section))
        return {};
    if (role == Qt::DisplayRole)
        return m_cells[0][section].text;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Alignment(0, section));
    return {};
}

Qt::ItemFlags MandantGridModel::flags(const QModelIndex&) const {
    // Tick boxes are toggled by the delegate, so no cell opens an editor.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Guards the cell array against every row and column that callers pass in: writes outside are
// dropped, reads come back empty.
bool MandantGridModel::Inside(int row, int col) const {
    return row >= 0 && row < RowCount() && col >= 0 && col < m_columns;
}

Qt::Alignment MandantGridModel::Alignment(int row, int col) const {
    const Qt::Alignment horizontal = OnGetAlignment ? OnGetAlignment(row, col) : Qt::AlignLeft;
    return horizontal | Qt::AlignVCenter;
}

MandantGridDelegate::MandantGridDelegate(MandantGridModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model) {
}

void MandantGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    PaintCell(painter, option, index);
    if (option.state.testFlag(QStyle::State_HasFocus))
        PaintFocusMark(painter, option.rect);
}

// A frame the style's faint dotted focus mark cannot be mistaken for.
void MandantGridDelegate::PaintFocusMark(QPainter* painter, const QRect& cell) {
    painter->save();
    painter->setPen(QPen(FocusMarkColour, FocusMarkWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter->setBrush(Qt::NoBrush);
    // The pen straddles the rectangle's edge, so the rectangle is set in to keep the frame within
    // the cell. In a cell 100 pixels wide it runs from 1 to 98 and the stroke from 0 to 99.
    painter->drawRect(cell.adjusted(1, 1, -FocusMarkWidth, -FocusMarkWidth));
    painter->restore();
}

void MandantGridDelegate::PaintCell(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool enabled = opt.state.testFlag(QStyle::State_Enabled);
    // HotRow is a view row, hence no shift by one here. The fill goes down before the cell's
    // content, and a selected row keeps its selection colour.
    if (enabled && index.row() == HotRow && !(opt.state & QStyle::State_Selected))
        painter->fillRect(opt.rect, opt.palette.color(QPalette::AlternateBase));

    const int row = index.row() + 1;
    if (!m_model.IsCheckBoxCell(row, index.column())) {
        QStyledItemDelegate::paint(painter, opt, index);
        return;
    }
    // Draw the cell without its own indicator, then the tick box centred.
    const QVariant state = index.data(Qt::CheckStateRole);
    // Left on, this feature would make the style draw a second tick box at its own place.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    QStyleOptionButton box;
    // Only the size of this rectangle matters; the next line moves it to the middle of the cell.
    box.rect = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, opt.widget);
    box.rect.moveCenter(opt.rect.center());
    box.state = state.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    if (enabled)
        box.state |= QStyle::State_Enabled;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, opt.widget);
}

bool MandantGridDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem&,
                                      const QModelIndex& index) {
    // The space key is the grid's own: it ticks the current row whatever its column.
    if (event->type() != QEvent::MouseButtonRelease ||
        static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    // Toggle counts the title row, hence the + 1, and itself refuses cells that have no tick box
    // or may not be edited.
    return m_model.Toggle(index.row() + 1, index.column());
}

MandantGridWidget::MandantGridWidget(QWidget* parent)
    : QTableView(parent)
    , m_model(new MandantGridModel(7, this))
    , m_delegate(new MandantGridDelegate(*m_model, this)) {
    // The delegate holds a reference to the model, so m_model must stay declared before m_delegate
    // in the class.
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid; the arrow keys move within it.
    setTabKeyNavigation(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(true);
    setWordWrap(false);
    // Without tracking, moves arrive only while a button is held and the highlight would not
    // follow the mouse.
    setMouseTracking(true);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(25);
    verticalHeader()->setDefaultSectionSize(25);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setFixedHeight(25);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);

    // The disabled grid keeps the style's disabled colours for its selection.
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Highlight, QColor(200, 216, 234));
        pal.setColor(group, QPalette::HighlightedText, Qt::black);
        // PaintCell fills the row under the mouse with this colour.
        pal.setColor(group, QPalette::AlternateBase, QColor(232, 240, 248));
    }
    setPalette(pal);
}

// Row 0 has no view row; its index is invalid and the rectangle empty.
QRect MandantGridWidget::CellRect(int row, int col) const {
    return visualRect(m_model->index(row - 1, col));
}

// The stretch column takes the room that is left, so its own width does not last. A stretchColumn
// that matches no column, such as -1, leaves them all to the user.
void MandantGridWidget::SetColumnWidths(const std::vector<int>& widths, int stretchColumn) {
    QHeaderView* header = horizontalHeader();
    for (int col = 0; col < static_cast<int>(widths.size()); ++col) {
        header->resizeSection(col, widths[col]);
        header->setSectionResizeMode(col,
                                     col == stretchColumn ? QHeaderView::Stretch : QHeaderView::Interactive);
    }
}

void MandantGridWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
        m_model->Toggle(currentIndex().row() + 1, 0);
        // Accepted even when Toggle refuses; the base class would use the space key to change the
        // selection.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void MandantGridWidget::mouseMoveEvent(QMouseEvent* event) {
    // Below the last row indexAt finds no cell and gives row -1, which clears the highlight.
    SetHotRow(indexAt(event->position().toPoint()).row());
    QTableView::mouseMoveEvent(event);
}

void MandantGridWidget::leaveEvent(QEvent* event) {
    SetHotRow(-1);
    QTableView::leaveEvent(event);
}

void MandantGridWidget::SetHotRow(int row) {
    // Saves a repaint for each mouse move within one row. A real change repaints the whole
    // viewport, as both the old and the new row look different.
    if (m_delegate->HotRow == row)
        return;
    m_delegate->HotRow = row;
    viewport()->update();
}

} // namespace zam
