#include "helmhouse/supervision/Supervisor.h"
#include "platform/CodePage.h"
#include "platform/MessageTransport.h"
#include "tests/helmhouse/SupervisionFakes.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/Utf8.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

namespace {
class SupervisorTest : public ::testing::Test, protected FakeSupervision {
protected:
    SupervisorTest() { settings.GameDirectory = "/srv/S/"; }
    QString Program(int server) const
    {
        return "/srv/S/" + QString::fromLatin1(ServerTable()[size_t(server)].directory) +
               QString::fromLatin1(ServerTable()[size_t(server)].programFile);
    }
    void Message(int server, quint16 code, const char* text)
    {
        supervisor.HandleCopyData(MakeWParam(code, ServerTable()[size_t(server)].senderId),
                                  MakePayload(ToAnsi(U(text))));
    }
    // A tick of the start sequence once the pause after the last launch has passed.
    void StartTick()
    {
        clock.Advance(1000);
        supervisor.TimerStartGameTick();
    }
    void AllFlags(bool on)
    {
        for (int i = 0; i < ServerCount; ++i)
            StartFlag(settings, i) = on;
    }
};
} // namespace

TEST_F(SupervisorTest, StartsInOrderWaitingForReadyExceptTheGameGate)
{
    prompt.Plan({PromptAnswer::Yes});
    supervisor.StartStopButtonClicked();
    EXPECT_EQ(prompt.Records()[0].caption, U("确认"));
    EXPECT_EQ(prompt.Records()[0].text, U("是否确认启动游戏服务器 ?"));
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Starting);
    EXPECT_EQ(view.caption, U("中止启动游戏服务器(&T)"));
    EXPECT_TRUE(supervisor.TimerOn(TimerStartGame));

    StartTick();
    EXPECT_TRUE(view.panelEnabled);
    EXPECT_EQ(processes.launched, QStringList{Program(Vaulthost)});
    EXPECT_EQ(processes.lastArgs, (QList<QByteArray>{"656", "0", "326"}));
    EXPECT_EQ(processes.slept, 0u); // the pause after a launch is kept by the clock
    StartTick();                    // still waiting for the database server
    EXPECT_EQ(processes.launched.size(), 1);

    const int order[] = {Vaulthost, Keyhost, Tallyhost, Realmhost};
    for (int server : order) {
        Message(server, 1000, "4242");
        Message(server, 1002, "ready");
        StartTick();
    }
    // Realmhost ready: the game gate launches; it is not waited for.
    EXPECT_EQ(processes.launched.last(), Program(Playport));
    StartTick();
    EXPECT_EQ(processes.launched.last(), Program(Pickport));
    Message(Pickport, 1002, "ready");
    StartTick();
    EXPECT_EQ(processes.launched.last(), Program(Keyport));
    Message(Keyport, 1002, "ready");
    StartTick();
    EXPECT_EQ(processes.launched.size(), 7);
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Running);
    EXPECT_EQ(view.caption, U("停止游戏服务器(&T)"));
    EXPECT_FALSE(supervisor.TimerOn(TimerStartGame));
    EXPECT_TRUE(supervisor.TimerOn(TimerCheckRun));
    EXPECT_EQ(supervisor.Server(Playport).MainFormX, 630);
    EXPECT_EQ(supervisor.Server(Vaulthost).MainFormHandle, 4242u);
    EXPECT_EQ(view.log.count("ready"), 6);
    // ShowHideForm: ready embeds, the switch then places the window at its position.
    EXPECT_TRUE(windows.calls.contains("embed 4242"));
    EXPECT_TRUE(windows.calls.contains("embed@0,326 4242"));
}

TEST_F(SupervisorTest, PauseAfterALaunchHoldsTheSequenceButNotTheMessages)
{
    AllFlags(false);
    settings.Vaulthost.GetStart = settings.Keyhall.GetStart = true;
    QList<RunState> published;
    supervisor.SetRunStateSink([&](const RunState& state) {
        published.append(state);
        return true;
    });
    supervisor.BeginStart();
    published.clear();
    supervisor.TimerStartGameTick();
    // The launched process is in the run state at once, before the pause.
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.first().servers[Vaulthost].pid, 101);
    EXPECT_EQ(published.first().servers[Vaulthost].state, ServerState::Starting);
    Message(Vaulthost, 1000, "11");
    Message(Vaulthost, 1002, "ready");
    EXPECT_EQ(supervisor.Server(Vaulthost).State, ServerState::Running);
    clock.Advance(999);
    supervisor.TimerStartGameTick();
    EXPECT_EQ(processes.launched.size(), 1);
    clock.Advance(1);
    supervisor.TimerStartGameTick();
    EXPECT_EQ(processes.launched.size(), 2);
    EXPECT_EQ(processes.slept, 0u);
}

