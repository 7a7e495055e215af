/*
 * Shows one database table at a time in a grid, with a tab per kind of table, and keeps the data
 * set, the grid's model and the current tab's page in step. Tab changes, category and name
 * searches and the level-table choice all pass through ResolvePendingNewRow before the data set is
 * closed or refiltered, so an unsaved new row is first saved, dropped or kept. Grid movements move
 * the data set's record and then call SyncEditors, which fills the page's editors from that row or
 * empties them. Page edits come back through StoreColumn, which writes only into the row the
 * editors were filled from.
 */
#include "ledgerhand/editor/EditorWindow.h"

#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/editor/EditorPages.h"
#include "ledgerhand/editor/RecordNavigator.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "platform/ErrorReport.h"
#include "platform/WidgetNames.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

EditorWindow::EditorWindow(Prompt& prompt, FieldOrderDialog& fieldOrder, QProgressBar& bar, FileDialogs* dialogs,
                           QWidget* parent)
    : QWidget(parent), m_prompt(prompt), m_fieldOrder(fieldOrder), m_dialogs(dialogs)
{
    setObjectName("editorWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    // The order matters: BuildGrid creates m_model before the navigator and TableTransfer take
    // references to it, and ConnectPages runs only once the navigator exists.
    auto* layout = new QVBoxLayout(this);
    m_readOnlyNote = new QLabel;
    m_readOnlyNote->setObjectName("readOnlyNote");
    m_readOnlyNote->setWordWrap(true);
    m_readOnlyNote->setStyleSheet(QStringLiteral("background: #fff3c4; color: #7a4b00; padding: 4px;"));
    m_readOnlyNote->hide();
    layout->addWidget(m_readOnlyNote);
    BuildPages();
    layout->addWidget(m_tabs);
    BuildGrid();
    // Stretch factor 1 gives the grid the spare height, while the tab widget's Maximum vertical
    // policy keeps the pages at their own height.
    layout->addWidget(m_grid, 1);
    m_navigator = new RecordNavigator(*m_grid, *m_model, m_table, m_prompt);
    layout->addWidget(m_navigator);
    BuildRowMenu();
    m_transfer = std::make_unique<TableTransfer>(*this, m_prompt, m_fieldOrder, bar, m_dialogs, m_connection, m_table,
                                                 *m_model, *m_grid, m_history, m_backup);
    ConnectPages();
    ConnectGrid();
    resize(1100, 640);
}

EditorWindow::~EditorWindow()
{
    m_connection.Close();
    m_table.Close();
}

// The pages of the tabs, in the tabs' order: each kind of tab has its own.
void EditorWindow::BuildPages()
{
    // CurrentPage indexes m_pages through TabIndex, so the pages must be pushed in the order
    // EditorTabs() gives.
    m_tabs = Named(new QTabWidget, "tabs");
    for (const TabInfo& info : EditorTabs()) {
        TabPage* page = nullptr;
        switch (info.tab) {
        case EditorTab::Items:
        case EditorTab::Skills:
        case EditorTab::Evil:
        case EditorTab::Suite:
            page = SearchPage::Make(info.tab);
            break;
        case EditorTab::Monsters:
            // The monster and level pages are also kept by type, because ConnectPages and the
            // level-table code call their own members.
            page = m_monsters = new MonsterPage;
            break;
        case EditorTab::Levels:
            page = m_levels = new LevelPage;
            break;
        default:
            page = TabPage::Plain(info.tab);
            break;
        }
        m_pages.push_back(page);
        m_tabs->addTab(page, TabCaption(info.tab));
    }
    m_tabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void EditorWindow::BuildGrid()
{
    m_grid = new QTableView;
    m_grid->setObjectName("grid");
    m_model = new TableModel(m_table, this);
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setAlternatingRowColors(true);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    QFont cells(U("宋体"));
    cells.setPixelSize(13);
    m_grid->setFont(cells);
    QFont titles(U("宋体"));
    titles.setPixelSize(12);
    m_grid->horizontalHeader()->setFont(titles);
    m_grid->verticalHeader()->setDefaultSectionSize(20);
    // The filter on the grid catches Ctrl+Delete and Enter; AnyKeyPressed lets any other typing
    // start editing a cell.
    m_grid->installEventFilter(this);
}

void EditorWindow::ConnectPages()
{
    connect(m_tabs, &QTabWidget::currentChanged, this, &EditorWindow::OpenTabTable);
    for (TabPage* page : m_pages) {
        connect(page, &TabPage::fieldNamesToggled, this, &EditorWindow::ShowFieldNames);
        connect(page, &TabPage::columnEdited, this, &EditorWindow::StoreColumn);
        if (auto* search = qobject_cast<SearchPage*>(page)) {
            connect(search, &SearchPage::searchRequested, this, [this, search] { SearchByName(search); });
            connect(search, &SearchPage::categoryChosen, this,
                    [this, search](int index) { FilterByCategory(search, index); });
        }
    }
    connect(m_levels, &LevelPage::tableChosen, this, &EditorWindow::OpenLevelTable);
    connect(m_monsters, &MonsterPage::transformEdited, this, &EditorWindow::StoreTransform);
    connect(m_navigator, &RecordNavigator::deleteRequested, this, &EditorWindow::DeleteCurrentRow);
    // A posted new row is the table's now: the editors show it.
    connect(m_navigator, &RecordNavigator::rowPosted, this, &EditorWindow::SyncEditors);
}

void EditorWindow::ConnectGrid()
{
    connect(m_model, &TableModel::editFailed, this, [this](const QString& message) {
        m_prompt.Show(U("错误"), message, PromptIcon::Error, PromptButtons::Ok);
    });
    // A refusal comes while the grid commits its editor: the box and the editor come back
    // once the commit has ended, on the same cell with what was typed.
    connect(m_model, &TableModel::valueRefused, this,
            [this](const QModelIndex& index, const QVariant& typed, const QString& message) {
                // Set at once, while the commit still runs, so ResolvePendingNewRow and the Enter
                // handling can see after the commit that the value was refused.
                m_refusedEdit = true;
                // A persistent index follows the cell if rows move before the deferred call, and
                // becomes invalid if its row goes away.
                const QPersistentModelIndex cell(index);
                QTimer::singleShot(0, this, [this, cell, typed, message] { ReopenRefusedCell(cell, typed, message); });
            });
    connect(m_model, &TableModel::textNotCarried, this, [this](const QModelIndex& index, const QString& characters) {
        // The header is read, so the warning names a caption or a database field name, following
        // the field-name box.
        const QString column = m_model->headerData(index.column(), Qt::Horizontal).toString();
        QTimer::singleShot(0, this, [this, column, characters] {
            m_prompt.Show(
                U("提示"),
                U("字段 %1 中的字符“%2”不在游戏使用的中文代码页(936)里：导出、复制到剪贴板和游戏中都会变成“?”。")
                    .arg(column, characters),
                PromptIcon::Warning, PromptButtons::Ok);
        });
    });
    connect(m_grid, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // A click on the new row, which lies past RecordCount, leaves the data set's record as it
        // is; SyncEditors then finds no matching row and empties the editors.
        if (index.row() < m_table.RecordCount())
            m_table.MoveTo(index.row());
        SyncEditors();
    });
    // Every movement of the current row, by mouse, keyboard or navigator, loads the editors.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // Leaving a new row posts it (or drops it when nothing was typed).
                if (m_model->HasNewRow() && previous.isValid() && previous.row() == m_model->NewRow() &&
                    current.row() != previous.row())
                    QTimer::singleShot(0, this, [this] {
                        // Posting waits until the movement has finished; after a successful post
                        // the editors load again, since the row now belongs to the table.
                        if (m_model->PostNewRow())
                            SyncEditors();
                    });
                if (current.isValid() && current.row() < m_table.RecordCount())
                    m_table.MoveTo(current.row());
                SyncEditors();
            });
}

