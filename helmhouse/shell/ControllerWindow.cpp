#include "helmhouse/shell/ControllerWindow.h"

#include "platform/CodePage.h"
#include "platform/QtFileDialogs.h"
#include "platform/StandardErrorLines.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

// The scheduled tasks' view of the controller.
class MainTaskHost final : public TaskHost {
public:
    explicit MainTaskHost(ControllerWindow& main) : m_main(main) {}
    bool ServersStopped() const override { return m_main.m_supervisor->Phase() == ControllerPhase::Idle; }
    bool TaskRun() const override { return m_main.m_supervisor->TaskRun(); }
    void SetTaskRun(bool on) override { m_main.m_supervisor->SetTaskRun(on); }
    // A start in progress is abandoned first, as on SIGTERM: its timer must not go on
    // launching while the servers are being stopped.
    void BeginStop() override { m_main.m_supervisor->BeginShutdown(); }
    void BeginStart() override { m_main.m_supervisor->BeginStart(); }
    void Log(const QString& text) override { m_main.AddLogLine(text); }
    void TaskButton(bool running) override
    {
        if (running) {
            m_main.m_startButton->setText(QString::fromUtf8("正在执行计划任务"));
        } else {
            m_main.m_supervisor->ShowStatusCaption();
        }
        m_main.m_startButton->setEnabled(!running);
    }
    void ShowMainWindow() override { m_main.ShowMainWindow(); }
    void RefreshTaskGrid() override { m_main.m_taskPage->RefreshTaskGrid(); }

private:
    ControllerWindow& m_main;
};

namespace {

// Log lines kept in the view; the day's log file keeps everything.
constexpr int kMaxLogLines = 5000;
// A longer line is shortened in the view: laying out a line costs more than in proportion
// to its length, and a server may send a megabyte in one. The file keeps it whole.
constexpr qsizetype kMaxViewLine = 2000;

QString ViewLine(const QString& line)
{
    if (line.size() <= kMaxViewLine)
        return line;
    return line.left(kMaxViewLine) + QString::fromUtf8("…（此行共 %1 字，全文见日志文件）").arg(line.size());
}
} // namespace

ControllerWindow::ControllerWindow(const HelmhouseServices& services, QWidget* parent)
    : QMainWindow(parent), m_services(services)
{
    FillMissingServices();

    setObjectName("controllerWindow");
    setWindowTitle(U("游戏控制器"));
    resize(900, 640);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName("pages");
    setCentralWidget(m_pages);
    auto* serverPage = new QWidget;
    serverPage->setObjectName("serverPage");
    BuildServerPage(serverPage);
    m_pages->addTab(serverPage, U("服务端控制"));
    AddOneKeyPage();
    GuardPageChanges();
    AddTaskPage();
    QWidget* consoleArea = AddConsolePage();

    StartSupervisor(consoleArea);
    MakeTimers();
    StartTreeControl();
}

// Tests hand in their own; the program takes the real ones.
void ControllerWindow::FillMissingServices()
{
    if (!m_services.prompt) {
        m_ownPrompt = std::make_unique<QtPrompt>(this);
        m_services.prompt = m_ownPrompt.get();
    }
    if (!m_services.processes) {
        m_ownProcesses = std::make_unique<PosixProcessControl>();
        m_services.processes = m_ownProcesses.get();
    }
    if (!m_services.clock) {
        m_ownClock = std::make_unique<SystemClock>();
        m_services.clock = m_ownClock.get();
    }
    if (!m_services.dialogs) {
        m_ownDialogs = std::make_unique<QtFileDialogs>(this);
        m_services.dialogs = m_ownDialogs.get();
    }
    if (m_services.exePath.isEmpty())
        m_services.exePath = QCoreApplication::applicationFilePath();
    if (m_services.workDirectory.isEmpty())
        m_services.workDirectory = QStringLiteral(".");
}

