#include "helmhouse/supervision/Supervisor.h"

#include "common/TextHelpers.h"
#include "platform/CodePage.h"
#include "platform/MessageTransport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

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

// What earlier launches of a server left (a script's helpers): no copy of it.
QList<pid_t> LeftoverPids(const ServerProcess& server)
{
    QList<pid_t> pids;
    for (const auto& ended : server.Leftovers)
        pids.append(ended.first);
    return pids;
}

QString PidList(const QList<pid_t>& pids)
{
    QStringList texts;
    for (const pid_t pid : pids)
        texts.append(QString::number(pid));
    return texts.join(u',');
}

QString ExitText(const ProcessExit& exit)
{
    return QStringLiteral("%1 %2").arg(exit.signaled ? "signal" : "exit").arg(exit.value);
}

// A server's text as log lines: a line break starts a line of its own (with its own time), and
// other control characters are shown as \xNN, so no text makes a line look like the
// controller's or sends escape sequences to the terminal that shows the log.
QStringList ServerLogLines(const QString& text)
{
    QStringList lines;
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            lines.append(std::exchange(line, QString()));
        } else if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F)) {
            line += QStringLiteral("\\x") + QString::number(int(c), 16).toUpper().rightJustified(2, u'0');
        } else {
            line += text[i];
        }
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines.append(line);
    return lines;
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
    // A server runs its program only once its record is in the state file.
    m_processes.HoldLaunches();
}

void Supervisor::SetStatus(ControllerPhase status, const char* caption)
{
    m_view.SetStartButtonCaption(U(caption));
    m_phase = status;
}

void Supervisor::ShowStatusCaption()
{
    static const char* const captions[] = {kCaptionStart, kCaptionAbortStart, kCaptionStop, kCaptionAbortStop};
    m_view.SetStartButtonCaption(U(captions[static_cast<int>(m_phase)]));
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
    switch (m_phase) {
    case ControllerPhase::Idle:
        if (m_prompt.AskYesNo(U("确认"), U("是否确认启动游戏服务器 ?")))
            BeginStart();
        break;
    case ControllerPhase::Starting:
        if (m_prompt.AskYesNo(U("确认信息"), U("是否确认中止启动游戏服务器 ?"))) {
            Timer(TimerStartGame, false);
            SetStatus(ControllerPhase::Running, kCaptionStop);
        }
        break;
    case ControllerPhase::Running:
        if (m_prompt.AskYesNo(U("确认信息"), U("是否确认停止游戏服务器 ?")))
            BeginStop();
        break;
    case ControllerPhase::Stopping:
        if (m_prompt.AskYesNo(U("确认信息"), U("是否确认中止启动游戏服务器 ?"))) {
            Timer(TimerStopGame, false);
            SetStatus(ControllerPhase::Running, kCaptionStop);
        }
        break;
    default:
        break;
    }
}

void Supervisor::ClearRecord(ServerProcess& server)
{
    // Our handles on the old processes go with the record; the processes live on.
    m_processes.Close(server.WatchHandle);
    m_processes.Close(server.Process.handle);
    server = ServerProcess{};
}

void Supervisor::BeginStart()
{
    PublishOnReturn publish(*this);
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        // A server that still runs (a start request while running, a start after an
        // abandoned stop) keeps its record: clearing it would launch a second one.
        if (HasProcess(server.State) && (server.WatchHandle != 0 || server.LeaderGone) && StillRuns(i)) {
            server.Failed = false;
            server.RestartTicks.clear();
            continue;
        }
        const ServerProcess kept = server;
        ClearRecord(server);
        FillRecord(i);
        KeepRunningCopy(kept, server);
        server.Leftovers = kept.Leftovers;
    }
    SetStatus(ControllerPhase::Starting, kCaptionAbortStart);
    Timer(TimerStartGame, true);
}

void Supervisor::FillRecord(int i)
{
    // A relative game directory is the controller's, not the server's after its chdir.
    m_servers[size_t(i)] = ServerRecord(m_settings, i, QDir::currentPath());
}

void Supervisor::TimerStartGameTick()
{
    PublishOnReturn publish(*this);
    m_view.EnableSwitchPanel();
    if (m_startPause.Holds(m_clock.GetTickCount()))
        return;
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        if (!server.GetStart)
            continue;
        if (server.State == ServerState::Stopped) {
            if (RunningElsewhere(i)) {
                // Not ours to launch; the sequence goes on without it. Another controller's (or
                // one launched under earlier settings) is not launched later either.
                server.State = ServerState::Failed;
                server.Yielded = server.StrayPid != 0 || !ClaimedElsewhere(server.ForeignPid).isEmpty();
                continue;
            }
            const int rc = Launch(i, ServerState::Starting);
            if (rc == kLaunchYielded) {
                server.State = ServerState::Failed;
                server.Yielded = !ClaimedElsewhere(server.ForeignPid).isEmpty();
                continue;
            }
            if (rc == 0) {
                m_startPause.Begin(m_clock.GetTickCount(), 1000);
                if (server.WatchHandle == 0) {
                    LogNoHandle(i, m_handleError);
                    if (i == Vaulthost)
                        m_prompt.Show(QStringLiteral("Helmhouse"),
                                      U("无法取得 %1（进程 %2）的进程句柄: %3")
                                          .arg(ProgramName(server))
                                          .arg(server.Process.pid)
                                          .arg(m_handleError),
                                      PromptIcon::Error, PromptButtons::Ok);
                }
            } else {
                server.State = ServerState::Failed;
                server.Error = LaunchErrorText(server, rc);
                Log(server.Error);
                m_prompt.Show(QStringLiteral("Helmhouse"), server.Error, PromptIcon::None, PromptButtons::Ok);
            }
            return;
        }
        if (server.State == ServerState::Starting) {
            if (RelaunchEndedBeforeReady(i))
                return;
            if (server.State == ServerState::Failed)
                continue; // given up: the sequence goes on without it, as after a failed launch
            if (i != Playport)
                return;
            server.State = ServerState::Running; // the game gate is not waited for
        }
    }
    Timer(TimerStartGame, false);
    // Not one of the servers asked for could be launched: nothing runs, and the phase says so.
    // A copy running elsewhere is not this controller's: with nothing of its own running it
    // has nothing to watch, and its watchdog would launch the others' servers as they stop.
    bool anyChecked = false, anyLaunched = false, anyYielded = false;
    for (const ServerProcess& server : m_servers) {
        anyChecked = anyChecked || server.GetStart;
        anyLaunched =
            anyLaunched ||
            (server.GetStart && (server.State != ServerState::Failed || (server.ForeignPid != 0 && !server.Yielded)));
        anyYielded = anyYielded || (server.GetStart && server.Yielded);
    }
    if (anyChecked && !anyLaunched) {
        Log(anyYielded ? U("本控制器没有启动任何游戏服务器：要启动的服务器已在别处运行（见上），不是它启动或接管的；"
                           "游戏控制器保持空闲，看门狗未开启。")
                       : U("没有一个游戏服务器能够启动，游戏服务器未运行。"));
        SetStatus(ControllerPhase::Idle, kCaptionStart);
        return;
    }
    Timer(TimerCheckRun, true);
    SetStatus(ControllerPhase::Running, kCaptionStop);
}

