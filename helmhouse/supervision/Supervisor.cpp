#include "helmhouse/supervision/Supervisor.h"

#include "common/TextHelpers.h"
#include "platform/CodePage.h"
#include "platform/MessageTransport.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <unistd.h>

namespace {
const char* const kCaptionStart = "启动游戏服务器(&S)";
const char* const kCaptionAbortStart = "中止启动游戏服务器(&T)";
const char* const kCaptionStop = "停止游戏服务器(&T)";
const char* const kCaptionAbortStop = "中止停止游戏服务器(&T)";

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

struct StopTexts {
    int server;
    const char* stopped;
    const char* terminated;
    uint32_t pause;
};
// The stop order with what each server's end is logged as.
const StopTexts kStopOrder[] = {
    {Keyport, "登录网关已停止...", "正常关闭超时，登录网关已被强行停止...", 0},
    {Pickport, "角色网关已停止...", "正常关闭超时，角色网关已被强行停止...", 0},
    {Playport, "游戏网关已停止...", nullptr, 2000},
    {Realmhost, "游戏引擎主程序已停止...", "正常关闭超时，游戏引擎主程序已被强行停止...", 1000},
    {Keyhost, "登录服务器已停止...", "正常关闭超时，游戏登陆服务器程序已被强行停止...", 1000},
    {Tallyhost, "游戏日志服务器已停止...", "正常关闭超时，游戏日志服务器程序已被强行停止...", 0},
    {Vaulthost, "游戏数据库服务器已停止...", "正常关闭超时，游戏数据库程序已被强行停止...", 0},
};

const char* const kRestartTexts[ServerCount] = {
    "数据库异常关闭，已被重新启动...",     "登录服务器异常关闭，已被重新启动...",
    "日志服务器异常关闭，已被重新启动...", "游戏引擎服务器异常关闭，已被重新启动...",
    "游戏网关异常关闭，已被重新启动...",   "角色网关异常关闭，已被重新启动...",
    "登录网关异常关闭，已被重新启动...",
};

constexpr quint16 kCodeHandle = 1000;
constexpr quint16 kCodeLog = 1001;
constexpr quint16 kCodeReady = 1002;
constexpr quint16 kCodeNumber = 1006;
constexpr quint16 kCodeStartRequest = 1007;
constexpr quint16 kCodeStop = 2000;

QString ProgramName(const ServerProcess& server)
{
    return QString::fromLatin1(server.ProgramFile);
}

QString ExitText(const ProcessExit& exit)
{
    return QStringLiteral("%1 %2").arg(exit.signaled ? "signal" : "exit").arg(exit.value);
}
} // namespace

// Every change of the records ends in one publication of the run state.
class PublishOnReturn {
public:
    explicit PublishOnReturn(Supervisor& supervisor) : m_supervisor(supervisor) {}
    ~PublishOnReturn() { m_supervisor.PublishState(); }
    PublishOnReturn(const PublishOnReturn&) = delete;
    PublishOnReturn& operator=(const PublishOnReturn&) = delete;

private:
    Supervisor& m_supervisor;
};

Supervisor::Supervisor(ControllerSettings& settings, SupervisorView& view, Prompt& prompt, ProcessControl& processes,
                       WindowHost& windows, Clock& clock, MessageSender send)
    : m_settings(settings), m_view(view), m_prompt(prompt), m_processes(processes), m_windows(windows), m_clock(clock),
      m_send(std::move(send))
{
}

void Supervisor::SetStatus(int status, const char* caption)
{
    m_view.SetStartButtonCaption(U(caption));
    m_startStatus = status;
}

void Supervisor::ShowStatusCaption()
{
    static const char* const captions[] = {kCaptionStart, kCaptionAbortStart, kCaptionStop, kCaptionAbortStop};
    m_view.SetStartButtonCaption(U(captions[std::clamp(m_startStatus, 0, 3)]));
}

void Supervisor::Timer(int timer, bool on)
{
    m_timers[size_t(timer)] = on;
    m_view.SetTimer(timer, on);
}