TEST_F(SupervisorTest, ServerThatEndsBeforeReadyIsRelaunchedCountedAndGivenUp)
{
    AllFlags(false);
    settings.Vaulthost.GetStart = settings.Keyhall.GetStart = settings.Tallyhost.GetStart = true;
    settings.Watchdog.RestartLimitCount = 2;
    settings.Watchdog.RestartLimitSeconds = 60;
    supervisor.BeginStart();
    StartTick();
    Message(Vaulthost, 1002, "db ready");
    StartTick(); // the login server launched (102)
    for (int death = 0; death < 2; ++death) {
        processes.exits[pid_t(102 + death)] = {false, 3};
        processes.Kill(Program(Keyhost));
        StartTick();
        EXPECT_EQ(processes.launched.count(Program(Keyhost)), 2 + death);
        EXPECT_EQ(view.log.last(), U("登录服务器异常关闭，已被重新启动..."));
        EXPECT_TRUE(view.log.contains(U("Keyhost.exe 在报告启动完成之前已结束: 退出码 3")));
        EXPECT_EQ(supervisor.Snapshot().servers[Keyhost].restarts, death + 1);
        EXPECT_EQ(supervisor.Phase(), ControllerPhase::Starting);
    }
    // The third end within the window: given up, and the sequence goes on without it.
    processes.Kill(Program(Keyhost));
    StartTick();
    EXPECT_EQ(processes.launched.count(Program(Keyhost)), 3);
    EXPECT_TRUE(view.log.last().contains(U("不再重新启动")));
    EXPECT_EQ(processes.launched.last(), Program(Tallyhost));
    Message(Tallyhost, 1002, "log ready");
    StartTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Running);
    const RunState state = supervisor.Snapshot();
    EXPECT_EQ(state.phase, ControllerPhase::Running);
    EXPECT_EQ(state.servers[Keyhost].state, ServerState::Failed);
    EXPECT_TRUE(state.servers[Keyhost].givenUp);
    EXPECT_EQ(state.servers[Keyhost].lastExit, "exit 0");
    // The watchdog leaves it alone too.
    supervisor.TimerCheckRunTick();
    EXPECT_EQ(processes.launched.count(Program(Keyhost)), 3);
}

TEST_F(SupervisorTest, GuardDecisionAndCountersSurviveATakeoverWithNothingRunning)
{
    RunState recorded;
    recorded.servers[Keyhost].checked = true;
    recorded.servers[Keyhost].state = ServerState::Failed;
    recorded.servers[Keyhost].givenUp = true;
    recorded.servers[Keyhost].restarts = 5;
    recorded.servers[Keyhost].lastExit = "signal 9";
    recorded.servers[Tallyhost].restarts = 2;
    recorded.servers[Tallyhost].lastExit = "exit 1";
    EXPECT_EQ(supervisor.AdoptRunning(recorded), 0);
    const RunState state = supervisor.Snapshot();
    EXPECT_EQ(state.servers[Keyhost].state, ServerState::Failed);
    EXPECT_TRUE(state.servers[Keyhost].givenUp);
    EXPECT_EQ(state.servers[Keyhost].restarts, 5);
    EXPECT_EQ(state.servers[Keyhost].lastExit, "signal 9");
    EXPECT_EQ(state.servers[Tallyhost].restarts, 2);
    EXPECT_EQ(state.servers[Tallyhost].state, ServerState::Stopped);
    EXPECT_FALSE(supervisor.StopResumed());
    // A start clears them, as the docs say.
    supervisor.BeginStart();
    EXPECT_FALSE(supervisor.Snapshot().servers[Keyhost].givenUp);
    EXPECT_EQ(supervisor.Snapshot().servers[Keyhost].restarts, 0);
}