int Supervisor::Launch(int i, ServerState state)
{
    const auto letGo = qScopeGuard([this] { LetGoLaunchDirectory(); });
    ServerProcess& server = m_servers[size_t(i)];
    // A program that cannot run leaves the record as a launch refused at once does.
    const ServerProcess before = server;
    const int rc = LaunchServer(m_processes, server, QByteArray::number(m_view.MainWindowHandle()));
    if (rc != 0)
        return rc;
    const auto closeOld = [&] {
        if (before.Process.handle != server.Process.handle)
            m_processes.Close(before.Process.handle);
        m_processes.Close(before.WatchHandle);
    };
    server.WatchHandle = m_processes.Duplicate(server.Process.handle);
    m_handleError = server.WatchHandle == 0 ? QString::fromLocal8Bit(strerror(errno)) : QString();
    server.State = state;
    NoteLaunch(i);
    // A server whose launch failed stays failed, with its reason, until its program is known
    // to run: the record holds the new process for a successor all the same.
    const bool retry = before.State == ServerState::Failed;
    if (retry) {
        server.State = before.State;
        server.Error = before.Error;
    }
    // A controller that dies from here on leaves a record the next one takes over; one that
    // died before this point left a process that ends without running the server.
    if (!PublishState()) {
        // Without its record the server would outlive this controller unknown to the next.
        m_processes.Abandon(server.Process.pid);
        Log(U("%1: 运行状态无法记录，不启动它（否则它会在没有记录的情况下运行）").arg(ProgramName(server)));
        closeOld();
        m_processes.Close(server.WatchHandle);
        m_processes.Close(server.Process.handle);
        server.WatchHandle = 0;
        server.Process = {};
        server.State = ServerState::Stopped;
        return kLaunchNotRecordable;
    }
    // Launched without the directory's lock (another controller kept it): that controller may
    // have launched the server since the look. Its copy wins; this launch never runs.
    if (m_launchDirectory == -2) {
        if (const RunningCopy other = m_processes.FindRunning(SystemProgram(server), SystemDirectory(server),
                                                              OwnProcesses(), LeftoverPids(server));
            other.pid != 0) {
            m_processes.Abandon(server.Process.pid);
            m_processes.Close(server.WatchHandle);
            m_processes.Close(server.Process.handle);
            server = before;
            NoteRunningCopy(i, other.pid, m_processes.StartTime(other.pid).value_or(0));
            PublishState();
            return kLaunchYielded;
        }
    }
    m_processes.Release(server.Process.pid);
    // An exec takes milliseconds; one that has not answered by then is heard of when the
    // process ends (LateExecError).
    if (const int error = m_processes.ExecError(server.Process.pid, 200); error != 0) {
        m_processes.Close(server.WatchHandle);
        m_processes.Close(server.Process.handle);
        server = before;
        return error;
    }
    if (retry) {
        server.State = state;
        server.Error.clear();
    }
    closeOld();
    return 0;
}

std::optional<ProcessExit> Supervisor::NoteEnd(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    const std::optional<ProcessExit> ended = m_processes.ExitOf(server.Process.pid);
    server.LastExit = ended ? ExitText(*ended) : QStringLiteral("unknown");
    return ended;
}

int Supervisor::LateExecError(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    if (server.Process.pid == 0 || server.Adopted)
        return 0;
    const int error = m_processes.ExecError(server.Process.pid, 0);
    if (error == 0)
        return 0;
    // What a launch refused at once leaves: no process, and no launch for the guard to count.
    m_processes.Close(server.WatchHandle);
    m_processes.Close(server.Process.handle);
    server.WatchHandle = 0;
    server.Process = {};
    server.StartTime = 0;
    if (!server.RestartTicks.empty())
        server.RestartTicks.pop_back();
    return error;
}

bool Supervisor::RelaunchEndedBeforeReady(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    // Without a handle nothing is known of the process: it is waited for as before. A
    // wrapper that ended leaving the server it ran is no end either.
    if (server.WatchHandle == 0)
        return false;
    if (StillRuns(i, true)) {
        ObserveLaunched(i);
        return false;
    }
    if (const int error = LateExecError(i); error != 0) {
        // As after a launch refused at once: the sequence goes on without it.
        m_view.SetSwitch(i, false);
        server.State = ServerState::Failed;
        server.Error = server.LateLaunchFailure = LaunchErrorText(server, error);
        Log(server.Error);
        m_prompt.Show(QStringLiteral("Helmhouse"), server.Error, PromptIcon::None, PromptButtons::Ok);
        return false;
    }
    const std::optional<ProcessExit> ended = NoteEnd(i);
    Log(U("%1 在报告启动完成之前已结束: %2")
            .arg(ProgramName(server),
                 ended ? U("%1 %2").arg(U(ended->signaled ? "信号" : "退出码")).arg(ended->value) : U("退出状态未知")));
    m_view.SetSwitch(i, false);
    if (RestartLimitReached(i) || RunningElsewhere(i) || Launch(i, ServerState::Starting) != 0) {
        server.State = ServerState::Failed;
        return false;
    }
    ++server.Restarts;
    m_startPause.Begin(m_clock.GetTickCount(), 1000);
    Log(U(kRestartTexts[i]));
    if (server.WatchHandle == 0)
        LogNoHandle(i, m_handleError);
    return true;
}