void Supervisor::StartStopButtonClicked()
{
    PublishOnReturn publish(*this);
    m_view.ShowMainWindow();
    switch (m_startStatus) {
    case StatusStopped:
        if (m_prompt.AskYesNo(U("确认"), U("是否确认启动游戏服务器 ?")))
            BeginStart();
        break;
    case StatusStarting:
        if (m_prompt.AskYesNo(U("确认信息"), U("是否确认中止启动游戏服务器 ?"))) {
            Timer(TimerStartGame, false);
            SetStatus(StatusRunning, kCaptionStop);
        }
        break;
    case StatusRunning:
        if (m_prompt.AskYesNo(U("确认信息"), U("是否确认停止游戏服务器 ?")))
            BeginStop();
        break;
    case StatusStopping:
        if (m_prompt.AskYesNo(U("确认信息"), U("是否确认中止启动游戏服务器 ?"))) {
            Timer(TimerStopGame, false);
            SetStatus(StatusRunning, kCaptionStop);
        }
        break;
    default:
        break;
    }
}

void Supervisor::ClearRecord(ServerProcess& server)
{
    // Our handles on the old processes go with the record; the processes live on.
    m_processes.Close(server.ProcessHandle_);
    m_processes.Close(server.ProcessInfo_.hProcess);
    server = ServerProcess{};
}

void Supervisor::BeginStart()
{
    PublishOnReturn publish(*this);
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        // A server that still runs (a start request while running, a start after an
        // abandoned stop) keeps its record: clearing it would launch a second one.
        if (server.State >= 1 && server.State <= 3 && server.ProcessHandle_ != 0 &&
            m_processes.IsActive(server.ProcessHandle_)) {
            server.Failed = false;
            server.RestartTicks.clear();
            continue;
        }
        ClearRecord(server);
        FillRecord(i);
    }
    SetStatus(StatusStarting, kCaptionAbortStart);
    Timer(TimerStartGame, true);
}

void Supervisor::FillRecord(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    const ServerInfo& info = ServerTable()[size_t(i)];
    server.GetStart = StartFlag(m_settings, i);
    server.Directory = (ToAnsi(m_settings.GameDirectory) + info.directory).left(kMaxDirectory);
    // A relative game directory is the controller's, not the server's after its chdir.
    server.BaseDirectory = QDir::currentPath();
    server.ProgramFile = QByteArray(info.programFile).left(kMaxProgramFile);
    const QPoint pos = WindowPosition(m_settings, i);
    server.MainFormX = pos.x();
    server.MainFormY = pos.y();
}

void Supervisor::TimerStartGameTick()
{
    PublishOnReturn publish(*this);
    m_view.EnableSwitchPanel();
    const QByteArray handle = QByteArray::number(m_view.MainWindowHandle());
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        if (!server.GetStart)
            continue;
        if (server.State == 0) {
            if (RunningElsewhere(i)) {
                server.State = 9; // not ours to launch; the sequence goes on without it
                continue;
            }
            const int rc = LaunchServer(m_processes, server, handle, 1000);
            if (rc == 0) {
                server.State = 1;
                NoteLaunch(i);
                server.ProcessHandle_ = m_processes.Duplicate(server.ProcessInfo_.hProcess);
                if (server.ProcessHandle_ == 0) {
                    const QString reason = QString::fromLocal8Bit(strerror(errno));
                    LogNoHandle(i, reason);
                    if (i == Vaulthost)
                        m_prompt.Show(QStringLiteral("Helmhouse"), reason, PromptIcon::Error, PromptButtons::Ok);
                }
            } else {
                server.State = 9;
                server.Error = LaunchErrorText(server, rc);
                Log(server.Error);
                m_prompt.Show(QStringLiteral("Helmhouse"), server.Error, PromptIcon::None, PromptButtons::Ok);
            }
            return;
        }
        if (server.State == 1) {
            if (i != Playport)
                return;
            server.State = 2; // the game gate is not waited for
        }
    }
    Timer(TimerStartGame, false);
    // Not one of the servers asked for could be launched: nothing runs, and the phase says so.
    bool anyChecked = false, anyLaunched = false;
    for (const ServerProcess& server : m_servers) {
        anyChecked = anyChecked || server.GetStart;
        anyLaunched = anyLaunched || (server.GetStart && (server.State != 9 || server.ForeignPid != 0));
    }
    if (anyChecked && !anyLaunched) {
        Log(U("没有一个游戏服务器能够启动，游戏服务器未运行。"));
        SetStatus(StatusStopped, kCaptionStart);
        return;
    }
    Timer(TimerCheckRun, true);
    SetStatus(StatusRunning, kCaptionStop);
}