void ControllerWindow::AddOneKeyPage()
{
    m_configFile = std::make_unique<IniFile>(m_services.workDirectory + QStringLiteral("/Config.ini"));
    OneKeyPage::Context oneKey;
    oneKey.settings = &m_settings;
    oneKey.configFile = m_configFile.get();
    oneKey.prompt = m_services.prompt;
    oneKey.dialogs = m_services.dialogs;
    // Relative entries and the folder picker start in the server tree.
    oneKey.programDir = TreeDirectory();
    oneKey.refreshServers = [this] { RefreshServerPage(); };
    oneKey.setCaption = [this](const QString& caption) { setWindowTitle(caption); };
    m_oneKey = new OneKeyPage(oneKey);
    m_pages->addTab(m_oneKey, U("一键设置"));
}

void ControllerWindow::GuardPageChanges()
{
    // Leaving a page with unsaved one-key entries asks first, however the page is changed
    // (mouse, Ctrl+Tab, Ctrl+PgUp/PgDn, the wheel, the program).
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_revertingPage || index == m_currentPage)
            return;
        // The entries are made on the one-key page: leaving it is what may lose them.
        if (m_pages->widget(m_currentPage) == m_oneKey && !m_oneKey->ConfirmLeavingPage()) {
            m_revertingPage = true;
            m_pages->setCurrentIndex(m_currentPage);
            m_revertingPage = false;
            return;
        }
        m_currentPage = index;
    });
}

void ControllerWindow::AddTaskPage()
{
    // The task list, its file in the working directory, and the page.
    m_taskBook =
        std::make_unique<TaskBook>(m_services.workDirectory + QStringLiteral("/TaskList.txt"), *m_services.clock);
    m_taskHost = std::make_unique<MainTaskHost>(*this);
    if (!m_services.batch) {
        m_ownBatch = std::make_unique<ProcessBatchRunner>([] { QCoreApplication::processEvents(); });
        m_services.batch = m_ownBatch.get();
    }
    m_taskPage = new TaskPage(*m_taskBook, *m_taskHost, *m_services.batch, *m_services.prompt, *m_services.dialogs);
    m_pages->addTab(m_taskPage, U("智能开区"));
    connect(m_taskPage, &TaskPage::autoAddChanged, this, [this](bool on, int days) {
        m_settings.Tasks.AutoAddTask = on;
        m_settings.Tasks.AutoAddDays = days;
        try {
            IniFile::Batch both(*m_configFile);
            m_configFile->WriteBool(QStringLiteral("Tasks"), QStringLiteral("AutoAddTask"), on);
            m_configFile->WriteInteger(QStringLiteral("Tasks"), QStringLiteral("AutoAddDays"), days);
            both.Commit();
        } catch (const TextError& error) {
            // The task page goes on with it; only a restart would forget it.
            AddLogLine(error.Message());
        }
    });
}

// The page the server windows are embedded in; returns the area that holds them.
QWidget* ControllerWindow::AddConsolePage()
{
    auto* console = new QWidget;
    console->setObjectName("consolePage");
    auto* consoleLayout = new QVBoxLayout(console);
    m_console = new QScrollArea;
    m_console->setObjectName("console");
    auto* area = new QWidget;
    area->setObjectName("consoleArea");
    area->setMinimumSize(1400, 900);
    m_console->setWidget(area);
    consoleLayout->addWidget(m_console);
    m_pages->addTab(console, U("窗口控制台"));
    return area;
}