void Supervisor::BeginStop()
{
    PublishOnReturn publish(*this);
    m_view.SetStartButtonCaption(U(kCaptionAbortStop));
    Log(U("正在开始停止服务器..."));
    // What each server runs now, before it ends: a launch that the watchdog has not looked at
    // yet (a stop right after the start) leaves helpers that must be known as such.
    for (int i = 0; i < ServerCount; ++i)
        if (m_servers[size_t(i)].Process.pid != 0)
            ObserveLaunched(i);
    Timer(TimerCheckRun, false);
    Timer(TimerStopGame, true);
    m_phase = ControllerPhase::Stopping;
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
    if (m_stopPause.Holds(m_clock.GetTickCount()))
        return;

    for (const StopTexts& entry : kStopOrder) {
        ServerProcess& server = m_servers[size_t(entry.server)];
        if (!server.GetStart || (server.State != ServerState::Running && server.State != ServerState::Stopping))
            continue;
        const bool active = StillRuns(entry.server);
        const uint32_t timeOut = static_cast<uint32_t>(m_settings.StopTimeOut);
        if (entry.server == Playport) {
            // The game gate is not asked; it is terminated at once, and is stopped once nothing
            // of it runs any more.
            m_view.SetSwitch(entry.server, false);
            if (!active && server.State != ServerState::Stopping)
                continue;
            if (active &&
                (server.State != ServerState::Stopping || ElapsedTicks(m_clock.GetTickCount(), m_stopTick) > timeOut)) {
                if (TerminateServer(m_processes, server) != 0)
                    continue;
                server.State = ServerState::Stopping;
                m_stopTick = m_clock.GetTickCount();
            }
            if (StillRuns(entry.server))
                return;
            m_processes.Close(server.WatchHandle);
            server.WatchHandle = 0;
            server.State = ServerState::Stopped;
            Log(U(entry.stopped));
            m_stopPause.Begin(m_clock.GetTickCount(), entry.pause);
            return;
        }
        if (!active) {
            m_processes.Close(server.WatchHandle);
            server.WatchHandle = 0;
            server.State = ServerState::Stopped;
            Log(U(entry.stopped));
            continue;
        }
        if (server.State == ServerState::Running) {
            if (server.MainFormHandle != 0 && m_send)
                m_send(server.MainFormHandle, kCodeStop, QByteArray());
            m_view.SetSwitch(entry.server, false);
            m_stopTick = m_clock.GetTickCount();
            server.State = ServerState::Stopping;
            return;
        }
        // Stopping: waiting for the process to end.
        if (ElapsedTicks(m_clock.GetTickCount(), m_stopTick) > timeOut) {
            if (entry.server == Realmhost) {
                m_stopTick = m_clock.GetTickCount();
                if (m_taskRun || m_prompt.AskYesNo(U("确认信息"), U("正常关闭超时，是否强行停止游戏引擎主程序？"))) {
                    TerminateServer(m_processes, server);
                    Log(U(entry.terminated));
                    m_stopPause.Begin(m_clock.GetTickCount(), entry.pause);
                }
            } else {
                // Again after each time-out while anything of it runs.
                m_stopTick = m_clock.GetTickCount();
                TerminateServer(m_processes, server);
                Log(U(entry.terminated));
                m_stopPause.Begin(m_clock.GetTickCount(), entry.pause);
            }
        }
        return;
    }
    m_taskRun = false;
    Timer(TimerStopGame, false);
    SetStatus(ControllerPhase::Idle, kCaptionStart);
}

void Supervisor::ObserveLaunched(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    if (server.Process.pid == 0 || server.LeaderGone)
        return;
    const ProcessFacts facts = m_processes.Inspect(server.Process.pid);
    if (facts.startTime && *facts.startTime == server.StartTime && !facts.executable.isEmpty())
        server.RanItsOwnBinary = !RunsAWrapper(facts, ResolvedPath(SystemProgram(server)));
}

bool Supervisor::StillRuns(int i, bool launching)
{
    ServerProcess& server = m_servers[size_t(i)];
    if (m_processes.IsActive(server.WatchHandle))
        return true;
    // No handle could be had (pidfd_open refused by a sandbox or an old kernel): the recorded
    // process runs while its id has its start time.
    if (server.WatchHandle == 0 && server.Process.pid != 0 && server.StartTime != 0 &&
        m_processes.StartTime(server.Process.pid) == server.StartTime)
        return true;
    // A wrapper or script that ended may leave the server it ran, or other children, behind:
    // the server is stopped only when nothing of its session runs.
    const QList<pid_t> left = m_processes.Followers(server.Process.pid, server.StartTime);
    const bool ranTheServer = server.RanItsOwnBinary && !server.LeaderGone;
    if (left.isEmpty()) {
        // The members waited for are gone: so is the note on them that status shows.
        if (server.LeftoversLogged) {
            server.LeftoversLogged = false;
            if (server.Error.startsWith(U("进程 %1 已结束，它会话中的进程").arg(server.Process.pid)))
                server.Error.clear();
        }
        // Crashed or stopped: what it started outside its session is no copy of it either.
        if (ranTheServer)
            NoteMarkedLeftovers(i);
        return false;
    }
    // The launched process was the server (a script exec'd it) and has ended: unless a member
    // runs the server's program (a worker of its own), what it left is not the server, and
    // is no reason to leave the server down. Where it was not seen as such (a wrapper or
    // script that runs the server as its child, or not seen since it exec'd), a member may be
    // the server: it is not launched beside them.
    if (launching && ranTheServer) {
        const QByteArray program = ResolvedPath(SystemProgram(server));
        const bool serverRuns = std::any_of(left.begin(), left.end(), [&](pid_t member) {
            return RunsProgramOutright(m_processes.Inspect(member), program);
        });
        if (!serverRuns) {
            const std::pair<pid_t, quint64> ended{server.Process.pid, server.StartTime};
            if (!server.Leftovers.contains(ended)) {
                Log(U("%1: 进程 %2 已结束；它会话中的进程 %3 仍在运行，但运行的不是 %1：服务器已结束")
                        .arg(ProgramName(server))
                        .arg(server.Process.pid)
                        .arg(PidList(left)));
                server.Leftovers.append(ended);
            }
            NoteMarkedLeftovers(i);
            return false;
        }
    }
    if (!server.LeftoversLogged) {
        Log(U("%1: 进程 %2 已结束，但它会话中的进程 %3 仍在运行：等待它们结束")
                .arg(ProgramName(server))
                .arg(server.Process.pid)
                .arg(PidList(left)));
        server.LeftoversLogged = true;
        // status shows a process of the session as running: it says what that is.
        server.Error = U("进程 %1 已结束，它会话中的进程 %2 仍在运行：看门狗等它们结束后再启动服务器")
                           .arg(server.Process.pid)
                           .arg(PidList(left));
    }
    return true;
}