void EditorWindow::MakeReadOnly(const QString& reason)
{
    // A non-empty m_readOnlyReason is what DeleteCurrentRow, Execute and SyncEditors test to
    // refuse changes.
    m_readOnlyReason = reason;
    m_model->SetReadOnly(true);
    m_readOnlyNote->setText(reason);
    m_readOnlyNote->show();
    m_navigator->MakeReadOnly();
    SetEditorsEnabled(false);
    m_extIdPanel->hide();
}

void EditorWindow::DeleteCurrentRow()
{
    if (!m_readOnlyReason.isEmpty())
        return;
    if (m_table.RecNo() < 0)
        return;
    // The question names the row: its number in the grid and its first two values.
    QStringList shown;
    // At most two values are shown, fewer when the table has fewer fields; the number is RecNo
    // plus one, so the first record reads as row 1.
    for (int field = 0; field < std::min<int>(2, int(m_table.Fields().size())); ++field)
        shown << m_table.Value(m_table.RecNo(), field).toString();
    if (m_prompt.Show(U("确认"),
                      U("删除记录吗？\n表 %1 第 %2 行：%3")
                          .arg(m_table.TableName())
                          .arg(m_table.RecNo() + 1)
                          .arg(shown.join(u' ')),
                      PromptIcon::Question, PromptButtons::OkCancelSafe) != PromptAnswer::Ok)
        return;
    try {
        const ChangeHistory::Action record(&m_history, U("删除记录"));
        const int row = m_table.RecNo();
        m_table.Delete();
        m_model->Reload();
        // The data set returns to the deleted row's position, which now holds the row that
        // followed it, if any; the grid follows only when a record is current, keeping its column,
        // or 0 when it had none.
        m_table.MoveTo(row);
        if (m_table.RecNo() >= 0)
            m_grid->setCurrentIndex(m_model->index(m_table.RecNo(), std::max(m_grid->currentIndex().column(), 0)));
    } catch (const std::exception& e) {
        ReportError(e);
    }
}