void ControllerWindow::StartSupervisor(QWidget* consoleArea)
{
    m_tree = DirectoryHandle(m_services.workDirectory);
    m_logBook = m_tree.IsOpen()
                    ? std::make_unique<LogBook>(*m_services.clock, QStringLiteral("Logs"), m_tree.Fd())
                    : std::make_unique<LogBook>(*m_services.clock, m_services.workDirectory + QStringLiteral("/Logs"));
    m_windows = std::make_unique<QtWindowHost>(consoleArea);
    m_supervisor = std::make_unique<Supervisor>(
        m_settings, static_cast<SupervisorView&>(*this), *m_services.prompt, *m_services.processes, *m_windows,
        *m_services.clock, [this](quint32 target, quint16 code, const QByteArray& text) {
            // The endpoints answer the servers while the controller waits for its answer.
            return SendCopyData(target, MakeWParam(code, 0), 0, MakePayload(text), 3000, nullptr,
                                m_treeControl ? m_treeControl->Endpoints() : ServedEndpoints{});
        });
}

void ControllerWindow::MakeTimers()
{
    const int intervals[3] = {kTimerStartGameInterval, kTimerCheckRunInterval, kTimerStopGameInterval};
    const char* names[3] = {"TimerStartGame", "TimerCheckRun", "TimerStopGame"};
    for (int i = 0; i < 3; ++i) {
        m_timers[size_t(i)] = new QTimer(this);
        m_timers[size_t(i)]->setObjectName(names[i]);
        m_timers[size_t(i)]->setInterval(intervals[i]);
    }
    connect(m_timers[TimerStartGame], &QTimer::timeout, this, [this] { m_supervisor->TimerStartGameTick(); });
    connect(m_timers[TimerCheckRun], &QTimer::timeout, this, [this] { m_supervisor->TimerCheckRunTick(); });
    connect(m_timers[TimerStopGame], &QTimer::timeout, this, [this] { m_supervisor->TimerStopGameTick(); });

    m_logFlush.setSingleShot(true);
    m_logFlush.setInterval(50);
    connect(&m_logFlush, &QTimer::timeout, this, &ControllerWindow::FlushLog);
    // Also while idle, when no tick runs: a state file that could not be written (a full
    // disk) or was deleted is written again once it can be.
    m_stateRecheck.setInterval(2000);
    connect(&m_stateRecheck, &QTimer::timeout, this, [this] { m_supervisor->PublishState(); });
    m_stateRecheck.start();
}

// Opens the endpoint the servers talk to, then takes over servers already running.
void ControllerWindow::StartTreeControl()
{
    // The message handle: the X11 window id where there is one, so servers can be embedded.
    m_handle =
        QGuiApplication::platformName() == QLatin1String("xcb") ? static_cast<quint32>(winId()) : ProcessWindowHandle();
    m_treeControl =
        std::make_unique<TreeControl>(*m_supervisor, *m_services.processes, m_settings, m_services.workDirectory,
                                      m_handle, [this](const QString& line) { AddLogLine(line); });
    // After the answer has gone out.
    m_treeControl->SetDetachHandler([this] { QTimer::singleShot(0, this, [this] { emit detachRequested(); }); });
    QString error;
    const bool listening = m_treeControl->Listen(&error);

    FormCreate();
    // Without its endpoint the controller hears nothing from the servers: say so plainly.
    if (!listening)
        AddLogLine(U("无法接收服务器消息: ") + error);
    m_treeControl->TakeOver();
}

void ControllerWindow::SetRunStateObserver(std::function<void(const RunState&)> observer)
{
    m_treeControl->SetRunStateObserver(std::move(observer));
}

ControllerWindow::~ControllerWindow()
{
    // Servers outlive the controller, and so must their windows.
    m_windows->ReleaseAll();
    WriteStandardError();
}

