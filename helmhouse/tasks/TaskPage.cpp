/*
 * Builds the task page, with a grid of the TaskBook's tasks above a form for one task's name,
 * start date and time, batch file and auto-add days. Its buttons call TaskBook's Add, Modify,
 * Delete and LoadTaskList. After each successful book change, RefreshTaskGrid rebuilds the grid
 * from the book and disables Modify and Delete until the operator edits the form or picks a row.
 * It also starts or stops the 100 ms timer that hands every tick to TaskBook::Tick. Thrown errors
 * go through ShowError and returned warnings through Warn. Once StopTimerForGood has run, no
 * refresh and no StartTaskTimer call restarts the timer.
 */
#include "helmhouse/tasks/TaskPage.h"
#include "platform/WidgetNames.h"

#include "platform/CodePage.h"
#include "platform/Regional.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// Turns a UTF-8 literal into a QString. Every caption, and every prefix that AddTask and
// ModifyTask compare warnings against, goes through it, so both sides decode the same way.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TaskPage::TaskPage(TaskBook& book, TaskHost& host, BatchRunner& batch, Prompt& prompt, FileDialogs& dialogs,
                   QWidget* parent)
    : QWidget(parent), m_book(book), m_host(host), m_batch(batch), m_prompt(prompt), m_dialogs(dialogs)
{
    setObjectName("TabSheetTask");
    auto* layout = new QVBoxLayout(this);
    auto* gridBox = new QGroupBox(U("定时开区"));
    auto* gridLayout = new QVBoxLayout(gridBox);
    // The grid starts with one row, so RefreshTaskGrid can always write row 0, even for an empty
    // book. The columns are name, status, time and path.
    m_taskGrid = Named(new QTableWidget(1, 4), "taskGrid");
    m_taskGrid->setHorizontalHeaderLabels({U("任务名称"), U("任务状态"), U("任务时间"), U("任务路径")});
    // The time column holds a whole date and time in the regional format.
    const QString longestTime = FormatDateTime(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)));
    // The time column takes the larger of its base width and the measured width of a full sample
    // date and time plus 16 pixels, so a long regional format still fits. The other widths are
    // fixed.
    const int widths[] = {73, 76, std::max(117, m_taskGrid->fontMetrics().horizontalAdvance(longestTime) + 16), 205};
    for (int c = 0; c < 4; ++c)
        m_taskGrid->setColumnWidth(c, widths[c]);
    // The path column takes whatever width the window has left.
    m_taskGrid->horizontalHeader()->setStretchLastSection(true);
    m_taskGrid->verticalHeader()->setDefaultSectionSize(20);
    m_taskGrid->verticalHeader()->hide();
    // Cells are read-only and a click picks one whole row, matching ShowTask, which fills the form
    // from one task per row.
    m_taskGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_taskGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_taskGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    gridLayout->addWidget(m_taskGrid);
    layout->addWidget(gridBox, 1);

    auto* plan = new QGroupBox(U("计划任务"));
    auto* form = new QFormLayout(plan);
    m_taskName = Named(new QLineEdit(U("测试模式")), "taskName");
    form->addRow(U("任务名称:"), m_taskName);
    m_taskDate = Named(new QDateEdit, "taskDate");
    m_taskDate->setDisplayFormat(QStringLiteral("yyyy年M月d日"));
    m_taskDate->setCalendarPopup(true);
    m_taskTime = Named(new QTimeEdit, "taskTime");
    m_taskTime->setDisplayFormat(QStringLiteral("H:mm:ss"));
    // The date and time entries start at the current moment.
    const QDateTime now = QDateTime::currentDateTime();
    m_taskDate->setDate(now.date());
    m_taskTime->setTime(now.time());
    auto* when = new QHBoxLayout;
    when->addWidget(m_taskDate);
    when->addWidget(m_taskTime);
    when->addStretch();
    form->addRow(U("启动时间:"), when);
    m_batchPath = Named(new QLineEdit, "batchPath");
    // This button has no member, so its objectName is the only way to find it.
    auto* browse = Named(new QPushButton(QStringLiteral("...")), "EditTaskRunBatFilePathButton");
    browse->setFixedWidth(32);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_batchPath);
    pathRow->addWidget(browse);
    form->addRow(U("启动前执行批处理文件:"), pathRow);
    m_repeatTask = Named(new QCheckBox(U("自动增加任务:")), "repeatTask");
    m_repeatTask->setToolTip(U("如果开启此功能，自动在执行完成的开区任务中添加指定天数的开区任务"));
    m_repeatDays = Named(new QSpinBox, "repeatDays");
    // ShowAutoAdd relies on this range: a stored day count outside 0 to 30 is clamped by the
    // control before the book takes it back.
    m_repeatDays->setRange(0, 30);
    auto* repeat = new QHBoxLayout;
    repeat->addWidget(m_repeatTask);
    repeat->addWidget(m_repeatDays);
    repeat->addWidget(new QLabel(U("天")));
    repeat->addStretch();
    form->addRow(repeat);
    auto* buttons = new QHBoxLayout;
    m_loadTasks = Named(new QPushButton(U("加载(&L)")), "loadTasks");
    m_addTask = Named(new QPushButton(U("添加(&A)")), "addTask");
    m_modifyTask = Named(new QPushButton(U("修改(&M)")), "modifyTask");
    m_deleteTask = Named(new QPushButton(U("删除(&D)")), "deleteTask");
    m_refreshTasks = Named(new QPushButton(U("刷新(&R)")), "refreshTasks");
    for (QPushButton* b : {m_loadTasks, m_addTask, m_modifyTask, m_deleteTask, m_refreshTasks})
        buttons->addWidget(b);
    buttons->addStretch();
    form->addRow(buttons);
    layout->addWidget(plan);

    // The timer belongs to the page but is not started here. RefreshTaskGrid starts it when there
    // are tasks, and StartTaskTimer starts it on request.
    m_taskTimer = Named(new QTimer(this), "taskTimer");
    m_taskTimer->setInterval(100);
    connect(m_taskTimer, &QTimer::timeout, this, &TaskPage::TaskTimerTick);
    // cellClicked passes the row and the column; only the row matters here.
    connect(m_taskGrid, &QTableWidget::cellClicked, this, [this](int row) { ShowTask(row); });
    connect(m_addTask, &QPushButton::clicked, this, &TaskPage::AddTask);
    connect(m_modifyTask, &QPushButton::clicked, this, &TaskPage::ModifyTask);
    connect(m_deleteTask, &QPushButton::clicked, this, &TaskPage::DeleteTask);
    connect(m_refreshTasks, &QPushButton::clicked, this, &TaskPage::RefreshTaskGrid);
    connect(m_loadTasks, &QPushButton::clicked, this, &TaskPage::LoadTasks);
    // An empty answer from the dialog leaves the current path in place.
    connect(browse, &QPushButton::clicked, this, [this] { // EditTaskRunBatFilePathButtonClick
        const QString path = m_dialogs.OpenFile(U("打开"), QStringLiteral("All files (*)"), QString());
        if (!path.isEmpty())
            m_batchPath->setText(path);
    });
    // Each edit of the form enables Modify, including the edits ShowTask makes when it fills the
    // form. RefreshTaskGrid disables Modify again.
    auto modified = [this] { m_modifyTask->setEnabled(true); };
    connect(m_taskName, &QLineEdit::textChanged, this, modified);
    connect(m_batchPath, &QLineEdit::textChanged, this, modified);
    connect(m_taskDate, &QDateEdit::dateChanged, this, modified);
    connect(m_taskTime, &QTimeEdit::timeChanged, this, modified);
    // The operator's changes go straight into the book and out through autoAddChanged so the
    // controller stores them. ShowAutoAdd blocks both handlers.
    connect(m_repeatTask, &QCheckBox::toggled, this, [this](bool on) {
        m_book.AutoAddTask = on;
        emit autoAddChanged(on, m_book.AutoAddDays);
    });
    connect(m_repeatDays, &QSpinBox::valueChanged, this, [this](int days) {
        m_book.AutoAddDays = days;
        emit autoAddChanged(m_book.AutoAddTask, days);
    });
}