TEST_F(SupervisorTest, EdgeCasesOfTheStartSequence)
{
    // All flags off: the first tick reaches the end.
    AllFlags(false);
    supervisor.BeginStart();
    StartTick();
    EXPECT_TRUE(processes.launched.isEmpty());
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Running);
    EXPECT_TRUE(supervisor.TimerOn(TimerCheckRun));

    // Only the game gate: launched on the first tick, running on the second.
    settings.Playport.GetStart = true;
    supervisor.BeginStart();
    StartTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Starting);
    StartTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Running);
    EXPECT_EQ(supervisor.Server(Playport).State, ServerState::Running);
}

TEST_F(SupervisorTest, LaunchFailureIsShownAndPassedOver)
{
    AllFlags(false);
    settings.Vaulthost.GetStart = settings.Keyhall.GetStart = true;
    processes.failures[QFile::encodeName(Program(Vaulthost))] = 2;
    supervisor.BeginStart();
    StartTick();
    EXPECT_EQ(supervisor.Server(Vaulthost).State, ServerState::Failed);
    // Which program, where, and the system's reason: in the box and in the log.
    const QString said = U("Vaulthost.exe: 无法启动 /srv/S/Vaulthost/Vaulthost.exe（工作目录 /srv/S/Vaulthost/）: "
                           "No such file or directory");
    ASSERT_EQ(prompt.Records().size(), 1);
    EXPECT_EQ(prompt.Records()[0].text, said);
    EXPECT_EQ(view.log.last(), said);
    EXPECT_EQ(supervisor.Snapshot().servers[Vaulthost].state, ServerState::Failed);
    EXPECT_EQ(supervisor.Snapshot().servers[Vaulthost].error, said);
    StartTick();
    EXPECT_EQ(processes.launched, QStringList{Program(Keyhost)});
}

// A program that cannot run (not a program, a "#!" interpreter missing) is a failed launch,
// whether its exec answers at once or only once the process has ended: said once, never
// counted as a restart or by the guard, and the sequence goes on as after any failed launch.
TEST_F(SupervisorTest, AProgramThatCannotRunIsAFailedLaunchNotACrash)
{
    const QString said = U("Keyhost.exe: 无法启动 /srv/S/Keyhost/Keyhost.exe（工作目录 /srv/S/Keyhost/）: "
                           "Exec format error（这个文件既不是程序，也不是第一行为 \"#!\" 的脚本）");
    AllFlags(false);
    settings.Vaulthost.GetStart = settings.Keyhall.GetStart = true;
    settings.Watchdog.RestartLimitCount = 1;
    settings.Watchdog.RestartLimitSeconds = 60;
    processes.execFailures[Program(Keyhost)] = ENOEXEC;
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "answered once the process ended" : "answered at once");
        processes.execAnswersLate = late;
        view.log.clear();
        const qsizetype boxes = prompt.Records().size();
        const qsizetype launches = processes.launched.count(Program(Keyhost));
        supervisor.BeginStart();
        StartTick();
        Message(Vaulthost, 1002, "db ready");
        StartTick(); // the login server launched
        if (late) {
            EXPECT_EQ(supervisor.Phase(), ControllerPhase::Starting);
            processes.Kill(Program(Keyhost));
            StartTick();
        }
        EXPECT_EQ(supervisor.Server(Keyhost).State, ServerState::Failed);
        EXPECT_EQ(supervisor.Server(Keyhost).Process.pid, 0);
        StartTick();
        EXPECT_EQ(supervisor.Phase(), ControllerPhase::Running);
        ASSERT_EQ(prompt.Records().size(), boxes + 1);
        EXPECT_EQ(prompt.Records().last().text, said);
        // The watchdog tries again, as after any failed launch: at every tick, or (heard of
        // late) at the tick after the one that saw the end.
        for (int tick = 0; tick < 4; ++tick) {
            supervisor.TimerCheckRunTick();
            processes.Kill(Program(Keyhost));
        }
        EXPECT_EQ(processes.launched.count(Program(Keyhost)), launches + (late ? 3 : 5));
        EXPECT_EQ(view.log.count(said), 1) << view.log.join(u'\n').toStdString();
        for (const QString& line : view.log) {
            EXPECT_FALSE(line.contains(U("异常关闭"))) << line.toStdString();
            EXPECT_FALSE(line.contains(U("在报告启动完成之前已结束"))) << line.toStdString();
            EXPECT_FALSE(line.contains(U("不再重新启动"))) << line.toStdString();
        }
        const RunState state = supervisor.Snapshot();
        EXPECT_EQ(state.servers[Keyhost].state, ServerState::Failed);
        EXPECT_EQ(state.servers[Keyhost].error, said);
        EXPECT_EQ(state.servers[Keyhost].restarts, 0);
        EXPECT_FALSE(state.servers[Keyhost].givenUp);
        EXPECT_EQ(processes.openHandles, 2); // the database server's: none left of the tries
    }
    // Once it can run, the watchdog launches it: a launch, not a restart.
    processes.execFailures.clear();
    processes.execAnswersLate = false;
    supervisor.TimerCheckRunTick();
    supervisor.TimerCheckRunTick();
    EXPECT_EQ(view.log.last(), U("Keyhost.exe 未在运行，已启动（进程 %1）").arg(processes.next));
    EXPECT_TRUE(supervisor.Snapshot().servers[Keyhost].error.isEmpty());
    EXPECT_EQ(supervisor.Snapshot().servers[Keyhost].restarts, 0);
}

