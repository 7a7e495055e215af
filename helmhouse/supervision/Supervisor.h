#pragma once
// The supervision logic of the server page: the main button's states, the start sequence,
// the stop sequence, the watchdog and the messages from the servers. Timer ticks, clicks
// and messages are plain method calls; the window connects its QTimers and widgets to them.
#include "common/TextHelpers.h"
#include "helmhouse/settings/ControllerSettings.h"
#include "helmhouse/supervision/RunState.h"
#include "helmhouse/supervision/ServerTable.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"
#include "platform/WindowHost.h"

#include <QString>
#include <array>
#include <functional>
#include <optional>

// What the supervision needs of its window.
class SupervisorView {
public:
    virtual ~SupervisorView() = default;
    virtual void SetStartButtonCaption(const QString& caption) = 0;
    // Sets a window switch; when its state changes the view calls SwitchChanged.
    virtual void SetSwitch(int server, bool on) = 0;
    virtual void EnableSwitchPanel() = 0;
    virtual void ShowMainWindow() = 0;
    virtual void SetTimer(int timer, bool on) = 0;
    virtual quint32 MainWindowHandle() const = 0;
    // Lets pending interface work run (after a failed embedding).
    virtual void ProcessEvents() = 0;
    virtual void AddLogLine(const QString& text) = 0;
};

enum SupervisorTimer { TimerStartGame, TimerCheckRun, TimerStopGame };
constexpr int kTimerStartGameInterval = 200;
constexpr int kTimerCheckRunInterval = 2000;
constexpr int kTimerStopGameInterval = 500;

// Commands of helmhouse-cli to the controller's endpoint (answer 0 done, 1 refused).
constexpr quint16 kCodeControlStart = 3001;
constexpr quint16 kCodeControlStop = 3002;
constexpr quint16 kCodeControlDetach = 3003;
// A sign of life for helmhouse-cli status: answered 0, nothing logged.
constexpr quint16 kCodeControlPing = 3004;
// The controller's phase for helmhouse-cli --wait, which follows the state file but must not
// wait for ever when that cannot be written (a full disk): answered kPhaseAnswer plus the
// phase's number, plus kPhaseUnrecorded while its run state could not be written.
constexpr quint16 kCodeControlPhase = 3005;
constexpr quint32 kPhaseAnswer = 0x100;
constexpr quint32 kPhaseUnrecorded = 0x80;
// Their answers beside 0 (done).
constexpr quint32 kControlRefused = 1;     // a stop is under way
constexpr quint32 kControlNothingToDo = 2; // start: already running or starting; stop: nothing runs

// Sends a stop request to a server's window; the real one uses the message transport.
using MessageSender = std::function<bool(quint32 target, quint16 code, const QByteArray& text)>;
// Receives the run state after every change of it (the state file, systemd's status).
// True once the state is recorded (the state file written).
using RunStateSink = std::function<bool(const RunState&)>;

class Supervisor final {
public:
    Supervisor(ControllerSettings& settings, SupervisorView& view, Prompt& prompt, ProcessControl& processes,
               WindowHost& windows, Clock& clock, MessageSender send);
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    void StartStopButtonClicked();
    void BeginStart();
    void BeginStop();
    void TimerStartGameTick();
    void TimerStopGameTick();
    void TimerCheckRunTick();
    // A copy-data message: code in the high 16 bits of WParam, sender id in the low 16, of
    // which only the low 8 bits are read (as docs/server-protocol.md says).
    void HandleCopyData(quint32 wParam, const QByteArray& payload);
    void SwitchChanged(int server, bool on);
    // The start check box of a server was clicked.
    void SetStartFlag(int server, bool on) { StartFlag(m_settings, server) = on; }

    // Takes over the recorded servers whose processes are this tree's servers (NotThisServer),
    // each process once. With any taken over the controller is running and the watchdog on;
    // the others are left to the watchdog. A recorded stop that did not end is finished in
    // order, and the controller then stays idle. The crash-loop guard's decisions and the
    // counters are kept. Returns how many were taken over.
    int AdoptRunning(const RunState& recorded);
    // The earlier controller was stopping: this one finishes that stop and starts nothing.
    [[nodiscard]] bool StopResumed() const { return m_stopResumed; }
    // The controller handles that taken-over servers send to, besides our own.
    [[nodiscard]] QList<quint32> ServedHandles() const;
    // helmhouse-cli: the main button's start and stop without the questions; a stop ends the
    // engine server after StopTimeOut as a scheduled task does. False when refused.
    bool RemoteStart();
    bool RemoteStop();
    // Recorded, when given, says whether what the sink recorded is still there (a state file
    // deleted under the controller is written again at the next tick).
    void SetRunStateSink(RunStateSink sink, std::function<bool()> recorded = {});
    [[nodiscard]] RunState Snapshot() const;
    // Hands the run state to the sink when it changed since the last time, or when what the
    // sink recorded is gone. False while the sink could not record it.
    bool PublishState();

    // SIGTERM / SIGINT: the stop sequence as a scheduled task runs it, a start abandoned.
    void BeginShutdown();
    // Whether any server this controller started may still be running.
    [[nodiscard]] bool AnyServerRunning();

    // True when the window may close; asks the operator.
    [[nodiscard]] bool CloseQuery();

