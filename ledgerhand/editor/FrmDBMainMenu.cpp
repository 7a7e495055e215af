// The grid's popup menu pm1 and the ExtID panel P2, over the row operations.
#include "ledgerhand/editor/FrmDBMain.h"
#include "ledgerhand/editor/RowOperations.h"
#include "platform/CodePage.h"
#include "platform/ErrorReport.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

// Builds the grid's context menu and the ExtID panel. pm1Popup must run before each display,
// because the actions' visibility and enabled state are set there; N8 starts hidden.
void TFrmDBMain::BuildRowMenu()
{
    pm1 = new QMenu(this);
    pm1->setObjectName("pm1");
    // Each action gets an object name and is connected to its handler on the window. The returned
    // action is kept in a member so that pm1Popup can show, hide or disable it.
    auto item = [this](const char* name, const char* caption, void (TFrmDBMain::*handler)()) {
        QAction* a = pm1->addAction(U(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    N1 = item("N1", "复制选择行数据到剪贴板", &TFrmDBMain::N1Click);
    pm1->addSeparator()->setObjectName("N6");
    N4 = item("N4", "删除选择行数据", &TFrmDBMain::N4Click);
    N5 = item("N5", "清空所有数据", &TFrmDBMain::N5Click);
    pm1->addSeparator()->setObjectName("N3");
    N2 = item("N2", "所有物品重新排序", &TFrmDBMain::N2Click);
    ExtId = item("ExtId", "所有ExtID自动编号", &TFrmDBMain::ExtIdClick);
    N7 = item("N7", "导入套装属性方案", &TFrmDBMain::N7Click);
    N8 = item("N8", "清空爆率同读", &TFrmDBMain::N8Click);
    N8->setVisible(false);
    RzDBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click opens the menu over the rows as they are selected: the press must not
    // select the row under the mouse. Ctrl+Del deletes the current row, as the grid of the
    // original did.
    RzDBGrid1->viewport()->installEventFilter(this);
    // The position arrives in viewport coordinates, hence the mapping through the viewport. Menu
    // states are refreshed just before exec, so they match the current table, filter and
    // selection.
    connect(RzDBGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        pm1Popup();
        pm1->exec(RzDBGrid1->viewport()->mapToGlobal(at));
    });

    // The ExtID panel, over the grid.
    P2 = new QFrame(this);
    P2->setObjectName("P2");
    P2->setFrameStyle(QFrame::Box | QFrame::Raised);
    P2->setAutoFillBackground(true);
    // Placed at absolute coordinates over the window, outside any layout. ExtIdClick raises it
    // above the grid.
    P2->setGeometry(352, 253, 329, 196);
    auto* grid = new QGridLayout(P2);
    grid->setContentsMargins(0, 0, 6, 6);
    auto* title = new QFrame;
    title->setStyleSheet(QStringLiteral("background: #2b3a55;"));
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(6, 2, 2, 2);
    auto* caption = new QLabel(U("ExdId排序"));
    caption->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    Close = new QPushButton(U("关闭(&C)"));
    Close->setObjectName("Close");
    Close->setDefault(true);
    titleRow->addWidget(caption);
    titleRow->addStretch();
    titleRow->addWidget(Close);
    grid->addWidget(title, 0, 0, 1, 3);
    grid->addWidget(new QLabel(U("开始序列:")), 1, 0);
    // Read-only start value of 1000, which is also Button2Click's fallback when the text does not
    // parse.
    Ext_Id = new QLineEdit(QStringLiteral("1000"));
    Ext_Id->setObjectName("Ext_Id");
    Ext_Id->setReadOnly(true);
    grid->addWidget(Ext_Id, 1, 1, 1, 2);
    grid->addWidget(new QLabel(U("CSV文件:")), 2, 0);
    RzButtonEdit1 = new QLineEdit;
    RzButtonEdit1->setObjectName("RzButtonEdit1");
    grid->addWidget(RzButtonEdit1, 2, 1);
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setObjectName("RzButtonEdit1Button");
    browse->setFixedWidth(28);
    grid->addWidget(browse, 2, 2);
    auto* note = new QLabel(U(
        "注意：如需要部分装备物品按CSV文件设置的ExdId排序\n可选择文件路径，并且首列必须为物品ExdId，第二列为\n物品名称"));
    note->setStyleSheet(QStringLiteral("color: red;"));
    grid->addWidget(note, 3, 0, 1, 3);
    RzCheckBox12 = new QCheckBox(U("开启按序列排序"));
    RzCheckBox12->setObjectName("RzCheckBox12");
    RzCheckBox12->setChecked(true);
    grid->addWidget(RzCheckBox12, 4, 0, 1, 2);
    Button2 = new QPushButton(U("开始排序(&S)"));
    Button2->setObjectName("Button2");
    grid->addWidget(Button2, 4, 2);
    P2->hide();
    connect(Close, &QPushButton::clicked, P2, &QWidget::hide);
    // Each click flips Ext_Id's enabled state, and Button2Click reads that state as the sequential
    // flag. With the box checked, numbers are handed out in order; unchecked, only rows named in
    // the CSV get numbers. The flip depends on the box and the field starting in step, as they do
    // here.
    connect(RzCheckBox12, &QCheckBox::clicked, this, [this] { Ext_Id->setEnabled(!Ext_Id->isEnabled()); });
    connect(browse, &QPushButton::clicked, this, [this] {
        // Without a dialog service the browse button does nothing. A cancelled dialog returns an
        // empty path and keeps the old one.
        if (!m_dialogs)
            return;
        const QString path = m_dialogs->OpenFile(U("打开"), U("csv文件 (*.csv)"), QString());
        if (!path.isEmpty())
            RzButtonEdit1->setText(path);
    });
    connect(Button2, &QPushButton::clicked, this, &TFrmDBMain::Button2Click);
}

void TFrmDBMain::pm1Popup()
{
    // MenuRules decides from the table name, the filter text and the count of selected rows.
    const MenuState m = MenuRules(FDTable.TableName(), FDTable.Filter(), int(SelectedRows().size()));
    N2->setVisible(m.renumberShown);
    ExtId->setVisible(m.extIdShown);
    N8->setVisible(m.clearBurstShown);
    N5->setEnabled(m.emptyEnabled);
    N1->setEnabled(m.copyEnabled);
    N4->setEnabled(m.deleteEnabled);
    N7->setVisible(m.suiteShown);
}

// Runs a table walk with painting off and a wait cursor. Afterwards the model reloads in both
// outcomes, so the grid shows what the table holds even after a partial write. A std::exception is
// reported through the prompt and not rethrown, so callers carry on after it.
void TFrmDBMain::RunDetached(const std::function<void()>& operation)
{
    // The grid stops following the table while the walk runs, and comes back after it.
    RzDBGrid1->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        operation();
    } catch (const std::exception& e) {
        m_model->Reload();
        RzDBGrid1->setUpdatesEnabled(true);
        ReportUncaught(m_prompt, e);
        return;
    }
    QApplication::restoreOverrideCursor();
    m_model->Reload();
    RzDBGrid1->setUpdatesEnabled(true);
}

void TFrmDBMain::N1Click()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    try {
        // The text is made in the code page: characters it lacks do not survive.
        QApplication::clipboard()->setText(FromAnsi(CopyRowsText(FDTable, rows)));
        // After copying, the data set's current record moves to the last entry of rows.
        FDTable.MoveTo(rows.back());
    } catch (const std::exception& e) {
        ReportUncaught(m_prompt, e);
        return;
    }
    m_prompt.Show(U("提示"), U("复制成功！"), PromptIcon::Information, PromptButtons::Ok);
}