void Supervisor::NoteMarkedLeftovers(int i)
{
    const ServerProcess& server = m_servers[size_t(i)];
    NoteMarkedLeftovers(i, server, server.Process.pid, server.StartTime);
}

// What a launch of RECORD (ENDED, started at ENDEDSTART) left outside its session: recorded in
// server I's Leftovers.
void Supervisor::NoteMarkedLeftovers(int i, const ServerProcess& record, pid_t ended, quint64 endedStart)
{
    ServerProcess& server = m_servers[size_t(i)];
    const QByteArray program = ResolvedPath(SystemProgram(record));
    QList<pid_t> found;
    for (const pid_t pid : m_processes.Marked(SystemProgram(record))) {
        const ProcessFacts facts = m_processes.Inspect(pid);
        // Only what the launch started: nothing begun before it, nothing of its own session
        // (that is the session's leftover), nothing that runs the server's program itself.
        if (pid == ended || !facts.startTime || *facts.startTime < endedStart || facts.session == ended ||
            RunsProgramOutright(facts, program) || !MayBeLeftoverHelper(facts, program))
            continue;
        const bool known = std::any_of(server.Leftovers.begin(), server.Leftovers.end(), [&](const auto& leftover) {
            return leftover.first == pid || leftover.first == facts.session;
        });
        if (known)
            continue;
        server.Leftovers.append({pid, *facts.startTime});
        found.append(pid);
    }
    if (!found.isEmpty())
        Log(U("%1: 进程 %2 已结束；进程 %3 带着它的启动标记仍在运行，但运行的不是 %1：服务器已结束")
                .arg(ProgramName(record))
                .arg(ended)
                .arg(PidList(found)));
}

bool Supervisor::LeftoverRuns(const std::pair<pid_t, quint64>& leftover)
{
    return m_processes.StartTime(leftover.first) == leftover.second ||
           !m_processes.Followers(leftover.first, leftover.second).isEmpty();
}

void Supervisor::TimerCheckRunTick()
{
    PublishOnReturn publish(*this);
    if (m_watchdogPause.Holds(m_clock.GetTickCount()))
        return;
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        if (!server.GetStart || server.Failed || server.Yielded)
            continue;
        const ProcessHandle probe = i == Vaulthost ? server.Process.handle : server.WatchHandle;
        if (m_processes.IsActive(probe)) {
            server.LateLaunchFailure.clear();
            ObserveLaunched(i);
            continue;
        }
        // Without a handle the process is known by its id and start time: a child of ours is
        // reaped here, so that its end shows. Without a start time nothing is known of it: it
        // never counts as ended, or a second server would be started beside a running one.
        if (probe == 0 && server.Process.pid != 0 && !server.LeaderGone) {
            m_processes.ExitOf(server.Process.pid);
            if (server.StartTime == 0 || m_processes.StartTime(server.Process.pid) == server.StartTime) {
                ObserveLaunched(i);
                continue;
            }
        }
        // A wrapper or script killed alone leaves the server it ran in its session: the server
        // has not ended while anything of that session runs, and is not launched beside it.
        if (server.Process.pid != 0 && StillRuns(i, true))
            continue;
        if (const int error = LateExecError(i); error != 0) {
            // A failed launch, tried again at the next tick.
            server.State = ServerState::Failed;
            const QString text = LaunchErrorText(server, error);
            if (text != server.Error && text != server.LateLaunchFailure)
                Log(text);
            server.Error = server.LateLaunchFailure = text;
            continue;
        }
        const pid_t oldPid = server.Process.pid;
        // A launched server that ended: what it ended with goes to the record at once.
        std::optional<ProcessExit> ended;
        if (oldPid != 0)
            ended = NoteEnd(i);
        if (RestartLimitReached(i) || RunningElsewhere(i))
            continue;
        const bool wasAdopted = server.Adopted;
        // A server the watchdog launches counts as running: the stop sequence must reach it
        // even if it never reports ready.
        if (const int rc = Launch(i, HasProcess(server.State) ? server.State : ServerState::Running); rc != 0) {
            if (rc == kLaunchYielded)
                continue; // a copy runs: looked at again next tick
            // Tried again every tick: said once, and again only when the reason changes.
            const QString error = LaunchErrorText(server, rc);
            if (error != server.Error)
                Log(error);
            server.Error = error;
            continue;
        }
        m_view.SetSwitch(i, false);
        if (oldPid == 0) {
            // Never launched by this controller (a takeover, a failed launch): a launch, not a restart.
            Log(U("%1 未在运行，已启动（进程 %2）").arg(ProgramName(server)).arg(server.Process.pid));
        } else {
            ++server.Restarts;
            Log(U(kRestartTexts[i]));
            if (ended)
                Log(QStringLiteral("%1: %2 %3")
                        .arg(ProgramName(server), U(ended->signaled ? "信号" : "退出码"))
                        .arg(ended->value));
            else if (wasAdopted)
                Log(QStringLiteral("%1: %2").arg(ProgramName(server), U("进程 %1 已结束，退出状态未知").arg(oldPid)));
        }
        if (server.WatchHandle == 0)
            LogNoHandle(i, m_handleError);
        if (i == Playport) {
            // The servers after the game gate follow once it has had its time.
            m_watchdogPause.Begin(m_clock.GetTickCount(), 2000);
            return;
        }
    }
}