void EditorWindow::ReportError(const std::exception& e)
{
    ReportUncaught(m_prompt, e);
}

void EditorWindow::OpenDatabase(const QString& path, bool backup)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // The backup object exists before the open because OpenDatabaseFile takes it; a false
        // result means the texts stayed in the old code page, and the window then only views.
        m_backup = std::make_unique<FileBackup>(path, backup);
        if (!OpenDatabaseFile(path, m_connection, m_table, m_prompt, m_backup.get()))
            MakeReadOnly(U("只读：数据库的文字仍是旧的代码页936存储，打开时没有转换为Unicode（拒绝了转换或转换失败）。"
                           "为免新旧两种编码的文字混在一起，本窗口只能查看，不能修改。请关闭后重新打开并同意转换。"));
        // After the open's conversion and upgrade, which the backup copy covers.
        else if (const QString said = m_history.Attach(m_connection, QStringLiteral("ledgerhand")); !said.isEmpty())
            m_prompt.Inform(U("提示"), said, PromptIcon::Warning);
        // Titles are cleared so the new table starts with its database field names, and the
        // field-order dialog gets those names.
        m_model->ClearTitles();
        m_model->Reload();
        m_fieldOrder.SetFieldNames(m_table.FieldNames());
        ShowCurrentRow();
    } catch (const std::exception& e) {
        // Not only the database's errors: out of memory or a bad conversion must not end
        // the program either.
        m_model->Reload();
        ReportUncaught(m_prompt, e);
        return;
    }
    QApplication::restoreOverrideCursor();
}

void EditorWindow::Execute(quint8 command)
{
    switch (command) {
    // Command 0 exports and runs even read-only; command 1 imports and is refused there with the
    // reason; any other value does nothing.
    case 0:
        ExportRows();
        break;
    case 1:
        if (!m_readOnlyReason.isEmpty()) {
            m_prompt.Show(U("提示"), m_readOnlyReason, PromptIcon::Warning, PromptButtons::Ok);
            break;
        }
        ImportText();
        break;
    default:
        break;
    }
}

