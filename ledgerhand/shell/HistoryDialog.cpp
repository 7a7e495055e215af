/*
 * Shows a database's change history as a table of entries, with a text panel that describes the
 * selected entry and a button that undoes back to it. HistoryEntryModel holds a copy of the
 * entries read from ChangeHistory and lays out their columns. HistoryEntryText builds the detail
 * text, turning stored values into DiffValue so the comparison code's formatting and field
 * descriptions apply. After a successful undo the dialog rereads the entries and selects the one
 * that was current again, keeping the details and the button in step.
 */
#include "ledgerhand/shell/HistoryDialog.h"

#include "ledgerhand/compare/DatabaseCompare.h"
#include "ledgerhand/shell/ListWithDetails.h"
#include "platform/ErrorReport.h"

#include <QColor>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Maps a stored QVariant to the comparison value kinds. An invalid or null value stays the default
// DiffValue. 64-bit integers, doubles and byte arrays keep their kinds, and every other type, a
// plain int included, becomes UTF-8 text.
DiffValue ToDiff(const QVariant& v)
{
    DiffValue d;
    if (!v.isValid() || v.isNull())
        return d;
    switch (v.typeId()) {
    case QMetaType::LongLong:
        d.kind = DiffValue::Integer;
        d.integer = v.toLongLong();
        break;
    case QMetaType::Double:
        d.kind = DiffValue::Real;
        d.real = v.toDouble();
        break;
    case QMetaType::QByteArray:
        d.kind = DiffValue::Blob;
        d.bytes = v.toByteArray();
        break;
    default:
        d.kind = DiffValue::Text;
        d.bytes = v.toString().toUtf8();
    }
    return d;
}

// Any state other than "undone" or "dropped", "done" included, reads as completed.
QString StateText(const QString& state)
{
    if (state == QLatin1String("undone"))
        return U("已撤销");
    if (state == QLatin1String("dropped"))
        return U("已撤销（不能重做）");
    return U("已完成");
}

// ISO-8601 text is shown in local time; text that does not parse is shown unchanged.
QString LocalTime(const QString& utc)
{
    const QDateTime t = QDateTime::fromString(utc, Qt::ISODate);
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : utc;
}

// The count of these headers sets the model's column count, and data() returns the entry fields in
// this order.
const char* const kHeaders[] = {"编号", "时间", "操作", "表", "新增", "修改", "删除", "状态", "用户", "主机", "程序"};
} // namespace

void HistoryEntryModel::SetEntries(std::vector<HistoryEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

const HistoryEntry* HistoryEntryModel::EntryAt(int row) const
{
    // Null for any row outside the list, including −1 from an invalid current index, so callers
    // can pass currentIndex().row() directly.
    return row >= 0 && row < int(m_entries.size()) ? &m_entries[size_t(row)] : nullptr;
}

int HistoryEntryModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int HistoryEntryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(std::size(kHeaders));
}

QVariant HistoryEntryModel::data(const QModelIndex& index, int role) const
{
    const HistoryEntry* e = EntryAt(index.row());
    if (!e)
        return {};
    // Entries that are not done are grey in every column.
    if (role == Qt::ForegroundRole && e->state != QLatin1String("done"))
        return QColor(Qt::gray);
    // The three count columns, 4 to 6, are right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() >= 4 && index.column() <= 6)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    // One column a line, as the headers read.
    // clang-format off
    switch (index.column()) {
    case 0: return e->id;
    case 1: return LocalTime(e->at);
    case 2: return e->caption;
    case 3: return e->table;
    case 4: return e->inserted;
    case 5: return e->changed;
    case 6: return e->deleted;
    case 7: return StateText(e->state);
    case 8: return e->user;
    case 9: return e->host;
    // Column 10, and any column past it, shows the program.
    default: return e->program;
    }
    // clang-format on
}

QVariant HistoryEntryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(std::size(kHeaders)))
        return U(kHeaders[section]);
    return {};
}