void Supervisor::BeginStop()
{
    PublishOnReturn publish(*this);
    m_view.SetStartButtonCaption(U(kCaptionAbortStop));
    Log(U("正在开始停止服务器..."));
    Timer(TimerCheckRun, false);
    Timer(TimerStopGame, true);
    m_startStatus = StatusStopping;
}

void Supervisor::TimerStopGameTick()
{
    if (m_stopBusy)
        return;
    PublishOnReturn publish(*this);
    m_stopBusy = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_stopBusy};

    for (const StopTexts& entry : kStopOrder) {
        ServerProcess& server = m_servers[size_t(entry.server)];
        if (!server.GetStart || (server.State != 2 && server.State != 3))
            continue;
        const bool active = m_processes.IsActive(server.ProcessHandle_);
        if (entry.server == Playport) {
            // The game gate is not asked; it is terminated at once.
            if (active && TerminateServer(m_processes, server, entry.pause) == 0) {
                m_processes.Close(server.ProcessHandle_);
                server.ProcessHandle_ = 0;
                server.State = 0;
                Log(U(entry.stopped));
            }
            m_view.SetSwitch(entry.server, false);
            continue;
        }
        if (!active) {
            m_processes.Close(server.ProcessHandle_);
            server.ProcessHandle_ = 0;
            server.State = 0;
            Log(U(entry.stopped));
            continue;
        }
        if (server.State == 2) {
            if (server.MainFormHandle != 0 && m_send)
                m_send(server.MainFormHandle, kCodeStop, QByteArray());
            m_view.SetSwitch(entry.server, false);
            m_stopTick = m_clock.GetTickCount();
            server.State = 3;
            return;
        }
        // State 3: waiting for the process to end.
        const uint32_t timeOut = static_cast<uint32_t>(m_settings.StopTimeOut);
        if (ElapsedTicks(m_clock.GetTickCount(), m_stopTick) > timeOut) {
            if (entry.server == Realmhost) {
                m_stopTick = m_clock.GetTickCount();
                if (m_taskRun || m_prompt.AskYesNo(U("确认信息"), U("正常关闭超时，是否强行停止游戏引擎主程序？"))) {
                    TerminateServer(m_processes, server, entry.pause);
                    Log(U(entry.terminated));
                }
            } else {
                TerminateServer(m_processes, server, entry.pause);
                Log(U(entry.terminated));
            }
        }
        return;
    }
    m_taskRun = false;
    Timer(TimerStopGame, false);
    SetStatus(StatusStopped, kCaptionStart);
}

