/*
 * Shows how the open database (A) compares with another file (B), with one grid tab per
 * TableComparison; tabs, grids and m_tables share one index. FillTab writes each differing row
 * with its kind stored in the cells' user data. ShowDetails reads that kind back for the selected
 * row and fills the text pane. CopySelectedRows turns the selected keys into a CopyRequest and
 * copies from B into A after a question. It then compares again and refills that one tab.
 */
#include "ledgerhand/shell/CompareDialog.h"

#include "ledgerhand/compare/RowCopy.h"
#include "ledgerhand/shell/ListWithDetails.h"
#include "platform/ErrorReport.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Kind indexes both kColours and kKinds and is stored as an int under Qt::UserRole in each cell,
// so the enum and both arrays must stay in the same order.
enum Kind { OnlyInCurrent, OnlyInOther, Changed, Duplicated };
const QColor kColours[] = {QColor(0xf4, 0xc7, 0xc3), QColor(0xc8, 0xe6, 0xc9), QColor(0xff, 0xe0, 0xa3),
                           QColor(0xd1, 0xc4, 0xe9)};
const char* const kKinds[] = {"仅在当前数据库", "仅在比较文件", "已修改", "键重复"};
} // namespace

CompareDialog::CompareDialog(QString current, QString other, std::vector<TableComparison> tables, Prompt& prompt,
                             std::function<void()> afterCopy, QWidget* parent)
    : QDialog(parent), m_current(std::move(current)), m_other(std::move(other)), m_tables(std::move(tables)),
      m_prompt(prompt), m_afterCopy(std::move(afterCopy))
{
    setObjectName("compareDialog");
    setWindowTitle(U("比较数据库"));
    resize(980, 620);
    m_tabs = new QTabWidget;
    m_tabs->setObjectName("compareTabs");
    for (const TableComparison& t : m_tables) {
        auto* grid = new QTableWidget;
        // The file's own entry has no table name (nor rows: its differences are the details).
        grid->setObjectName(t.database ? QStringLiteral("compareDatabase") : QStringLiteral("compare_") + t.table);
        grid->horizontalHeader()->setStretchLastSection(true);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // A change of selection redraws the details; FillTab blocks this signal while it rebuilds
        // the grid.
        connect(grid, &QTableWidget::itemSelectionChanged, this, &CompareDialog::ShowDetails);
        m_grids.push_back(grid);
        m_tabs->addTab(grid, QString());
        // FillTab comes after addTab because it sets the tab text by index, which needs the tab to
        // exist.
        FillTab(int(m_grids.size()) - 1);
    }
    // The returned pane and button are kept as members; ShowDetails writes into the pane and the
    // button starts the copy.
    const ListWithDetails parts =
        LayOutListWithDetails(*this, U("当前数据库: %1\n比较文件: %2").arg(m_current, m_other), m_tabs,
                              QStringLiteral("compareDetails"), U("复制到当前数据库"), QStringLiteral("copyToCurrent"));
    m_details = parts.details;
    m_copy = parts.command;
    connect(m_copy, &QPushButton::clicked, this, [this] { CopySelectedRows(); });
    connect(m_tabs, &QTabWidget::currentChanged, this, &CompareDialog::ShowDetails);
    ShowDetails(); // the first tab's (the file's own entry has nothing else to show)
}

void CompareDialog::FillTab(int tab)
{
    const TableComparison& t = m_tables[size_t(tab)];
    QTableWidget* grid = m_grids[size_t(tab)];
    // Key, kind, then a column per changed field: a changed cell shows old → new, marked.
    QStringList changedColumns;
    for (const RowDifference& r : t.changed)
        for (const FieldDifference& f : r.fields)
            if (!changedColumns.contains(f.column))
                changedColumns.append(f.column);
    // Keeps clear and insertRow from sending selection changes into ShowDetails while rows are
    // half built.
    const QSignalBlocker quiet(grid);
    grid->clear();
    grid->setRowCount(0);
    grid->setColumnCount(2 + int(changedColumns.size()));
    grid->setHorizontalHeaderLabels(QStringList{U("键"), U("差异")} + changedColumns);
    // add first puts an item in every column, so the changed cells looked up below always exist.
    // Each item carries the kind's colour and the kind itself.
    auto add = [&](const QString& key, Kind kind, const RowDifference* changed) {
        const int row = grid->rowCount();
        grid->insertRow(row);
        for (int c = 0; c < grid->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(c == 0 ? key : c == 1 ? U(kKinds[kind]) : QString());
            item->setBackground(kColours[kind]);
            item->setData(Qt::UserRole, int(kind));
            grid->setItem(row, c, item);
        }
        for (const FieldDifference& f : changed ? changed->fields : std::vector<FieldDifference>{}) {
            QTableWidgetItem* cell = grid->item(row, 2 + int(changedColumns.indexOf(f.column)));
            cell->setText(f.a.KeyText() + U(" → ") + f.b.KeyText());
            cell->setBackground(QColor(0xff, 0xb3, 0x47)); // the changed cell itself
            QFont bold = cell->font();
            bold.setBold(true);
            cell->setFont(bold);
            cell->setToolTip(f.details.join(u'\n'));
        }
    };
    for (const QString& k : t.onlyInA)
        add(k, OnlyInCurrent, nullptr);
    for (const QString& k : t.onlyInB)
        add(k, OnlyInOther, nullptr);
    for (const DuplicateKey& d : t.duplicates)
        add(U("%1 (%2 / %3 行)").arg(d.key).arg(d.inA).arg(d.inB), Duplicated, nullptr);
    for (const RowDifference& r : t.changed)
        add(r.key, Changed, &r);
    if (t.database) {
        m_tabs->setTabText(tab, U("数据库文件"));
        return;
    }
    // Counts rows only in A, only in B, and changed: 2, 3 and 1 give "Items (-2 +3 ~1)".
    // Duplicates are not counted.
    m_tabs->setTabText(tab, QStringLiteral("%1 (-%2 +%3 ~%4)")
                                .arg(t.table)
                                .arg(t.onlyInA.size())
                                .arg(t.onlyInB.size())
                                .arg(t.changed.size()));
}

