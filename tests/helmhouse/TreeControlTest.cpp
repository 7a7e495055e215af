// The controller's hold on its tree without a window: the takeover from the run state, the
// handles of the earlier controller, helmhouse-cli's commands and the state file, with the
// processes in memory and real message sockets in a runtime directory of the test's own.
#include "helmhouse/supervision/TreeControl.h"
#include "platform/CodePage.h"
#include "platform/MessageTransport.h"
#include "tests/helmhouse/SupervisionFakes.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
constexpr quint32 kOwnHandle = 656; // the fake view's
constexpr quint32 kOldHandle = 0x80000000u | 4141u;
constexpr pid_t kOldController = 4100;
constexpr quint64 kServerStart = 777;

// Message sockets in a directory of the test's own, so that no other test's handles meet ours.
class RuntimeDirectory {
public:
    RuntimeDirectory() : m_old(qgetenv("XDG_RUNTIME_DIR")), m_had(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }
    ~RuntimeDirectory()
    {
        if (m_had)
            qputenv("XDG_RUNTIME_DIR", m_old);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    RuntimeDirectory(const RuntimeDirectory&) = delete;
    RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_had;
};

// A server tree on disk (the programs are empty files: paths resolve as on a real machine)
// with a controller in memory.
struct ControlledTree : FakeSupervision {
    ControlledTree()
    {
        MakeTree(tree);
        settings.GameDirectory = tree + u'/';
        // This controller as /proc shows it.
        processes.others[getpid()] = ControllerFacts(tree, 31337);
    }
    static void MakeTree(const QString& root)
    {
        for (const ServerInfo& info : ServerTable()) {
            QDir().mkpath(root + u'/' + QString::fromLatin1(info.directory));
            WriteAll(Program(root, info), QByteArray());
        }
    }
    static QString Program(const QString& root, const ServerInfo& info)
    {
        return root + u'/' + QString::fromLatin1(info.directory) + QString::fromLatin1(info.programFile);
    }
    static ProcessFacts ControllerFacts(const QString& workDir, quint64 startTime,
                                        const QByteArray& program = "/usr/bin/helmhouse")
    {
        ProcessFacts facts;
        facts.exists = true;
        facts.owner = ::geteuid();
        facts.startTime = startTime;
        facts.inspectable = true;
        facts.executable = program;
        facts.workDir = QFile::encodeName(workDir);
        return facts;
    }
    // Server i running in this tree as process Pid, launched by the earlier controller.
    void RecordRunning(RunState& state, int i, pid_t pid)
    {
        const ServerInfo& info = ServerTable()[size_t(i)];
        ProcessFacts facts = ControllerFacts(tree + u'/' + QString::fromLatin1(info.directory).chopped(1), kServerStart,
                                             QFile::encodeName(Program(tree, info)));
        processes.others[pid] = facts;
        ServerRunState& s = state.servers[size_t(i)];
        s.checked = true;
        s.state = ServerState::Running;
        s.pid = pid;
        s.startTime = kServerStart;
        s.controller = kOldHandle;
        s.handle = 9000 + quint32(i);
    }
    RunState EarlierRun()
    {
        RunState state;
        state.controllerPid = kOldController;
        state.controllerHandles = {kOldHandle};
        state.phase = ControllerPhase::Running;
        RecordRunning(state, Vaulthost, 5000);
        RecordRunning(state, Keyhost, 5001);
        return state;
    }
    [[nodiscard]] QString StatePath() const { return tree + QStringLiteral("/helmhouse.state"); }
    [[nodiscard]] RunState FileState() const { return ReadRunState(StatePath()).value_or(RunState{}); }
    [[nodiscard]] QStringList Log() const { return view.log; }

    RuntimeDirectory runtime;
    QTemporaryDir top;
    const QString tree = QFileInfo(top.path()).canonicalFilePath() + QStringLiteral("/T4");
    TreeControl control{supervisor, processes,  settings,
                        tree,       kOwnHandle, [this](const QString& line) { view.AddLogLine(line); }};
};
} // namespace