// A server whose record cannot be written (a full disk, a read-only tree) would outlive the
// controller unknown to the next one: it never runs its program.
TEST_F(SupervisorTest, AServerWhoseRunStateCannotBeWrittenIsNotStarted)
{
    AllFlags(false);
    settings.Vaulthost.GetStart = true;
    supervisor.SetRunStateSink([](const RunState&) { return false; });
    supervisor.BeginStart();
    StartTick();
    EXPECT_EQ(processes.launched, QStringList{Program(Vaulthost)});
    EXPECT_EQ(processes.abandoned, QList<pid_t>{pid_t(processes.next)});
    EXPECT_TRUE(view.log.contains(U("Vaulthost.exe: 运行状态无法记录，不启动它（否则它会在没有记录的情况下运行）")))
        << view.log.join(u'\n').toStdString();
    EXPECT_EQ(supervisor.Server(Vaulthost).State, ServerState::Failed);
    EXPECT_EQ(supervisor.Server(Vaulthost).Process.pid, 0);
    EXPECT_EQ(processes.openHandles, 0);
}

TEST_F(SupervisorTest, WhenEveryLaunchFailsTheServersAreNotRunning)
{
    AllFlags(false);
    settings.Vaulthost.GetStart = settings.Playport.GetStart = true;
    processes.failures[QFile::encodeName(Program(Vaulthost))] = 2;
    processes.failures[QFile::encodeName(Program(Playport))] = 13;
    supervisor.BeginStart();
    for (int tick = 0; tick < 3; ++tick)
        supervisor.TimerStartGameTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Idle);
    EXPECT_EQ(supervisor.Snapshot().phase, ControllerPhase::Idle);
    EXPECT_FALSE(supervisor.TimerOn(TimerStartGame));
    EXPECT_FALSE(supervisor.TimerOn(TimerCheckRun));
    EXPECT_EQ(view.caption, U("启动游戏服务器(&S)"));
    EXPECT_EQ(view.log.last(), U("没有一个游戏服务器能够启动，游戏服务器未运行。"));
    EXPECT_TRUE(supervisor.Snapshot().servers[Playport].error.endsWith(": Permission denied"));
}

TEST_F(SupervisorTest, AbandonAndStartRequest)
{
    supervisor.BeginStart();
    StartTick();
    prompt.Plan({PromptAnswer::No, PromptAnswer::Yes});
    supervisor.StartStopButtonClicked(); // No: nothing changes
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Starting);
    supervisor.StartStopButtonClicked();
    EXPECT_EQ(prompt.Records()[1].text, U("是否确认中止启动游戏服务器 ?"));
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Running);
    EXPECT_FALSE(supervisor.TimerOn(TimerStartGame));
    EXPECT_FALSE(supervisor.TimerOn(TimerCheckRun));

    // 1007 from any sender id, also 7, starts again without asking.
    supervisor.HandleCopyData(MakeWParam(1007, 7), MakePayload(""));
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Starting);
    // The database server launched before still runs: its record stays, and it is not
    // launched a second time; the others' records are cleared.
    EXPECT_EQ(supervisor.Server(Vaulthost).State, ServerState::Starting);
    EXPECT_EQ(supervisor.Server(Keyhost).State, ServerState::Stopped);
    EXPECT_EQ(prompt.Records().size(), 2);
    supervisor.HandleCopyData(MakeWParam(1002, 0), MakePayload("ready"));
    StartTick();
    EXPECT_EQ(processes.launched, (QStringList{Program(Vaulthost), Program(Keyhost)}));
}