void CompareDialog::ShowDetails()
{
    const int tab = m_tabs->currentIndex();
    if (tab < 0)
        return;
    const TableComparison& t = m_tables[size_t(tab)];
    QString text;
    // Schema and column differences are shown whatever row is selected, even with none.
    if (!t.schemaDifferences.isEmpty())
        text += U("结构差异（A 是当前数据库，B 是比较文件）:\n  %1\n").arg(t.schemaDifferences.join(U("\n  ")));
    if (!t.columnsOnlyInA.isEmpty())
        text += U("仅在当前数据库的列: %1\n").arg(t.columnsOnlyInA.join(QStringLiteral(", ")));
    if (!t.columnsOnlyInB.isEmpty())
        text += U("仅在比较文件的列: %1\n").arg(t.columnsOnlyInB.join(QStringLiteral(", ")));
    QTableWidget* grid = m_grids[size_t(tab)];
    const int row = grid->currentRow();
    // For a changed row the key text is matched against the comparison's keys to list each field.
    // A field with details lists those lines instead of its old and new value.
    if (row >= 0 && grid->item(row, 0)->data(Qt::UserRole).toInt() == Changed) {
        const QString key = grid->item(row, 0)->text();
        for (const RowDifference& r : t.changed)
            if (r.key == key) {
                text += key + u'\n';
                for (const FieldDifference& f : r.fields) {
                    const QString name =
                        f.title.isEmpty() ? f.column : QStringLiteral("%1 (%2)").arg(f.column, f.title);
                    if (f.details.isEmpty())
                        text += QStringLiteral("  %1: %2 → %3\n").arg(name, f.a.KeyText(), f.b.KeyText());
                    for (const QString& d : f.details)
                        text += QStringLiteral("  %1: %2\n").arg(name, d);
                }
            }
    } else if (row >= 0) {
        // Other kinds have no field view, so only the key and the kind's name are shown.
        text += grid->item(row, 0)->text() + u' ' + grid->item(row, 1)->text() + u'\n';
    }
    m_details->setPlainText(text);
}

bool CompareDialog::CopySelectedRows()
{
    const int tab = m_tabs->currentIndex();
    if (tab < 0)
        return false;
    QTableWidget* grid = m_grids[size_t(tab)];
    CopyRequest request;
    request.table = m_tables[size_t(tab)].table;
    for (const QModelIndex& index : grid->selectionModel()->selectedRows()) {
        if (grid->item(index.row(), 0)->data(Qt::UserRole).toInt() == Duplicated)
            continue; // which of the rows is meant is not known
        // The key text is "Col=value[, Col=value]": the values, joined as copy-rows takes them.
        QStringList parts;
        // For example, "Idx=5, Kind=2" becomes "5:2" and the column names are dropped.
        for (const QString& part : grid->item(index.row(), 0)->text().split(QStringLiteral(", ")))
            parts.append(part.section(u'=', 1));
        request.keys.append(parts.join(u':'));
        // One selected row that exists only in A turns on deleteMissing for the whole request.
        request.deleteMissing =
            request.deleteMissing || grid->item(index.row(), 0)->data(Qt::UserRole).toInt() == OnlyInCurrent;
    }
    // No question is asked when nothing, or nothing but duplicates, was selected.
    if (request.keys.isEmpty())
        return false;
    if (m_prompt.Show(
            U("提示"),
            U("把比较文件中选中的 %1 行复制到当前数据库吗？当前数据库中这些行将与比较文件相同；复制前会先备份当前数据库。")
                .arg(request.keys.size()),
            PromptIcon::Warning, PromptButtons::OkCancel) != PromptAnswer::Ok)
        return false;
    try {
        // Copies from Other into Current. afterCopy runs before the new comparison, so the editor
        // is reopened even if that comparison throws.
        const CopyOutcome outcome = CopyRows(m_other, m_current, request);
        if (m_afterCopy)
            m_afterCopy();
        // Compare again: the list shows what still differs, not what was just mended.
        for (TableComparison& fresh : CompareDatabases(m_current, m_other))
            if (fresh.table == request.table) {
                m_tables[size_t(tab)] = std::move(fresh);
                FillTab(tab);
                m_details->clear();
            }
        m_prompt.Show(U("提示"),
                      U("已更新 %1 行，新增 %2 行，删除 %3 行。\n备份: %4")
                          .arg(outcome.updated)
                          .arg(outcome.inserted)
                          .arg(outcome.deleted)
                          .arg(outcome.backup),
                      PromptIcon::Information, PromptButtons::Ok);
        return true;
    } catch (const std::exception& e) {
        // A failure in copying or comparing is reported through the prompt and returns false, and
        // the tab keeps its earlier content.
        ReportUncaught(m_prompt, e);
        return false;
    }
}