std::vector<int> EditorWindow::SelectedRows() const
{
    return SelectedGridRows(*m_grid);
}

// ---- tabs and filters ----

TabPage* EditorWindow::CurrentPage() const
{
    return m_pages[size_t(TabIndex(TabAt(m_tabs->currentIndex())))];
}

LevelDataType EditorWindow::DataType() const
{
    return m_levels->DataType();
}

void EditorWindow::ReopenTable()
{
    // Titles are cleared before the open, so captions of the old table are never laid over the new
    // columns.
    m_model->ClearTitles();
    try {
        m_table.Open();
    } catch (const std::exception& e) {
        m_model->Reload();
        ReportError(e); // the grid stays empty until another table opens
        return;
    }
    m_model->Reload();
    m_fieldOrder.SetFieldNames(m_table.FieldNames());
    // The headers follow the tab's "显示数据库字段名" box.
    if (!CurrentPage()->ShowsFieldNames())
        m_model->SetTitles(ColumnTitles(CurrentPage()->Tab(), DataType()));
    ShowCurrentRow();
}

void EditorWindow::OpenTabTable()
{
    // Before a database is open, a tab change only switches pages.
    if (!m_connection.IsOpen())
        return;
    const EditorTab tab = TabAt(m_tabs->currentIndex());
    // The tab widget already shows the new tab; if the pending row is kept, the old tab is
    // selected again with signals blocked, so currentChanged does not re-enter this method.
    if (!ResolvePendingNewRow()) {
        // Stay on the row being entered.
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(TabIndex(m_shownTab));
        return;
    }
    m_shownTab = tab;
    // The level buttons are remembered for every table opened, so RestoreChoice can go back to the
    // shown table when a later choice is refused.
    m_levels->RememberChoice();
    m_table.Close();
    // The filter is cleared and switched off, and the page's controls are reset to match, before
    // the new table name takes effect, so every tab opens unfiltered.
    m_table.SetFilter(QString());
    m_table.SetFiltered(false);
    m_table.SetTableName(CurrentPage()->TableName());
    CurrentPage()->ResetFilter();
    ReopenTable();
}

void EditorWindow::OpenLevelTable()
{
    if (!ResolvePendingNewRow()) {
        m_levels->RestoreChoice(); // back to the table still shown
        return;
    }
    // ApplyChoiceRule runs only after the pending row is settled; the second check in OpenTabTable
    // then finds no new row.
    m_levels->ApplyChoiceRule();
    OpenTabTable();
}

void EditorWindow::FilterByCategory(SearchPage* page, int index)
{
    if (index < 0 || !m_table.Active())
        return; // typed text that names no entry leaves the filter as it is
    if (!ResolvePendingNewRow()) {
        page->RevertCategory();
        return;
    }
    // The entry is accepted before the filter is applied, so the combo shows it even when applying
    // throws; the grid reloads either way.
    page->AcceptCategory(index);
    try {
        if (const std::optional<TabFilter> f = page->CategoryFilterAt(index))
            m_table.ApplyFilter(f->text, f->condition);
        else
            m_table.ApplyNoFilter();
    } catch (const std::exception& e) {
        ReportError(e);
    }
    AfterFilterChange();
}

void EditorWindow::SearchByName(SearchPage* page)
{
    // Returns only when neither a table is active nor a connection open.
    if (!m_table.Active() && !m_connection.IsOpen())
        return;
    if (!ResolvePendingNewRow())
        return;
    page->ShowNoCategory(); // the category filter is replaced
    try {
        const std::optional<TabFilter> f = page->TypedNameFilter();
        // An empty edit: a page whose EmptySearchReopens holds reopens the table with every filter
        // cleared, other pages only switch filtering off and keep the filter text; both paths
        // reload themselves and return before the reload at the end.
        if (!f) {
            page->FocusName();
            if (page->EmptySearchReopens()) {
                OpenTabTable(); // opens the tab's table unfiltered
            } else {
                m_table.SetFiltered(false);
                AfterFilterChange();
            }
            return;
        }
        m_table.ApplyFilter(f->text, f->condition);
    } catch (const std::exception& e) {
        ReportError(e);
    }
    AfterFilterChange();
}