TEST_F(SupervisorTest, MessagesFromServers)
{
    supervisor.BeginStart();
    Message(Keyhost, 1000, "abc");
    Message(Keyhost, 1000, "0");
    EXPECT_EQ(supervisor.Server(Keyhost).MainFormHandle, 0u);
    Message(Keyhost, 1000, "77");
    EXPECT_EQ(supervisor.Server(Keyhost).MainFormHandle, 77u);
    Message(Tallyhost, 1001, "日志行");
    EXPECT_EQ(view.log.last(), U("日志行"));
    supervisor.HandleCopyData(MakeWParam(1001, 5), MakePayload("unknown sender"));
    supervisor.HandleCopyData(MakeWParam(1003, 0), MakePayload("unknown code"));
    EXPECT_EQ(view.log.size(), 1);
    // Ready without a handle: running, logged, window calls on 0 do nothing.
    settings.ShowHideForm = false;
    Message(Pickport, 1002, "gate ready");
    EXPECT_EQ(supervisor.Server(Pickport).State, ServerState::Running);
    EXPECT_TRUE(windows.calls.contains("minimize 0"));
    EXPECT_EQ(view.log.last(), "gate ready");
}

TEST_F(SupervisorTest, StopSequenceAndWatchdog)
{
    AllFlags(false);
    settings.Vaulthost.GetStart = settings.Realmcore.GetStart = true;
    settings.StopTimeOut = 1000;
    supervisor.BeginStart();
    StartTick();
    Message(Vaulthost, 1000, "11");
    Message(Vaulthost, 1002, "db");
    StartTick();
    Message(Realmhost, 1000, "33");
    Message(Realmhost, 1002, "engine");
    StartTick();
    ASSERT_EQ(supervisor.Phase(), ControllerPhase::Running);

    // Watchdog: the engine dies (killed by signal 9) and is launched again; why it died
    // follows the restart text.
    processes.exits[102] = {true, 9};
    processes.Kill(Program(Realmhost));
    supervisor.TimerCheckRunTick();
    EXPECT_EQ(processes.launched.size(), 3);
    ASSERT_GE(view.log.size(), 2);
    EXPECT_EQ(view.log[view.log.size() - 2], U("游戏引擎服务器异常关闭，已被重新启动..."));
    EXPECT_EQ(view.log.last(), U("Realmhost.exe: 信号 9"));

    prompt.Plan({PromptAnswer::Yes, PromptAnswer::Yes});
    supervisor.StartStopButtonClicked();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Stopping);
    EXPECT_FALSE(supervisor.TimerOn(TimerCheckRun));
    supervisor.TimerStopGameTick(); // engine asked to stop
    EXPECT_EQ(sent.last(), qMakePair(33u, quint16(2000)));
    clock.Advance(1001);
    supervisor.TimerStopGameTick(); // time-out: the operator is asked, Yes terminates
    EXPECT_EQ(prompt.Records().last().text, U("正常关闭超时，是否强行停止游戏引擎主程序？"));
    EXPECT_EQ(view.log.last(), U("正常关闭超时，游戏引擎主程序已被强行停止..."));
    clock.Advance(1000); // the pause after the kill
    supervisor.TimerStopGameTick();
    EXPECT_EQ(view.log.last(), U("游戏引擎主程序已停止..."));
    supervisor.TimerStopGameTick(); // database asked
    processes.Kill(Program(Vaulthost));
    supervisor.TimerStopGameTick();
    EXPECT_EQ(view.log.last(), U("游戏数据库服务器已停止..."));
    supervisor.TimerStopGameTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Idle);
    EXPECT_EQ(view.caption, U("启动游戏服务器(&S)"));
}

