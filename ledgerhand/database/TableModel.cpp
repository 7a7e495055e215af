/*
 * Presents a TableDataSet to Qt views as a flat table, with an optional pending row after the data
 * set's last record. Values typed into that row are checked through the data set's conversion and
 * held in m_newValues until PostNewRow appends them as one record, while edits to existing rows go
 * straight to SetValue. Refusals reach the caller as signals, not exceptions. BeginNewRow,
 * CancelNewRow and Reload wrap every change in the row count in Qt's begin and end notifications.
 */
#include "ledgerhand/database/TableModel.h"

#include "platform/CodePage.h"

void TableModel::Reload()
{
    beginResetModel();
    m_newRow = false; // the data set changed under it: a row still being entered is dropped
    m_newValues.clear();
    endResetModel();
}

void TableModel::BeginNewRow()
{
    if (m_newRow || m_readOnly || !m_data.Active())
        return;
    // The pending row takes the index after the last record, so that is where it is inserted.
    const int row = m_data.RecordCount();
    beginInsertRows({}, row, row);
    m_newRow = true;
    m_newValues.clear();
    endInsertRows();
}

void TableModel::CancelNewRow()
{
    if (!m_newRow)
        return;
    const int row = m_data.RecordCount();
    beginRemoveRows({}, row, row);
    m_newRow = false;
    m_newValues.clear();
    endRemoveRows();
}

bool TableModel::PostNewRow()
{
    if (!m_newRow)
        return true;
    if (m_newValues.isEmpty()) {
        CancelNewRow();
        return true;
    }
    QList<QPair<int, QVariant>> values;
    for (auto it = m_newValues.cbegin(); it != m_newValues.cend(); ++it)
        values.append({it.key(), it.value()});
    // Taken before Append because the appended record lands at this same index. The pending row
    // was already counted there, so no row insert is signalled.
    const int row = m_data.RecordCount();
    try {
        m_data.Append(values);
    } catch (const DbError& e) {
        emit editFailed(e.Message());
        // The pending row and its values stay, so the user can correct them and post again.
        return false;
    }
    // The row is the data set's now, in the same place.
    m_newRow = false;
    m_newValues.clear();
    if (columnCount() > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row); // its number instead of the "*"
    return true;
}

void TableModel::SetTitles(const QStringList& titles)
{
    m_titles = titles;
    if (columnCount() > 0)
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void TableModel::ClearTitles()
{
    SetTitles({});
}

void TableModel::RowChanged(int row)
{
    if (row >= 0 && row < rowCount() && columnCount() > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int TableModel::rowCount(const QModelIndex& parent) const
{
    // The pending row adds one to the data set's count.
    return parent.isValid() || !m_data.Active() ? 0 : m_data.RecordCount() + (m_newRow ? 1 : 0);
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_data.Active() ? 0 : static_cast<int>(m_data.Fields().size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // Cells of the pending row that were never typed read as an empty QVariant.
    if (m_newRow && index.row() == m_data.RecordCount())
        return m_newValues.value(index.column());
    const QVariant v = m_data.Value(index.row(), index.column());
    // Blobs show a placeholder in the display role but give their bytes to the edit role.
    if (v.typeId() == QMetaType::QByteArray)
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("(BLOB)")) : v;
    return v;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return m_newRow && section == m_data.RecordCount() ? QVariant(QStringLiteral("*")) : QVariant(section + 1);
    if (section < 0 || section >= int(m_data.Fields().size()))
        return {};
    // Titles replace field names by position, and columns past the last title show the field name.
    if (section < m_titles.size())
        return m_titles[section];
    return m_data.Fields()[size_t(section)].name;
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Blob columns never take an edit.
    if (!m_readOnly && m_data.Fields()[size_t(index.column())].type != FieldType::Blob)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    if (m_newRow && index.row() == m_data.RecordCount()) {
        // Checked now, written with the whole row when it is posted.
        try {
            // The value is only checked here; the converted value is what PostNewRow later
            // appends.
            m_newValues[index.column()] = m_data.ConvertFor(index.column(), value);
        } catch (const DbError& e) {
            emit valueRefused(index, value, e.Message());
            return false;
        }
    } else {
        try {
            m_data.SetValue(index.row(), index.column(), value);
        } catch (const DbError& e) {
            // SetValue can leave an edit open when the conversion throws, so Cancel ends it before
            // the refusal is reported.
            m_data.Cancel();
            emit valueRefused(index, value, e.Message());
            return false;
        }
    }
    emit dataChanged(index, index);
    // The warning follows a stored value only, and only when the value is text.
    if (value.typeId() == QMetaType::QString) {
        const QString outside = CharactersOutsideAnsi(value.toString());
        if (!outside.isEmpty())
            emit textNotCarried(index, outside);
    }
    return true;
}