void EditorWindow::ShowFieldNames(bool shown)
{
    // Checked shows the database field names, so the model's titles are cleared; unchecked lays
    // the tab's captions over them.
    if (shown) {
        m_model->ClearTitles();
        return;
    }
    m_model->SetTitles(ColumnTitles(CurrentPage()->Tab(), DataType()));
}

void EditorWindow::AfterFilterChange()
{
    m_model->Reload();
    ShowCurrentRow();
}

void EditorWindow::ShowCurrentRow()
{
    // A reload leaves the grid without a current cell: the data set's row becomes current
    // again (without selecting it) and the view starts at the top.
    m_grid->scrollToTop();
    // Without an active data set or a current record, the grid has no current cell and SyncEditors
    // empties the editors.
    if (m_table.Active() && m_table.RecNo() >= 0)
        m_grid->selectionModel()->setCurrentIndex(m_model->index(m_table.RecNo(), 0), QItemSelectionModel::NoUpdate);
    SyncEditors();
}

void EditorWindow::ReopenRefusedCell(const QPersistentModelIndex& cell, const QVariant& typed, const QString& message)
{
    m_refusedEdit = false;
    // The cell may be gone by now, for example when its row was removed; then only the message is
    // shown.
    if (cell.isValid()) {
        m_grid->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
        // An editor opens only when none is open, then gets the refused text back, selected, for
        // the user to correct.
        if (!m_grid->indexWidget(cell))
            m_grid->edit(cell);
        if (auto* line = qobject_cast<QLineEdit*>(m_grid->indexWidget(cell))) {
            line->setText(typed.toString());
            line->selectAll();
        }
    }
    m_prompt.Show(U("错误"), message, PromptIcon::Error, PromptButtons::Ok);
    if (QWidget* editor = cell.isValid() ? m_grid->indexWidget(cell) : nullptr)
        editor->setFocus();
}

bool EditorWindow::ResolvePendingNewRow()
{
    // True means the caller may leave the row: nothing pending, or the new row dropped or posted;
    // false keeps the user on it.
    if (!m_model->HasNewRow())
        return true;
    // What the open editor holds belongs to the row.
    if (QWidget* editor = m_grid->indexWidget(m_grid->currentIndex())) {
        m_refusedEdit = false;
        // invokeMethod with the default connection calls commitData directly in this thread, so a
        // refusal has already set m_refusedEdit when it returns.
        QMetaObject::invokeMethod(m_grid, "commitData", Q_ARG(QWidget*, editor));
        if (m_refusedEdit)
            return false;
    }
    // A new row with nothing typed is dropped without asking.
    if (!m_model->NewRowHasValues()) {
        m_model->CancelNewRow();
        return true;
    }
    const PromptAnswer answer = m_prompt.Show(
        U("提示"), U("新增的记录还没有保存。是否保存？\n是：保存；否：放弃这条记录；取消：回到这条记录。"),
        PromptIcon::Question, PromptButtons::YesNoCancel);
    if (answer == PromptAnswer::Cancel) {
        m_grid->setFocus();
        return false;
    }
    if (answer == PromptAnswer::No) {
        m_model->CancelNewRow();
        return true;
    }
    // Yes posts the row; a failed post keeps the user on it, as Cancel does.
    return m_model->PostNewRow();
}