void ControllerWindow::BuildServerPage(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    m_startButton = new QPushButton(U("启动游戏服务器(&S)"));
    m_startButton->setObjectName("startButton");
    m_startButton->setMinimumHeight(40);
    connect(m_startButton, &QPushButton::clicked, this, [this] { m_supervisor->StartStopButtonClicked(); });
    top->addWidget(m_startButton, 1);

    auto* startBox = new QGroupBox(U("启动程序"));
    auto* startGrid = new QGridLayout(startBox);
    // Shown in switch-tag order, the way operators know the servers.
    for (int tag = 1; tag <= ServerCount; ++tag) {
        const int i = ServerByTag(tag);
        const ServerInfo& info = ServerTable()[size_t(i)];
        auto* box = new QCheckBox(QString::fromLatin1(info.caption));
        box->setObjectName(info.checkBox);
        connect(box, &QCheckBox::clicked, this, [this, i](bool on) { m_supervisor->SetStartFlag(i, on); });
        m_startBoxes[size_t(i)] = box;
        startGrid->addWidget(box, (tag - 1) / 4, (tag - 1) % 4);
    }
    top->addWidget(startBox, 2);
    layout->addLayout(top);

    auto* modes = new QHBoxLayout;
    m_embedWindows = new QCheckBox(U("嵌入网关方式启动"));
    m_embedWindows->setObjectName("embedWindows");
    m_minimizeWindows = new QCheckBox(U("最小化方式启动"));
    m_minimizeWindows->setObjectName("minimizeWindows");
    connect(m_embedWindows, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.ShowHideForm = on;
        if (on) {
            m_minimizeWindows->setChecked(false);
            m_settings.ShowMinForm = false;
        }
    });
    connect(m_minimizeWindows, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.ShowMinForm = on;
        if (on) {
            m_embedWindows->setChecked(false);
            m_settings.ShowHideForm = false;
        }
    });
    modes->addWidget(m_embedWindows);
    modes->addWidget(m_minimizeWindows);
    modes->addStretch();
    layout->addLayout(modes);

    m_switchPanel = new QGroupBox(U("窗口开关"));
    m_switchPanel->setObjectName("switchPanel");
    auto* switches = new QHBoxLayout(m_switchPanel);
    for (int tag = 1; tag <= ServerCount; ++tag) {
        const int i = ServerByTag(tag);
        const ServerInfo& info = ServerTable()[size_t(i)];
        auto* sw = new QPushButton(QString::fromLatin1(info.caption));
        sw->setObjectName(info.switchButton);
        sw->setCheckable(true);
        sw->setProperty("Tag", tag);
        connect(sw, &QPushButton::toggled, this, [this, i](bool on) { m_supervisor->SwitchChanged(i, on); });
        m_switches[size_t(i)] = sw;
        switches->addWidget(sw);
    }
    // A switch that is on shows it plainly.
    m_switchPanel->setStyleSheet(
        QStringLiteral("QPushButton:checked { background: #2e7d32; color: white; font-weight: bold; }"));
    layout->addWidget(m_switchPanel);

    m_logView = new QPlainTextEdit;
    m_logView->setObjectName("logView");
    m_logView->setReadOnly(true);
    m_logView->setMaximumBlockCount(kMaxLogLines);
    layout->addWidget(m_logView, 1);
}

void ControllerWindow::FormCreate()
{
    EnablePrivilege("SeDebugPrivilege");
    m_open = false;
    m_pages->setCurrentIndex(0);
    m_logView->clear();
    LoadSettings(m_settings, *m_configFile, m_services.exePath, nullptr, TreeDirectory());
    RefreshServerPage();
    m_oneKey->ShowOneKeySetup();
    // The scheduled tasks; the timer runs once from here whatever their number.
    try {
        if (const QString skipped = SkippedTaskLinesText(m_taskBook->LoadTaskList()); !skipped.isEmpty())
            AddLogLine(skipped);
    } catch (const std::exception& e) {
        AddLogLine(QString::fromLocal8Bit(e.what()));
    }
    m_taskPage->ShowAutoAdd(m_settings.Tasks.AutoAddTask, m_settings.Tasks.AutoAddDays);
    m_taskPage->RefreshTaskGrid();
    m_taskPage->StartTaskTimer();
    m_switchPanel->setEnabled(false);
    m_open = true;
    AddLogLine(U("游戏控制器启动成功..."));
    const QString error = DeleteStartFiles(m_services.workDirectory);
    if (!error.isEmpty())
        m_services.prompt->Show(U("游戏控制器"), error, PromptIcon::Error, PromptButtons::Ok);
}