// The paths of the stop sequence and the watchdog, each on the scripted clock.
class SupervisorPathTest : public SupervisorTest {
protected:
    // Brings the given servers to "running"; each announces window handle 10 + its index
    // unless told not to.
    void Run(std::initializer_list<int> servers, bool handles = true)
    {
        AllFlags(false);
        for (int s : servers)
            StartFlag(settings, s) = true;
        supervisor.BeginStart();
        for (int s : servers) {
            StartTick();
            if (handles)
                supervisor.HandleCopyData(MakeWParam(1000, ServerTable()[size_t(s)].senderId),
                                          MakePayload(QByteArray::number(10 + s)));
            supervisor.HandleCopyData(MakeWParam(1002, ServerTable()[size_t(s)].senderId), MakePayload("ready"));
        }
        StartTick();
        ASSERT_EQ(supervisor.Phase(), ControllerPhase::Running);
        processes.slept = 0;
    }
    void Stop()
    {
        prompt.Plan({PromptAnswer::Yes});
        supervisor.StartStopButtonClicked();
    }
};

TEST_F(SupervisorPathTest, GameGateIsTerminatedAtOnceWithItsPause)
{
    Run({Playport});
    Stop();
    supervisor.TimerStopGameTick();
    EXPECT_EQ(processes.terminated, QList<ProcessHandle>{101});
    EXPECT_TRUE(sent.isEmpty()); // never asked
    EXPECT_EQ(view.log.last(), U("游戏网关已停止..."));
    // Its pause holds the sequence without blocking: nothing sleeps.
    EXPECT_EQ(processes.slept, 0u);
    clock.Advance(1999);
    supervisor.TimerStopGameTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Stopping);
    clock.Advance(1);
    supervisor.TimerStopGameTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Idle);
}

TEST_F(SupervisorPathTest, OtherServersAreTerminatedAfterTheTimeOut)
{
    settings.StopTimeOut = 3000;
    Run({Keyhost});
    Stop();
    supervisor.TimerStopGameTick();
    EXPECT_EQ(sent, (QList<QPair<quint32, quint16>>{{10u + Keyhost, 2000}}));
    clock.Advance(3000); // not past it yet
    supervisor.TimerStopGameTick();
    EXPECT_TRUE(processes.terminated.isEmpty());
    clock.Advance(1);
    supervisor.TimerStopGameTick();
    EXPECT_EQ(processes.terminated.size(), 1);
    EXPECT_EQ(processes.slept, 0u);
    EXPECT_EQ(view.log.last(), U("正常关闭超时，游戏登陆服务器程序已被强行停止..."));
    EXPECT_TRUE(prompt.Records().size() == 1); // no question for it
}

TEST_F(SupervisorPathTest, AServerIsStoppedOnlyWhenNothingOfItsSessionRuns)
{
    settings.StopTimeOut = 1000;
    Run({Keyhost});
    const pid_t pid = supervisor.Server(Keyhost).Process.pid;
    processes.sessions[pid] = {900};
    Stop();
    supervisor.TimerStopGameTick(); // the stop request
    processes.alive.remove(pid);    // the wrapper ends; the server it ran does not
    supervisor.TimerStopGameTick();
    EXPECT_EQ(supervisor.Server(Keyhost).State, ServerState::Stopping);
    EXPECT_EQ(view.log.last(), U("Keyhost.exe: 进程 %1 已结束，但它会话中的进程 900 仍在运行：等待它们结束").arg(pid));
    supervisor.TimerStopGameTick();
    EXPECT_EQ(view.log.count(view.log.last()), 1); // said once
    clock.Advance(1001);
    supervisor.TimerStopGameTick();
    EXPECT_EQ(view.log.last(), U("正常关闭超时，游戏登陆服务器程序已被强行停止..."));
    EXPECT_TRUE(processes.sessions.isEmpty());
    clock.Advance(1000); // its pause
    supervisor.TimerStopGameTick();
    EXPECT_EQ(view.log.last(), U("登录服务器已停止..."));
    EXPECT_TRUE(supervisor.Server(Keyhost).Error.isEmpty()) << supervisor.Server(Keyhost).Error.toStdString();
    supervisor.TimerStopGameTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Idle);
}

