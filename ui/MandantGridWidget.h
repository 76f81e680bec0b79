#pragma once

#include "data/TDMMain.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <vector>

namespace zam {

enum class GridEditorType { Text, CheckBox };

// A string grid whose row 0 is the fixed title row and rows 1..n the body, as
// TDMMain::LoadMandantGrid fills it. A check-box cell keeps its state as its
// text, "Y" or "N". Rows and columns in this interface count the title row.
class MandantGridModel : public QAbstractTableModel, public MandantGrid {
public:
    using CanEditCell = std::function<bool(int row, int col)>;
    using GetEditorType = std::function<GridEditorType(int col, int row)>;
    using GetAlignment = std::function<Qt::Alignment(int row, int col)>;

    MandantGridModel(int columns, QObject* parent = nullptr);

    // MandantGrid
    void setRowCount(int rows) override;
    void setCheckBox(int row, int col, bool checked) override;
    void setCell(int row, int col, const std::string& text) override;

    int RowCount() const { return static_cast<int>(m_cells.size()); } // with the title row
    int ColCount() const { return m_columns; }
    QString Cell(int row, int col) const;
    void SetCell(int row, int col, const QString& text);
    bool IsCheckBoxCell(int row, int col) const;
    bool CanEdit(int row, int col) const;
    // Flips a check-box cell between "Y" and "N" where editing is allowed.
    bool Toggle(int row, int col);

    CanEditCell OnCanEditCell;
    GetEditorType OnGetEditorType;
    GetAlignment OnGetAlignment;

    // QAbstractTableModel: view rows are body rows (grid row - 1)
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct CellData {
        QString text;
        bool checkBox = false;
    };
    bool Inside(int row, int col) const;
    Qt::Alignment Alignment(int row, int col) const;

    int m_columns;
    std::vector<std::vector<CellData>> m_cells;
};

// Paints check-box cells as a centred tick box, the row under the mouse
// highlighted and the focused cell framed; toggles a tick box on a click.
class MandantGridDelegate : public QStyledItemDelegate {
public:
    inline static const QColor FocusMarkColour{0, 74, 153};
    static constexpr int FocusMarkWidth = 2;

    MandantGridDelegate(MandantGridModel& model, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    int HotRow = -1; // view row under the mouse

private:
    void PaintCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    static void PaintFocusMark(QPainter* painter, const QRect& cell);

    MandantGridModel& m_model;
};

// The tenant grid of the main window.
class MandantGridWidget : public QTableView {
public:
    explicit MandantGridWidget(QWidget* parent = nullptr);

    MandantGridModel& Model() { return *m_model; }
    const MandantGridModel& Model() const { return *m_model; }
    QString CellText(int row, int col) const { return m_model->Cell(row, col); }
    int RowCount() const { return m_model->RowCount(); }
    // Rectangle of a body cell in viewport coordinates (row counts the title row).
    QRect CellRect(int row, int col) const;
    void SetColumnWidths(const std::vector<int>& widths, int stretchColumn);

protected:
    // Space ticks or unticks the current row.
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetHotRow(int row);

    MandantGridModel* m_model;
    MandantGridDelegate* m_delegate;
};

} // namespace zam