void Supervisor::TimerCheckRunTick()
{
    PublishOnReturn publish(*this);
    const QByteArray handle = QByteArray::number(m_view.MainWindowHandle());
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        if (!server.GetStart || server.Failed)
            continue;
        const ProcessHandle probe = i == Vaulthost ? server.ProcessInfo_.hThread : server.ProcessHandle_;
        // Without a handle nothing is known of the process: it never counts as ended, or a
        // second server would be started beside a running one.
        if ((probe == 0 && server.ProcessInfo_.dwProcessId != 0) || m_processes.IsActive(probe))
            continue;
        const pid_t oldPid = server.ProcessInfo_.dwProcessId;
        // A launched server that ended: what it ended with goes to the record at once.
        std::optional<ProcessExit> ended;
        if (oldPid != 0) {
            ended = m_processes.ExitOf(oldPid);
            server.LastExit = ended ? ExitText(*ended) : QStringLiteral("unknown");
        }
        if (RestartLimitReached(i) || RunningElsewhere(i))
            continue;
        const ProcessHandle oldCreation = server.ProcessInfo_.hProcess;
        const bool wasAdopted = server.Adopted;
        if (const int rc = LaunchServer(m_processes, server, handle, i == Playport ? 2000 : 0); rc != 0) {
            // Tried again every tick: said once, and again only when the reason changes.
            const QString error = LaunchErrorText(server, rc);
            if (error != server.Error)
                Log(error);
            server.Error = error;
            continue;
        }
        m_processes.Close(oldCreation);
        m_processes.Close(server.ProcessHandle_);
        server.ProcessHandle_ = m_processes.Duplicate(server.ProcessInfo_.hProcess);
        if (oldPid != 0)
            ++server.Restarts;
        NoteLaunch(i);
        m_view.SetSwitch(i, false);
        Log(U(kRestartTexts[i]));
        if (ended)
            Log(QStringLiteral("%1: %2 %3")
                    .arg(ProgramName(server), U(ended->signaled ? "信号" : "退出码"))
                    .arg(ended->value));
        else if (wasAdopted)
            Log(QStringLiteral("%1: %2").arg(ProgramName(server), U("进程 %1 已结束，退出状态未知").arg(oldPid)));
        if (server.ProcessHandle_ == 0)
            LogNoHandle(i, QString::fromLocal8Bit(strerror(errno)));
    }
}

void Supervisor::NoteLaunch(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    server.Adopted = false;
    server.ForeignPid = 0;
    server.Error.clear();
    server.ControllerHandle = m_view.MainWindowHandle();
    server.StartedAt = m_clock.Now();
    server.StartTime = m_processes.StartTime(server.ProcessInfo_.dwProcessId).value_or(0);
    if (m_settings.Watchdog.RestartLimitCount > 0) {
        server.RestartTicks.push_back(m_clock.GetTickCount());
        while (server.RestartTicks.size() > size_t(m_settings.Watchdog.RestartLimitCount))
            server.RestartTicks.pop_front();
    }
}

bool Supervisor::RestartLimitReached(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    const int count = m_settings.Watchdog.RestartLimitCount;
    if (count <= 0)
        return false;
    // The ticks hold the launch of the start sequence too: count+1 launches are count restarts.
    const uint32_t window = static_cast<uint32_t>(std::max(0, m_settings.Watchdog.RestartLimitSeconds)) * 1000u;
    const uint32_t now = m_clock.GetTickCount();
    while (!server.RestartTicks.empty() && ElapsedTicks(now, server.RestartTicks.front()) > window)
        server.RestartTicks.pop_front();
    if (server.RestartTicks.size() < size_t(count) || server.Restarts < count)
        return false;
    server.Failed = true;
    server.Error = U("%1 秒内已重新启动 %2 次，不再重新启动").arg(m_settings.Watchdog.RestartLimitSeconds).arg(count);
    Log(U("%1: %2 秒内已重新启动 %3 次，不再重新启动（重新启动游戏服务器后恢复监视）")
            .arg(ProgramName(server))
            .arg(m_settings.Watchdog.RestartLimitSeconds)
            .arg(count));
    return true;
}

bool Supervisor::RunningElsewhere(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    const pid_t other =
        m_processes.FindRunning(SystemProgram(server), SystemDirectory(server), server.ProcessInfo_.dwProcessId);
    if (other == 0)
        return false;
    if (server.ForeignPid != other)
        Log(U("%1 已在运行（进程 %2），但不在运行记录中：不会再启动它。请先结束该进程，或让启动它的控制器停止它。")
                .arg(ProgramName(server))
                .arg(other));
    server.ForeignPid = other;
    server.Error = U("已在运行（进程 %1），但不在运行记录中").arg(other);
    return true;
}

void Supervisor::LogNoHandle(int server, const QString& reason)
{
    Log(QStringLiteral("%1: %2 %3")
            .arg(QString::fromLatin1(m_servers[size_t(server)].ProgramFile), U("无法取得进程句柄，不再监视此进程:"),
                 reason));
}

