#pragma once
// The grid's view of a table data set. Edits post at once; a value that does not convert
// is refused with editFailed(message) and changes nothing.
#include "ledgerhand/database/TableDataSet.h"

#include <QAbstractTableModel>
#include <QMap>

class TableModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TableModel)
public:
    explicit TableModel(TableDataSet& data, QObject* parent = nullptr) : QAbstractTableModel(parent), m_data(data) {}

    // Call around changes of the data set made outside the model (open, filter, delete).
    void Reload();
    // Display titles of the columns by position; they last until ClearTitles (a reopen).
    void SetTitles(const QStringList& titles);
    void ClearTitles();
    // A row written outside the model (a flag list, the transform editor).
    void RowChanged(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // A new row shown below the others that is not in the table yet: its values are kept
    // here until PostNewRow writes them as one row. Cancelled, or left untouched, it leaves
    // nothing in the table.
    void BeginNewRow();
    [[nodiscard]] bool HasNewRow() const { return m_newRow; }
    [[nodiscard]] int NewRow() const { return m_newRow ? m_data.RecordCount() : -1; }
    // Writes the new row (nothing when no value was entered); false when a value was refused
    // (editFailed), and the row stays pending.
    bool PostNewRow();
    void CancelNewRow();
    [[nodiscard]] bool NewRowHasValues() const { return m_newRow && !m_newValues.isEmpty(); }
    // No cell takes an edit (a file that must not be changed).
    void SetReadOnly(bool on) { m_readOnly = on; }

signals:
    // A new row that could not be posted.
    void editFailed(const QString& message);
    // A typed value the field does not take: the cell, what was typed and why. Raised while
    // the view commits its editor, so a receiver must not open a modal box before the commit
    // has returned.
    void valueRefused(const QModelIndex& index, const QVariant& typed, const QString& message);
    // A stored text whose characters the code page of exports, copies and the game lacks.
    void textNotCarried(const QModelIndex& index, const QString& characters);

private:
    TableDataSet& m_data;
    QStringList m_titles;
    bool m_newRow = false;
    bool m_readOnly = false;
    QMap<int, QVariant> m_newValues; // field -> value typed into the new row
};