void EditorWindow::closeEvent(QCloseEvent* event)
{
    // An unsaved new row that the user keeps stops the window from closing.
    if (!ResolvePendingNewRow()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// ---- the editors of the current row ----

void EditorWindow::SetEditorsEnabled(bool enabled)
{
    for (TabPage* page : m_pages)
        page->SetEditorsEnabled(enabled);
}

void EditorWindow::SyncEditors()
{
    const QModelIndex current = m_grid->currentIndex();
    // The editors show a row only when the grid's current row is a record and the data set stands
    // on that same record; with 10 records, grid row 10 (the new row) fails the bound and the
    // editors are emptied.
    const bool onRow = m_table.Active() && current.isValid() && current.row() < m_table.RecordCount() &&
                       m_table.RecNo() == current.row();
    if (onRow) {
        RowClicked();
    } else {
        // Nothing to show: the editors are emptied, so that no stale row can be written.
        m_editorRowId = -1;
        // The flag is raised while emptying, so columnEdited signals from the cleared editors are
        // ignored by StoreColumn.
        m_loadingEditors = true;
        for (TabPage* page : m_pages)
            page->ClearRow();
        m_loadingEditors = false;
    }
    SetEditorsEnabled(onRow && m_readOnlyReason.isEmpty());
}

void EditorWindow::RowClicked()
{
    // The row id is taken before the editors fill; StoreColumn compares it with the data set's
    // current row before writing.
    m_editorRowId = m_table.Active() && m_table.RecNo() >= 0 ? m_table.RowId(m_table.RecNo()) : -1;
    // Showing a row never writes it.
    m_loadingEditors = true;
    try {
        // Only the current tab's page is filled from the row.
        CurrentPage()->ShowRow(m_table);
    } catch (const std::exception&) {
        // The editors keep what they showed.
    }
    m_loadingEditors = false;
}

void EditorWindow::StoreColumn(const QString& column, const QVariant& value)
{
    // Changes emitted while editors are being filled or emptied, or when there is no record, are
    // ignored.
    if (m_loadingEditors || !m_table.Active() || m_table.RecordCount() == 0)
        return;
    // Only into the row the editors show.
    if (m_table.RecNo() < 0 || m_table.RowId(m_table.RecNo()) != m_editorRowId)
        return;
    try {
        // Each stored column is its own history action, captioned with the column's name.
        const ChangeHistory::Action record(&m_history, QStringLiteral("修改 %1").arg(column));
        m_table.Edit();
        m_table.SetFieldValue(column, value);
        m_table.Post();
        m_model->RowChanged(m_table.RecNo());
    } catch (const std::exception&) {
        m_table.Cancel(); // dropped without a message
    }
}

void EditorWindow::StoreTransform(const TransformRecord& record, bool relaid)
{
    if (!m_table.Active() || m_table.RecordCount() == 0)
        return;
    // The transform is stored as the Base64 text of its bytes in the AI column, through
    // StoreColumn's row check; the page is redrawn whenever the edit changed the layout, whether
    // or not the value was written.
    StoreColumn(QStringLiteral("AI"), QVariant(record.Bytes().toBase64()));
    if (relaid)
        m_monsters->ShowTransform(record);
}

bool EditorWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true; // the menu comes with the context-menu event; the selection stays
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only Control alone counts; Ctrl+Shift+Delete passes to the grid.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
            DeleteCurrentRow();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const QPersistentModelIndex from = m_grid->currentIndex();
            // Moves one column right on the same row, from column 2 to 3 say, and stays put on the
            // last column or when the current cell changed meanwhile.
            auto advance = [this, from] {
                if (from.isValid() && from == m_grid->currentIndex() && from.column() + 1 < m_model->columnCount())
                    m_grid->setCurrentIndex(m_model->index(from.row(), from.column() + 1));
            };
            if (m_grid->indexWidget(from)) {
                // The editor commits once this key has passed: move on only when the value
                // was taken, never while the commit runs.
                m_refusedEdit = false;
                QTimer::singleShot(0, this, [this, advance] {
                    // The move waits one turn of the event loop and is skipped when the value was
                    // refused or an editor is still open on the current cell.
                    if (!m_refusedEdit && !m_grid->indexWidget(m_grid->currentIndex()))
                        advance();
                });
                return true;
            }
            // Without an open editor, Enter moves at once and never starts editing.
            advance();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EditorWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FitPagesToWidth();
}

void EditorWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitPagesToWidth();
}