void TaskPage::ShowAutoAdd(bool on, int days)
{
    // The blockers keep the toggled and valueChanged handlers quiet, so showing stored values
    // neither emits autoAddChanged nor rewrites the book through them.
    const QSignalBlocker repeatBlocker(m_repeatTask);
    const QSignalBlocker daysBlocker(m_repeatDays);
    m_repeatTask->setChecked(on);
    m_repeatDays->setValue(days);
    m_book.AutoAddTask = on;
    // The value is read back from the control: a stored 45, for example, shows as 30, and the book
    // keeps 30.
    m_book.AutoAddDays = m_repeatDays->value(); // what the control can hold (0 to 30)
}

void TaskPage::RefreshTaskGrid()
{
    for (int c = 0; c < 4; ++c)
        m_taskGrid->setItem(0, c, new QTableWidgetItem);
    m_modifyTask->setEnabled(false);
    m_deleteTask->setEnabled(false);
    // At least one row remains: 3 tasks give 3 rows, and 0 tasks give 1 blank row.
    m_taskGrid->setRowCount(std::max(m_book.Count(), 1));
    for (int k = 0; k < m_book.Count(); ++k) {
        const ScheduledTask& t = m_book.At(k);
        // The caption and the batch file are converted from the ANSI code page, the status becomes
        // display text, and the time uses the regional format.
        const QString cells[] = {FromAnsi(t.TaskCaption), TaskStatusText(t.TaskStatus), FormatDateTime(t.TaskDateTime),
                                 FromAnsi(t.TaskBatchFile)};
        for (int c = 0; c < 4; ++c)
            m_taskGrid->setItem(k, c, new QTableWidgetItem(cells[c]));
    }
    // With no tasks, the one remaining row gets empty cells, so no text from a deleted task stays
    // visible.
    if (m_book.Count() == 0)
        for (int c = 0; c < 4; ++c)
            m_taskGrid->setItem(0, c, new QTableWidgetItem);
    // The timer runs only while the book has tasks and StopTimerForGood has not run. Deleting the
    // last task, for example, stops it.
    if (m_book.Count() > 0 && !m_timerStopped)
        m_taskTimer->start();
    else
        m_taskTimer->stop();
}