void Supervisor::NoteLaunch(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    server.Adopted = false;
    server.ForeignPid = 0;
    server.ForeignStartTime = 0;
    server.LeftoversLogged = false;
    server.LeaderGone = false;
    server.RanItsOwnBinary = false;
    server.Error.clear();
    server.ControllerHandle = m_view.MainWindowHandle();
    server.StartedAt = m_clock.Now();
    server.StartTime = m_processes.StartTime(server.Process.pid).value_or(0);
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

bool Supervisor::KeepStray(int i, const ServerRunState& was)
{
    const pid_t pid = pid_t(was.pid);
    const ProcessFacts facts = m_processes.Inspect(pid);
    const QByteArray programFile = ServerTable()[size_t(i)].programFile;
    const QByteArray& mark = facts.launchMark;
    if (!facts.exists || !facts.startTime || *facts.startTime != was.startTime || facts.owner != ::geteuid() ||
        mark.isEmpty() || mark.mid(mark.lastIndexOf('/') + 1) != programFile || !ClaimedElsewhere(pid).isEmpty())
        return false;
    // One in the server's place under the present settings is a copy found there, not this.
    const ServerProcess present = ServerRecord(m_settings, i, QDir::currentPath());
    if (NotInServersPlace(m_processes, present, pid, was.startTime).isEmpty())
        return false;
    ServerProcess& server = m_servers[size_t(i)];
    server.StrayPid = pid;
    server.StrayStartTime = was.startTime;
    server.StrayHandle = was.handle;
    server.StrayController = was.controller;
    server.StrayProgram = QFile::decodeName(mark);
    server.Error = StrayError(server);
    Log(U("%1: 记录中的进程 %2 仍在运行 %3：它是本服务器树的游戏控制器以先前的设置启动的，不是现在设置中的 %4，不接管。"
          "它运行期间不会启动 %1（端口会冲突）；请结束它（kill %2），或恢复先前的设置后重新启动游戏控制器以接管它。")
            .arg(QString::fromLatin1(programFile))
            .arg(pid)
            .arg(server.StrayProgram, QFile::decodeName(SystemProgram(present))));
    return true;
}

bool Supervisor::StrayRuns(const ServerProcess& server)
{
    return server.StrayPid != 0 && server.StrayStartTime != 0 &&
           m_processes.StartTime(server.StrayPid) == server.StrayStartTime;
}

QString Supervisor::StrayError(const ServerProcess& server)
{
    return U("以先前的设置启动的进程 %1（%2）仍在运行：它运行期间不启动本服务器")
        .arg(server.StrayPid)
        .arg(server.StrayProgram);
}

bool Supervisor::HoldsServersPlace(const ServerProcess& server, pid_t pid, quint64 startTime)
{
    return pid != 0 && startTime != 0 && NotInServersPlace(m_processes, server, pid, startTime).isEmpty();
}

void Supervisor::KeepRunningCopy(const ServerProcess& from, ServerProcess& to)
{
    if (StrayRuns(from)) {
        to.StrayPid = from.StrayPid;
        to.StrayStartTime = from.StrayStartTime;
        to.StrayHandle = from.StrayHandle;
        to.StrayController = from.StrayController;
        to.StrayProgram = from.StrayProgram;
        to.Error = StrayError(to);
        return;
    }
    // Judged by the new record: the old one may never have been filled in.
    if (!HoldsServersPlace(to, from.ForeignPid, from.ForeignStartTime))
        return;
    to.ForeignPid = from.ForeignPid;
    to.ForeignStartTime = from.ForeignStartTime;
    to.Error = from.Error;
}

bool Supervisor::RunningElsewhere(int i)
{
    ServerProcess& server = m_servers[size_t(i)];
    if (server.StrayPid != 0) {
        if (StrayRuns(server)) {
            server.Error = StrayError(server);
            return true;
        }
        Log(U("%1: 以先前的设置启动的进程 %2 已结束").arg(ProgramName(server)).arg(server.StrayPid));
        server.StrayPid = 0;
        server.StrayStartTime = 0;
        server.StrayHandle = 0;
        server.StrayController = 0;
        server.StrayProgram.clear();
        server.Error.clear();
    }
    // Held until Launch() has the program running: a controller of another tree that shares
    // the game directory looks for a copy only after this one's launch, and finds it.
    LetGoLaunchDirectory();
    m_launchDirectory = m_processes.HoldDirectory(SystemDirectory(server), 2000);
    // A peer held up between its look and its launch (stopped by a signal): its launch, once
    // it runs, is found as a copy by its directory, its session or its mark.
    if (m_launchDirectory == -2)
        Log(U("%1: 另一个游戏控制器 2 秒内未放开服务器目录 %2 的启动锁；不再等待，查找正在运行的副本后继续")
                .arg(ProgramName(server), QFile::decodeName(SystemDirectory(server))));
    // What earlier launches left (in their sessions, or carrying their launch mark) is no copy
    // of the server; forgotten once nothing of it runs.
    server.Leftovers.removeIf([this](const auto& leftover) { return !LeftoverRuns(leftover); });
    RunningCopy other;
    // A copy already found stays one while it runs in the server's directory as this user: a
    // wrapper that cleared its environment and exec'd another binary is not found again by its
    // program or mark. One that has left the directory (or a record that named some other
    // process) holds the place no longer.
    if (HoldsServersPlace(server, server.ForeignPid, server.ForeignStartTime))
        other.pid = server.ForeignPid;
    else
        other = m_processes.FindRunning(SystemProgram(server), SystemDirectory(server), OwnProcesses(),
                                        LeftoverPids(server));
    if (other.pid == 0) {
        server.ForeignPid = 0;
        server.ForeignStartTime = 0;
        return false;
    }
    if (server.ForeignPid != other.pid && other.uninspectable) {
        Log(U("%1: 进程 %2 属于另一个用户，无法查看它的程序和工作目录，但它的命令行指向本服务器的程序：不会再启动 %1。"
              "它若是本服务器树的服务器，请以它的用户结束它，或以同一用户运行游戏控制器。")
                .arg(ProgramName(server))
                .arg(other.pid));
        server.ForeignPid = other.pid;
        server.ForeignStartTime = 0;
    }
    NoteRunningCopy(i, other.pid, m_processes.StartTime(other.pid).value_or(0));
    LetGoLaunchDirectory();
    return true;
}

void Supervisor::LetGoLaunchDirectory()
{
    m_processes.LetGoDirectory(m_launchDirectory);
    m_launchDirectory = -1;
}

void Supervisor::LogNoHandle(int server, const QString& reason)
{
    Log(QStringLiteral("%1: %2 %3")
            .arg(QString::fromLatin1(m_servers[size_t(server)].ProgramFile),
                 U("无法取得进程句柄，只按进程号和启动时间监视此进程:"), reason));
}

void Supervisor::BeginShutdown()
{
    PublishOnReturn publish(*this);
    // As a scheduled task stops: no question about the engine server. A start in progress
    // is abandoned, and servers launched but not ready yet are stopped as well.
    m_taskRun = true;
    if (m_phase == ControllerPhase::Stopping)
        return;
    Timer(TimerStartGame, false);
    for (ServerProcess& server : m_servers)
        if (server.GetStart && server.State == ServerState::Starting)
            server.State = ServerState::Running;
    BeginStop();
}

bool Supervisor::AnyServerRunning()
{
    for (int i = 0; i < ServerCount; ++i) {
        const ServerProcess& server = m_servers[size_t(i)];
        if (HasProcess(server.State))
            if ((server.WatchHandle == 0 && !server.LeaderGone) || StillRuns(i))
                return true;
    }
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
        for (const QString& line : ServerLogLines(FromAnsi(text)))
            Log(line);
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
    record.State = ServerState::Running;
    // By now a script has exec'd the server, if it does.
    ObserveLaunched(server);
    m_view.SetSwitch(server, true);
    for (const QString& line : ServerLogLines(FromAnsi(text)))
        Log(line);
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
    if (m_phase == ControllerPhase::Running) {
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
    QList<pid_t> claimed;
    for (int i = 0; i < ServerCount; ++i)
        if (TakeOverServer(i, recorded.servers[size_t(i)], claimed))
            ++adopted;
    const bool wasStopping = recorded.phase == ControllerPhase::Stopping;
    if (adopted == 0) {
        if (wasStopping) {
            m_stopResumed = true;
            Log(U("上一个游戏控制器停止服务器时中断，服务器均已停止：不会启动服务器。"));
        }
        return 0;
    }
    // The others take part as the start flags say; the watchdog launches those not running.
    for (int i = 0; i < ServerCount; ++i) {
        ServerProcess& server = m_servers[size_t(i)];
        if (!server.Adopted) {
            const ServerProcess kept = server;
            FillRecord(i);
            server.Restarts = kept.Restarts;
            server.LastExit = kept.LastExit;
            server.Failed = kept.Failed && server.GetStart;
            if (server.Failed)
                server.Error = kept.Error;
            server.Leftovers = kept.Leftovers;
            KeepRunningCopy(kept, server);
        }
    }
    m_view.EnableSwitchPanel();
    // A start cut short goes on in order: each server not yet running is launched after the
    // one before it (the watchdog would launch them all at once, the gates before their engine).
    const bool resumeStart = recorded.phase == ControllerPhase::Starting;
    if (resumeStart)
        SetStatus(ControllerPhase::Starting, kCaptionAbortStart);
    else
        SetStatus(ControllerPhase::Running, kCaptionStop);
    for (int i = 0; i < ServerCount; ++i)
        if (m_servers[size_t(i)].Adopted && m_servers[size_t(i)].MainFormHandle != 0)
            m_view.SetSwitch(i, true);
    if (resumeStart) {
        Log(U("上一个游戏控制器启动服务器时中断：按顺序启动其余的服务器。"));
        Timer(TimerStartGame, true);
        return adopted;
    }
    if (wasStopping) {
        // An ordered stop was cut short: undoing it would relaunch the servers already
        // stopped. It is finished in order, and nothing is started afterwards.
        m_stopResumed = true;
        Log(U("上一个游戏控制器停止服务器时中断：继续按顺序停止服务器，之后不会再启动它们。"));
        BeginShutdown();
        return adopted;
    }
    Timer(TimerCheckRun, true);
    return adopted;
}

// Why PID is another tree's server, whose controller runs and launched or records it; empty
// when no such controller claims it.
QString Supervisor::ClaimedElsewhere(pid_t pid) const
{
    const auto [dir, controller] = ControllerClaiming(pid, ::getpid(), QDir::currentPath());
    return controller > 0 ? U("它是 %1 的游戏控制器（进程 %2）的服务器").arg(dir).arg(controller) : QString();
}

bool Supervisor::TakeOverServer(int i, const ServerRunState& recorded, QList<pid_t>& claimed)
{
    ServerProcess& server = m_servers[size_t(i)];
    // A server that an earlier controller kept as launched under other settings is taken
    // over once the settings are those again; else it is kept as such while it runs.
    ServerRunState was = recorded;
    if (was.pid <= 0 && was.strayPid > 0) {
        was.pid = was.strayPid;
        was.startTime = was.strayStartTime;
        was.handle = was.strayHandle;
        was.controller = was.strayController;
        was.session.clear();
    }
    // What the watchdog counted and gave up on outlives the controller, with the reason.
    server.Restarts = was.restarts;
    server.LastExit = was.lastExit;
    server.Failed = was.givenUp;
    server.Error = was.givenUp ? was.error : QString();
    // What an earlier launch left behind, while it runs: the process with its start time, or
    // the session it led (a session's id is free of any other process while a member lives).
    server.Leftovers.clear();
    for (const auto& [pid, startTime] : was.leftovers)
        if (LeftoverRuns({pid_t(pid), startTime}))
            server.Leftovers.append({pid_t(pid), startTime});
    const auto leftovers = server.Leftovers;
    // Judged by what this tree's settings launch for the server, never by the file.
    const ServerProcess candidate = ServerRecord(m_settings, i, QDir::currentPath());
    // A copy that the earlier controller found running without a record is one still.
    if (was.unrecordedPid > 0 &&
        NotInServersPlace(m_processes, candidate, pid_t(was.unrecordedPid), was.unrecordedStartTime).isEmpty())
        NoteRunningCopy(i, pid_t(was.unrecordedPid), was.unrecordedStartTime);
    if (was.pid <= 0)
        return false;
    const pid_t pid = pid_t(was.pid);
    const QString gone = U("已不在运行");
    QString refusal = NotThisServer(m_processes, candidate, pid, was.startTime);
    if (refusal.isEmpty() && claimed.contains(pid))
        refusal = U("它已作为另一个服务器被接管");
    // A state file copied from another tree, or a launch mark that names this tree's path
    // after the trees were renamed: the server of a controller that runs is never taken.
    if (refusal.isEmpty())
        refusal = ClaimedElsewhere(pid);
    else if (!claimed.contains(pid) && KeepStray(i, was)) {
        claimed.append(pid);
        return false;
    }
    const ProcessHandle handle = refusal.isEmpty() ? m_processes.Open(pid, was.startTime) : 0;
    // No handle for a process that runs (pidfds refused by a sandbox or an old kernel): it is
    // known by its id and start time, as a server launched there is.
    const bool byIdOnly = refusal.isEmpty() && handle == 0 && m_processes.StartTime(pid) == was.startTime;
    if (handle == 0 && refusal.isEmpty() && !byIdOnly)
        refusal = gone;
    // The launched process ended (a wrapper or script killed alone) but the server it ran
    // lives on in its session: the session is the server, taken over without a handle.
    SessionServer session;
    if (handle == 0 && refusal == gone && !claimed.contains(pid))
        session = ServerOfSession(m_processes, candidate, pid, was.startTime, claimed);
    if (session.server != 0)
        if (const QString elsewhere = ClaimedElsewhere(session.server); !elsewhere.isEmpty()) {
            refusal = elsewhere;
            session = {};
        }
    const bool leaderGone = session.server != 0;
    if (handle == 0 && !leaderGone && !byIdOnly) {
        // It ran the server's binary itself and ended while no controller watched (a crash
        // after a detach, a stop cut short): what runs on in its session without running the
        // program is what it left (a script's `./logship &`), as the watchdog judges it.
        const bool endedServer = was.ranOwnBinary && refusal == gone && !claimed.contains(pid) &&
                                 m_processes.StartTime(pid) != was.startTime;
        if (endedServer && session.held != 0) {
            Log(U("%1: 进程 %2 已结束；它会话中的进程 %3 仍在运行，但运行的不是 %1：服务器已结束")
                    .arg(ProgramName(candidate))
                    .arg(pid)
                    .arg(PidList(m_processes.Followers(pid, was.startTime))));
            server.Leftovers.append({pid, was.startTime});
            session = {};
        }
        RefuseTakeover(i, candidate, was, refusal == gone ? QString() : refusal, session, claimed.contains(pid));
        // What it started outside its session is no copy of it either.
        if (endedServer && session.held == 0)
            NoteMarkedLeftovers(i, candidate, pid, was.startTime);
        return false;
    }
    claimed.append(pid);
    const int restarts = server.Restarts;
    const QString lastExit = server.LastExit;
    ClearRecord(server);
    server = candidate;
    server.GetStart = true; // it runs: it takes part, whatever its start flag says
    server.Process = {handle, pid};
    server.WatchHandle = handle != 0 ? m_processes.Duplicate(handle) : 0;
    server.LeaderGone = leaderGone;
    server.MainFormHandle = was.handle;
    server.State = ServerState::Running;
    server.StartTime = was.startTime;
    server.ControllerHandle = was.controller;
    server.StartedAt = was.started;
    server.Restarts = restarts;
    server.LastExit = lastExit;
    server.Leftovers = leftovers;
    server.Adopted = true;
    // What it runs, seen now: a stop that follows at once (an interrupted one finished) ends
    // it before any watchdog tick has looked, and its helpers are known as such all the same.
    ObserveLaunched(i);
    if (leaderGone)
        Log(U("%1: 记录中的进程 %2 已结束，但它会话中的进程 %3 仍在运行：接管它们")
                .arg(ProgramName(server))
                .arg(pid)
                .arg(PidList(m_processes.Followers(pid, was.startTime))));
    else
        Log(U("%1: 接管运行中的服务器（进程 %2）").arg(ProgramName(server)).arg(pid));
    // Known by its launch mark: say where it works, so that the operator is not surprised.
    if (const ProcessFacts facts = m_processes.Inspect(leaderGone ? session.server : pid);
        !facts.workDir.isEmpty() && facts.workDir != ResolvedPath(SystemDirectory(server)))
        Log(U("%1: 进程 %2 的工作目录是 %3，不是 %4；它的启动标记（%5）表明它是本服务器树的这个服务器")
                .arg(ProgramName(server))
                .arg(leaderGone ? session.server : pid)
                .arg(QFile::decodeName(facts.workDir), QFile::decodeName(SystemDirectory(server)),
                     QString::fromLatin1(kLaunchMark)));
    return true;
}

void Supervisor::RefuseTakeover(int i, const ServerProcess& candidate, const ServerRunState& was,
                                const QString& refusal, const SessionServer& session, bool claimed)
{
    const QString programFile = QString::fromLatin1(ServerTable()[size_t(i)].programFile);
    const pid_t pid = pid_t(was.pid);
    if (session.held != 0)
        Log(U("%1: 记录中的进程 %2 已结束；它会话中的进程 %3 在服务器目录中运行，但运行的不是 %1，不接管")
                .arg(programFile)
                .arg(pid)
                .arg(session.held));
    else if (refusal.isEmpty())
        Log(U("%1: 记录中的进程 %2 已不在运行，不接管").arg(programFile).arg(pid));
    else
        Log(U("%1: 记录中的进程 %2 不是本服务器树的这个服务器（%3），不接管").arg(programFile).arg(pid).arg(refusal));
    // The same process, this user's, in the server's directory, only its program
    // unrecognised (a wrapper that cleared its environment): it holds the server's
    // place, and is never launched over.
    if (session.held != 0)
        NoteRunningCopy(i, session.held, session.heldStartTime);
    else if (!claimed && NotInServersPlace(m_processes, candidate, pid, was.startTime).isEmpty())
        NoteRunningCopy(i, pid, was.startTime);
}

void Supervisor::NoteRunningCopy(int i, pid_t pid, quint64 startTime)
{
    ServerProcess& server = m_servers[size_t(i)];
    server.Error = U("已在运行（进程 %1），但不在运行记录中").arg(pid);
    if (server.ForeignPid == pid)
        return;
    Log(U("%1 已在运行（进程 %2），但不在运行记录中：不会再启动它。请先结束该进程，或让启动它的控制器停止它。")
            .arg(QString::fromLatin1(ServerTable()[size_t(i)].programFile))
            .arg(pid));
    server.ForeignPid = pid;
    server.ForeignStartTime = startTime;
}

QList<pid_t> Supervisor::OwnProcesses() const
{
    QList<pid_t> ours;
    for (const ServerProcess& other : m_servers)
        if (other.Process.pid != 0)
            ours.append(other.Process.pid);
    return ours;
}

QList<quint32> Supervisor::ServedHandles() const
{
    QList<quint32> handles;
    const quint32 own = m_view.MainWindowHandle();
    for (const ServerProcess& server : m_servers)
        if (server.Process.pid != 0 && server.ControllerHandle != 0 && server.ControllerHandle != own &&
            !handles.contains(server.ControllerHandle))
            handles.append(server.ControllerHandle);
        else if (server.StrayPid != 0 && server.StrayController != 0 && server.StrayController != own &&
                 !handles.contains(server.StrayController))
            handles.append(server.StrayController); // its log lines go there
    return handles;
}

bool Supervisor::RemoteStart()
{
    PublishOnReturn publish(*this);
    if (m_phase == ControllerPhase::Stopping)
        return false;
    if (m_phase == ControllerPhase::Idle)
        BeginStart();
    return true;
}

bool Supervisor::RemoteStop()
{
    PublishOnReturn publish(*this);
    if (m_phase == ControllerPhase::Idle)
        return true;
    BeginShutdown();
    return true;
}

void Supervisor::SetRunStateSink(RunStateSink sink, std::function<bool()> recorded)
{
    m_publish = std::move(sink);
    m_publishRecorded = std::move(recorded);
    m_publishedOnce = false;
    PublishState();
}

RunState Supervisor::Snapshot() const
{
    RunState state;
    state.controllerPid = getpid();
    state.controllerHandles.append(m_view.MainWindowHandle());
    state.controllerHandles.append(ServedHandles());
    state.phase = m_phase;
    for (int i = 0; i < ServerCount; ++i) {
        const ServerProcess& server = m_servers[size_t(i)];
        ServerRunState& out = state.servers[size_t(i)];
        out.checked =
            server.ProgramFile.isEmpty() ? StartFlag(const_cast<ControllerSettings&>(m_settings), i) : server.GetStart;
        out.state = server.State;
        // Given up by the guard, or a copy runs outside the records: not ours to launch.
        if (server.Failed || ((server.ForeignPid != 0 || server.StrayPid != 0) && server.State == ServerState::Stopped))
            out.state = ServerState::Failed;
        out.givenUp = server.Failed;
        // A stopped or given-up server has no process, whatever id the record still holds.
        const bool hasProcess = HasProcess(server.State) && !server.Failed;
        out.pid = hasProcess ? server.Process.pid : 0;
        if (out.pid != 0) {
            // The launched process ended, its session lives on: say which processes run.
            if (server.LeaderGone || server.LeftoversLogged)
                for (const pid_t member : m_processes.Followers(server.Process.pid, server.StartTime))
                    out.session.append(member);
            out.startTime = server.StartTime;
            out.program = QFile::decodeName(SystemProgram(server));
            out.controller = server.ControllerHandle;
        }
        out.handle = server.MainFormHandle;
        out.started = server.StartedAt;
        out.restarts = server.Restarts;
        out.lastExit = server.LastExit;
        out.error = server.Error;
        // A copy outside the records, while the server has no process of ours: the next
        // controller and helmhouse-cli must know it too.
        if (!hasProcess && server.ForeignPid != 0 && server.ForeignStartTime != 0) {
            out.unrecordedPid = server.ForeignPid;
            out.unrecordedStartTime = server.ForeignStartTime;
        }
        for (const auto& [pid, startTime] : server.Leftovers)
            out.leftovers.append({pid, startTime});
        out.ranOwnBinary = hasProcess && server.RanItsOwnBinary && !server.LeaderGone;
        if (server.StrayPid != 0) {
            out.strayPid = server.StrayPid;
            out.strayStartTime = server.StrayStartTime;
            out.strayHandle = server.StrayHandle;
            out.strayController = server.StrayController;
            out.strayProgram = server.StrayProgram;
        }
    }
    return state;
}

bool Supervisor::PublishState()
{
    if (!m_publish)
        return true;
    RunState state = Snapshot();
    if (m_publishedOnce && state == m_published && m_publishedOk && (!m_publishRecorded || m_publishRecorded()))
        return true;
    m_published = std::move(state);
    m_publishedOnce = true;
    m_publishedOk = m_publish(m_published);
    return m_publishedOk;
}