void EditorWindow::FitPagesToWidth()
{
    for (TabPage* page : m_pages)
        page->FitToWindowWidth(width());
}

// ---- undo, redo ----

QString EditorWindow::SenderCaption() const
{
    QObject* from = sender();
    // For m_extIdRun the caption comes from m_orderExtIds; actions and other buttons give their
    // own text, anything else an empty caption.
    if (from == m_extIdRun)
        return m_orderExtIds->text();
    if (const auto* action = qobject_cast<QAction*>(from))
        return action->text();
    if (const auto* button = qobject_cast<QAbstractButton*>(from))
        return button->text();
    return QString();
}

bool EditorWindow::ApplyHistory(const QString& caption, const std::function<HistoryOutcome(bool)>& step)
{
    // Nothing happens without an open connection or a recording history.
    if (!m_connection.IsOpen() || !m_history.Recording())
        return false;
    m_table.Cancel(); // an edit not yet posted is not part of the history
    HistoryOutcome outcome;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // The first run passes false and reports rows changed since by other programs; after the
        // user agrees, the step runs again with true to apply the rest.
        outcome = step(false);
        if (!outcome.conflicts.empty()) {
            QApplication::restoreOverrideCursor();
            QStringList rows;
            // At most 20 conflicting rows are listed, then one line with the total; 25 conflicts
            // list 20 rows and the count 25.
            for (size_t i = 0; i < outcome.conflicts.size() && i < 20; ++i)
                rows.append(outcome.conflicts[i].Text());
            if (outcome.conflicts.size() > 20)
                rows.append(U("……共 %1 行").arg(outcome.conflicts.size()));
            if (!m_prompt.AskYesNo(caption,
                                   U("以下行在此之后已被其他程序修改，%1没有改变任何数据：\n%2\n\n是否%1其余的行？")
                                       .arg(caption, rows.join(u'\n'))))
                return false;
            QApplication::setOverrideCursor(Qt::WaitCursor);
            outcome = step(true);
        }
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        ReportUncaught(m_prompt, e);
        return false;
    }
    QApplication::restoreOverrideCursor();
    // Zero entries means nothing was left to undo or redo; this is reported and returns false.
    if (outcome.entries == 0) {
        m_prompt.Inform(U("提示"), U("没有可以%1的修改。").arg(caption));
        return false;
    }
    // The grid and the editors read the table again, on the row where the change happened.
    const int column = std::max(m_grid->currentIndex().column(), 0);
    const int keep = m_table.RecNo();
    ReopenTable();
    // The history's last table is matched without regard to case; on a match its changed row
    // becomes current, otherwise the old position is kept while still in range.
    if (outcome.lastTable.compare(m_table.TableName(), Qt::CaseInsensitive) == 0)
        m_table.MoveToRowId(outcome.lastRowid);
    else if (keep >= 0 && keep < m_table.RecordCount())
        m_table.MoveTo(keep);
    if (m_table.RecNo() >= 0)
        m_grid->setCurrentIndex(m_model->index(m_table.RecNo(), column));
    RowClicked();
    return true;
}

bool EditorWindow::UndoLast()
{
    // Undo and redo step over one entry; UndoToEntry goes back to the given entry.
    return ApplyHistory(U("撤销"), [this](bool skip) { return m_history.Undo(1, skip); });
}

bool EditorWindow::RedoNext()
{
    return ApplyHistory(U("重做"), [this](bool skip) { return m_history.Redo(1, skip); });
}

bool EditorWindow::UndoToEntry(qint64 entry)
{
    return ApplyHistory(U("撤销"), [this, entry](bool skip) { return m_history.UndoTo(entry, skip); });
}
