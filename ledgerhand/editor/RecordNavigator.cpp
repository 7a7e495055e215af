/*
 * Puts a row of ten tool buttons under the grid and ties each one to a command over a single grid,
 * its model and its table data set. All three are held by reference and must outlive the
 * navigator. Moves go through the table first, then set the grid's current index to the table's
 * record, so both stay on the same row. Insert, post and cancel work through the model's pending
 * new row. The delete button only emits deleteRequested; the question and the deletion are left to
 * whoever listens.
 */
#include "ledgerhand/editor/RecordNavigator.h"

#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/database/TableModel.h"
#include "platform/ErrorReport.h"
#include "platform/WidgetNames.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

// selectedRows gives only fully selected rows, in selection order. Sorting makes the list
// ascending: selecting row 5 and then row 2 returns {2, 5}.
std::vector<int> SelectedGridRows(const QTableView& grid)
{
    std::vector<int> rows;
    for (const QModelIndex& index : grid.selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

RecordNavigator::RecordNavigator(QTableView& grid, TableModel& model, TableDataSet& table, Prompt& prompt,
                                 QWidget* parent)
    : QWidget(parent), m_grid(grid), m_model(model), m_table(table), m_prompt(prompt)
{
    setObjectName("navigator");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    struct NavButton {
        const char* name;
        const char* text;
        const char* hint;
        void (RecordNavigator::*command)();
    } const buttons[] = {{"NavFirst", "|◀", "到首记录", &RecordNavigator::MoveFirst},
                         {"NavPrior", "◀", "上一记录", &RecordNavigator::MovePrior},
                         {"NavNext", "▶", "下一记录", &RecordNavigator::MoveNext},
                         {"NavLast", "▶|", "到尾记录", &RecordNavigator::MoveLast},
                         {"NavInsert", "+", "增加数据", &RecordNavigator::InsertRow},
                         {"NavDelete", "−", "删除数据", &RecordNavigator::deleteRequested},
                         {"NavEdit", "▲", "修改数据", &RecordNavigator::EditCell},
                         {"NavPost", "✓", "保存修改", &RecordNavigator::PostRow},
                         {"NavCancel", "✗", "取消修改", &RecordNavigator::CancelEdit},
                         {"NavRefresh", "↻", "刷新数据", &RecordNavigator::RefreshRows}};
    for (const NavButton& s : buttons) {
        auto* b = Named(new QToolButton, s.name);
        b->setText(QString::fromUtf8(s.text));
        b->setToolTip(QString::fromUtf8(s.hint));
        b->setFixedSize(28, 24);
        row->addWidget(b);
        // For the delete entry the pointer is a signal, so the click is forwarded as
        // deleteRequested. The other entries call slots.
        connect(b, &QToolButton::clicked, this, s.command);
    }
    row->addStretch();
}

QToolButton* RecordNavigator::Button(const char* name) const
{
    return findChild<QToolButton*>(QString::fromLatin1(name));
}

void RecordNavigator::MakeReadOnly()
{
    // Depends on the object names given in the constructor; findChild returns null for any other
    // name.
    for (const char* name : {"NavInsert", "NavDelete", "NavEdit", "NavPost", "NavCancel"})
        Button(name)->setEnabled(false);
}

// The table decides where an out-of-range row lands, such as -1 from MovePrior on the first
// record. The grid then follows RecNo and keeps its column, or uses column 0 when nothing is
// current. A negative RecNo leaves the grid unchanged.
void RecordNavigator::MoveTo(int row)
{
    m_table.MoveTo(row);
    if (m_table.RecNo() >= 0)
        m_grid.setCurrentIndex(m_model.index(m_table.RecNo(), std::max(m_grid.currentIndex().column(), 0)));
}

void RecordNavigator::MoveFirst()
{
    MoveTo(0);
}

void RecordNavigator::MovePrior()
{
    MoveTo(m_table.RecNo() - 1);
}

void RecordNavigator::MoveNext()
{
    MoveTo(m_table.RecNo() + 1);
}

void RecordNavigator::MoveLast()
{
    MoveTo(m_table.RecordCount() - 1);
}

void RecordNavigator::InsertRow()
{
    // A new row is entered below the others and written when it is posted or left; a
    // cancel or a row left untouched writes nothing.
    m_model.BeginNewRow();
    if (m_model.HasNewRow()) {
        // A new row starts at its first column (the key of most tables).
        m_grid.scrollTo(m_model.index(m_model.NewRow(), 0));
        m_grid.setCurrentIndex(m_model.index(m_model.NewRow(), 0));
        m_grid.setFocus();
    }
}

void RecordNavigator::EditCell()
{
    m_grid.edit(m_grid.currentIndex());
}

void RecordNavigator::PostRow()
{
    // Committing the open editor posts its value; a new row is then written whole.
    m_grid.setCurrentIndex(m_grid.currentIndex());
    m_grid.setFocus();
    const int newRow = m_model.NewRow();
    // Moves there only when the post succeeded and the table now holds a row at that index.
    if (newRow >= 0 && m_model.PostNewRow() && m_table.RecordCount() > newRow) {
        m_table.MoveTo(newRow);
        m_grid.setCurrentIndex(m_model.index(newRow, std::max(m_grid.currentIndex().column(), 0)));
        emit rowPosted();
    }
}

void RecordNavigator::CancelEdit()
{
    if (QWidget* editor = m_grid.indexWidget(m_grid.currentIndex()))
        editor->close();
    // Read before CancelNewRow ends the pending row. reset clears the view's state, and the
    // current index is then put back on the table's record.
    const bool wasNew = m_model.HasNewRow();
    m_model.CancelNewRow();
    m_grid.reset();
    if (wasNew && m_table.RecNo() >= 0)
        m_grid.setCurrentIndex(m_model.index(m_table.RecNo(), 0));
}

void RecordNavigator::RefreshRows()
{
    try {
        m_table.Refresh();
    } catch (const std::exception& e) {
        ReportUncaught(m_prompt, e);
    }
    // Reloads even after a failed refresh, so the grid shows whatever the table holds.
    m_model.Reload();
}