void Supervisor::BeginShutdown()
{
    PublishOnReturn publish(*this);
    // As a scheduled task stops: no question about the engine server. A start in progress
    // is abandoned, and servers launched but not ready yet are stopped as well.
    m_taskRun = true;
    if (m_startStatus == StatusStopping)
        return;
    Timer(TimerStartGame, false);
    for (ServerProcess& server : m_servers)
        if (server.GetStart && server.State == 1)
            server.State = 2;
    BeginStop();
}

bool Supervisor::AnyServerRunning()
{
    for (const ServerProcess& server : m_servers)
        if (server.State == 1 || server.State == 2 || server.State == 3)
            if (server.ProcessHandle_ == 0 || m_processes.IsActive(server.ProcessHandle_))
                return true;
    return false;
}

void Supervisor::HandleCopyData(quint32 wParam, const QByteArray& payload)
{
    const quint16 code = static_cast<quint16>(wParam >> 16);
    const int sender = static_cast<int>(wParam & 0xFF);
    if (code == kCodeStartRequest) {
        BeginStart();
        return;
    }
    const int server = ServerBySender(sender);
    if (server < 0)
        return;
    const QByteArray text = PayloadText(payload);
    // Log lines come by the thousand and change no record.
    std::optional<PublishOnReturn> publish;
    if (code != kCodeLog)
        publish.emplace(*this);
    switch (code) {
    case kCodeHandle: {
        const qint64 handle = TextToInt64Def(FromAnsi(text), 0);
        if (handle != 0)
            m_servers[size_t(server)].MainFormHandle = static_cast<quint32>(handle);
        break;
    }
    case kCodeLog:
        Log(FromAnsi(text));
        break;
    case kCodeReady:
        Ready(server, text);
        break;
    case kCodeNumber:
        break; // accepted from the database and engine servers, without effect
    default:
        break;
    }
}

void Supervisor::PauseAfterFailedEmbedding()
{
    m_view.ProcessEvents();
    m_processes.Sleep(10);
}

void Supervisor::Ready(int server, const QByteArray& text)
{
    ServerProcess& record = m_servers[size_t(server)];
    if (m_settings.ShowHideForm && !m_windows.Embed(record.MainFormHandle))
        PauseAfterFailedEmbedding();
    record.State = 2;
    m_view.SetSwitch(server, true);
    Log(FromAnsi(text));
}

void Supervisor::SwitchChanged(int server, bool on)
{
    if (server < 0 || server >= ServerCount)
        return;
    const ServerProcess& record = m_servers[size_t(server)];
    if (!on) {
        m_windows.Release(record.MainFormHandle);
    } else if (!m_settings.ShowHideForm) {
        m_windows.Minimize(record.MainFormHandle);
    } else if (!m_windows.EmbedAt(record.MainFormHandle, record.MainFormX, record.MainFormY)) {
        PauseAfterFailedEmbedding();
    }
}

bool Supervisor::CloseQuery()
{
    if (m_startStatus == StatusRunning) {
        if (m_prompt.AskYesNo(U("确认信息"), U("游戏服务器正在运行，是否停止游戏服务器 ?")))
            StartStopButtonClicked();
        return false;
    }
    return m_prompt.AskYesNo(U("确认信息"), U("是否确认关闭游戏控制器 ?"));
}