void TFrmDBMain::N4Click()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    if (m_prompt.Show(U("删除选择的行数据"), U("确定删除选择的行数据？删除前请备份，因为这将是不可恢复的。"),
                      PromptIcon::Warning, PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    // done is set only if the delete returns. RunDetached swallows a failure after reporting it,
    // so the success prompt appears only after a real success.
    bool done = false;
    RunDetached([&] {
        DeleteSelectedRows(FDTable, rows);
        done = true;
    });
    if (done)
        m_prompt.Show(U("提示"), U("删除成功！"), PromptIcon::Information, PromptButtons::Ok);
}

void TFrmDBMain::N5Click()
{
    if (m_prompt.Show(U("清空表"), U("确定清空表？清空表前请备份，因为这将是不可恢复的。"), PromptIcon::Warning,
                      PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    // As in N4Click, done separates success from a failure that was already reported.
    bool done = false;
    RunDetached([&] {
        EmptyTable(FDTable);
        done = true;
    });
    if (done)
        m_prompt.Show(U("提示"), U("清空表成功！"), PromptIcon::Information, PromptButtons::Ok);
}

void TFrmDBMain::N8Click()
{
    // Repeats the menu's table rule, so the walk only ever runs on the Monster table.
    if (FDTable.TableName() != QLatin1String("Monster") ||
        !m_prompt.AskOkCancel(U("提示"), U("是否确定要清空所有怪物爆率同读？")))
        return;
    // The action is disabled during the walk. RunDetached catches std exceptions, so it is
    // re-enabled after a failure too.
    N8->setEnabled(false);
    RunDetached([this] { ClearBurst(FDTable); });
    N8->setEnabled(true);
}

void TFrmDBMain::N2Click()
{
    // As in N8Click, the walk runs only on StdItems and only after the question is confirmed.
    if (FDTable.TableName() != QLatin1String("StdItems") || !m_prompt.AskOkCancel(U("提示"), RenumberQuestion()))
        return;
    N2->setEnabled(false);
    RunDetached([this] { RenumberItems(FDTable); });
    N2->setEnabled(true);
}

void TFrmDBMain::ExtIdClick()
{
    P2->raise();
    P2->show();
}

void TFrmDBMain::Button2Click()
{
    if (FDTable.TableName() != QLatin1String("StdItems") ||
        !m_prompt.AskOkCancel(U("提示"), ExtIdQuestion()))
        return;
    // With no CSV path, csv stays empty and AssignExtIds gets null, so numbers come only from the
    // start value.
    std::optional<ExtIdCsv> csv;
    const QString path = RzButtonEdit1->text();
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Nothing is changed when the file cannot be read.
            ReportUncaught(m_prompt,
                           FileWriteError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString())));
            return;
        }
        csv = ReadExtIdCsv(file.readAll());
    }
    bool ok = false;
    // Text that is not an integer falls back to the same 1000 that Ext_Id starts with.
    qint64 start = Ext_Id->text().toLongLong(&ok);
    if (!ok)
        start = 1000;
    const bool sequential = Ext_Id->isEnabled();
    ExtId->setEnabled(false);
    // The lambda captures locals by reference. RunDetached calls it before returning, so the
    // references stay valid.
    RunDetached([&] { AssignExtIds(FDTable, csv ? &*csv : nullptr, start, sequential); });
    ExtId->setEnabled(true);
    // The panel closes whether or not the numbering succeeded, because RunDetached reports and
    // swallows failures.
    P2->hide();
}

void TFrmDBMain::N7Click()
{
    if (!m_dialogs)
        return;
    // The import gets no renumber counter here, so each suite keeps the number i + 1 taken from
    // its section.
    const QString path = m_dialogs->OpenFile(U("打开"), QStringLiteral("All files (*)"), QString());
    if (path.isEmpty())
        return;
    RunDetached([&] { ImportSuiteScheme(FDTable, path); });
}
