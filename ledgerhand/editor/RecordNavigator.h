#pragma once
// The navigator under the grid: first, prior, next, last, insert, delete, edit, post,
// cancel and refresh over the grid's table. It moves the grid and the data set together;
// deleting asks its question in the window, which keeps the history.
#include <QWidget>
#include <vector>

class Prompt;
class QTableView;
class QToolButton;
class TableDataSet;
class TableModel;

// The rows marked in the grid, in table order.
std::vector<int> SelectedGridRows(const QTableView& grid);

class RecordNavigator final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordNavigator)
public:
    RecordNavigator(QTableView& grid, TableModel& model, TableDataSet& table, Prompt& prompt,
                    QWidget* parent = nullptr);
    // Only moving and refreshing stay: the buttons that change rows are disabled.
    void MakeReadOnly();

signals:
    void deleteRequested();
    // A new row was posted and is the current row of the table now.
    void rowPosted();

private slots:
    void MoveFirst();
    void MovePrior();
    void MoveNext();
    void MoveLast();
    void InsertRow();
    void EditCell();
    void PostRow();
    void CancelEdit();
    void RefreshRows();

private:
    void MoveTo(int row);
    QToolButton* Button(const char* name) const;

    QTableView& m_grid;
    TableModel& m_model;
    TableDataSet& m_table;
    Prompt& m_prompt;
};