void ControllerWindow::EndTasksForShutdown()
{
    m_taskPage->StopTimerForGood();
    m_services.batch->Cancel();
}

QString ControllerWindow::TreeDirectory() const
{
    QString dir = QDir(m_services.workDirectory).absolutePath();
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

void ControllerWindow::RefreshServerPage()
{
    DeriveGateStartFlags(m_settings);
    for (int i = 0; i < ServerCount; ++i) {
        const ServerInfo& info = ServerTable()[size_t(i)];
        m_startBoxes[size_t(i)]->setChecked(StartFlag(m_settings, i));
        m_startBoxes[size_t(i)]->setToolTip(U("程序所在位置: %1%2%3")
                                                .arg(m_settings.GameDirectory, QString::fromLatin1(info.directory),
                                                     QString::fromLatin1(info.programFile)));
    }
    // Each box shows what is stored, both when the file holds both (the embedded mode then
    // decides): they exclude each other when clicked, and the next one-key save writes back
    // what they show.
    const QSignalBlocker embedBlocker(m_embedWindows);
    const QSignalBlocker minimizeBlocker(m_minimizeWindows);
    m_embedWindows->setChecked(m_settings.ShowHideForm);
    m_minimizeWindows->setChecked(m_settings.ShowMinForm);
}

void ControllerWindow::SetStartButtonCaption(const QString& caption)
{
    m_startButton->setText(caption);
}

void ControllerWindow::SetSwitch(int server, bool on)
{
    if (server >= 0 && server < ServerCount)
        m_switches[size_t(server)]->setChecked(on);
}

void ControllerWindow::EnableSwitchPanel()
{
    m_switchPanel->setEnabled(true);
}

void ControllerWindow::ShowMainWindow()
{
    if (isMinimized())
        showNormal();
    else
        show();
}

void ControllerWindow::SetTimer(int timer, bool on)
{
    if (on)
        m_timers[size_t(timer)]->start();
    else
        m_timers[size_t(timer)]->stop();
}

void ControllerWindow::ProcessEvents()
{
    QCoreApplication::processEvents();
}

void ControllerWindow::AddLogLine(const QString& text)
{
    ++m_logLines;
    const QString line = m_logBook->Add(text);
    m_pendingLog.append(ViewLine(line));
    // Whole, as the file keeps it.
    if (m_services.logToStandardError)
        m_pendingStandardError += line.toUtf8() + '\n';
    if (m_logObserver)
        m_logObserver(m_pendingLog.last());
    // A chatty server must not repaint the view per line: lines are added in batches.
    if (!m_logFlush.isActive())
        m_logFlush.start();
}

void ControllerWindow::FlushLog()
{
    m_logFlush.stop();
    WriteStandardError();
    if (m_pendingLog.isEmpty())
        return;
    if (m_pendingLog.size() > kMaxLogLines)
        m_pendingLog = m_pendingLog.mid(m_pendingLog.size() - kMaxLogLines);
    m_logView->appendPlainText(m_pendingLog.join(u'\n'));
    m_pendingLog.clear();
}

void ControllerWindow::WriteStandardError()
{
    // In the batches of the view: a chatty server costs one write per batch, not per line.
    if (m_pendingStandardError.isEmpty())
        return;
    // Written by a thread of its own: a reader that stops reading never holds up the servers'
    // messages; what cannot be written is dropped, and the log file keeps every line.
    StandardErrorLines::Post(m_pendingStandardError);
    m_pendingStandardError.clear();
}

bool ControllerWindow::ChangePage(int index)
{
    m_pages->setCurrentIndex(index);
    return m_pages->currentIndex() == index;
}

void ControllerWindow::closeEvent(QCloseEvent* event)
{
    if (m_supervisor->CloseQuery()) {
        m_windows->ReleaseAll();
        event->accept();
    } else {
        event->ignore();
    }
}