// currentRow is -1 with no selection. The blank row of an empty book is also out of range, so both
// give -1.
int TaskPage::SelectedTask() const
{
    const int k = m_taskGrid->currentRow();
    return k >= 0 && k < m_book.Count() ? k : -1;
}

// Clicks outside the book's range, such as on the blank row, are ignored.
void TaskPage::ShowTask(int row)
{
    if (row < 0 || row >= m_book.Count())
        return;
    m_taskGrid->selectRow(row);
    const ScheduledTask& t = m_book.At(row);
    m_taskName->setText(FromAnsi(t.TaskCaption));
    m_taskDate->setDate(t.TaskDateTime.date());
    m_taskTime->setTime(t.TaskDateTime.time());
    m_batchPath->setText(FromAnsi(t.TaskBatchFile));
    m_deleteTask->setEnabled(true);
}

// Shows a warning with one OK button, then moves focus to the control the warning concerns, when
// there is one.
void TaskPage::Warn(const QString& text, QWidget* focus)
{
    m_prompt.Show(U("提示信息"), text, PromptIcon::Warning, PromptButtons::Ok);
    if (focus)
        focus->setFocus();
}

// The exception text is decoded with the local 8-bit encoding. The grid is then rebuilt from
// whatever the book holds after the failed call.
void TaskPage::ShowError(const std::exception& error)
{
    m_prompt.Show(U("游戏控制器"), QString::fromLocal8Bit(error.what()), PromptIcon::Error, PromptButtons::Ok);
    RefreshTaskGrid();
}

void TaskPage::StopTimerForGood()
{
    m_timerStopped = true;
    m_taskTimer->stop();
}

// The book checks the entries itself. An empty returned text means the task was added, and any
// other text is a warning with nothing to refresh.
void TaskPage::AddTask()
{
    QString warning;
    try {
        warning = m_book.Add(m_taskName->text(), m_taskDate->date(), m_taskTime->time(), m_batchPath->text());
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    if (!warning.isEmpty()) {
        // The warning's prefix picks the focus: "任务" goes to the name, "批处理" to the batch path,
        // and anything else to no control. The cast gives both branches of the conditional one
        // pointer type.
        Warn(warning, warning.startsWith(U("任务"))     ? static_cast<QWidget*>(m_taskName)
                      : warning.startsWith(U("批处理")) ? m_batchPath
                                                        : nullptr);
        return;
    }
    RefreshTaskGrid();
}

void TaskPage::ModifyTask()
{
    // Modify and Delete act on the grid's current row. Without a valid one they do nothing.
    const int k = SelectedTask();
    if (k < 0)
        return;
    QString warning;
    try {
        warning = m_book.Modify(k, m_taskName->text(), m_taskDate->date(), m_taskTime->time(), m_batchPath->text());
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    if (!warning.isEmpty()) {
        Warn(warning, warning.startsWith(U("任务"))     ? static_cast<QWidget*>(m_taskName)
                      : warning.startsWith(U("批处理")) ? m_batchPath
                                                        : nullptr);
        return;
    }
    RefreshTaskGrid();
}

void TaskPage::DeleteTask()
{
    const int k = SelectedTask();
    if (k < 0)
        return;
    QString warning;
    try {
        warning = m_book.Delete(k);
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    if (!warning.isEmpty())
        return Warn(warning, nullptr);
    RefreshTaskGrid();
}

void TaskPage::LoadTasks()
{
    // CheckLoad runs first; a warning from it stops the load before LoadTaskList is called.
    if (const QString warning = m_book.CheckLoad(); !warning.isEmpty())
        return Warn(warning, nullptr);
    try {
        // The result of LoadTaskList becomes a text about skipped lines, and only a non-empty text
        // goes to the host's log.
        if (const QString skipped = SkippedTaskLinesText(m_book.LoadTaskList()); !skipped.isEmpty())
            m_host.Log(skipped);
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    RefreshTaskGrid();
}

void TaskPage::TaskTimerTick()
{
    // Each tick hands the host and the batch runner to the book, which holds the scheduling logic.
    m_book.Tick(m_host, m_batch);
}

void TaskPage::StartTaskTimer()
{
    // This does nothing after StopTimerForGood.
    if (!m_timerStopped)
        m_taskTimer->start();
}