    [[nodiscard]] ControllerPhase Phase() const { return m_phase; }
    [[nodiscard]] const ServerProcess& Server(int i) const { return m_servers[size_t(i)]; }
    [[nodiscard]] bool TimerOn(int timer) const { return m_timers[size_t(timer)]; }
    [[nodiscard]] bool TaskRun() const { return m_taskRun; }
    void SetTaskRun(bool on) { m_taskRun = on; }
    // Puts the caption of the current state back on the start button (after a task).
    void ShowStatusCaption();

private:
    void SetStatus(ControllerPhase status, const char* caption);
    void Timer(int timer, bool on);
    void ClearRecord(ServerProcess& server);
    // What a start gives the record of server i from the settings: flag, paths, position.
    void FillRecord(int i);
    void Ready(int server, const QByteArray& text);
    void Log(const QString& text) { m_view.AddLogLine(text); }
    void PauseAfterFailedEmbedding();
    void LogNoHandle(int server, const QString& reason);
    // A copy of the server's program running outside our records; logged once per process.
    bool RunningElsewhere(int server);
    void LetGoLaunchDirectory();
    // Takes over one recorded server when its process (or its session) is this tree's server.
    bool TakeOverServer(int server, const ServerRunState& was, QList<pid_t>& claimed);
    [[nodiscard]] QString ClaimedElsewhere(pid_t pid) const;
    // Says why not (an empty refusal: it no longer runs); what still holds its place is noted.
    void RefuseTakeover(int server, const ServerProcess& candidate, const ServerRunState& was, const QString& refusal,
                        const SessionServer& session, bool claimed);
    // A process found in server i's place that this controller does not run (at the takeover
    // or a launch): logged once, and never launched over while it runs.
    void NoteRunningCopy(int server, pid_t pid, quint64 startTime);
    // This controller's servers: never a copy (nor what earlier launches left, LeftoverPids).
    QList<pid_t> OwnProcesses() const;
    // Carries a copy running outside the records, or a server launched under earlier
    // settings, over to a fresh record while it runs.
    void KeepRunningCopy(const ServerProcess& from, ServerProcess& to);
    // The recorded process is this server as this tree's controller launched it under earlier
    // settings (this user's, its start time, a launch mark of this server's program file):
    // kept in the record as such, and true.
    bool KeepStray(int server, const ServerRunState& was);
    [[nodiscard]] bool StrayRuns(const ServerProcess& server);
    [[nodiscard]] static QString StrayError(const ServerProcess& server);
    // Pid (started at StartTime) still runs in the server's directory as this user: a copy
    // found without a record holds the server's place only while it does.
    bool HoldsServersPlace(const ServerProcess& server, pid_t pid, quint64 startTime);
    // Launches server i in State: the record holds the process (id, start time, handle) and
    // the run state is published before anything else happens. 0 or the error code, also
    // when the program could not run (its exec failed): the record is then as it was.
    int Launch(int server, ServerState state);
    // The launched process ended because its program could not run, heard of only after
    // Launch (a slow exec): its errno, with the process dropped from the record and its
    // launch from the guard's count; 0 otherwise.
    int LateExecError(int server);
    // A server launched by the start sequence ended before it was ready: logged, and launched
    // again under the watchdog's rules (the crash-loop guard counts it) or given up (state 9).
    // True when it was launched again.
    bool RelaunchEndedBeforeReady(int server);
    [[nodiscard]] std::optional<ProcessExit> NoteEnd(int server);
    // The crash-loop guard: true (and the server given up) when it restarted too often.
    bool RestartLimitReached(int server);
    void NoteLaunch(int server);
    // Whether the server's process, or a process of its session or group, still runs. Before
    // a launch (Launching) the session of a launched process that was the server itself counts
    // only while a member runs the server's program: what it started besides is not the server.
    bool StillRuns(int server, bool launching = false);
    // Notes what the launched process runs while it lives (RanItsOwnBinary).
    void ObserveLaunched(int server);
    // The launched process ran the server itself and has ended: what it started outside its
    // session (a helper after setsid or a double fork) still carries the launch mark, but is
    // not the server. Those processes become leftovers.
    void NoteMarkedLeftovers(int server);
    void NoteMarkedLeftovers(int server, const ServerProcess& record, pid_t ended, quint64 endedStart);
    // Whether a leftover (id and start time) still stands for something that runs: the process
    // itself, or the session it led.
    [[nodiscard]] bool LeftoverRuns(const std::pair<pid_t, quint64>& leftover);

    ControllerSettings& m_settings;
    SupervisorView& m_view;
    Prompt& m_prompt;
    ProcessControl& m_processes;
    WindowHost& m_windows;
    Clock& m_clock;
    MessageSender m_send;

    std::array<ServerProcess, ServerCount> m_servers{};
    std::array<bool, 3> m_timers{};
    ControllerPhase m_phase = ControllerPhase::Idle;
    bool m_stopBusy = false;
    bool m_taskRun = false;
    uint32_t m_stopTick = 0;
    // The pauses after a launch or a kill, as times not to act before: nothing sleeps.
    struct Pause {
        uint32_t from = 0;
        uint32_t length = 0;
        void Begin(uint32_t now, uint32_t ms) { from = now, length = ms; }
        bool Holds(uint32_t now)
        {
            if (length != 0 && ElapsedTicks(now, from) < length)
                return true;
            length = 0;
            return false;
        }
    };
    Pause m_startPause;
    Pause m_stopPause;
    Pause m_watchdogPause;
    QString m_handleError; // why the last launch left no handle
    bool m_stopResumed = false;
    // The server directory held from the look for a running copy to the launch.
    int m_launchDirectory = -1;
    RunStateSink m_publish;
    std::function<bool()> m_publishRecorded;
    RunState m_published;
    bool m_publishedOk = true;
    bool m_publishedOnce = false;
};
