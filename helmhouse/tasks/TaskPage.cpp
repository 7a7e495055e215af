#include "helmhouse/tasks/TaskPage.h"
#include "platform/WidgetNames.h"

#include "platform/CodePage.h"
#include "platform/Regional.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

namespace {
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
    GridTaskList = Named(new QTableWidget(1, 4), "GridTaskList");
    GridTaskList->setHorizontalHeaderLabels({U("任务名称"), U("任务状态"), U("任务时间"), U("任务路径")});
    const int widths[] = {73, 76, 117, 205};
    for (int c = 0; c < 4; ++c)
        GridTaskList->setColumnWidth(c, widths[c]);
    GridTaskList->horizontalHeader()->setStretchLastSection(true);
    GridTaskList->verticalHeader()->setDefaultSectionSize(20);
    GridTaskList->verticalHeader()->hide();
    GridTaskList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridTaskList->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridTaskList->setSelectionMode(QAbstractItemView::SingleSelection);
    gridLayout->addWidget(GridTaskList);
    layout->addWidget(gridBox, 1);

    auto* plan = new QGroupBox(U("计划任务"));
    auto* form = new QFormLayout(plan);
    EditTaskRunName = Named(new QLineEdit(U("测试模式")), "EditTaskRunName");
    form->addRow(U("任务名称:"), EditTaskRunName);
    DatePickerTaskRun = Named(new QDateEdit, "DatePickerTaskRun");
    DatePickerTaskRun->setDisplayFormat(QStringLiteral("yyyy年M月d日"));
    DatePickerTaskRun->setCalendarPopup(true);
    TimePickerTaskRun = Named(new QTimeEdit, "TimePickerTaskRun");
    TimePickerTaskRun->setDisplayFormat(QStringLiteral("H:mm:ss"));
    const QDateTime now = QDateTime::currentDateTime();
    DatePickerTaskRun->setDate(now.date());
    TimePickerTaskRun->setTime(now.time());
    auto* when = new QHBoxLayout;
    when->addWidget(DatePickerTaskRun);
    when->addWidget(TimePickerTaskRun);
    when->addStretch();
    form->addRow(U("启动时间:"), when);
    EditTaskRunBatFilePath = Named(new QLineEdit, "EditTaskRunBatFilePath");
    auto* browse = Named(new QPushButton(QStringLiteral("...")), "EditTaskRunBatFilePathButton");
    browse->setFixedWidth(32);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(EditTaskRunBatFilePath);
    pathRow->addWidget(browse);
    form->addRow(U("启动前执行批处理文件:"), pathRow);
    CheckBox2 = Named(new QCheckBox(U("自动增加任务:")), "CheckBox2");
    CheckBox2->setToolTip(U("如果开启此功能，自动在执行完成的开区任务中添加指定天数的开区任务"));
    SpinEdit1 = Named(new QSpinBox, "SpinEdit1");
    SpinEdit1->setRange(0, 30);
    auto* repeat = new QHBoxLayout;
    repeat->addWidget(CheckBox2);
    repeat->addWidget(SpinEdit1);
    repeat->addWidget(new QLabel(U("天")));
    repeat->addStretch();
    form->addRow(repeat);
    auto* buttons = new QHBoxLayout;
    RzButton1 = Named(new QPushButton(U("加载(&L)")), "RzButton1");
    ButtonTaskRunAdd = Named(new QPushButton(U("添加(&A)")), "ButtonTaskRunAdd");
    ButtonTaskRunMod = Named(new QPushButton(U("修改(&M)")), "ButtonTaskRunMod");
    ButtonTaskRunDel = Named(new QPushButton(U("删除(&D)")), "ButtonTaskRunDel");
    ButtonTaskRunRef = Named(new QPushButton(U("刷新(&R)")), "ButtonTaskRunRef");
    for (QPushButton* b : {RzButton1, ButtonTaskRunAdd, ButtonTaskRunMod, ButtonTaskRunDel, ButtonTaskRunRef})
        buttons->addWidget(b);
    buttons->addStretch();
    form->addRow(buttons);
    layout->addWidget(plan);

    TimerTaskRun = Named(new QTimer(this), "TimerTaskRun");
    TimerTaskRun->setInterval(100);
    connect(TimerTaskRun, &QTimer::timeout, this, &TaskPage::TimerTaskRunTimer);
    connect(GridTaskList, &QTableWidget::cellClicked, this, [this](int row) { GridTaskListClick(row); });
    connect(ButtonTaskRunAdd, &QPushButton::clicked, this, &TaskPage::ButtonTaskRunAddClick);
    connect(ButtonTaskRunMod, &QPushButton::clicked, this, &TaskPage::ButtonTaskRunModClick);
    connect(ButtonTaskRunDel, &QPushButton::clicked, this, &TaskPage::ButtonTaskRunDelClick);
    connect(ButtonTaskRunRef, &QPushButton::clicked, this, &TaskPage::RefreshTaskGrid);
    connect(RzButton1, &QPushButton::clicked, this, &TaskPage::RzButton1Click);
    connect(browse, &QPushButton::clicked, this, [this] { // EditTaskRunBatFilePathButtonClick
        const QString path = m_dialogs.OpenFile(U("打开"), QStringLiteral("All files (*)"), QString());
        if (!path.isEmpty())
            EditTaskRunBatFilePath->setText(path);
    });
    auto modified = [this] { ButtonTaskRunMod->setEnabled(true); };
    connect(EditTaskRunName, &QLineEdit::textChanged, this, modified);
    connect(EditTaskRunBatFilePath, &QLineEdit::textChanged, this, modified);
    connect(DatePickerTaskRun, &QDateEdit::dateChanged, this, modified);
    connect(TimePickerTaskRun, &QTimeEdit::timeChanged, this, modified);
    connect(CheckBox2, &QCheckBox::toggled, this, [this](bool on) { m_book.AutoAddTask = on; });
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this](int days) { m_book.AutoAddDays = days; });
}