int Supervisor::AdoptRunning(const RunState& recorded)
{
    PublishOnReturn publish(*this);
    int adopted = 0;
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        const ServerRunState& was = recorded.servers[size_t(i)];
        if (was.pid <= 0)
            continue;
        const pid_t pid = pid_t(was.pid);
        const QByteArray program = QFile::encodeName(was.program);
        const QByteArray exe = m_processes.Executable(pid);
        ProcessHandle handle = 0;
        if (!exe.isEmpty() && exe == ResolvedPath(program))
            handle = m_processes.Open(pid, was.startTime);
        if (handle == 0) {
            Log(U("%1: 记录中的进程 %2 已不在运行，不接管").arg(QString::fromLatin1(ServerTable()[size_t(i)].programFile)).arg(pid));
            continue;
        }
        ClearRecord(server);
        FillRecord(i);
        server.GetStart = true; // it runs: it takes part, whatever its start flag says
        server.ProcessInfo_ = {handle, handle, pid, pid};
        server.ProcessHandle_ = m_processes.Duplicate(handle);
        server.MainFormHandle = was.handle;
        server.State = 2;
        server.StartTime = was.startTime;
        server.ControllerHandle = was.controller;
        server.StartedAt = was.started;
        server.Restarts = was.restarts;
        server.LastExit = was.lastExit;
        server.Adopted = true;
        Log(U("%1: 接管运行中的服务器（进程 %2）").arg(ProgramName(server)).arg(pid));
        ++adopted;
    }
    if (adopted == 0)
        return 0;
    // The others take part as the start flags say; the watchdog launches those not running.
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        if (!server.Adopted)
            FillRecord(i);
    }
    m_view.EnableSwitchPanel();
    SetStatus(StatusRunning, kCaptionStop);
    Timer(TimerCheckRun, true);
    for (int i = 0; i < ServerCount; ++i)
        if (m_servers[size_t(i)].Adopted && m_servers[size_t(i)].MainFormHandle != 0)
            m_view.SetSwitch(i, true);
    return adopted;
}

QList<quint32> Supervisor::ServedHandles() const
{
    QList<quint32> handles;
    const quint32 own = m_view.MainWindowHandle();
    for (const ServerProcess& server : m_servers)
        if (server.ProcessInfo_.dwProcessId != 0 && server.ControllerHandle != 0 && server.ControllerHandle != own &&
            !handles.contains(server.ControllerHandle))
            handles.append(server.ControllerHandle);
    return handles;
}

bool Supervisor::RemoteStart()
{
    PublishOnReturn publish(*this);
    if (m_startStatus == StatusStopping)
        return false;
    if (m_startStatus == StatusStopped)
        BeginStart();
    return true;
}

bool Supervisor::RemoteStop()
{
    PublishOnReturn publish(*this);
    if (m_startStatus == StatusStopped)
        return true;
    BeginShutdown();
    return true;
}

void Supervisor::SetRunStateSink(RunStateSink sink)
{
    m_publish = std::move(sink);
    m_publishedOnce = false;
    PublishState();
}

RunState Supervisor::Snapshot() const
{
    RunState state;
    state.controllerPid = getpid();
    state.controllerHandles.append(m_view.MainWindowHandle());
    state.controllerHandles.append(ServedHandles());
    state.phase = static_cast<ControllerPhase>(std::clamp(m_startStatus, 0, 3));
    for (int i = 0; i < ServerCount; ++i) {
        const ServerProcess& server = m_servers[size_t(i)];
        ServerRunState& out = state.servers[size_t(i)];
        out.checked = server.ProgramFile.isEmpty() ? StartFlag(const_cast<ControllerSettings&>(m_settings), i)
                                                   : server.GetStart;
        static const char* const names[] = {"stopped", "starting", "running", "stopping"};
        out.state = QString::fromLatin1(server.State <= 3 ? names[server.State] : "failed");
        if (server.Failed)
            out.state = QStringLiteral("failed");
        // A stopped or given-up server has no process, whatever id the record still holds.
        const bool hasProcess = server.State >= 1 && server.State <= 3 && !server.Failed;
        out.pid = hasProcess ? server.ProcessInfo_.dwProcessId : 0;
        if (out.pid != 0) {
            out.startTime = server.StartTime;
            out.program = QFile::decodeName(SystemProgram(server));
            out.controller = server.ControllerHandle;
        }
        out.handle = server.MainFormHandle;
        out.started = server.StartedAt;
        out.restarts = server.Restarts;
        out.lastExit = server.LastExit;
        out.error = server.Error;
    }
    return state;
}

void Supervisor::PublishState()
{
    if (!m_publish)
        return;
    RunState state = Snapshot();
    if (m_publishedOnce && state == m_published)
        return;
    m_published = std::move(state);
    m_publishedOnce = true;
    m_publish(m_published);
}