TEST_F(SupervisorPathTest, EngineQuestionAnsweredNoIsAskedAgainAfterAnotherTimeOut)
{
    settings.StopTimeOut = 1000;
    Run({Realmhost});
    Stop();
    supervisor.TimerStopGameTick();
    clock.Advance(1001);
    prompt.Plan({PromptAnswer::No});
    supervisor.TimerStopGameTick();
    EXPECT_TRUE(processes.terminated.isEmpty());
    const qsizetype asked = prompt.Records().size();
    clock.Advance(999);
    supervisor.TimerStopGameTick();
    EXPECT_EQ(prompt.Records().size(), asked); // not yet again
    clock.Advance(2);
    prompt.Plan({PromptAnswer::Yes});
    supervisor.TimerStopGameTick();
    EXPECT_EQ(prompt.Records().size(), asked + 1);
    EXPECT_EQ(processes.terminated.size(), 1);
}

TEST_F(SupervisorPathTest, TaskOrSignalStopAsksNothingAndClearsTheFlag)
{
    settings.StopTimeOut = 1000;
    Run({Realmhost});
    supervisor.BeginShutdown(); // what a signal or a scheduled task does
    EXPECT_TRUE(supervisor.TaskRun());
    supervisor.TimerStopGameTick();
    clock.Advance(1001);
    supervisor.TimerStopGameTick();
    EXPECT_EQ(processes.terminated.size(), 1);
    EXPECT_TRUE(prompt.Records().isEmpty());
    clock.Advance(1000); // the pause after the kill
    supervisor.TimerStopGameTick();
    supervisor.TimerStopGameTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Idle);
    EXPECT_FALSE(supervisor.TaskRun());
}

TEST_F(SupervisorPathTest, ShutdownDuringAStartStopsServersNotReadyYet)
{
    AllFlags(false);
    settings.Vaulthost.GetStart = settings.Keyhall.GetStart = true;
    settings.StopTimeOut = 100;
    supervisor.BeginStart();
    StartTick(); // the database server launched, not ready
    supervisor.BeginShutdown();
    EXPECT_FALSE(supervisor.TimerOn(TimerStartGame));
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Stopping);
    supervisor.TimerStopGameTick(); // no handle: no request, but it is waited for
    EXPECT_TRUE(sent.isEmpty());
    clock.Advance(101);
    supervisor.TimerStopGameTick();
    EXPECT_EQ(processes.terminated, QList<ProcessHandle>{101});
    supervisor.TimerStopGameTick();
    supervisor.TimerStopGameTick();
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Idle);
    EXPECT_EQ(processes.launched.size(), 1); // the login server was never started
}

TEST_F(SupervisorPathTest, NoHandleNoRequestAndANegativeTimeOutNeverPasses)
{
    settings.StopTimeOut = -1;
    Run({Keyhost}, false);
    Stop();
    supervisor.TimerStopGameTick();
    EXPECT_TRUE(sent.isEmpty());
    clock.Advance(4000000000u);
    supervisor.TimerStopGameTick();
    EXPECT_TRUE(processes.terminated.isEmpty());
    // Abandoned from the main button: running again, the server untouched.
    prompt.Plan({PromptAnswer::Yes});
    supervisor.StartStopButtonClicked();
    EXPECT_EQ(prompt.Records().last().text, U("是否确认中止启动游戏服务器 ?"));
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Running);
    EXPECT_FALSE(supervisor.TimerOn(TimerStopGame));
}

TEST_F(SupervisorPathTest, WatchdogRelaunchesAndClosesOldHandles)
{
    Run({Keyhost, Tallyhost});
    const int before = processes.openHandles;
    for (int round = 0; round < 3; ++round) {
        processes.Kill(Program(Keyhost));
        supervisor.TimerCheckRunTick();
    }
    EXPECT_EQ(processes.openHandles, before); // two handles closed for every relaunch
    EXPECT_EQ(processes.launched.count(Program(Keyhost)), 4);
    // A relaunch that fails says why, once, and is tried again on the next tick.
    processes.Kill(Program(Keyhost));
    processes.failures[Program(Keyhost).toLatin1()] = 2;
    const qsizetype lines = view.log.size();
    supervisor.TimerCheckRunTick();
    EXPECT_EQ(view.log.size(), lines + 1);
    EXPECT_EQ(view.log.last(), U("Keyhost.exe: 无法启动 /srv/S/Keyhost/Keyhost.exe（工作目录 /srv/S/Keyhost/）: "
                                 "No such file or directory"));
    supervisor.TimerCheckRunTick();
    EXPECT_EQ(view.log.size(), lines + 1);
    processes.failures.clear();
    supervisor.TimerCheckRunTick();
    EXPECT_EQ(processes.launched.count(Program(Keyhost)), 5);
    // Without a second handle nothing is known: the server is not launched again.
    processes.noHandles = true;
    processes.Kill(Program(Keyhost));
    supervisor.TimerCheckRunTick();
    EXPECT_TRUE(view.log.last().contains(U("无法取得进程句柄")));
    supervisor.TimerCheckRunTick();
    supervisor.TimerCheckRunTick();
    EXPECT_EQ(processes.launched.count(Program(Keyhost)), 6);
}