void TaskPage::RefreshTaskGrid()
{
    for (int c = 0; c < 4; ++c)
        GridTaskList->setItem(0, c, new QTableWidgetItem);
    ButtonTaskRunMod->setEnabled(false);
    ButtonTaskRunDel->setEnabled(false);
    GridTaskList->setRowCount(std::max(m_book.Count(), 1));
    for (int k = 0; k < m_book.Count(); ++k) {
        const TTaskRunInfo& t = m_book.At(k);
        const QString cells[] = {FromAnsi(t.TaskCaption), TaskStatusText(t.TaskStatus), FormatDateTime(t.TaskDateTime),
                                 FromAnsi(t.TaskBatFilePatch)};
        for (int c = 0; c < 4; ++c)
            GridTaskList->setItem(k, c, new QTableWidgetItem(cells[c]));
    }
    if (m_book.Count() == 0)
        for (int c = 0; c < 4; ++c)
            GridTaskList->setItem(0, c, new QTableWidgetItem);
    if (m_book.Count() > 0 && !m_timerStopped)
        TimerTaskRun->start();
    else
        TimerTaskRun->stop();
}

int TaskPage::SelectedTask() const
{
    const int k = GridTaskList->currentRow();
    return k >= 0 && k < m_book.Count() ? k : -1;
}

void TaskPage::GridTaskListClick(int row)
{
    if (row < 0 || row >= m_book.Count())
        return;
    GridTaskList->selectRow(row);
    const TTaskRunInfo& t = m_book.At(row);
    EditTaskRunName->setText(FromAnsi(t.TaskCaption));
    DatePickerTaskRun->setDate(t.TaskDateTime.date());
    TimePickerTaskRun->setTime(t.TaskDateTime.time());
    EditTaskRunBatFilePath->setText(FromAnsi(t.TaskBatFilePatch));
    ButtonTaskRunDel->setEnabled(true);
}

void TaskPage::Warn(const QString& text, QWidget* focus)
{
    m_prompt.Show(U("提示信息"), text, PromptIcon::Warning, PromptButtons::Ok);
    if (focus)
        focus->setFocus();
}

void TaskPage::ShowError(const std::exception& error)
{
    m_prompt.Show(U("游戏控制器"), QString::fromLocal8Bit(error.what()), PromptIcon::Error, PromptButtons::Ok);
    RefreshTaskGrid();
}

void TaskPage::StopTimerForGood()
{
    m_timerStopped = true;
    TimerTaskRun->stop();
}

void TaskPage::ButtonTaskRunAddClick()
{
    QString warning;
    try {
        warning = m_book.Add(EditTaskRunName->text(), DatePickerTaskRun->date(), TimePickerTaskRun->time(),
                             EditTaskRunBatFilePath->text());
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    if (!warning.isEmpty()) {
        Warn(warning, warning.startsWith(U("任务"))     ? static_cast<QWidget*>(EditTaskRunName)
                      : warning.startsWith(U("批处理")) ? EditTaskRunBatFilePath
                                                        : nullptr);
        return;
    }
    RefreshTaskGrid();
}

void TaskPage::ButtonTaskRunModClick()
{
    const int k = SelectedTask();
    if (k < 0)
        return;
    QString warning;
    try {
        warning = m_book.Modify(k, EditTaskRunName->text(), DatePickerTaskRun->date(), TimePickerTaskRun->time(),
                                EditTaskRunBatFilePath->text());
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    if (!warning.isEmpty()) {
        Warn(warning, warning.startsWith(U("任务"))     ? static_cast<QWidget*>(EditTaskRunName)
                      : warning.startsWith(U("批处理")) ? EditTaskRunBatFilePath
                                                        : nullptr);
        return;
    }
    RefreshTaskGrid();
}

void TaskPage::ButtonTaskRunDelClick()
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

void TaskPage::RzButton1Click()
{
    if (const QString warning = m_book.CheckLoad(); !warning.isEmpty())
        return Warn(warning, nullptr);
    try {
        if (const QString skipped = SkippedTaskLinesText(m_book.LoadTaskList()); !skipped.isEmpty())
            m_host.Log(skipped);
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    RefreshTaskGrid();
}

void TaskPage::TimerTaskRunTimer()
{
    m_book.Tick(m_host, m_batch);
}
