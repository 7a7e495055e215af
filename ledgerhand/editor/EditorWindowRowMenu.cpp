// The grid's popup menu m_rowMenu and the ExtID panel m_extIdPanel, over the row operations.
#include "ledgerhand/editor/EditorWindow.h"
#include "ledgerhand/editor/RowOperations.h"
#include "platform/CodePage.h"
#include "platform/ErrorReport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <limits>

namespace {
// Converts a UTF-8 literal to a QString; every caption in this file goes through it, so the
// Chinese text in the source reaches the widgets intact.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

// Builds the menu once. Each action gets an object name and one handler. PrepareRowMenu then
// adjusts visibility and enabled state before each showing, and the ExtID panel is built at the
// end.
void EditorWindow::BuildRowMenu()
{
    m_rowMenu = new QMenu(this);
    m_rowMenu->setObjectName("rowMenu");
    // Adds a captioned action, gives it the Latin-1 object name and connects triggered to the
    // member handler. It returns the action so the caller can keep it in a member pointer.
    auto item = [this](const char* name, const char* caption, void (EditorWindow::*handler)()) {
        QAction* a = m_rowMenu->addAction(U(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    m_copyRows = item("copyRows", "复制选择行数据到剪贴板", &EditorWindow::CopySelectedRows);
    m_rowMenu->addSeparator()->setObjectName("rowMenuSeparator1");
    m_deleteRows = item("deleteRows", "删除选择行数据", &EditorWindow::DeleteSelection);
    m_emptyTable = item("emptyTable", "清空所有数据", &EditorWindow::EmptyWholeTable);
    m_rowMenu->addSeparator()->setObjectName("rowMenuSeparator2");
    m_renumberItems = item("renumberItems", "所有物品重新排序", &EditorWindow::RenumberAllItems);
    m_orderExtIds = item("orderExtIds", "所有ExtID自动编号", &EditorWindow::ShowExtIdPanel);
    m_importSuiteScheme = item("importSuiteScheme", "导入套装属性方案", &EditorWindow::ImportSuiteSchemeFile);
    m_clearDrops = item("clearDrops", "清空爆率同读", &EditorWindow::ClearMonsterDrops);
    // Stays hidden until PrepareRowMenu finds that the menu rules show it for the current table.
    m_clearDrops->setVisible(false);
    // With CustomContextMenu, the grid emits customContextMenuRequested with a viewport position
    // instead of showing a default menu.
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click opens the menu over the rows as they are selected: the press must not
    // select the row under the mouse. Ctrl+Del deletes the current row, as the grid of the
    // original did.
    m_grid->viewport()->installEventFilter(this);
    // The menu state is recomputed on every request, so it follows the current table, filter and
    // selection. The point is in viewport coordinates, so it is mapped to global coordinates from
    // the viewport.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PrepareRowMenu();
        m_rowMenu->exec(m_grid->viewport()->mapToGlobal(at));
    });
    BuildExtIdPanel();
}

// The ExtID panel, over the grid.
void EditorWindow::BuildExtIdPanel()
{
    // A child of the window at a fixed geometry, hidden until ShowExtIdPanel. autoFillBackground
    // stops the grid behind it from showing through.
    m_extIdPanel = new QFrame(this);
    m_extIdPanel->setObjectName("extIdPanel");
    m_extIdPanel->setFrameStyle(QFrame::Box | QFrame::Raised);
    m_extIdPanel->setAutoFillBackground(true);
    m_extIdPanel->setGeometry(352, 253, 329, 196);
    auto* grid = new QGridLayout(m_extIdPanel);
    grid->setContentsMargins(0, 0, 6, 6);
    auto* title = new QFrame;
    title->setStyleSheet(QStringLiteral("background: #2b3a55;"));
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(6, 2, 2, 2);
    auto* caption = new QLabel(U("ExdId排序"));
    caption->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    m_extIdClose = new QPushButton(U("关闭(&C)"));
    m_extIdClose->setObjectName("extIdClose");
    m_extIdClose->setDefault(true);
    titleRow->addWidget(caption);
    titleRow->addStretch();
    titleRow->addWidget(m_extIdClose);
    // Layout rows: 0 title across three columns, 1 start value, 2 CSV path and browse button, 3
    // note, 4 check box and run button.
    grid->addWidget(title, 0, 0, 1, 3);
    grid->addWidget(new QLabel(U("开始序列:")), 1, 0);
    m_extIdStart = new QLineEdit(QStringLiteral("1000"));
    m_extIdStart->setObjectName("extIdStart");
    // The validator limits typing to non-negative 32-bit values, but the text can still be empty;
    // StartExtIdOrdering therefore checks the parse and falls back to the same 1000 shown here.
    m_extIdStart->setValidator(new QIntValidator(0, std::numeric_limits<qint32>::max(), m_extIdStart));
    grid->addWidget(m_extIdStart, 1, 1, 1, 2);
    grid->addWidget(new QLabel(U("CSV文件:")), 2, 0);
    m_extIdCsv = new QLineEdit;
    m_extIdCsv->setObjectName("extIdCsv");
    grid->addWidget(m_extIdCsv, 2, 1);
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setObjectName("RzButtonEdit1Button");
    browse->setFixedWidth(28);
    grid->addWidget(browse, 2, 2);
    auto* note = new QLabel(U(
        "注意：如需要部分装备物品按CSV文件设置的ExdId排序\n可选择文件路径，并且首列必须为物品ExdId，第二列为\n物品名称"));
    note->setStyleSheet(QStringLiteral("color: red;"));
    grid->addWidget(note, 3, 0, 1, 3);
    m_extIdSequence = new QCheckBox(U("开启按序列排序"));
    m_extIdSequence->setObjectName("extIdSequence");
    // Starts checked while the start field starts enabled, so the two begin in agreement.
    m_extIdSequence->setChecked(true);
    grid->addWidget(m_extIdSequence, 4, 0, 1, 2);
    m_extIdRun = new QPushButton(U("开始排序(&S)"));
    m_extIdRun->setObjectName("extIdRun");
    grid->addWidget(m_extIdRun, 4, 2);
    m_extIdPanel->hide();
    connect(m_extIdClose, &QPushButton::clicked, m_extIdPanel, &QWidget::hide);
    // Each click flips the start field's enabled state. StartExtIdOrdering reads the sequential
    // choice from that enabled state, not from the check box.
    connect(m_extIdSequence, &QCheckBox::clicked, this,
            [this] { m_extIdStart->setEnabled(!m_extIdStart->isEnabled()); });
    connect(browse, &QPushButton::clicked, this, [this] {
        // Without a dialog provider, the browse button does nothing.
        if (!m_dialogs)
            return;
        const QString path = m_dialogs->OpenFile(U("打开"), U("csv文件 (*.csv)"), QString());
        // A cancelled dialog gives an empty path, and the previous path is then kept.
        if (!path.isEmpty())
            m_extIdCsv->setText(path);
    });
    connect(m_extIdRun, &QPushButton::clicked, this, &EditorWindow::StartExtIdOrdering);
}

void EditorWindow::PrepareRowMenu()
{
    // The filter in force: a text left behind by an emptied name search no longer counts.
    const MenuState m =
        MenuRules(m_table.TableName(), m_table.Filtered() ? m_table.Filter() : QString(), int(SelectedRows().size()));
    m_renumberItems->setVisible(m.renumberShown);
    m_orderExtIds->setVisible(m.extIdShown);
    m_clearDrops->setVisible(m.clearBurstShown);
    m_emptyTable->setEnabled(m.emptyEnabled);
    m_copyRows->setEnabled(m.copyEnabled);
    m_deleteRows->setEnabled(m.deleteEnabled);
    m_importSuiteScheme->setVisible(m.suiteShown);
    // A non-empty read-only reason disables every changing action, overriding the rules just
    // applied. Copy keeps the state the rules gave it.
    if (!m_readOnlyReason.isEmpty())
        for (QAction* change :
             {m_deleteRows, m_emptyTable, m_renumberItems, m_orderExtIds, m_importSuiteScheme, m_clearDrops})
            change->setEnabled(false);
}

// Runs a changing operation synchronously, with the grid frozen and a wait cursor. The guard and
// history action are scoped inside the try, so they are built before the operation and destroyed
// after it, even when it throws. On an exception the model is reloaded, the grid is re-enabled and
// the error is reported. Callers see the failure because flags their lambda would set stay unset.
void EditorWindow::RunDetached(const std::function<void()>& operation)
{
    // The grid stops following the table while the walk runs, and comes back after it.
    m_grid->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const GuardedWrites guard(m_connection, m_backup.get());
        const ChangeHistory::Action record(&m_history, SenderCaption());
        operation();
    } catch (const std::exception& e) {
        m_model->Reload();
        m_grid->setUpdatesEnabled(true);
        ReportUncaught(m_prompt, e);
        return;
    }
    QApplication::restoreOverrideCursor();
    // The model reloads after the operation so the grid shows the rows as the table now holds
    // them, and only then repaints.
    m_model->Reload();
    m_grid->setUpdatesEnabled(true);
}

void EditorWindow::CopySelectedRows()
{
    // With nothing selected, nothing is copied and no prompt appears.
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    try {
        // The text is made in the code page: characters it lacks do not survive.
        QApplication::clipboard()->setText(FromAnsi(CopyRowsText(m_table, rows)));
        // The current position moves to the last selected row after the clipboard is set. If this
        // throws, the clipboard already holds the text but no success prompt is shown.
        m_table.MoveTo(rows.back());
    } catch (const std::exception& e) {
        ReportUncaught(m_prompt, e);
        return;
    }
    m_prompt.Show(U("提示"), U("复制成功！"), PromptIcon::Information, PromptButtons::Ok);
}

void EditorWindow::DeleteSelection()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    if (m_prompt.Show(U("删除选择的行数据"), U("确定删除选择的行数据？删除前请备份，因为这将是不可恢复的。"),
                      PromptIcon::Warning, PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    // done is set only after DeleteSelectedRows returns. If it throws, RunDetached reports the
    // error, done stays false and no success prompt follows.
    bool done = false;
    RunDetached([&] {
        DeleteSelectedRows(m_table, rows);
        done = true;
    });
    if (done)
        m_prompt.Show(U("提示"), U("删除成功！"), PromptIcon::Information, PromptButtons::Ok);
}

void EditorWindow::EmptyWholeTable()
{
    if (m_prompt.Show(U("清空表"),
                      U("确定清空表？清空表前请备份，因为这将是不可恢复的。\n表 %1 的全部 %2 行数据都将被删除。")
                          .arg(m_table.TableName())
                          .arg(m_table.RecordCount()),
                      PromptIcon::Warning, PromptButtons::OkCancelSafe) != PromptAnswer::Ok)
        return;
    bool done = false;
    RunDetached([&] {
        // EmptyTable also receives the history, alongside the action that RunDetached records.
        EmptyTable(m_table, &m_history);
        done = true;
    });
    if (done)
        m_prompt.Show(U("提示"), U("清空表成功！"), PromptIcon::Information, PromptButtons::Ok);
}

void EditorWindow::ClearMonsterDrops()
{
    // The || short-circuits, so tables other than Monster get no prompt. With a non-empty filter
    // active, the question counts RecordCount, the monsters now shown.
    if (m_table.TableName() != QLatin1String("Monster") ||
        m_prompt.Show(U("提示"),
                      m_table.Filtered() && !m_table.Filter().isEmpty()
                          ? U("是否确定要清空当前显示的 %1 个怪物的爆率同读？").arg(m_table.RecordCount())
                          : U("是否确定要清空所有怪物爆率同读？"),
                      PromptIcon::Question, PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    // Disabled while RunDetached runs and re-enabled afterwards even on failure, because
    // RunDetached catches the exception.
    m_clearDrops->setEnabled(false);
    RunDetached([this] { ClearBurst(m_table); });
    m_clearDrops->setEnabled(true);
}

void EditorWindow::RenumberAllItems()
{
    // For example, with 250 records the prompt says Idx becomes 0 to 249. std::max makes an empty
    // table read 0 rather than -1.
    if (m_table.TableName() != QLatin1String("StdItems") ||
        m_prompt.Show(U("提示"),
                      RenumberQuestion() + U("\n表 StdItems 全部 %1 个物品的 Idx 都将改为 0 到 %2，这将是不可恢复的。")
                                               .arg(m_table.RecordCount())
                                               .arg(std::max(m_table.RecordCount() - 1, 0)),
                      PromptIcon::Question, PromptButtons::OkCancelSafe) != PromptAnswer::Ok)
        return;
    m_renumberItems->setEnabled(false);
    RunDetached([this] { RenumberItems(m_table); });
    m_renumberItems->setEnabled(true);
}

void EditorWindow::ShowExtIdPanel()
{
    // Raised before it is shown, so the panel sits above the grid, its sibling.
    m_extIdPanel->raise();
    m_extIdPanel->show();
}

void EditorWindow::StartExtIdOrdering()
{
    // Confirms first, then reads the optional CSV, parses the start value and reads the sequential
    // choice, and only then runs the ordering.
    if (m_table.TableName() != QLatin1String("StdItems") || !m_prompt.AskOkCancel(U("提示"), ExtIdQuestion()))
        return;
    std::optional<ExtIdCsv> csv;
    const QString path = m_extIdCsv->text();
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Nothing is changed when the file cannot be read.
            ReportUncaught(m_prompt,
                           FileWriteError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString())));
            // The panel stays open with its entries, so the path can be corrected.
            return;
        }
        csv = ReadExtIdCsv(file.readAll());
    }
    bool ok = false;
    // An empty or unparsable start text falls back to 1000.
    qint64 start = m_extIdStart->text().toLongLong(&ok);
    if (!ok)
        start = 1000;
    const bool sequential = m_extIdStart->isEnabled();
    m_orderExtIds->setEnabled(false);
    // The lambda captures by reference. The CSV is passed as a pointer, or as null when no path
    // was given.
    RunDetached([&] { AssignExtIds(m_table, csv ? &*csv : nullptr, start, sequential); });
    m_orderExtIds->setEnabled(true);
    // The panel is hidden after the run, whether or not it failed.
    m_extIdPanel->hide();
}

void EditorWindow::ImportSuiteSchemeFile()
{
    if (!m_dialogs)
        return;
    const QString path = m_dialogs->OpenFile(U("打开"), U("所有文件 (*)"), QString());
    if (path.isEmpty())
        return;
    // A second import of a scheme would repeat its numbers: the suites then take free ones.
    int inserted = -1, renumbered = 0;
    RunDetached([&] { inserted = ImportSuiteScheme(m_table, path, &renumbered); });
    if (inserted < 0)
        return;
    QString text = U("导入了 %1 个套装属性方案。").arg(inserted);
    // For example, 5 inserted with 2 renumbered gives a two-line message; with 0 renumbered only
    // the first line is shown.
    if (renumbered > 0)
        text += U("\n其中 %1 个套装的序号已被占用，改用了新的空闲序号。").arg(renumbered);
    m_prompt.Show(U("提示"), text, PromptIcon::Information, PromptButtons::Ok);
    // Runs after the reload inside RunDetached, so the current row shown reflects the imported
    // data.
    ShowCurrentRow();
}