TEST(TreeControl, TakesOverTheRecordedServersServesTheOldHandleAndKeepsTheStateFile)
{
    ControlledTree t;
    ASSERT_TRUE(WriteRunState(t.StatePath(), t.EarlierRun()));
    QString error;
    ASSERT_TRUE(t.control.Listen(&error)) << error.toStdString();
    EXPECT_EQ(t.control.TakeOver(), 2);
    EXPECT_EQ(t.control.Adopted(), 2);
    EXPECT_TRUE(t.Log().contains(U("Vaulthost.exe: 接管运行中的服务器（进程 5000）")));
    EXPECT_TRUE(t.Log().contains(U("Keyhost.exe: 接管运行中的服务器（进程 5001）")));
    EXPECT_TRUE(t.Log().filter(U("已接管 2 个运行中的服务器（用时 ")).size() == 1);
    EXPECT_EQ(t.supervisor.Phase(), ControllerPhase::Running);

    // The file names this controller, where helmhouse-cli reaches it, and the servers it took.
    RunState written = t.FileState();
    EXPECT_EQ(written.controllerPid, getpid());
    EXPECT_EQ(written.controllerSocket, EndpointPath(kOwnHandle));
    EXPECT_EQ(written.controllerHandles, (QList<quint32>{kOwnHandle, kOldHandle}));
    EXPECT_EQ(written.phase, ControllerPhase::Running);
    EXPECT_EQ(written.servers[Vaulthost].pid, 5000);
    EXPECT_EQ(written.servers[Keyhost].pid, 5001);
    EXPECT_EQ(written.servers[Keyhost].startTime, kServerStart);

    // A server still sends to the earlier controller's handle: the line arrives.
    EXPECT_TRUE(SendCopyData(kOldHandle, MakeWParam(1001, ServerTable()[Keyhost].senderId), 0,
                             MakePayload(ToAnsi(U("登录服务器日志"))), 3000, &error, t.control.Endpoints()))
        << error.toStdString();
    EXPECT_TRUE(t.Log().contains(U("登录服务器日志")));

    // After every change the observer and the file get the same state.
    QList<RunState> observed;
    t.control.SetRunStateObserver([&](const RunState& state) { observed.append(state); });
    ASSERT_EQ(observed.size(), 1);
    t.processes.Stop(5001);
    t.supervisor.TimerCheckRunTick();
    ASSERT_GE(observed.size(), 2);
    written = t.FileState();
    EXPECT_EQ(observed.last(), written);
    EXPECT_EQ(written.servers[Keyhost].pid, 101); // launched again by the watchdog
    EXPECT_EQ(written.servers[Vaulthost].pid, 5000);
}

TEST(TreeControl, TheStateFileStaysInTheTreeWhenTheTreeIsRenamedUnderIt)
{
    ControlledTree t;
    ASSERT_TRUE(WriteRunState(t.StatePath(), t.EarlierRun()));
    ASSERT_EQ(t.control.TakeOver(), 2);
    // mv T T.old, and another tree at its path.
    const QString old = t.tree + ".old";
    ASSERT_TRUE(QDir().rename(t.tree, old));
    ControlledTree::MakeTree(t.tree);
    t.processes.Stop(5001);
    t.supervisor.TimerCheckRunTick();
    const RunState written = ReadRunState(old + "/helmhouse.state").value_or(RunState{});
    EXPECT_EQ(written.controllerPid, getpid());
    EXPECT_EQ(written.servers[Keyhost].pid, 101); // launched again by the watchdog
    EXPECT_FALSE(QFileInfo::exists(t.StatePath()));
    EXPECT_EQ(t.control.RunStateFile(), old + "/helmhouse.state");
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(old).entryList({"helmhouse.state*"}, QDir::Files | QDir::Hidden), QStringList{"helmhouse.state"});
}

TEST(TreeControl, AnUnreadableOrUnwritableStateFileIsSaidOnce)
{
    {
        ControlledTree t;
        WriteAll(t.StatePath(), QByteArray(kMaxRunStateSize + 1, '#'));
        EXPECT_EQ(t.control.TakeOver(), 0);
        EXPECT_TRUE(t.Log().contains(
            U("运行状态文件 %1 无法读取（larger than 1048576 bytes）：不接管任何服务器，只按程序和目录查找运行中的服务器。")
                .arg(t.StatePath())))
            << t.Log().join(u'\n').toStdString();
        // Replaced by this controller's own state.
        EXPECT_EQ(t.FileState().controllerPid, getpid());
    }
    {
        ControlledTree t;
        ASSERT_TRUE(QDir().mkpath(t.StatePath())); // a directory where the file should be
        EXPECT_EQ(t.control.TakeOver(), 0);
        t.supervisor.BeginStart();
        t.supervisor.TimerStartGameTick();
        EXPECT_EQ(t.processes.launched.size(), 1);
        EXPECT_EQ(t.Log().filter(U("无法写入运行状态文件 %1: ").arg(t.StatePath())).size(), 1)
            << t.Log().join(u'\n').toStdString();
    }
}