TEST_F(SupervisorPathTest, AFailedLaunchIsRetriedOnTheNextStart)
{
    AllFlags(false);
    settings.Keyhall.GetStart = settings.Playport.GetStart = true;
    processes.failures[Program(Keyhost).toLatin1()] = 2;
    supervisor.BeginStart();
    StartTick();
    EXPECT_EQ(supervisor.Server(Keyhost).State, ServerState::Failed);
    StartTick(); // state 9 is passed over, the game gate launched
    StartTick(); // the start ends
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Running);
    // The watchdog tries again; a failure it repeats is logged once.
    const qsizetype lines = view.log.size();
    supervisor.TimerCheckRunTick();
    supervisor.TimerCheckRunTick();
    EXPECT_EQ(view.log.size(), lines);
    processes.failures.clear();
    supervisor.TimerCheckRunTick(); // the watchdog launches it
    EXPECT_EQ(processes.launched.count(Program(Keyhost)), 1);
    EXPECT_TRUE(supervisor.Snapshot().servers[Keyhost].error.isEmpty());
}

TEST_F(SupervisorPathTest, CloseQueryInBothStates)
{
    prompt.Plan({PromptAnswer::Yes});
    EXPECT_TRUE(supervisor.CloseQuery());
    EXPECT_EQ(prompt.Records().last().text, U("是否确认关闭游戏控制器 ?"));
    Run({Keyhost});
    prompt.Plan({PromptAnswer::Yes, PromptAnswer::Yes});
    EXPECT_FALSE(supervisor.CloseQuery());
    EXPECT_EQ(prompt.Records()[1].text, U("游戏服务器正在运行，是否停止游戏服务器 ?"));
    EXPECT_EQ(supervisor.Phase(), ControllerPhase::Stopping);
}

TEST_F(SupervisorPathTest, CrashLoopGuardGivesUpAfterTooManyRestartsInItsWindow)
{
    struct Case {
        int count;
        uint32_t spacingMs; // between two deaths
        int launchesAfterFourDeaths;
        bool failed;
    } cases[] = {
        {0, 2000, 5, false},  // off: relaunched every time, as always
        {2, 2000, 3, true},   // two restarts within 60 s, then given up
        {2, 61000, 5, false}, // restarts further apart than the window never add up
    };
    for (const Case& c : cases) {
        settings.Watchdog.RestartLimitCount = c.count;
        settings.Watchdog.RestartLimitSeconds = 60;
        view.log.clear();
        const qsizetype before = processes.launched.count(Program(Keyhost));
        Run({Keyhost});
        for (int death = 0; death < 4; ++death) {
            processes.Kill(Program(Keyhost));
            clock.Advance(c.spacingMs);
            supervisor.TimerCheckRunTick();
        }
        EXPECT_EQ(processes.launched.count(Program(Keyhost)) - before, c.launchesAfterFourDeaths)
            << c.count << " " << c.spacingMs;
        EXPECT_EQ(supervisor.Snapshot().servers[Keyhost].state, c.failed ? ServerState::Failed : ServerState::Running);
        EXPECT_EQ(view.log.filter(U("不再重新启动")).size(), c.failed ? 1 : 0); // said once
        // A new start clears the guard.
        supervisor.BeginStart();
        EXPECT_FALSE(supervisor.Server(Keyhost).Failed);
        StartTick();
        supervisor.HandleCopyData(MakeWParam(1002, ServerTable()[Keyhost].senderId), MakePayload("ready"));
        StartTick();
        Stop();
        processes.Kill(Program(Keyhost));
        supervisor.TimerStopGameTick();
        supervisor.TimerStopGameTick();
        ASSERT_EQ(supervisor.Phase(), ControllerPhase::Idle);
    }
}