QString HistoryEntryText(ChangeHistory& history, const HistoryEntry& entry, int limit)
{
    QString text =
        U("%1  %2  %3@%4 (%5)\n").arg(entry.caption, LocalTime(entry.at), entry.user, entry.host, entry.program);
    text += U("新增 %1 行，修改 %2 行，删除 %3 行；%4\n\n")
                .arg(entry.inserted)
                .arg(entry.changed)
                .arg(entry.deleted)
                .arg(StateText(entry.state));
    const std::vector<HistoryRowChange> rows = history.Changes(entry.id, limit);
    for (const HistoryRowChange& r : rows) {
        const char* kind = r.op == 'I' ? "新增" : r.op == 'D' ? "删除" : "修改";
        // The row label uses the new values for an insert and the old values for an update or
        // delete, showing at most the first two columns as name=value.
        const std::vector<QVariant>& shown = r.op == 'I' ? r.newValues : r.oldValues;
        QStringList first;
        for (int i = 0; i < std::min<int>(2, int(shown.size())) && i < r.columns.size(); ++i)
            first.append(r.columns[i] + u'=' + ToDiff(shown[size_t(i)]).KeyText());
        text += U("%1 rowid %2 %3 (%4)\n").arg(r.table).arg(r.rowid).arg(U(kind), first.join(QStringLiteral(", ")));
        for (int i = 0; i < r.columns.size(); ++i) {
            // An insert has no old values and a delete has no new ones; the default DiffValue
            // fills the side that does not exist.
            const DiffValue a = r.op == 'I' ? DiffValue() : ToDiff(r.oldValues.at(size_t(i)));
            const DiffValue b = r.op == 'D' ? DiffValue() : ToDiff(r.newValues.at(size_t(i)));
            if (r.op == 'U' && a.Display() == b.Display())
                continue; // an update shows only what it changed
            // DescribeField can add a column title and detail lines; when it gives detail lines,
            // they replace the old → new pair.
            const FieldDifference f = DescribeField(r.table, r.columns[i], a, b);
            const QString name = f.title.isEmpty() ? f.column : QStringLiteral("%1 (%2)").arg(f.column, f.title);
            if (r.op != 'U')
                text += QStringLiteral("  %1: %2\n").arg(name, (r.op == 'I' ? b : a).KeyText());
            else if (f.details.isEmpty())
                text += QStringLiteral("  %1: %2 → %3\n").arg(name, a.KeyText(), b.KeyText());
            else
                for (const QString& d : f.details)
                    text += QStringLiteral("  %1: %2\n").arg(name, d);
        }
    }
    // Fewer rows come back than the entry counts when the limit cut them off: 120 inserted plus 5
    // changed with 100 rows shown adds a note for 25 more.
    const qint64 all = entry.inserted + entry.changed + entry.deleted;
    if (all > qint64(rows.size()))
        text += U("\n……另有 %1 行未显示\n").arg(all - qint64(rows.size()));
    return text;
}

// Keeps a reference to the history, which must outlive the dialog; undoTo returns true when the
// undo went through.
HistoryDialog::HistoryDialog(ChangeHistory& history, const QString& file, std::function<bool(qint64)> undoTo,
                             QWidget* parent)
    : QDialog(parent), m_history(history), m_undoTo(std::move(undoTo))
{
    setObjectName("historyDialog");
    setWindowTitle(U("修改历史"));
    resize(980, 620);
    m_view = new QTableView;
    m_view->setObjectName("historyEntries");
    m_view->setModel(&m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->horizontalHeader()->setStretchLastSection(true);
    const ListWithDetails parts =
        LayOutListWithDetails(*this, U("数据库: %1\n修改历史: %2").arg(file, ChangeHistory::HistoryPath(file)), m_view,
                              QStringLiteral("historyDetails"), U("撤销到此处"), QStringLiteral("undoToHere"));
    m_summary = parts.heading;
    m_details = parts.details;
    m_undoHere = parts.command;
    parts.close->setObjectName("closeHistory");
    connect(m_undoHere, &QPushButton::clicked, this, &HistoryDialog::UndoToSelected);
    // Runs before the selection signal is connected, so this first load triggers no detail update.
    Reload();
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &HistoryDialog::ShowSelected);
    if (m_model.rowCount() > 0)
        m_view->selectRow(0);
    // Needed for an empty history, where no row is selected and the signal never fires; the panel
    // then says nothing has been recorded and the button is disabled.
    ShowSelected();
    m_view->setFocus();
}

void HistoryDialog::Reload()
{
    // The current entry's id is remembered before the reset, 0 when there is none, so the same
    // entry can be selected again once the list is reread.
    const HistoryEntry* current = m_model.EntryAt(m_view->currentIndex().row());
    const qint64 keep = current ? current->id : 0;
    try {
        m_model.SetEntries(m_history.Entries());
    } catch (const std::exception& e) {
        // When reading fails the old entries stay, and the error text fills the details panel.
        m_details->setPlainText(QString::fromUtf8(e.what()));
        return;
    }
    m_view->resizeColumnsToContents();
    for (int row = 0; row < m_model.rowCount(); ++row)
        if (m_model.EntryAt(row)->id == keep) {
            m_view->selectRow(row);
            break;
        }
}

void HistoryDialog::ShowSelected()
{
    const HistoryEntry* e = m_model.EntryAt(m_view->currentIndex().row());
    // Only an entry that is still done can be undone to.
    m_undoHere->setEnabled(e && e->state == QLatin1String("done"));
    if (!e) {
        m_details->setPlainText(m_model.rowCount() == 0 ? U("还没有记录任何修改。") : QString());
        return;
    }
    try {
        m_details->setPlainText(HistoryEntryText(m_history, *e));
    } catch (const std::exception& ex) {
        m_details->setPlainText(QString::fromUtf8(ex.what()));
    }
}

void HistoryDialog::UndoToSelected()
{
    const HistoryEntry* e = m_model.EntryAt(m_view->currentIndex().row());
    if (!e || e->state != QLatin1String("done"))
        return;
    // Reloaded only when the undo succeeded; ShowSelected runs either way, so the button and the
    // details match the entry's current state.
    if (m_undoTo(e->id))
        Reload();
    ShowSelected();
}