TEST(TreeControl, AnswersTheCommandsOfHelmhouseCli)
{
    enum Status { Stopped, Starting, Running, Stopping };
    struct Case {
        Status status;
        quint16 code;
        quint32 answer;
        const char* logged; // nullptr: nothing
        ControllerPhase statusAfter;
    };
    const Case cases[] = {
        {Stopped, kCodeControlStart, 0, "helmhouse-cli: 启动游戏服务器", ControllerPhase::Starting},
        {Starting, kCodeControlStart, 2, "helmhouse-cli: 启动游戏服务器：游戏服务器正在启动",
         ControllerPhase::Starting},
        {Running, kCodeControlStart, 2, "helmhouse-cli: 启动游戏服务器：游戏服务器已在运行", ControllerPhase::Running},
        {Stopping, kCodeControlStart, 1, "helmhouse-cli: 启动游戏服务器：已拒绝，正在停止游戏服务器",
         ControllerPhase::Stopping},
        {Stopped, kCodeControlStop, 2, "helmhouse-cli: 停止游戏服务器：游戏服务器未在运行", ControllerPhase::Idle},
        {Running, kCodeControlStop, 0, "helmhouse-cli: 停止游戏服务器", ControllerPhase::Stopping},
        {Starting, kCodeControlStop, 0, "helmhouse-cli: 停止游戏服务器", ControllerPhase::Stopping},
        {Running, kCodeControlPing, 0, nullptr, ControllerPhase::Running},
        {Running, kCodeControlDetach, 0, "helmhouse-cli: 游戏控制器退出，服务器继续运行", ControllerPhase::Running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << ", code " << c.code);
        ControlledTree t;
        if (c.status == Running || c.status == Stopping) {
            ASSERT_TRUE(WriteRunState(t.StatePath(), t.EarlierRun()));
        }
        t.control.TakeOver();
        if (c.status == Starting)
            t.supervisor.BeginStart();
        if (c.status == Stopping)
            t.supervisor.BeginStop();
        ASSERT_EQ(t.supervisor.Phase(), ControllerPhase(c.status));
        int detached = 0;
        t.control.SetDetachHandler([&] { ++detached; });
        const qsizetype before = t.Log().size();
        EXPECT_EQ(t.control.HandleMessage(MakeWParam(c.code, 0), QByteArray()), c.answer);
        const QStringList logged = t.Log().mid(before);
        if (c.logged) {
            EXPECT_EQ(logged.value(0), U(c.logged));
        } else {
            EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
        }
        EXPECT_EQ(t.supervisor.Phase(), c.statusAfter);
        EXPECT_EQ(detached, c.code == kCodeControlDetach ? 1 : 0);
    }
}

TEST(TreeControl, ARecordedControllerThatStillRunsOnThisGameDirectoryKeepsItsServers)
{
    struct Case {
        const char* name;
        QByteArray program;        // the recorded controller's
        const char* workDir;       // the recorded controller's tree, beside T4
        QByteArray config;         // its Config.ini; none when empty
        quint64 recordedStartTime; // in the state file; its true one is 555
        bool leftAlone;
    };
    const Case cases[] = {
        {"this tree's, the lock file deleted under it", "/usr/bin/helmhouse", "T4", "", 555, true},
        {"an older state file without its start time", "/usr/bin/helmhouse", "T4", "", 0, true},
        {"another tree given this game directory", "/usr/bin/helmhouse", "T2", "GameDirectory=@/T4/", 555, true},
        {"another tree given this game directory as a relative path", "/usr/bin/helmhouse", "T2",
         "GameDirectory=../T4/", 555, true},
        {"another tree with its own game directory (a copied state file)", "/usr/bin/helmhouse", "T1", "", 555, false},
        {"another tree's, in an older state file", "/usr/bin/helmhouse", "T1", "", 0, false},
        {"another tree pointing elsewhere", "/usr/bin/helmhouse", "T2", "GameDirectory=@/T3/", 555, false},
        {"a reused process id: another start time", "/usr/bin/helmhouse", "T4", "", 554, false},
        {"another program under the recorded process id", "/usr/bin/sleep", "T4", "", 555, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlledTree t;
        const QString top = QFileInfo(t.tree).path();
        const QString theirs = top + u'/' + QString::fromLatin1(c.workDir);
        QDir().mkpath(theirs);
        if (!c.config.isEmpty()) {
            QByteArray config = c.config;
            WriteAll(theirs + QStringLiteral("/Config.ini"),
                     "[GameConf]\r\n" + config.replace('@', QFile::encodeName(top)) + "\r\n");
        }
        t.processes.others[kOldController] = ControlledTree::ControllerFacts(theirs, 555, c.program);
        RunState recorded = t.EarlierRun();
        recorded.controllerStartTime = c.recordedStartTime;
        ASSERT_TRUE(WriteRunState(t.StatePath(), recorded));
        EXPECT_EQ(t.control.TakeOver(), c.leftAlone ? 0 : 2);
        const QString lives =
            U("运行状态文件 %1 记录的游戏控制器（进程 %2）仍在运行：不接管它的服务器，也不会再启动它们。")
                .arg(t.StatePath())
                .arg(kOldController);
        // Another tree's live controller is said to be that tree's.
        const QString otherTree =
            U("运行状态文件 %1 记录的游戏控制器（进程 %2）属于另一个服务器树 ").arg(t.StatePath()).arg(kOldController);
        const QStringList log = t.Log();
        const bool said = log.contains(lives) || std::any_of(log.begin(), log.end(),
                                                             [&](const QString& l) { return l.startsWith(otherTree); });
        EXPECT_EQ(said, c.leftAlone) << log.join(u'\n').toStdString();
        EXPECT_EQ(t.processes.openHandles, c.leftAlone ? 0 : 4); // each taken-over process: Open + Duplicate
        // The file now names this controller with its start time.
        EXPECT_EQ(t.FileState().controllerPid, getpid());
        EXPECT_EQ(t.FileState().controllerStartTime, 31337u);
    }
}
