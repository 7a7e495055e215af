// A controller that dies, restarts, detaches or is driven from helmhouse-cli never doubles
// or drops the running servers: real controller, real stand-ins, real signals and sockets.
#include "helmhouse/supervision/RunState.h"
#include "platform/MessageTransport.h"
#include "platform/Processes.h"
#include "tests/helmhouse/ServerTree.h"
#include "tests/helmhouse/ServiceHarness.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

TEST(Takeover, KilledControllerIsReplacedWithoutASecondSet)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", "StopTimeOut=3000\r\n");
    const QString& root = tree.root;
    QList<qint64> first;
    {
        Controller crashed(root);
        ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Running; }, 60000));
        for (int i = 0; i < ServerCount; ++i)
            first.append(RecordedPid(root, i));
        crashed.Signal(SIGKILL);
        ASSERT_TRUE(crashed.Finished(10000));
    }
    for (int i = 0; i < ServerCount; ++i)
        ASSERT_TRUE(Alive(pid_t(first[i]))) << i; // a crash of the controller ends no server

    Controller second(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).controllerPid == second.Pid(); }, 20000));
    QTest::qWait(1000); // a second set would have begun by now
    for (int i = 0; i < ServerCount; ++i) {
        EXPECT_EQ(RecordedPid(root, i), first[i]) << i;
        EXPECT_EQ(Starts(root, kDirs[i]), 1) << kDirs[i];
    }
    EXPECT_EQ(ControllerLog(root).count(U("接管运行中的服务器")), ServerCount);

    // status from the outside sees the same processes.
    const CliResult status = RunCli(root, {"status", "--json"});
    ASSERT_EQ(status.exitCode, 0) << status.err.constData();
    const QJsonObject json = QJsonDocument::fromJson(status.out).object();
    EXPECT_EQ(json["controller"].toObject()["pid"].toInteger(), second.Pid());
    EXPECT_EQ(json["controller"].toObject()["phase"].toString(), "running");
    const QJsonArray servers = json["servers"].toArray();
    ASSERT_EQ(servers.size(), ServerCount);
    for (int i = 0; i < ServerCount; ++i) {
        EXPECT_EQ(servers[i].toObject()["pid"].toInteger(), first[i]);
        EXPECT_EQ(servers[i].toObject()["state"].toString(), "running");
    }
    EXPECT_EQ(servers[0].toObject()["name"].toString(), "Vaulthost");
    EXPECT_EQ(servers[2].toObject()["program"].toString(), "Tallyworks.exe");

    // An adopted server killed from outside is relaunched by the watchdog, once.
    ::kill(pid_t(first[Keyhost]), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 2; }, 10000));
    QTest::qWait(2500);
    EXPECT_EQ(Starts(root, "Keyhost"), 2);
    EXPECT_TRUE(ControllerLog(root).contains(U("已结束，退出状态未知")));
    EXPECT_EQ(State(root).servers[Keyhost].restarts, 1);

    // SIGTERM stops the adopted servers in stop order and ends the controller with 0.
    ASSERT_EQ(EndController(second, SIGTERM, 60000), 0);
    const char* stopOrder[] = {"Keyport", "Pickport", "Realmbase", "Keyhost", "Tallyhost", "Vaulthost"};
    QTime previous;
    for (const char* d : stopOrder) {
        const QTime at = JournalTime(Journal(root, d), "exit on stop request");
        ASSERT_TRUE(at.isValid()) << d;
        EXPECT_LE(previous, at) << d;
        previous = at;
    }
    for (int i = 0; i < ServerCount; ++i)
        EXPECT_FALSE(Alive(LastStandinPid(root, kDirs[i]))) << kDirs[i];
}

// A server that ended while no controller ran is not taken over; the watchdog of the next
// controller launches it, and says so as a launch, not a restart.
TEST(Takeover, AServerThatEndedMeanwhileIsLaunchedNotRestarted)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    pid_t login = 0;
    {
        Controller crashed(root);
        ASSERT_TRUE(WaitRunning(root, crashed, {"Vaulthost", "Keyhost"}));
        login = pid_t(RecordedPid(root, Keyhost));
        crashed.Signal(SIGKILL);
        ASSERT_TRUE(crashed.Finished(10000));
    }
    ASSERT_EQ(::kill(login, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(login); }, 10000));
    Controller next(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 2; }, 30000))
        << ControllerLog(root).toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return ControllerLog(root).contains(
                U("Keyhost.exe 未在运行，已启动（进程 %1）").arg(LastStandinPid(root, "Keyhost")));
        },
        10000))
        << ControllerLog(root).toStdString();
    EXPECT_FALSE(ControllerLog(root).contains(U("登录服务器异常关闭")));
    ASSERT_EQ(EndController(next, SIGTERM, 30000), 0);
}

TEST(Takeover, OnlyTheRecordedProcessIsTakenOverAndARunningCopyIsNeverDoubled)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers + "[Keyhall]\r\nGetStart=0\r\n");
    const QString& root = tree.root;

    // 1. The recorded process id lives and runs the program, but started at another time:
    //    it is some other process now. The controller launches its own database server.
    QDir().mkpath(root + "/elsewhere");
    WriteAll(root + "/elsewhere/standin.ini", "[Standin]\r\nNeverReady=1\r\n");
    QProcess impostor;
    impostor.setWorkingDirectory(root + "/elsewhere");
    impostor.start(root + "/Vaulthost/Vaulthost.exe", {"0", "0", "0"});
    ASSERT_TRUE(impostor.waitForStarted());
    RunState recorded;
    recorded.servers[Vaulthost].pid = impostor.processId();
    recorded.servers[Vaulthost].startTime = 1; // not its start time
    recorded.servers[Vaulthost].program = root + "/Vaulthost/Vaulthost.exe";
    recorded.servers[Vaulthost].state = ServerState::Running;
    ASSERT_TRUE(WriteRunState(RunStatePath(root), recorded));
    {
        Controller controller(root);
        ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost"}); }, 30000));
        EXPECT_EQ(Starts(root, "Vaulthost"), 1);
        EXPECT_NE(RecordedPid(root, Vaulthost), impostor.processId());
        EXPECT_TRUE(ControllerLog(root).contains(U("不接管")));
        controller.Signal(SIGTERM);
        ASSERT_TRUE(controller.Finished(30000));
    }
    EXPECT_EQ(impostor.state(), QProcess::Running); // not ours: never touched
    impostor.kill();
    impostor.waitForFinished();

    // 2. A server program runs in its directory with no record (started by hand, state file
    //    gone): the controller does not launch it a second time, and leaves it alone.
    QFile::remove(RunStatePath(root));
    QProcess byHand;
    byHand.setWorkingDirectory(root + "/Vaulthost");
    byHand.start(root + "/Vaulthost/Vaulthost.exe", {"0", "0", "0"});
    ASSERT_TRUE(byHand.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Vaulthost") == 2; }, 10000));
    {
        Controller controller(root);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return ControllerLog(root).contains(U("进程 %1），但不在运行记录中").arg(byHand.processId())); },
            20000));
        QTest::qWait(2500); // a watchdog tick too
        EXPECT_EQ(Starts(root, "Vaulthost"), 2);
        ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
    }
    EXPECT_EQ(byHand.state(), QProcess::Running);
    byHand.kill();
    byHand.waitForFinished();
}

TEST(Takeover, CliStartStopDetachAndStatusWithoutController)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=1\r\n", kFewServers);
    const StandinGuard guard(root);

    // No controller: status still answers, and says so; commands exit 3; bad options 2.
    CliResult r = RunCli(root, {"status", "--json"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QJsonDocument::fromJson(r.out).object()["controller"].toObject()["running"].toBool());
    EXPECT_EQ(RunCli(root, {"stop"}).exitCode, 3);
    EXPECT_EQ(RunCli(root, {"start", "--json"}).exitCode, 2);
    EXPECT_EQ(RunCli(root, {"status", "--dir"}).exitCode, 2);
    r = RunCli(root, {"stop", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("usage: helmhouse-cli stop"));

    Controller controller(root, {}); // the window, nothing started
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).controllerPid == controller.Pid(); }, 20000));
    r = RunCli(root, {"start", "--wait"}, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains(U("Keyhost 启动完成").toUtf8())) << r.out.constData();
    EXPECT_EQ(State(root).phase, ControllerPhase::Running);
    r = RunCli(root, {"status", "--json"});
    const QJsonArray servers = QJsonDocument::fromJson(r.out).object()["servers"].toArray();
    EXPECT_EQ(servers[Vaulthost].toObject()["pid"].toInteger(), LastStandinPid(root, "Vaulthost"));
    EXPECT_EQ(servers[Keyhost].toObject()["state"].toString(), "running");
    EXPECT_FALSE(servers[Realmhost].toObject()["checked"].toBool());
    EXPECT_TRUE(servers[Realmhost].toObject()["pid"].isNull());

    r = RunCli(root, {"stop", "--wait"}, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const qsizetype login = r.out.indexOf(U("登录服务器已停止...").toUtf8());
    const qsizetype database = r.out.indexOf(U("游戏数据库服务器已停止...").toUtf8());
    EXPECT_TRUE(login >= 0 && database > login) << r.out.constData();
    EXPECT_FALSE(Alive(LastStandinPid(root, "Vaulthost")));

    // detach: the controller exits 0, the servers run on, the next controller takes them.
    ASSERT_EQ(RunCli(root, {"start", "--wait"}, 60000).exitCode, 0);
    const pid_t database1 = LastStandinPid(root, "Vaulthost");
    ASSERT_EQ(RunCli(root, {"detach"}).exitCode, 0);
    ASSERT_TRUE(controller.Finished(10000));
    EXPECT_EQ(controller.Process().exitCode(), 0);
    EXPECT_TRUE(Alive(database1));
    r = RunCli(root, {"status"});
    EXPECT_TRUE(r.out.contains("controller: not running")) << r.out.constData();
    EXPECT_TRUE(r.out.contains(QByteArray::number(database1)));
    EXPECT_EQ(RunCli(root, {"start"}).exitCode, 3);

    Controller next(root, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).controllerPid == next.Pid(); }, 20000));
    EXPECT_EQ(State(root).phase, ControllerPhase::Running);
    EXPECT_EQ(RecordedPid(root, Vaulthost), database1);
    ASSERT_EQ(RunCli(root, {"stop", "--wait", "--dir", root}, 60000).exitCode, 0);
    EXPECT_FALSE(Alive(database1));
    next.Signal(SIGTERM);
    ASSERT_TRUE(next.Finished(10000));
}

TEST(Takeover, SystemdHearsReadyStatusWatchdogAndStopping)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(root + "/notify");
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QStringList messages;
    auto read = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(sock, buffer, sizeof buffer, 0)) > 0)
            messages.append(QString::fromUtf8(buffer, int(n)));
        return messages;
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTIFY_SOCKET", QString::fromUtf8(path));
    environment.insert("WATCHDOG_USEC", "400000");
    Controller controller(root, {"--unattended"}, environment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read().contains("READY=1"); }, 30000)) << messages.join('|').toStdString();
    // Ready only once the start sequence has ended.
    EXPECT_TRUE(AllReady(root, {"Vaulthost", "Keyhost"}));
    EXPECT_TRUE(messages.contains("STATUS=4/4 running, 0 restarts")) << messages.join('|').toStdString();
    EXPECT_LT(messages.indexOf(QRegularExpression("STATUS=starting.*")), messages.indexOf("READY=1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return read().contains("WATCHDOG=1"); }, 5000));
    controller.Signal(SIGTERM);
    // Read on while waiting, as systemd does: a full socket would hold the controller.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            read();
            return controller.Finished(0);
        },
        30000));
    read();
    EXPECT_TRUE(messages.contains("STOPPING=1"));
    EXPECT_GT(messages.indexOf(QRegularExpression("STATUS=idle.*")), messages.indexOf("STOPPING=1"))
        << messages.join('|').toStdString();
    ::close(sock);
}

namespace {
struct ForgedStateContext {
    QString root;
    QString other; // a second tree beside it
    RunState running;
    QList<pid_t> keep; // processes that must outlive everything
    std::vector<std::unique_ptr<Helper>> helpers;
    std::unique_ptr<Controller> otherController;
    std::unique_ptr<Controller> crashed;
};

// The state file of another tree, whose controller runs its servers.
void CopyTheStateOfAnotherTreesRunningController(ForgedStateContext& c)
{
    MakeServerTree(c.other, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    c.otherController = std::make_unique<Controller>(c.other);
    ASSERT_TRUE(WaitRunning(c.other, *c.otherController, {}, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(c.other, {"Vaulthost", "Keyhost"}); }, 30000));
    for (const ServerRunState& s : State(c.other).servers)
        if (s.pid > 0)
            c.keep.append(pid_t(s.pid));
    ASSERT_EQ(c.keep.size(), 4); // the database and login servers, two gates
    ASSERT_TRUE(QFile::copy(RunStatePath(c.other), RunStatePath(c.root)));
    // Without a controller of its own the tree has none: the CLI does not reach T1's.
    EXPECT_EQ(RunCli(c.root, {"stop", "--wait"}, 20000).exitCode, 3);
    const QJsonObject status = QJsonDocument::fromJson(RunCli(c.root, {"status", "--json"}).out).object();
    EXPECT_FALSE(status["controller"].toObject()["running"].toBool());
    for (const QJsonValue& s : status["servers"].toArray())
        EXPECT_TRUE(s.toObject()["pid"].isNull()) << s.toObject()["name"].toString().toStdString();
}

// The same, with this tree's login server directory a link to the other tree's: its server
// works in this tree's directory and runs its program, and is still the other controller's.
void CopyTheStateAndLinkTheLoginServersDirectory(ForgedStateContext& c)
{
    CopyTheStateOfAnotherTreesRunningController(c);
    ASSERT_TRUE(QDir(c.root + "/Keyhost").removeRecursively());
    ASSERT_TRUE(QFile::link(c.other + "/Keyhost", c.root + "/Keyhost"));
}

// Sleeps, one in the tree and one in the login server's directory, named with their true
// start times as the database and login servers.
void NameUnrelatedProcessesWithTheirTrueStartTimes(ForgedStateContext& c)
{
    c.helpers.push_back(std::make_unique<Helper>(c.root, "/bin/sleep", QStringList{"600"}));
    c.helpers.push_back(std::make_unique<Helper>(c.root + "/Keyhost", "/bin/sleep", QStringList{"600"}));
    RunState state;
    state.phase = ControllerPhase::Running;
    for (int i : {Vaulthost, Keyhost}) {
        const pid_t pid = c.helpers[i == Vaulthost ? 0 : 1]->Pid();
        c.keep.append(pid);
        state.servers[size_t(i)].pid = pid;
        state.servers[size_t(i)].startTime = ProcStartTime(pid).value_or(0);
        state.servers[size_t(i)].state = ServerState::Running;
        state.servers[size_t(i)].checked = true;
    }
    state.servers[Vaulthost].program = "/usr/bin/sleep";
    state.servers[Keyhost].program = c.root + "/Keyhost/Keyhost.exe";
    ASSERT_TRUE(WriteRunState(RunStatePath(c.root), state));
}

// The database server's process named as the login server's too.
void NameOneProcessInTwoSections(ForgedStateContext& c)
{
    RunState state = c.running;
    state.servers[Keyhost].pid = c.running.servers[Vaulthost].pid;
    state.servers[Keyhost].startTime = c.running.servers[Vaulthost].startTime;
    ASSERT_TRUE(WriteRunState(RunStatePath(c.root), state));
}
} // namespace

// A state file is believed only as far as the processes bear it out: each case gives the
// next controller a state that names processes other than this tree's servers.
TEST(Takeover, ProcessesThatAreNotThisTreesServersAreNeverTakenOver)
{
    struct Case {
        const char* name;
        bool serversRunning;                 // a controller ran the tree's servers and was killed first
        void (*tamper)(ForgedStateContext&); // writes the state file
        int takenOver;
        // The login server's recorded process is this user's, in its directory, with its start
        // time, only not its program: it holds the server's place and is not launched over.
        bool loginPlaceHeld = false;
    };
    const Case cases[] = {
        {"state copied from another tree whose controller runs", false, CopyTheStateOfAnotherTreesRunningController, 0},
        {"an unrelated process with its true start time, in and out of the server's directory", false,
         NameUnrelatedProcessesWithTheirTrueStartTimes, 0, true},
        {"one process in two sections", true, NameOneProcessInTwoSections, 3}, // all but the login server
        {"state copied from another tree whose controller runs, a server directory linked to its", false,
         CopyTheStateAndLinkTheLoginServersDirectory, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ForgedStateContext context;
        context.root = dir.path() + "/T4";
        context.other = dir.path() + "/T1";
        const QString& root = context.root;
        QDir().mkpath(root);
        QDir().mkpath(context.other);
        MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
        const StandinGuard guard(root);
        const StandinGuard otherGuard(context.other);
        if (c.serversRunning) {
            context.running = RunAndKillController(root, {"Vaulthost", "Keyhost"}, context.crashed);
            ASSERT_GT(context.running.servers[Vaulthost].pid, 0);
        }
        c.tamper(context);
        if (::testing::Test::HasFatalFailure())
            return;
        {
            Controller next(root);
            ASSERT_TRUE(WaitRunning(root, next, {}, 60000));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return AllReady(root, {"Vaulthost"}) && (c.loginPlaceHeld || AllReady(root, {"Keyhost"})); },
                30000));
            QTest::qWait(2500); // a watchdog tick too
            EXPECT_EQ(ControllerLog(root).count(U("接管运行中的服务器")), c.takenOver);
            EXPECT_TRUE(ControllerLog(root).contains(U("不接管")));
            // Another tree's controller, named by the file, is not taken for this tree's own.
            EXPECT_FALSE(ControllerLog(root).contains(U("仍在运行：不接管它的服务器")));
            // Every server of the tree runs once: none doubled, none missing.
            EXPECT_EQ(Starts(root, "Vaulthost"), 1);
            EXPECT_EQ(Starts(root, "Keyhost"), c.loginPlaceHeld ? 0 : 1);
            if (c.loginPlaceHeld) {
                EXPECT_TRUE(ControllerLog(root).contains(
                    U("Keyhost.exe 已在运行（进程 %1），但不在运行记录中").arg(context.helpers[1]->Pid())));
            }
            if (c.serversRunning) {
                EXPECT_EQ(RecordedPid(root, Vaulthost), context.running.servers[Vaulthost].pid);
                // The login server, its claim refused, runs without a record.
                const QJsonObject status = QJsonDocument::fromJson(RunCli(root, {"status", "--json"}).out).object();
                const QJsonObject login = status["servers"].toArray()[Keyhost].toObject();
                EXPECT_EQ(login["state"].toString(), "running");
                EXPECT_FALSE(login["recorded"].toBool());
                EXPECT_EQ(login["pid"].toInteger(), context.running.servers[Keyhost].pid);
            }
            ASSERT_EQ(EndController(next, SIGTERM, 60000), 0);
        }
        for (const pid_t pid : context.keep)
            EXPECT_TRUE(Alive(pid)) << pid; // never stopped or killed by this tree's controller
        if (c.serversRunning) {
            EXPECT_EQ(Journal(root, "Vaulthost").count("exit on stop request"), 1);
        }
        if (context.otherController) {
            context.otherController->Signal(SIGTERM);
            EXPECT_TRUE(context.otherController->Finished(60000));
        }
    }
}

// Servers whose /proc/PID/exe is not their program file: a #!/bin/sh wrapper that execs the
// server binary, and a shell script that is the server itself.
TEST(Takeover, ScriptAndWrapperServersAreTakenOverAndNeverDoubled)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n",
                           "StopTimeOut=3000\r\n[Realmcore]\r\nGetStart=0\r\n[Tallyhost]\r\nGetStart=0\r\n"
                           "[Pickport]\r\nCount=0\r\n[Keyport]\r\nCount=0\r\n[Playport]\r\nCount=1\r\n");
    const QString& root = tree.root;
    WriteScript(root + "/Keyhost/Keyhost.exe", "#!/bin/sh\nexec '" STANDIN_PATH "' \"$@\"\n");
    WriteAll(root + "/Keyhost/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
    // The game gate is not waited for: a script that only runs is enough of one.
    WriteScript(root + "/Playport/Playport.exe",
                "#!/bin/sh\necho \"00:00:00.000 start script pid=$$\" >> standin-journal.txt\n"
                "while :; do sleep 1; done\n");
    std::unique_ptr<Controller> crashed;
    const RunState running = RunAndKillController(root, {"Vaulthost", "Keyhost"}, crashed);
    ASSERT_GT(running.servers[Keyhost].pid, 0);
    ASSERT_GT(running.servers[Playport].pid, 0);
    EXPECT_EQ(running.servers[Keyhost].pid, LastStandinPid(root, "Keyhost"));
    EXPECT_NE(ProcExecutable(pid_t(running.servers[Keyhost].pid)), QFile::encodeName(root + "/Keyhost/Keyhost.exe"));

    // 1. Taken over by the record, whatever the executable.
    {
        Controller next(root);
        ASSERT_TRUE(WaitRunning(root, next, {}, 30000));
        QTest::qWait(2500);
        EXPECT_EQ(ControllerLog(root).count(U("接管运行中的服务器")), 5); // with the other two gates
        for (int i : {Vaulthost, Keyhost, Playport})
            EXPECT_EQ(RecordedPid(root, i), running.servers[size_t(i)].pid) << i;
        next.Signal(SIGKILL);
        ASSERT_TRUE(next.Finished(10000));
    }
    // 2. Without a record they are found by directory and command line (or the mark their
    //    launch left), by status as by the controller, and not launched again.
    QFile::remove(RunStatePath(root));
    CliResult r = RunCli(root, {"status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QJsonArray servers = QJsonDocument::fromJson(r.out).object()["servers"].toArray();
    for (int i : {Vaulthost, Keyhost, Playport}) {
        EXPECT_EQ(servers[i].toObject()["pid"].toInteger(), running.servers[size_t(i)].pid) << i;
        EXPECT_EQ(servers[i].toObject()["state"].toString(), "running") << i;
        EXPECT_FALSE(servers[i].toObject()["recorded"].toBool()) << i;
    }
    {
        Controller next(root);
        ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Running; }, 30000));
        QTest::qWait(2500);
        EXPECT_EQ(ControllerLog(root).count(U("但不在运行记录中")), 5);
        const RunState seen = State(root);
        for (int i : {Vaulthost, Keyhost, Playport})
            EXPECT_EQ(seen.servers[size_t(i)].state, ServerState::Failed) << i;
        next.Signal(SIGTERM);
        ASSERT_TRUE(next.Finished(30000));
    }
    for (const char* d : {"Vaulthost", "Keyhost", "Playport"})
        EXPECT_EQ(Starts(root, d), 1) << d;
    for (int i : {Vaulthost, Keyhost, Playport})
        EXPECT_TRUE(Alive(pid_t(running.servers[size_t(i)].pid))) << i; // not ours any more: left alone

    // 3. A script started by hand (no mark of a launch) is recognised by its command line.
    ::kill(pid_t(running.servers[Playport].pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(pid_t(running.servers[Playport].pid)); }, 5000));
    Helper byHand(root + "/Playport", root + "/Playport/Playport.exe", {"0", "0", "0"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Playport") == 2; }, 5000));
    r = RunCli(root, {"status", "--json"});
    servers = QJsonDocument::fromJson(r.out).object()["servers"].toArray();
    EXPECT_EQ(servers[Playport].toObject()["pid"].toInteger(), byHand.Pid());
}

// The controller dies at the worst moments: right after a launch, and in the middle of an
// ordered stop. The next one neither doubles nor undoes.
TEST(Takeover, KilledRightAfterALaunchOrDuringAStop)
{
    const StandinTree tree("ReadyDelay=3000\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    // The killed controllers' objects live on: their output pipes, which the servers
    // inherited, stay open.
    Controller first(root);
    {
        // The database server exists (it has journalled its start) but is not ready yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Vaulthost") == 1; }, 30000));
        first.Signal(SIGKILL);
        ASSERT_TRUE(first.Finished(10000));
    }
    const pid_t database = StandinPid(root, "Vaulthost");
    EXPECT_EQ(RecordedPid(root, Vaulthost), database);
    EXPECT_EQ(State(root).servers[Vaulthost].startTime, ProcStartTime(database).value_or(0));
    WriteAll(root + "/Keyhost/standin.ini", "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nIgnoreStop=1\r\n");
    Controller second(root);
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost", "Keyhost"}); }, 30000));
        EXPECT_TRUE(ControllerLog(root).contains(U("Vaulthost.exe: 接管运行中的服务器（进程 %1）").arg(database)))
            << ControllerLog(root).toStdString() << Journal(root, "Vaulthost").constData();
        EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中")));
        EXPECT_EQ(Starts(root, "Vaulthost"), 1);
        // The start goes on in order: a launch, not a restart, and each gate only after the
        // login server is ready.
        EXPECT_TRUE(ControllerLog(root).contains(U("上一个游戏控制器启动服务器时中断：按顺序启动其余的服务器。")))
            << ControllerLog(root).toStdString();
        EXPECT_FALSE(ControllerLog(root).contains(U("登录服务器异常关闭")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Running; }, 30000));
        const QTime loginReady = JournalTime(Journal(root, "Keyhost"), "sent 1002");
        for (const char* gate : {"Keyport", "Pickport", "Playport"}) {
            const QTime started = JournalTime(Journal(root, gate), "start ");
            if (started.isValid()) {
                EXPECT_LE(loginReady, started) << gate << " started before the login server was ready";
            }
        }

        // The stop waits for the login server, which ignores the request: killed there.
        second.Signal(SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Journal(root, "Keyhost").contains("received 2000"); }, 30000));
        second.Signal(SIGKILL);
        ASSERT_TRUE(second.Finished(10000));
    }
    ASSERT_EQ(State(root).phase, ControllerPhase::Stopping);
    ASSERT_TRUE(Alive(database));
    Controller third(root);
    // It finishes the stop in order (the login server forced after StopTimeOut, then the
    // database) and stays idle: nothing is launched again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(database); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Idle; }, 10000));
    EXPECT_TRUE(ControllerLog(root).contains(U("继续按顺序停止服务器")));
    EXPECT_TRUE(ControllerLog(root).contains(U("正常关闭超时，游戏登陆服务器程序已被强行停止...")));
    EXPECT_FALSE(Alive(LastStandinPid(root, "Keyhost")));
    QTest::qWait(2500);
    EXPECT_EQ(Starts(root, "Vaulthost"), 1);
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    EXPECT_EQ(third.Process().state(), QProcess::Running);
    ASSERT_EQ(EndController(third, SIGTERM, 10000), 0);
}

// A server that ends before it reports ready is relaunched under the watchdog's rules; once
// the crash-loop guard gives it up the start ends, and the phase says so.
TEST(Takeover, ServerThatDiesBeforeReadyIsRelaunchedThenGivenUp)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n",
                           kFewServers + "[Watchdog]\r\nRestartLimitCount=2\r\nRestartLimitSeconds=60\r\n");
    const QString& root = tree.root;
    WriteAll(root + "/Keyhost/standin.ini", "[Standin]\r\nMaxLifetime=600\r\nNeverReady=1\r\nExitAfter=300\r\n");
    Controller controller(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Running; }, 30000));
    EXPECT_EQ(Starts(root, "Keyhost"), 3);
    const QString log = ControllerLog(root);
    EXPECT_EQ(log.count(U("Keyhost.exe 在报告启动完成之前已结束: 退出码 3")), 3);
    EXPECT_EQ(log.count(U("登录服务器异常关闭，已被重新启动...")), 2);
    const RunState state = State(root);
    EXPECT_EQ(state.servers[Keyhost].state, ServerState::Failed);
    EXPECT_EQ(state.servers[Keyhost].restarts, 2);
    EXPECT_EQ(state.servers[Keyhost].lastExit, "exit 3");
    EXPECT_EQ(state.servers[Vaulthost].state, ServerState::Running);
    const QString reason = U("60 秒内已重新启动 2 次，不再重新启动");
    EXPECT_EQ(state.servers[Keyhost].error, reason);

    // The guard's decision, its reason and the counters survive the controller.
    controller.Signal(SIGKILL);
    ASSERT_TRUE(controller.Finished(10000));
    Controller next(root);
    ASSERT_TRUE(WaitRunning(root, next, {}, 30000));
    QTest::qWait(2500);
    EXPECT_EQ(Starts(root, "Keyhost"), 3);
    EXPECT_EQ(State(root).servers[Keyhost].state, ServerState::Failed);
    EXPECT_EQ(State(root).servers[Keyhost].restarts, 2);
    EXPECT_EQ(State(root).servers[Keyhost].lastExit, "exit 3");
    EXPECT_EQ(State(root).servers[Keyhost].error, reason);
    const CliResult status = RunCli(root, {"status"});
    EXPECT_TRUE(status.out.contains(U("Keyhost: %1\n").arg(reason).toUtf8())) << status.out.constData();
    const CliResult json = RunCli(root, {"status", "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(json.out).object()["servers"].toArray()[Keyhost].toObject()["error"].toString(),
              reason);
    next.Signal(SIGTERM);
    ASSERT_TRUE(next.Finished(30000));
}

// Oversized input never holds the controller: a state file of megabytes is refused unread,
// and a log frame of the protocol's largest size is handled and kept whole in the log file.
TEST(Takeover, OversizedStateFileAndMaximalLogFrame)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteAll(RunStatePath(root), "[Controller]\nPid=1\n" + QByteArray(kMaxRunStateSize, '#'));
    CliResult r = RunCli(root, {"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(
        r.out.contains("run state: helmhouse.state cannot be read (larger than 1048576 bytes); servers found by "
                       "their programs\n"))
        << r.out.constData();
    EXPECT_TRUE(r.out.contains("controller: not running")) << r.out.constData();

    Controller controller(root, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).controllerPid == controller.Pid(); }, 20000));
    EXPECT_TRUE(ControllerLog(root).contains(U("无法读取（larger than 1048576 bytes）")));

    const QByteArray line((1 << 20) - 1, 'x');
    MessageConnection connection;
    QString error;
    quint32 result = 0;
    ASSERT_TRUE(connection.Connect(State(root).controllerHandles.first(), &error, 5000)) << error.toStdString();
    ASSERT_TRUE(connection.Send(MakeWParam(1001, 0), 0, line, 60000, &error, &result)) << error.toStdString();
    // It goes on answering, and the file holds the line whole.
    EXPECT_EQ(RunCli(root, {"status"}).exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ControllerLog(root).contains(QString::fromLatin1(line)); }, 10000));
    ASSERT_EQ(EndController(controller, SIGTERM, 10000), 0);
}

// The controller as one user, a server of its tree running as another: the controller
// cannot see that process's program or directory, and must not launch a second server.
TEST(Takeover, AnotherUsersProcessInAServerDirectoryIsReportedNotLaunchedOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the controller as a second user";
    const uid_t nobody = 65534;
    QTemporaryDir dir;
    const QString root = dir.path() + "/tree";
    QDir().mkpath(root);
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers + "[Keyhall]\r\nGetStart=0\r\n");
    const StandinGuard guard(root);
    ASSERT_EQ(QProcess::execute("chown", {"-R", QString::number(nobody), dir.path()}), 0);
    Helper byRoot(root + "/Vaulthost", root + "/Vaulthost/Vaulthost.exe", {"0", "0", "0"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Vaulthost") == 1; }, 10000));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR"); // root's: the second user has its own message directory
    environment.insert("HOME", dir.path());
    Controller controller(root, {"--unattended"}, environment, nobody);
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Running; }, 30000));
    QTest::qWait(2500); // a watchdog tick too
    EXPECT_TRUE(ControllerLog(root).contains(U("Vaulthost.exe: 进程 %1 属于另一个用户").arg(byRoot.Pid())))
        << ControllerLog(root).toStdString();
    EXPECT_EQ(Starts(root, "Vaulthost"), 1);
    EXPECT_EQ(State(root).servers[Vaulthost].state, ServerState::Failed);
    ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
    EXPECT_EQ(byRoot.process.state(), QProcess::Running);
}

// Every program of both trees is a link to one binary, as in the demo layout. Another user's
// servers of another tree are not this tree's, though their programs resolve to the same
// file: only this tree's program path on the command line makes one a copy, and even then
// nothing tells that it runs in this tree, so no kill is advised.
TEST(Takeover, AnotherUsersServersOfAnotherTreeAreNotTakenForThisTreesServers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the controller as a second user";
    const uid_t nobody = 65534;
    QTemporaryDir dir;
    QTemporaryDir rootsDir; // root's own, readable by all as a served tree usually is
    const QString root = dir.path() + "/tree";
    const QString other = rootsDir.path() + "/tree";
    QDir().mkpath(root);
    QDir().mkpath(other);
    ASSERT_EQ(::chmod(QFile::encodeName(rootsDir.path()).constData(), 0755), 0);
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    MakeServerTree(other, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const StandinGuard guard(root);
    const StandinGuard otherGuard(other);
    ASSERT_EQ(QProcess::execute("chown", {"-R", QString::number(nobody), dir.path()}), 0);
    WriteScript(other + "/Keyport/Keyport.exe", "#!/bin/sh\nsleep 600\n");
    // Root runs this tree's database server, and the other tree's login server and a script gate.
    Helper database(root + "/Vaulthost", root + "/Vaulthost/Vaulthost.exe", {"0", "0", "0"});
    Helper login(other + "/Keyhost", other + "/Keyhost/Keyhost.exe", {"0", "0", "0"});
    Helper gate(other + "/Keyport", "/bin/sh", {other + "/Keyport/Keyport.exe"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Starts(root, "Vaulthost") == 1 && Starts(other, "Keyhost") == 1; }, 10000));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR"); // root's: the second user has its own message directory
    environment.insert("HOME", dir.path());
    Controller controller(root, {"--unattended"}, environment, nobody);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return AllReady(root, {"Keyhost", "Keyport"});
        },
        30000))
        << ControllerLog(root).toStdString();
    EXPECT_EQ(Starts(root, "Vaulthost"), 1); // root's, not launched over
    EXPECT_TRUE(ControllerLog(root).contains(U("Vaulthost.exe: 进程 %1 属于另一个用户").arg(database.Pid())));
    for (const pid_t pid : {login.Pid(), gate.Pid()})
        EXPECT_FALSE(ControllerLog(root).contains(U("进程 %1 属于另一个用户").arg(pid))) << pid;

    const CliResult r = RunCli(root, {"stop", "--wait"}, 60000, environment, nobody);
    EXPECT_EQ(r.exitCode, 1) << r.err.constData();
    const QByteArray pid = QByteArray::number(database.Pid());
    EXPECT_EQ(r.err, "helmhouse-cli: Vaulthost: process " + pid +
                         " of user 0 names Vaulthost.exe on its command line, but its directory cannot be seen from "
                         "this user, so whether it is this tree's server is not known; the controller neither stops "
                         "it nor launches the server beside it; look at it as that user\n")
        << r.err.constData();
    EXPECT_FALSE(Alive(LastStandinPid(root, "Keyhost")));
    ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
    for (const Helper* h : {&database, &login, &gate})
        EXPECT_EQ(h->process.state(), QProcess::Running) << h->Pid();
}

// SIGTERM during the start sequence: STOPPING=1, and READY=1 never after it. The servers do
// not inherit systemd's variables, which would let them speak for the controller.
TEST(Takeover, NoReadyAfterStoppingAndServersDoNotInheritNotifySocket)
{
    const StandinTree tree("ReadyDelay=3000\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(sock, 0);
    struct CloseSocket {
        int fd;
        ~CloseSocket() { ::close(fd); }
    } closeSocket{sock};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(root + "/notify");
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QStringList messages;
    auto read = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(sock, buffer, sizeof buffer, 0)) > 0)
            messages.append(QString::fromUtf8(buffer, int(n)));
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTIFY_SOCKET", QString::fromUtf8(path));
    environment.insert("WATCHDOG_USEC", "400000");
    environment.insert("WATCHDOG_PID", "1");
    Controller controller(root, {"--unattended"}, environment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Vaulthost") == 1; }, 30000));
    const pid_t database = StandinPid(root, "Vaulthost");
    const QByteArray inherited = ReadAll(QStringLiteral("/proc/%1/environ").arg(database));
    EXPECT_FALSE(inherited.contains("NOTIFY_SOCKET=")) << inherited.constData();
    EXPECT_FALSE(inherited.contains("WATCHDOG_"));
    EXPECT_TRUE(inherited.contains(
        QFile::encodeName("HELMHOUSE_SERVER=" + QDir(root).canonicalPath() + "/Vaulthost/Vaulthost.exe")))
        << inherited.constData();
    controller.Signal(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            read();
            return controller.Finished(0);
        },
        30000));
    read();
    EXPECT_EQ(controller.Process().exitCode(), 0);
    const qsizetype stopping = messages.indexOf("STOPPING=1");
    ASSERT_GE(stopping, 0) << messages.join('|').toStdString();
    EXPECT_EQ(messages.lastIndexOf("READY=1"), -1) << messages.join('|').toStdString();
}

// A taken-over server that logs while it is being asked to stop sends to the earlier
// controller's handle: the new controller answers there too while it waits.
TEST(Takeover, TakenOverServerThatLogsWhileAskedToStopDoesNotStallTheController)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteAll(root + "/Vaulthost/standin.ini", "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogOnStop=1\r\n");
    std::unique_ptr<Controller> crashed;
    ASSERT_GT(RunAndKillController(root, {"Vaulthost"}, crashed).servers[Vaulthost].pid, 0);
    Controller next(root);
    ASSERT_TRUE(WaitRunning(root, next, {}, 30000));
    ASSERT_TRUE(ControllerLog(root).contains(U("Vaulthost.exe: 接管运行中的服务器")));
    ASSERT_EQ(EndController(next, SIGTERM, 30000), 0);
    // The server's log line is answered at once; blocked, both sides would wait for seconds.
    const QByteArray journal = Journal(root, "Vaulthost");
    const QTime asked = JournalTime(journal, "received 2000");
    const QTime answered = JournalTime(journal, "sent 1001 \"Vaulthost: ");
    ASSERT_TRUE(asked.isValid() && answered.isValid()) << journal.constData();
    EXPECT_LT(asked.msecsTo(answered), 1500) << journal.constData();
    EXPECT_TRUE(ControllerLog(root).contains(U("Vaulthost: 正在关闭")));
}

// A wrapper that runs the server as its child and waits (no exec), and a script whose
// command runs as its child: a forced stop ends everything the server's session holds, and
// the stop is not done while any of it runs.
TEST(Takeover, ForcedStopEndsTheWholeSessionOfAWrapperOrScript)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n",
                           "StopTimeOut=1000\r\n[Realmcore]\r\nGetStart=0\r\n[Tallyhost]\r\nGetStart=0\r\n"
                           "[Pickport]\r\nCount=0\r\n[Keyport]\r\nCount=0\r\n[Playport]\r\nCount=1\r\n");
    const QString& root = tree.root;
    WriteScript(root + "/Keyhost/Keyhost.exe", "#!/bin/sh\n'" STANDIN_PATH "' \"$@\"\nexit $?\n");
    WriteAll(root + "/Keyhost/standin.ini", "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\n"
                                            "IgnoreStop=1\r\nProgramFile=Keyhost.exe\r\n");
    WriteScript(root + "/Playport/Playport.exe",
                "#!/bin/sh\nsleep 600 &\necho \"00:00:00.000 start script child pid=$!\" >> standin-journal.txt\n"
                "wait\n");
    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return JournalPid(root, "Playport", "child pid=") != 0; }, 10000));
    const pid_t wrapper = pid_t(RecordedPid(root, Keyhost));
    const pid_t login = LastStandinPid(root, "Keyhost");
    const pid_t sleeper = JournalPid(root, "Playport", "child pid=");
    const pid_t gate = pid_t(RecordedPid(root, Playport));
    ASSERT_NE(wrapper, login); // the server runs as the wrapper's child
    for (const pid_t pid : {wrapper, login, sleeper, gate})
        ASSERT_TRUE(Alive(pid)) << pid;

    const CliResult r = RunCli(root, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains(U("正常关闭超时，游戏登陆服务器程序已被强行停止...").toUtf8())) << r.out.constData();
    EXPECT_TRUE(r.out.contains(U("游戏网关已停止...").toUtf8()));
    // Nothing of either server outlives the stop; the database server went after them.
    for (const pid_t pid : {wrapper, login, sleeper, gate})
        EXPECT_FALSE(Alive(pid)) << pid;
    EXPECT_EQ(Journal(root, "Vaulthost").count("exit on stop request"), 1);
    ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
}

namespace {
// The login server's program becomes a wrapper that clears the environment (so no launch mark
// reaches the stand-in) and runs the stand-in, with exec or as its child.
// The last helper a Keyhost script journalled ("helper pid=N"); 0 when none.
pid_t LastHelperPid(const QString& root)
{
    const QByteArray journal = Journal(root, "Keyhost");
    const qsizetype at = journal.lastIndexOf("helper pid=");
    return at < 0 ? 0 : pid_t(journal.mid(at + 11, journal.indexOf('\n', at) - at - 11).toInt());
}

void WriteEnvClearingLoginWrapper(const QString& root, bool exec)
{
    WriteScript(
        root + "/Keyhost/Keyhost.exe",
        QByteArray("#!/bin/sh\n") + (exec ? "exec " : "") +
            "env -i QT_QPA_PLATFORM=\"$QT_QPA_PLATFORM\" ${DISPLAY:+DISPLAY=\"$DISPLAY\"} "
            "${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR=\"$XDG_RUNTIME_DIR\"} LSAN_OPTIONS=\"$LSAN_OPTIONS\" '" STANDIN_PATH
            "' \"$@\"\n" +
            (exec ? "" : "exit $?\n"));
    WriteAll(root + "/Keyhost/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
}
} // namespace

// A wrapper that runs the server as its child without exec, with the environment cleared
// (so no launch mark finds the server), killed alone: the server runs on in its session. It
// is neither relaunched by the watchdog nor launched over by the next controller; the next
// controller holds its place without taking it over, as it would a stranger's.
TEST(Takeover, AKilledNonExecWrapperLeavesItsServerRunningAndNeverDoubled)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteEnvClearingLoginWrapper(root, false);
    auto first = std::make_unique<Controller>(root);
    ASSERT_TRUE(WaitRunning(root, *first, {"Vaulthost", "Keyhost"}));
    const pid_t wrapper = pid_t(RecordedPid(root, Keyhost));
    const pid_t login = LastStandinPid(root, "Keyhost");
    ASSERT_GT(login, 0);
    ASSERT_NE(wrapper, login);
    ASSERT_EQ(::kill(wrapper, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(wrapper); }, 10000));
    QTest::qWait(5000); // two watchdog ticks
    EXPECT_TRUE(Alive(login));
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    EXPECT_FALSE(ControllerLog(root).contains(U("登录服务器异常关闭，已被重新启动...")))
        << ControllerLog(root).toStdString();
    EXPECT_TRUE(ControllerLog(root).contains(
        U("Keyhost.exe: 进程 %1 已结束，但它会话中的进程 %2 仍在运行：等待它们结束").arg(wrapper).arg(login)))
        << ControllerLog(root).toStdString();
    // The state and status say what runs: the session, found by the ended wrapper's id.
    const auto expectSessionRuns = [&](const char* when) {
        SCOPED_TRACE(when);
        const ServerRunState s = State(root).servers[Keyhost];
        EXPECT_EQ(s.pid, wrapper);
        EXPECT_EQ(s.session, QList<qint64>{login});
        const CliResult st = RunCli(root, {"status", "--json"});
        const QJsonObject server = QJsonDocument::fromJson(st.out).object()["servers"].toArray()[Keyhost].toObject();
        EXPECT_EQ(server["state"].toString(), "running") << st.out.constData();
        EXPECT_EQ(server["pid"].toInteger(), login);
        EXPECT_TRUE(server["recorded"].toBool());
    };
    expectSessionRuns("the controller that launched it");

    // The next controller after a crash cannot tell the session from a stranger's (no member
    // runs the server's program): it neither takes it over nor launches over it.
    first->Signal(SIGKILL);
    ASSERT_TRUE(first->Finished(10000));
    Controller next(root);
    ASSERT_TRUE(WaitRunning(root, next, {}, 30000));
    QTest::qWait(5000);
    EXPECT_TRUE(Alive(login));
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    EXPECT_TRUE(
        ControllerLog(root).contains(U("Keyhost.exe: 记录中的进程 %1 已结束；它会话中的进程 %2 在服务器目录中运行，"
                                       "但运行的不是 Keyhost.exe，不接管")
                                         .arg(wrapper)
                                         .arg(login)))
        << ControllerLog(root).toStdString();
    EXPECT_TRUE(ControllerLog(root).contains(U("Keyhost.exe 已在运行（进程 %1），但不在运行记录中").arg(login)));
    const CliResult st = RunCli(root, {"status", "--json"});
    const QJsonObject server = QJsonDocument::fromJson(st.out).object()["servers"].toArray()[Keyhost].toObject();
    EXPECT_EQ(server["state"].toString(), "running") << st.out.constData();
    EXPECT_EQ(server["pid"].toInteger(), login);
    EXPECT_FALSE(server["recorded"].toBool());

    const CliResult r = RunCli(root, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 1) << r.err.constData();
    EXPECT_TRUE(r.err.contains("Keyhost still runs without a record (process " + QByteArray::number(login)))
        << r.err.constData();
    EXPECT_TRUE(Alive(login)); // not the controller's to stop
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    ASSERT_EQ(EndController(next, SIGTERM, 30000), 0);
    ::kill(login, SIGKILL);
}

// A server script that starts a helper and then execs the server: when the server crashes,
// the helper that lives on in its session is not the server. The watchdog restarts the
// server, status does not show the helper as the server, and a next controller neither takes
// the helper over nor kills it.
TEST(Takeover, AHelperLeftInTheSessionOfACrashedServerIsNotTheServer)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteScript(root + "/Keyhost/Keyhost.exe",
                "#!/bin/sh\nsleep 900 &\necho \"00:00:00.000 helper pid=$!\" >> standin-journal.txt\n"
                "exec '" STANDIN_PATH "' \"$@\"\n");
    WriteAll(root + "/Keyhost/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
    QList<pid_t> helpers;
    const auto endHelpers = qScopeGuard([&] {
        for (const pid_t pid : helpers)
            ::kill(pid, SIGKILL);
    });
    const auto helper = [&] {
        const pid_t pid = LastHelperPid(root);
        if (pid > 0 && !helpers.contains(pid))
            helpers.append(pid);
        return pid;
    };
    const auto statusOfLogin = [&] {
        const CliResult r = RunCli(root, {"status", "--json"});
        return QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
    };
    auto controller = std::make_unique<Controller>(root);
    ASSERT_TRUE(WaitRunning(root, *controller, {"Vaulthost", "Keyhost"}));
    const pid_t login = pid_t(RecordedPid(root, Keyhost));
    ASSERT_EQ(login, LastStandinPid(root, "Keyhost")); // the script exec'd the server
    const pid_t first = helper();
    ASSERT_GT(first, 0);
    QTest::qWait(2500); // a watchdog tick sees what the launched process runs

    ASSERT_EQ(::kill(login, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 2 && AllReady(root, {"Keyhost"}); }, 20000))
        << ControllerLog(root).toStdString();
    EXPECT_TRUE(ControllerLog(root).contains(
        U("Keyhost.exe: 进程 %1 已结束；它会话中的进程 %2 仍在运行，但运行的不是 Keyhost.exe：服务器已结束")
            .arg(login)
            .arg(first)))
        << ControllerLog(root).toStdString();
    EXPECT_TRUE(ControllerLog(root).contains(U("登录服务器异常关闭，已被重新启动...")));
    EXPECT_TRUE(Alive(first)); // not the controller's to end
    const pid_t second = LastStandinPid(root, "Keyhost");
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecordedPid(root, Keyhost) == second; }, 5000));
    QJsonObject server = statusOfLogin();
    EXPECT_EQ(server["pid"].toInteger(), second);
    EXPECT_EQ(server["state"].toString(), "running");
    EXPECT_TRUE(server["other_copies"].toArray().isEmpty()) << server["other_copies"].toArray().size();
    // A second crash: the first one's helper is no copy of the server either.
    QTest::qWait(2500);
    const pid_t again = helper();
    ASSERT_TRUE(again > 0 && again != first);
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 3 && AllReady(root, {"Keyhost"}); }, 20000))
        << ControllerLog(root).toStdString();
    EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中"))) << ControllerLog(root).toStdString();

    // The controller and the server die together: the run state says the server ran its own
    // binary, so the helper left in its session is what it left. The next controller neither
    // takes it over nor kills it, and launches the server.
    QTest::qWait(2500);
    const pid_t third = LastStandinPid(root, "Keyhost");
    const pid_t last = helper();
    controller->Signal(SIGKILL);
    ASSERT_TRUE(controller->Finished(10000));
    ASSERT_EQ(::kill(third, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(third); }, 10000));
    ASSERT_TRUE(State(root).servers[Keyhost].ranOwnBinary);
    Controller next(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 4 && AllReady(root, {"Keyhost"}); }, 30000))
        << ControllerLog(root).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecordedPid(root, Keyhost) == LastStandinPid(root, "Keyhost"); }, 5000));
    EXPECT_FALSE(ControllerLog(root).contains(U("仍在运行：接管它们"))) << ControllerLog(root).toStdString();
    EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中"))) << ControllerLog(root).toStdString();
    EXPECT_TRUE(ControllerLog(root).contains(
        U("Keyhost.exe: 进程 %1 已结束；它会话中的进程 %2 仍在运行，但运行的不是 Keyhost.exe：服务器已结束")
            .arg(third)
            .arg(last)))
        << ControllerLog(root).toStdString();
    // The helpers, which the state file names as what ended launches left, are no copies.
    server = statusOfLogin();
    EXPECT_EQ(server["pid"].toInteger(), LastStandinPid(root, "Keyhost"));
    EXPECT_TRUE(server["other_copies"].toArray().isEmpty()) << server["other_copies"].toArray().size();
    EXPECT_EQ(State(root).servers[Keyhost].leftovers.size(), 3);
    ASSERT_EQ(EndController(next, SIGTERM, 30000), 0);
    for (const pid_t pid : helpers)
        EXPECT_TRUE(Alive(pid)) << pid;
}

// A wrapper that clears the environment and execs the server binary: neither its program
// file, nor its command line, nor the launch mark names the server's program, but its
// process id with its start time, its directory and its owner do. It is never launched over,
// by this controller or the next; status shows it running without a record, and a stop that
// leaves it running says so.
TEST(Takeover, AWrapperThatClearsItsEnvironmentIsNeverDoubled)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteEnvClearingLoginWrapper(root, true);
    std::unique_ptr<Controller> crashed;
    const RunState running = RunAndKillController(root, {"Vaulthost", "Keyhost"}, crashed);
    const pid_t login = pid_t(running.servers[Keyhost].pid);
    ASSERT_GT(login, 0);
    ASSERT_EQ(login, LastStandinPid(root, "Keyhost"));
    ASSERT_FALSE(ReadAll(QStringLiteral("/proc/%1/environ").arg(login)).contains("HELMHOUSE_SERVER="));

    const auto expectRunningWithoutRecord = [&](const char* when) {
        SCOPED_TRACE(when);
        CliResult r = RunCli(root, {"status", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        const QJsonObject server = QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
        EXPECT_EQ(server["state"].toString(), "running");
        EXPECT_EQ(server["pid"].toInteger(), login);
        EXPECT_FALSE(server["recorded"].toBool());
        r = RunCli(root, {"status"});
        EXPECT_EQ(r.exitCode, 0);
        const QByteArray row = r.out.mid(r.out.indexOf("\nKeyhost "), 80).simplified();
        EXPECT_TRUE(row.startsWith("Keyhost Keyhost.exe yes running " + QByteArray::number(login) + " "))
            << r.out.constData();
        EXPECT_TRUE(r.out.contains("Keyhost: running without a record (process " + QByteArray::number(login)))
            << r.out.constData();
    };
    // Without a controller, as the next one will judge it: a copy that holds the server's place.
    expectRunningWithoutRecord("no controller");
    {
        Controller next(root);
        ASSERT_TRUE(WaitRunning(root, next, {}, 30000));
        QTest::qWait(2500); // a watchdog tick too
        EXPECT_EQ(Starts(root, "Keyhost"), 1);
        EXPECT_TRUE(ControllerLog(root).contains(U("Keyhost.exe 已在运行（进程 %1），但不在运行记录中").arg(login)))
            << ControllerLog(root).toStdString();
        EXPECT_EQ(State(root).servers[Keyhost].unrecordedPid, login);
        expectRunningWithoutRecord("a controller runs the others");
        next.Signal(SIGKILL);
        ASSERT_TRUE(next.Finished(10000));
    }
    // The next controller knows it from the state file, and a new start does not forget it.
    Controller third(root);
    ASSERT_TRUE(WaitRunning(root, third, {}, 30000));
    QTest::qWait(2500);
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    CliResult r = RunCli(root, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "helmhouse-cli: Keyhost still runs without a record (process " + QByteArray::number(login) +
                         "): the controller stops only the servers it started or took over; end it yourself (kill " +
                         QByteArray::number(login) + ")\n");
    EXPECT_TRUE(Alive(login)); // not the controller's to stop
    EXPECT_FALSE(Alive(pid_t(running.servers[Vaulthost].pid)));
    expectRunningWithoutRecord("the controller is idle");
    r = RunCli(root, {"start", "--wait"});
    EXPECT_EQ(r.exitCode, 1);
    QTest::qWait(2500);
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    EXPECT_EQ(Starts(root, "Vaulthost"), 2);

    // Once it has ended, the server is launched as usual; under the controller that launched
    // it, status shows it as that controller recorded it.
    ::kill(login, SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 2 && AllReady(root, {"Keyhost"}); }, 10000));
    const pid_t relaunched = LastStandinPid(root, "Keyhost");
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecordedPid(root, Keyhost) == relaunched; }, 10000));
    r = RunCli(root, {"status", "--json"});
    const QJsonObject server = QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
    EXPECT_EQ(server["state"].toString(), "running") << r.out.constData();
    EXPECT_EQ(server["pid"].toInteger(), relaunched);
    EXPECT_TRUE(server["recorded"].toBool());
    ASSERT_EQ(EndController(third, SIGTERM, 30000), 0);
}

// A copy started by hand as a daemon (its own session) through a wrapper that clears the
// environment and execs the server binary under another name: nothing but its directory
// points at Keyhost but its directory and the wrapper's text, and it is never launched beside.
// A shell, a `tail -f` and an operator's own viewer leading sessions of their own in the
// database server's directory (as `ssh host 'cd … && tail -f …'` leaves them) hold no place:
// the watchdog relaunches the server beside them.
TEST(Takeover, AServerStartedByHandThroughAnExecWrapperIsNeverDoubled)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteEnvClearingLoginWrapper(root, true);
    pid_t login = 0, shell = 0, tail = 0, viewer = 0;
    const auto endThem = qScopeGuard([&] {
        for (const pid_t pid : {login, shell, tail, viewer})
            if (pid > 0)
                ::kill(-pid, SIGKILL);
    });
    {
        // Detached from the helper's pipes, which close when setsid has forked.
        Helper daemon(root + "/Keyhost", "/bin/sh",
                      {"-c", "QT_QPA_PLATFORM=offscreen setsid -f ./Keyhost.exe 0 0 0 </dev/null >/dev/null 2>&1"});
        Helper bash(root + "/Vaulthost", "/bin/sh",
                    {"-c", "setsid -f bash -c 'echo $$ > shell.pid; sleep 600; true' </dev/null >/dev/null 2>&1"});
        Helper follow(
            root + "/Vaulthost", "/bin/sh",
            {"-c", "setsid -f sh -c 'echo $$ > tail.pid; exec tail -f standin.ini' </dev/null >/dev/null 2>&1"});
        // An operator's own log viewer, outside the system's directories.
        ASSERT_TRUE(QDir(root).mkpath("opt"));
        ASSERT_TRUE(QFile::copy("/usr/bin/tail", root + "/opt/lnav"));
        ASSERT_TRUE(QFile::setPermissions(root + "/opt/lnav", QFile::ReadOwner | QFile::ExeOwner));
        Helper view(root + "/Vaulthost", "/bin/sh",
                    {"-c", "setsid -f sh -c 'echo $$ > lnav.pid; exec " + root +
                               "/opt/lnav -f standin.ini' </dev/null >/dev/null 2>&1"});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                shell = pid_t(ReadAll(root + "/Vaulthost/shell.pid").trimmed().toLongLong());
                tail = pid_t(ReadAll(root + "/Vaulthost/tail.pid").trimmed().toLongLong());
                viewer = pid_t(ReadAll(root + "/Vaulthost/lnav.pid").trimmed().toLongLong());
                return Starts(root, "Keyhost") == 1 && shell > 0 && tail > 0 && viewer > 0 &&
                       QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(tail)).endsWith("/tail") &&
                       QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(viewer)).endsWith("/lnav");
            },
            10000));
    }
    login = LastStandinPid(root, "Keyhost");
    ASSERT_GT(login, 0);
    ASSERT_FALSE(ReadAll(QStringLiteral("/proc/%1/environ").arg(login)).contains("HELMHOUSE_SERVER="));

    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost"}, 30000)) << ControllerLog(root).toStdString();
    QTest::qWait(2500); // a watchdog tick too
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    EXPECT_EQ(Starts(root, "Vaulthost"), 1);
    EXPECT_TRUE(ControllerLog(root).contains(U("Keyhost.exe 已在运行（进程 %1），但不在运行记录中").arg(login)))
        << ControllerLog(root).toStdString();
    const CliResult r = RunCli(root, {"status"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("Keyhost: running without a record (process " + QByteArray::number(login) +
                               ", found in its directory)"))
        << r.out.constData();
    // The database server crashes: relaunched, the shell and the tail in its directory or not.
    ASSERT_EQ(::kill(pid_t(RecordedPid(root, Vaulthost)), SIGKILL), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Vaulthost") == 2; }, 15000))
        << ControllerLog(root).toStdString();
    ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
    EXPECT_TRUE(Alive(login)); // not the controller's to stop
    EXPECT_TRUE(Alive(shell));
    EXPECT_TRUE(Alive(tail));
    EXPECT_TRUE(Alive(viewer));
}

// A run state whose controller still runs (a second tree given the same game directory and
// the first one's state, or the lock file deleted under a running controller): its servers
// are its own. The second controller neither takes them over, nor launches them again, nor
// stops them; in the same tree it refuses to run.
TEST(Takeover, TheServersOfARecordedControllerThatStillRunsAreLeftAlone)
{
    struct Case {
        const char* name;
        bool sameTree; // the second controller starts in the first one's tree, its lock file deleted
    };
    for (const Case& c : {Case{"a second tree with the same game directory and a copy of the state", false},
                          Case{"the lock file deleted under the running controller", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.path() + "/T1";
        const QString second = c.sameTree ? root : dir.path() + "/T2";
        QDir().mkpath(root);
        QDir().mkpath(second);
        MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
        const StandinGuard guard(root);
        Controller first(root);
        ASSERT_TRUE(WaitRunning(root, first, {"Vaulthost", "Keyhost"}));
        const RunState running = State(root);
        if (c.sameTree) {
            ASSERT_TRUE(QFile::remove(root + "/helmhouse.lock"));
        } else {
            WriteAll(second + "/Config.ini",
                     "[GameConf]\r\nGameDirectory=" + QFile::encodeName(root) + "/\r\n" + kFewServers);
            ASSERT_TRUE(QFile::copy(RunStatePath(root), RunStatePath(second)));
        }
        if (c.sameTree) {
            // In the same tree it does not even start: it would rewrite the state file.
            Controller other(second);
            ASSERT_TRUE(other.Finished(30000));
            EXPECT_EQ(other.Process().exitCode(), 1);
            EXPECT_TRUE(other.Errors().contains(
                QStringLiteral("helmhouse: already running in %1 (process %2, which its state file names; its lock "
                               "file was deleted)\n")
                    .arg(QDir(root).canonicalPath())
                    .arg(first.Pid())
                    .toLocal8Bit()))
                << other.Errors().constData();
            EXPECT_EQ(State(root).controllerPid, first.Pid());
        } else {
            Controller other(second);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // The other tree's controller is said to be that tree's, left alone.
                    return ControllerLog(second).contains(
                        U("记录的游戏控制器（进程 %1）属于另一个服务器树 %2，仍在运行：不接管也不停止它记录的服务器。")
                            .arg(first.Pid())
                            .arg(QFileInfo(root).canonicalFilePath()));
                },
                30000))
                << ControllerLog(second).toStdString();
            QTest::qWait(2500); // its start sequence and a watchdog tick
            ASSERT_EQ(EndController(other, SIGTERM, 30000), 0);
        }
        EXPECT_FALSE(ControllerLog(second).contains(U("接管运行中的服务器（")));
        for (int i : {Vaulthost, Keyhost}) {
            EXPECT_TRUE(Alive(pid_t(running.servers[size_t(i)].pid))) << i;
            EXPECT_EQ(Starts(root, kDirs[i]), 1) << kDirs[i];
            EXPECT_FALSE(Journal(root, kDirs[i]).contains("received 2000")) << kDirs[i];
        }
        EXPECT_EQ(first.Process().state(), QProcess::Running);
        first.Signal(SIGTERM);
        ASSERT_TRUE(first.Finished(30000));
        for (int i : {Vaulthost, Keyhost})
            EXPECT_EQ(Journal(root, kDirs[i]).count("exit on stop request"), 1) << kDirs[i];
    }
}

// A run state may name any process of this user as a copy running without a record. It holds
// the server's place only while it runs in the server's directory: once it has left, the
// server is launched as usual, and the state says so.
TEST(Takeover, AnUnrecordedCopyThatLeavesTheServersDirectoryNoLongerHoldsItsPlace)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    // In the login server's directory until told to go, then elsewhere as the same process.
    Helper stranger(root + "/Keyhost", "/bin/sh",
                    {"-c", "while [ ! -e ../leave ]; do sleep 0.1; done; cd /; exec sleep 600"});
    RunState forged;
    forged.servers[Keyhost].unrecordedPid = stranger.Pid();
    forged.servers[Keyhost].unrecordedStartTime = ProcStartTime(stranger.Pid()).value_or(0);
    ASSERT_TRUE(WriteRunState(RunStatePath(root), forged));

    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost"}));
    QTest::qWait(2500); // a watchdog tick too
    EXPECT_TRUE(
        ControllerLog(root).contains(U("Keyhost.exe 已在运行（进程 %1），但不在运行记录中").arg(stranger.Pid())))
        << ControllerLog(root).toStdString();
    EXPECT_EQ(Starts(root, "Keyhost"), 0);

    WriteAll(root + "/leave", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Keyhost"}); }, 20000))
        << ControllerLog(root).toStdString();
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).servers[Keyhost].state == ServerState::Running; }, 10000));
    EXPECT_EQ(State(root).servers[Keyhost].unrecordedPid, 0);
    EXPECT_EQ(State(root).servers[Keyhost].pid, LastStandinPid(root, "Keyhost"));
    ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
    EXPECT_EQ(stranger.process.state(), QProcess::Running); // never the controller's to stop
}

// Only what a process runs makes it a copy of a server: its program (argv[0]), or the script
// that an interpreter runs (its first argument that is not an option). A process that merely
// names the program file among its arguments, in the server's directory, is not one.
TEST(Takeover, OnlyTheProgramOrAnInterpretersScriptMakesACopy)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const QString login = root + "/Keyhost";
    {
        Helper tail(login, "/usr/bin/tail", {"-n", "0", "-f", "Keyhost.exe"});
        Helper inline_(login, "/usr/bin/python3", {"-c", "import time; time.sleep(600)", "Keyhost.exe"});
        Helper shell(login, "/bin/sh", {"-c", "sleep 600", "./Keyhost.exe"});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Alive(tail.Pid()) && Alive(inline_.Pid()) && Alive(shell.Pid()); }, 5000));
        const CliResult r = RunCli(root, {"status", "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject()["pid"].isNull())
            << r.out.constData();

        Controller controller(root);
        ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"})) << ControllerLog(root).toStdString();
        EXPECT_EQ(Starts(root, "Keyhost"), 1);
        EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中")));
        controller.Signal(SIGTERM);
        ASSERT_TRUE(controller.Finished(30000));
        for (const Helper* h : {&tail, &inline_, &shell})
            EXPECT_EQ(h->process.state(), QProcess::Running) << h->Pid();
    }
    // The same program file as a script, run by hand under its interpreter (with options
    // before the script, some of them with a value of their own): a copy; an option's value
    // or a command given inline is not the script.
    const QByteArray python = "#!/usr/bin/python3\nimport time\ntime.sleep(600)\n";
    const QByteArray shell = "#!/bin/sh\nsleep 600\n";
    const QByteArray perl = "#!/usr/bin/perl\nsleep 600;\n";
    const QByteArray binary = ReadAll(QStringLiteral("/usr/bin/sleep")); // run by the loader, with 600 as its argument
    const QByteArray java = "class Keyhost { public static void main(String[] a) throws Exception { "
                            "Thread.sleep(600000); } }\n";
    struct Case {
        QStringList argv;
        const QByteArray& script;
        bool copy;
    };
    const Case cases[] = {
        {{"/usr/bin/python3", "-u", "Keyhost.exe", "0", "0", "0"}, python, true},
        {{"/usr/bin/python3", "-W", "ignore", "Keyhost.exe"}, python, true},
        {{"/usr/bin/python3", "-Wignore", "-X", "utf8", "Keyhost.exe"}, python, true},
        {{"/usr/bin/python3", "-uW", "ignore", "Keyhost.exe"}, python, true},
        {{"/bin/sh", "-e", login + "/Keyhost.exe"}, shell, true},
        {{"/bin/bash", "-o", "errexit", "Keyhost.exe"}, shell, true},
        {{"/bin/bash", "+O", "extglob", "Keyhost.exe"}, shell, true},
        {{"/bin/sh", "-c", "sleep 600", "Keyhost.exe"}, shell, false},
        {{"/usr/bin/perl", "-I", "lib", "Keyhost.exe"}, perl, true},
        {{"/usr/bin/perl", "-e", "sleep 600", "Keyhost.exe"}, perl, false},
        {{"/usr/bin/ld.so", "--library-path", "/usr/lib", "./Keyhost.exe", "600"}, binary, true},
        {{"/lib64/ld-linux-x86-64.so.2", "--argv0", "server", "--preload", "libc.so.6", login + "/Keyhost.exe", "600"},
         binary,
         true},
        {{"/usr/bin/ld.so", "--argv0", "Keyhost.exe", "/usr/bin/sleep", "600"}, binary, false},
        {{"/usr/bin/java", "--source", "17", "-cp", "/tmp", "Keyhost.exe"}, java, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.join(' ').toStdString());
        WriteScript(login + "/Keyhost.exe", c.script);
        Helper byHand(login, c.argv[0], c.argv.mid(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Alive(byHand.Pid()); }, 5000));
        const CliResult r = RunCli(root, {"status", "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const QJsonObject server = QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
        if (c.copy) {
            EXPECT_EQ(server["pid"].toInteger(), byHand.Pid()) << r.out.constData();
            EXPECT_FALSE(server["recorded"].toBool());
        } else {
            EXPECT_TRUE(server["pid"].isNull()) << r.out.constData();
        }
    }
    // qemu's user mode, not installed here: its command lines as /proc would give them.
    ProcessFacts facts;
    facts.exists = true;
    facts.executable = "/usr/bin/qemu-x86_64";
    facts.workDir = QFile::encodeName(QDir(login).canonicalPath());
    const QByteArray program = ResolvedPath(QFile::encodeName(login + "/Keyhost.exe"));
    const struct {
        QList<QByteArray> argv;
        bool copy;
    } qemu[] = {
        {{"qemu-x86_64", "-L", "/usr/x86_64-linux-gnu", "Keyhost.exe"}, true},
        {{"qemu-x86_64", "-cpu", "max", "-strace", "--seed", "1", "./Keyhost.exe", "0"}, true},
        {{"qemu-x86_64", "-0", "Keyhost.exe", "/usr/bin/sleep", "600"}, false},
        {{"qemu-x86_64", "-version", "Keyhost.exe"}, false},
    };
    for (const auto& c : qemu) {
        facts.arguments = c.argv;
        EXPECT_EQ(RunsProgram(facts, program), c.copy) << c.argv.join(' ').constData();
    }
}

// stop --wait against a controller that is stopped by a signal while the stop is under way:
// it gives up, says why, and exits 4; the stop goes on once the controller is continued.
TEST(Takeover, StopWaitGivesUpOnAControllerStoppedBySignal)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    WriteAll(root + "/Keyhost/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nIgnoreStop=1\r\n");
    const StandinGuard guard(root);
    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    QProcess cli;
    cli.setWorkingDirectory(root);
    cli.start(HELMHOUSE_CLI, {"stop", "--wait"});
    struct Continue {
        pid_t pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } resume{controller.Pid()};
    // The login server ignores the request: the stop waits StopTimeOut for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journal(root, "Keyhost").contains("received 2000"); }, 20000));
    ::kill(controller.Pid(), SIGSTOP);
    const bool ended = cli.waitForFinished(30000);
    if (!ended)
        cli.kill(), cli.waitForFinished(5000);
    ASSERT_TRUE(ended) << "stop --wait still waits on a stopped controller";
    EXPECT_EQ(cli.exitCode(), 4);
    const QByteArray err = cli.readAllStandardError();
    EXPECT_TRUE(err.contains("helmhouse-cli: the controller (process " + QByteArray::number(controller.Pid()) +
                             ") is stopped by a signal and cannot go on; no longer waiting (the stop goes on once it "
                             "is continued: kill -CONT " +
                             QByteArray::number(controller.Pid()) + ")\n"))
        << err.constData();

    ::kill(controller.Pid(), SIGCONT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Idle; }, 30000));
    EXPECT_FALSE(Alive(LastStandinPid(root, "Keyhost")));
    controller.Signal(SIGTERM);
    ASSERT_TRUE(controller.Finished(30000));
}

// Where pidfds are refused (a sandbox, an old kernel) the controller has no handle on its
// servers and knows them by process id and start time: a stop asks and waits for each one
// that runs, forces one that ignores it, and counts one that has ended as stopped.
TEST(Takeover, WithoutPidfdsServersAreWatchedTakenOverAndStoppedByIdAndStartTime)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    WriteAll(root + "/Vaulthost/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nIgnoreStop=1\r\n");
    const StandinGuard guard(root);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", NO_PIDFD_PATH);
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    Controller controller(root, {"--unattended"}, environment);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}))
        << ControllerLog(root).toStdString() << controller.Errors().constData();
    ASSERT_TRUE(ControllerLog(root).contains(U("无法取得进程句柄"))) << ControllerLog(root).toStdString();
    const pid_t database = LastStandinPid(root, "Vaulthost");
    const pid_t login = LastStandinPid(root, "Keyhost");
    QList<pid_t> gates;
    for (int i : {Keyport, Pickport, Playport})
        if (RecordedPid(root, i) > 0)
            gates.append(pid_t(RecordedPid(root, i)));
    ASSERT_FALSE(gates.isEmpty());
    EXPECT_TRUE(
        ControllerLog(root).contains(U("[Helmhouse] 无法取得 Vaulthost.exe（进程 %1）的进程句柄: ").arg(database)))
        << ControllerLog(root).toStdString();
    // The login server ends from outside: reaped by its id, it is seen to end and restarted.
    ASSERT_EQ(::kill(login, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 2; }, 10000))
        << ControllerLog(root).toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(login))); // no zombie left
    EXPECT_TRUE(ControllerLog(root).contains(U(": 信号 9"))) << ControllerLog(root).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Keyhost"}); }, 10000));

    // A controller killed and started again takes the servers over by id and start time.
    controller.Signal(SIGKILL);
    ASSERT_TRUE(controller.Finished(10000));
    Controller next(root, {"--unattended"}, environment);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(root).controllerPid == next.Pid() && State(root).phase == ControllerPhase::Running; },
        30000))
        << ControllerLog(root).toStdString();
    EXPECT_EQ(ControllerLog(root).count(U("接管运行中的服务器")), 2 + gates.size())
        << ControllerLog(root).toStdString();
    EXPECT_EQ(RecordedPid(root, Vaulthost), database);

    const CliResult r = RunCli(root, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData() << ControllerLog(root).toStdString();
    EXPECT_TRUE(r.out.contains(U("登录服务器已停止...").toUtf8())) << r.out.constData();
    EXPECT_TRUE(r.out.contains(U("正常关闭超时，游戏数据库程序已被强行停止...").toUtf8())) << r.out.constData();
    EXPECT_FALSE(Alive(database)); // it ignored the request: forced by its process id
    for (const pid_t pid : gates)
        EXPECT_FALSE(Alive(pid)) << pid;
    EXPECT_EQ(Starts(root, "Keyhost"), 2);
    EXPECT_FALSE(Alive(LastStandinPid(root, "Keyhost")));
    ASSERT_EQ(EndController(next, SIGTERM, 30000), 0);
}

// A state file naming the live controller of another tree with its own game directory (an
// edited file, a reused process id), with or without its start time: that controller has no
// claim on this tree, and the new controller takes over its own servers instead of leaving
// them unrecorded. The other tree's servers are not touched.
TEST(Takeover, AStateNamingAnotherTreesControllerDoesNotDisownThisTreesServers)
{
    QTemporaryDir dir;
    const QString rootA = dir.path() + "/T1";
    const QString rootB = dir.path() + "/T4";
    QDir().mkpath(rootA);
    QDir().mkpath(rootB);
    MakeServerTree(rootA, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    MakeServerTree(rootB, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const StandinGuard guardA(rootA);
    const StandinGuard guardB(rootB);
    Controller other(rootA);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Running(rootA, other) && AllReady(rootA, {"Vaulthost", "Keyhost"});
        },
        60000));
    const RunState otherState = State(rootA);
    ASSERT_EQ(otherState.controllerPid, other.Pid());
    ASSERT_NE(otherState.controllerStartTime, 0u);
    ASSERT_EQ(ProcStartTime(other.Pid()), otherState.controllerStartTime);

    std::unique_ptr<Controller> crashed;
    const RunState running = RunAndKillController(rootB, {"Vaulthost", "Keyhost"}, crashed);
    ASSERT_GT(running.servers[Keyhost].pid, 0);
    for (const bool withStartTime : {true, false}) {
        SCOPED_TRACE(withStartTime ? "with the other controller's start time" : "an older state without one");
        RunState edited = State(rootB);
        edited.controllerPid = other.Pid();
        edited.controllerStartTime = withStartTime ? otherState.controllerStartTime : 0;
        ASSERT_TRUE(WriteRunState(RunStatePath(rootB), edited));
        Controller next(rootB);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Running(rootB, next); }, 30000));
        QTest::qWait(2500); // a watchdog tick too
        EXPECT_TRUE(ControllerLog(rootB).contains(
            U("Keyhost.exe: 接管运行中的服务器（进程 %1）").arg(running.servers[Keyhost].pid)))
            << ControllerLog(rootB).toStdString();
        EXPECT_FALSE(ControllerLog(rootB).contains(U("仍在运行：不接管它的服务器")));
        EXPECT_EQ(Starts(rootB, "Keyhost"), 1);
        EXPECT_EQ(Starts(rootB, "Vaulthost"), 1);
        next.Signal(SIGKILL);
        ASSERT_TRUE(next.Finished(10000));
    }
    // The other tree's servers and controller ran on untouched.
    for (int i : {Vaulthost, Keyhost}) {
        EXPECT_EQ(State(rootA).servers[size_t(i)].pid, otherState.servers[size_t(i)].pid) << i;
        EXPECT_EQ(Starts(rootA, kDirs[i]), 1) << kDirs[i];
        EXPECT_FALSE(Journal(rootA, kDirs[i]).contains("received 2000")) << kDirs[i];
    }
    EXPECT_EQ(State(rootA).controllerPid, other.Pid());

    Controller last(rootB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Running(rootB, last); }, 30000));
    CliResult r = RunCli(rootB, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    r = RunCli(rootA, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    for (Controller* c : {&last, &other}) {
        c->Signal(SIGTERM);
        ASSERT_TRUE(c->Finished(30000));
    }
}

// A forged state names an ended process whose session lives on in a server's directory (a
// shell started by hand with setsid and its sleep): no member of that session runs the
// server's program, so nothing is taken over or killed. A member in the server's directory
// holds its place as an unrecorded copy; one elsewhere lets the server launch as usual.
TEST(Takeover, AnEndedRecordedProcessWhoseSessionRunsAnotherProgramIsNotTakenOver)
{
    struct Case {
        const char* name;
        const char* cwd; // of the forged session, under the tree
        bool placeHeld;
    };
    const Case cases[] = {{"in the database server's directory", "/Vaulthost", true}, {"in the tree", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
        const QString& root = tree.root;
        PosixProcessControl processes;
        pid_t sleeper = 0;
        const auto endSleeper = qScopeGuard([&] {
            if (sleeper > 0)
                ::kill(sleeper, SIGKILL);
        });
        pid_t leader = 0;
        quint64 leaderStart = 0;
        {
            // The helper leads its process group and so cannot call setsid: its child does, and
            // the helper tells its pid and waits.
            Helper shell(root + c.cwd, "/usr/bin/python3",
                         {"-c", "import os, sys\n"
                                "pid = os.fork()\n"
                                "if pid == 0:\n"
                                "    os.setsid()\n"
                                "    os.execv('/bin/bash', ['bash', '-c', 'sleep 600; true'])\n"
                                "print(pid, flush=True)\n"
                                "os.waitpid(pid, 0)\n"});
            ASSERT_TRUE(shell.process.waitForReadyRead(10000));
            leader = pid_t(shell.process.readLine().trimmed().toLongLong());
            ASSERT_GT(leader, 0);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const ProcessFacts facts = processes.Inspect(leader);
                    leaderStart = facts.startTime.value_or(0);
                    const QList<pid_t> members = processes.Followers(leader, leaderStart);
                    sleeper = members.isEmpty() ? 0 : members.first();
                    return facts.session == leader && sleeper > 0;
                },
                10000));
            ::kill(leader, SIGKILL);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(leader); }, 10000));
        }
        ASSERT_TRUE(Alive(sleeper));
        RunState forged;
        forged.controllerPid = 1;
        forged.phase = ControllerPhase::Running;
        forged.servers[Vaulthost].checked = true;
        forged.servers[Vaulthost].state = ServerState::Running;
        forged.servers[Vaulthost].pid = leader;
        forged.servers[Vaulthost].startTime = leaderStart;
        forged.servers[Vaulthost].session = {sleeper};
        ASSERT_TRUE(WriteRunState(RunStatePath(root), forged));

        Controller controller(root);
        ASSERT_TRUE(WaitRunning(root, controller, {}, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Keyhost"}); }, 30000));
        QTest::qWait(2500); // a watchdog tick too
        const QString log = ControllerLog(root);
        EXPECT_FALSE(log.contains(U("仍在运行：接管它们"))) << log.toStdString();
        EXPECT_FALSE(log.contains(U("接管运行中的服务器"))) << log.toStdString();
        if (c.placeHeld) {
            EXPECT_TRUE(log.contains(U("Vaulthost.exe: 记录中的进程 %1 已结束；它会话中的进程 %2 在服务器目录中运行，"
                                       "但运行的不是 Vaulthost.exe，不接管")
                                         .arg(leader)
                                         .arg(sleeper)))
                << log.toStdString();
            EXPECT_TRUE(log.contains(U("Vaulthost.exe 已在运行（进程 %1），但不在运行记录中").arg(sleeper)));
            EXPECT_EQ(Starts(root, "Vaulthost"), 0);
            const QJsonObject status = QJsonDocument::fromJson(RunCli(root, {"status", "--json"}).out).object();
            const QJsonObject db = status["servers"].toArray()[Vaulthost].toObject();
            EXPECT_FALSE(db["recorded"].toBool());
        } else {
            EXPECT_TRUE(log.contains(U("Vaulthost.exe: 记录中的进程 %1 已不在运行，不接管").arg(leader)))
                << log.toStdString();
            ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost"}); }, 30000));
            EXPECT_EQ(Starts(root, "Vaulthost"), 1);
            EXPECT_EQ(RecordedPid(root, Vaulthost), LastStandinPid(root, "Vaulthost"));
        }
        RunCli(root, {"stop", "--wait"});
        EXPECT_TRUE(Alive(sleeper)); // never the controller's to stop
        ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
        EXPECT_TRUE(Alive(sleeper));
    }
}

// A controller killed the moment a server's program starts (a #!/bin/sh wrapper that kills
// its parent, non-exec, as a wrapper of the database server): the server is in the state
// file already, every time, and the next controller takes it over instead of holding or
// doubling it.
TEST(Takeover, AControllerKilledAsTheServerStartsHasRecordedIt)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
        const QString& root = tree.root;
        const QString wrapper = root + "/Vaulthost/Vaulthost.exe";
        WriteScript(wrapper,
                    "#!/bin/sh\n[ -e kill-parent ] && rm kill-parent && kill -9 $PPID\n'" STANDIN_PATH "' \"$@\"\n");
        WriteAll(root + "/Vaulthost/standin.ini",
                 "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Vaulthost.exe\r\n");
        WriteAll(root + "/Vaulthost/kill-parent", "");
        {
            Controller first(root);
            ASSERT_TRUE(first.Finished(30000)) << ControllerLog(root).toStdString();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Vaulthost") == 1; }, 10000));
        const pid_t database = LastStandinPid(root, "Vaulthost");
        const RunState state = State(root);
        const pid_t recorded = pid_t(state.servers[Vaulthost].pid);
        ASSERT_GT(recorded, 0) << "a live server with Pid=0";
        EXPECT_TRUE(Alive(recorded));
        EXPECT_EQ(state.servers[Vaulthost].startTime, ProcStartTime(recorded).value_or(0));
        Controller next(root);
        ASSERT_TRUE(WaitRunning(root, next, {"Keyhost"}, 60000));
        QTest::qWait(2500); // a watchdog tick
        EXPECT_TRUE(ControllerLog(root).contains(U("Vaulthost.exe: 接管运行中的服务器（进程 %1）").arg(recorded)))
            << ControllerLog(root).toStdString();
        EXPECT_EQ(Starts(root, "Vaulthost"), 1);
        EXPECT_TRUE(Alive(database));
        ASSERT_EQ(EndController(next, SIGTERM, 30000), 0);
        EXPECT_FALSE(Alive(database));
    }
}

// A controller that ends during `stop --wait`: the CLI says so and names what it left
// running, as for the servers it never stopped.
TEST(Takeover, StopWaitNamesTheServersLeftWhenTheControllerEnds)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    WriteAll(root + "/Keyhost/standin.ini", "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nIgnoreStop=1\r\n");
    const StandinGuard guard(root);
    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    const pid_t database = pid_t(RecordedPid(root, Vaulthost));
    const pid_t login = pid_t(RecordedPid(root, Keyhost));
    QProcess cli;
    cli.setWorkingDirectory(root);
    cli.start(HELMHOUSE_CLI, {"stop", "--wait"});
    const auto endCli = qScopeGuard([&] {
        cli.kill();
        cli.waitForFinished(5000);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journal(root, "Keyhost").contains("received 2000"); }, 30000));
    controller.Signal(SIGKILL);
    ASSERT_TRUE(controller.Finished(10000));
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 1);
    const QByteArray err = cli.readAllStandardError();
    EXPECT_TRUE(err.contains("helmhouse-cli: the controller ended\n")) << err.constData();
    EXPECT_TRUE(err.contains("helmhouse-cli: Keyhost still runs (process " + QByteArray::number(login) + ")"))
        << err.constData();
    EXPECT_TRUE(err.contains("helmhouse-cli: Vaulthost still runs (process " + QByteArray::number(database) + ")"))
        << err.constData();
}

// Two copies of a server started by hand in its directory: status names both.
TEST(Takeover, StatusNamesEveryRunningCopyOfAServer)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const QString login = root + "/Keyhost";
    WriteScript(login + "/Keyhost.exe", "#!/usr/bin/python3\nimport time\ntime.sleep(600)\n");
    Helper one(login, "/usr/bin/python3", {"Keyhost.exe"});
    Helper two(login, "/usr/bin/python3", {"-u", "Keyhost.exe"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Alive(one.Pid()) && Alive(two.Pid()); }, 5000));
    CliResult r = RunCli(root, {"status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject server = QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
    QList<qint64> named{server["pid"].toInteger()};
    for (const QJsonValue& other : server["other_copies"].toArray())
        named.append(other.toInteger());
    std::sort(named.begin(), named.end());
    QList<qint64> expected{one.Pid(), two.Pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected) << r.out.constData();
    r = RunCli(root, {"status"});
    const qint64 other = named[0] == server["pid"].toInteger() ? named[1] : named[0];
    EXPECT_TRUE(r.out.contains("Keyhost: another copy runs without a record (process " + QByteArray::number(other)))
        << r.out.constData();
}

// A server that works outside its configured directory is known by its launch mark: a
// wrapper that changes into bin/, the server directory renamed and copied back under it, a
// release link switched. Neither doubled nor shown stopped, with a record or without one.
TEST(Takeover, AServerWorkingOutsideItsDirectoryIsKnownByItsLaunchMark)
{
    enum Way { WrapperChangesDirectory, DirectoryRenamed, ReleaseLinkSwitched };
    for (const Way way : {WrapperChangesDirectory, DirectoryRenamed, ReleaseLinkSwitched}) {
        SCOPED_TRACE(int(way));
        QTemporaryDir dir;
        const QString root = QDir(dir.path()).canonicalPath();
        MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
        const StandinGuard guard(root);
        // Where the login server's journal is written (its working directory).
        const char* journal = way == WrapperChangesDirectory ? "Keyhost/bin" : "Keyhost";
        if (way == WrapperChangesDirectory) {
            QDir().mkpath(root + "/Keyhost/bin");
            ASSERT_TRUE(QFile::link(STANDIN_PATH, root + "/Keyhost/bin/keyhostd"));
            WriteAll(root + "/Keyhost/bin/standin.ini",
                     "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
            WriteScript(root + "/Keyhost/Keyhost.exe", "#!/bin/sh\ncd bin && exec ./keyhostd \"$@\"\n");
        }
        if (way == ReleaseLinkSwitched) {
            ASSERT_TRUE(QDir(root).rename("Keyhost", "v1"));
            ASSERT_TRUE(QFile::link("v1", root + "/Keyhost"));
        }
        std::unique_ptr<Controller> crashed;
        const RunState recorded = RunAndKillController(root, {"Vaulthost"}, crashed);
        const pid_t login = pid_t(recorded.servers[Keyhost].pid);
        ASSERT_GT(login, 0);
        const quint64 loginStart = ProcStartTime(login).value_or(0);
        const auto endLogin = qScopeGuard([&] {
            if (ProcStartTime(login) == loginStart)
                ::kill(login, SIGKILL);
            // A second login server, had one been launched, where the tree's guard does not look.
            static const QRegularExpression started(QStringLiteral("pid=(\\d+)"));
            for (const QString& d :
                 {QString(journal), QStringLiteral("Keyhost.old"), QStringLiteral("v1"), QStringLiteral("v2")})
                for (auto it = started.globalMatch(QString::fromUtf8(Journal(root, d))); it.hasNext();) {
                    const pid_t pid = pid_t(it.next().captured(1).toInt());
                    if (Alive(pid) && QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)).startsWith(root))
                        ::kill(pid, SIGKILL);
                }
        });
        const QString shell[] = {
            {},
            "mv Keyhost Keyhost.old && cp -a Keyhost.old Keyhost",
            "cp -a v1 v2 && ln -sfn v2 Keyhost.new && mv -T Keyhost.new Keyhost",
        };
        if (!shell[way].isEmpty()) {
            QProcess change;
            change.setWorkingDirectory(root);
            change.start("/bin/sh", {"-c", shell[way]});
            ASSERT_TRUE(change.waitForFinished(10000));
            ASSERT_EQ(change.exitCode(), 0);
        }
        ASSERT_NE(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(login)), root + "/Keyhost");
        auto loginStatus = [&] {
            const CliResult r = RunCli(root, {"status", "--json"});
            EXPECT_EQ(r.exitCode, 0) << r.err.constData();
            return QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
        };

        // 1. Without a record: a running copy, never launched over.
        const QString saved = RunStatePath(root) + ".saved";
        ASSERT_TRUE(QFile::rename(RunStatePath(root), saved));
        QJsonObject status = loginStatus();
        EXPECT_EQ(status["state"].toString(), "running");
        EXPECT_EQ(status["pid"].toInteger(), login);
        EXPECT_FALSE(status["recorded"].toBool());
        const char* workDir[] = {"/Keyhost/bin", "/Keyhost.old", "/v1"};
        const CliResult text = RunCli(root, {"status"});
        const QByteArray found = way == WrapperChangesDirectory ? ", found below its directory, working in "
                                                                : ", found by its launch mark, working in ";
        EXPECT_TRUE(text.out.contains("Keyhost: running without a record (process " + QByteArray::number(login) +
                                      found + QFile::encodeName(root) + workDir[way] + "): "))
            << text.out.constData();
        {
            Controller unrecorded(root);
            ASSERT_TRUE(WaitRunning(root, unrecorded, {}, 30000));
            QTest::qWait(2500); // a watchdog tick too
            EXPECT_TRUE(ControllerLog(root).contains(U("Keyhost.exe 已在运行（进程 %1），但不在运行记录中").arg(login)))
                << ControllerLog(root).toStdString();
            EXPECT_EQ(Starts(root, journal), 1);
            unrecorded.Signal(SIGKILL);
            ASSERT_TRUE(unrecorded.Finished(10000));
        }

        // 2. With the record: taken over, shown running under its controller, stopped by it.
        QFile::remove(RunStatePath(root));
        ASSERT_TRUE(QFile::rename(saved, RunStatePath(root)));
        status = loginStatus();
        EXPECT_EQ(status["pid"].toInteger(), login);
        EXPECT_TRUE(status["recorded"].toBool());
        Controller next(root);
        ASSERT_TRUE(WaitRunning(root, next, {}, 30000));
        QTest::qWait(2500);
        EXPECT_TRUE(ControllerLog(root).contains(U("Keyhost.exe: 接管运行中的服务器（进程 %1）").arg(login)))
            << ControllerLog(root).toStdString();
        EXPECT_TRUE(ControllerLog(root).contains(U("它的启动标记（HELMHOUSE_SERVER）表明它是本服务器树的这个服务器")));
        EXPECT_EQ(RecordedPid(root, Keyhost), login);
        EXPECT_EQ(Starts(root, journal), 1);
        status = loginStatus();
        EXPECT_EQ(status["state"].toString(), "running");
        EXPECT_EQ(status["pid"].toInteger(), login);
        EXPECT_TRUE(status["recorded"].toBool());
        const CliResult stop = RunCli(root, {"stop", "--wait"});
        EXPECT_EQ(stop.exitCode, 0) << stop.err.constData();
        EXPECT_FALSE(Alive(login));
        EXPECT_EQ(Starts(root, journal), 1);
        ASSERT_EQ(EndController(next, SIGTERM, 30000), 0);
    }
}

// A server run by a wrapper without exec crashes, and a helper the wrapper started lives on
// in its session: the watchdog waits for it rather than launch beside what may be the server,
// and status says that the launched process has ended and what it waits for.
TEST(Takeover, ACrashedServerWhoseWrapperLeftAHelperIsShownAsWaitedFor)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteScript(root + "/Keyhost/Keyhost.exe",
                "#!/bin/sh\nsleep 1400 &\necho \"00:00:00.000 helper pid=$!\" >> standin-journal.txt\n'" STANDIN_PATH
                "' \"$@\"\n");
    WriteAll(root + "/Keyhost/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
    pid_t helper = 0;
    const auto endHelper = qScopeGuard([&] {
        if (helper > 0)
            ::kill(helper, SIGKILL);
    });
    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    const pid_t wrapper = pid_t(RecordedPid(root, Keyhost));
    const QByteArray journal = Journal(root, "Keyhost");
    const qsizetype at = journal.indexOf("helper pid=");
    ASSERT_GE(at, 0);
    helper = pid_t(journal.mid(at + 11, journal.indexOf('\n', at) - at - 11).toInt());
    ASSERT_EQ(::kill(LastStandinPid(root, "Keyhost"), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(wrapper); }, 10000));
    const QString waiting =
        U("进程 %1 已结束，它会话中的进程 %2 仍在运行：看门狗等它们结束后再启动服务器").arg(wrapper).arg(helper);
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).servers[Keyhost].error == waiting; }, 10000))
        << State(root).servers[Keyhost].error.toStdString();
    QTest::qWait(2500); // a watchdog tick more: not launched over, said once
    EXPECT_EQ(Starts(root, "Keyhost"), 1);
    EXPECT_EQ(
        ControllerLog(root).count(
            U("Keyhost.exe: 进程 %1 已结束，但它会话中的进程 %2 仍在运行：等待它们结束").arg(wrapper).arg(helper)),
        1);
    CliResult r = RunCli(root, {"status"});
    EXPECT_TRUE(r.out.contains(U("Keyhost: %1\n").arg(waiting).toUtf8())) << r.out.constData();
    const QJsonObject server = QJsonDocument::fromJson(RunCli(root, {"status", "--json"}).out)
                                   .object()["servers"]
                                   .toArray()[Keyhost]
                                   .toObject();
    EXPECT_EQ(server["pid"].toInteger(), helper);
    EXPECT_EQ(server["error"].toString(), waiting);

    // Once the session is empty the watchdog launches the server again, and the note goes.
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 2 && AllReady(root, {"Keyhost"}); }, 20000))
        << ControllerLog(root).toStdString();
    EXPECT_TRUE(State(root).servers[Keyhost].error.isEmpty());
    QTest::qWait(500);
    helper = LastHelperPid(root);
    ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
}

// A server script that starts a helper outside its session (setsid, setsid -f, a double fork
// with setsid) and then execs the server: the helper works in the server's directory and
// carries the launch mark. When the server crashes, the controller that saw it end knows the
// helper is not the server: the watchdog relaunches the server, status shows the server, a
// stop advises no kill, and a next controller launches the server beside the helper again.
TEST(Takeover, AHelperThatLeftTheSessionOfACrashedServerIsNotTheServer)
{
    const struct {
        const char* name;
        const char* start; // shell lines that start the helper and journal its pid
    } ways[] = {
        {"setsid in the background",
         "setsid sleep 900 &\necho \"00:00:00.000 helper pid=$!\" >> standin-journal.txt\n"},
        {"setsid -f", "setsid -f sh -c 'echo \"00:00:00.000 helper pid=$$\" >> standin-journal.txt; exec sleep 900'\n"},
        {"double fork with setsid",
         "setsid sh -c 'sleep 900 & echo \"00:00:00.000 helper pid=$!\" >> standin-journal.txt'\n"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
        const QString& root = tree.root;
        WriteScript(root + "/Keyhost/Keyhost.exe",
                    QByteArray("#!/bin/sh\n") + way.start + "exec '" STANDIN_PATH "' \"$@\"\n");
        WriteAll(root + "/Keyhost/standin.ini",
                 "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
        // Every launch of the script starts a helper: each one ends with the test.
        const auto endHelpers = qScopeGuard([&] {
            static const QRegularExpression started(QStringLiteral("helper pid=(\\d+)"));
            const QString canonical = QDir(root).canonicalPath();
            for (auto it = started.globalMatch(QString::fromUtf8(Journal(root, "Keyhost"))); it.hasNext();)
                if (const pid_t pid = pid_t(it.next().captured(1).toInt());
                    !canonical.isEmpty() &&
                    QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)).startsWith(canonical))
                    ::kill(pid, SIGKILL);
        });
        const auto helper = [&] { return LastHelperPid(root); };
        const auto statusOfLogin = [&] {
            const CliResult r = RunCli(root, {"status", "--json"});
            return QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
        };
        auto controller = std::make_unique<Controller>(root);
        ASSERT_TRUE(WaitRunning(root, *controller, {"Vaulthost", "Keyhost"}));
        const pid_t login = pid_t(RecordedPid(root, Keyhost));
        ASSERT_EQ(login, LastStandinPid(root, "Keyhost")); // the script exec'd the server
        ASSERT_TRUE(QTest::qWaitFor([&] { return helper() > 0; }, 5000));
        const pid_t first = helper();
        const quint64 firstStart = ProcStartTime(first).value_or(0);
        ASSERT_NE(firstStart, 0u);
        ASSERT_NE(InspectProcess(first).session, login); // outside the server's session
        QTest::qWait(2500);                              // a watchdog tick sees what the launched process runs

        ASSERT_EQ(::kill(login, SIGKILL), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 2 && AllReady(root, {"Keyhost"}); }, 20000))
            << ControllerLog(root).toStdString();
        EXPECT_TRUE(ControllerLog(root).contains(
            U("Keyhost.exe: 进程 %1 已结束；进程 %2 带着它的启动标记仍在运行，但运行的不是 Keyhost.exe：服务器已结束")
                .arg(login)
                .arg(first)))
            << ControllerLog(root).toStdString();
        EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中"))) << ControllerLog(root).toStdString();
        EXPECT_TRUE(Alive(first)); // not the controller's to end
        const pid_t second = LastStandinPid(root, "Keyhost");
        ASSERT_TRUE(QTest::qWaitFor([&] { return RecordedPid(root, Keyhost) == second; }, 5000));
        EXPECT_TRUE(State(root).servers[Keyhost].leftovers.contains(std::pair<qint64, quint64>(first, firstStart)));
        QJsonObject server = statusOfLogin();
        EXPECT_EQ(server["pid"].toInteger(), second);
        EXPECT_EQ(server["state"].toString(), "running");
        // Neither the first helper nor the running server's own is another copy.
        EXPECT_TRUE(server["other_copies"].toArray().isEmpty()) << server["other_copies"].toArray().size();
        CliResult r = RunCli(root, {"status"});
        EXPECT_FALSE(r.out.contains("process " + QByteArray::number(first))) << r.out.constData();
        EXPECT_FALSE(r.out.contains("end it yourself")) << r.out.constData();

        // The stop ends the server, not the helper, and names nothing to kill.
        r = RunCli(root, {"stop", "--wait"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
        EXPECT_TRUE(Alive(first));
        EXPECT_FALSE(Alive(second));
        ASSERT_EQ(EndController(*controller, SIGTERM, 30000), 0);
        server = statusOfLogin();
        EXPECT_EQ(server["state"].toString(), "stopped");
        EXPECT_TRUE(server["pid"].isNull()) << server["pid"].toInteger();
        if (&way != &ways[0])
            continue; // what follows holds alike for each way

        // The next controller keeps what the state file says of the helper and starts the server.
        Controller next(root);
        ASSERT_TRUE(WaitRunning(root, next, {"Vaulthost", "Keyhost"}, 30000)) << ControllerLog(root).toStdString();
        EXPECT_EQ(Starts(root, "Keyhost"), 3);
        EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中"))) << ControllerLog(root).toStdString();
        EXPECT_TRUE(State(root).servers[Keyhost].leftovers.contains(std::pair<qint64, quint64>(first, firstStart)));

        // Killed in the middle of a stop: the controller after it takes the server over and
        // goes on stopping at once, before any watchdog tick has looked at it. The helper of
        // that launch is still no copy: a start launches the server.
        ASSERT_TRUE(QTest::qWaitFor([&] { return helper() != first; }, 5000));
        const pid_t third = helper();
        const pid_t running = pid_t(RecordedPid(root, Keyhost));
        next.Signal(SIGKILL);
        ASSERT_TRUE(next.Finished(10000));
        // The state as a controller killed in the middle of its stop leaves it.
        const auto cutStop = [&] {
            QByteArray state = ReadAll(RunStatePath(root));
            WriteAll(RunStatePath(root), state.replace("\nPhase=running\n", "\nPhase=stopping\n"));
        };
        const auto finishedStop = [&](const Controller& c) {
            return QTest::qWaitFor(
                [&] {
                    const RunState now = State(root);
                    return now.controllerPid == c.Pid() && now.phase == ControllerPhase::Idle;
                },
                30000);
        };
        ASSERT_TRUE(ReadAll(RunStatePath(root)).contains("\nPhase=running\n"));
        cutStop();
        {
            Controller after(root);
            ASSERT_TRUE(finishedStop(after)) << ControllerLog(root).toStdString();
            EXPECT_TRUE(ControllerLog(root).contains(
                U("Keyhost.exe: 进程 %1 已结束；进程 %2 带着它的启动标记仍在运行").arg(running).arg(third)))
                << ControllerLog(root).toStdString();
            const CliResult started = RunCli(root, {"start", "--wait"});
            EXPECT_EQ(started.exitCode, 0) << started.err.constData();
            EXPECT_EQ(Starts(root, "Keyhost"), 4);

            // Killed again, and the server ends while no controller runs: the next one finds
            // only its helper, which is no copy either.
            ASSERT_TRUE(QTest::qWaitFor([&] { return helper() != third; }, 5000));
            const pid_t fourth = helper();
            const pid_t server = pid_t(RecordedPid(root, Keyhost));
            ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).servers[Keyhost].ranOwnBinary; }, 10000));
            after.Signal(SIGKILL);
            ASSERT_TRUE(after.Finished(10000));
            ASSERT_EQ(::kill(server, SIGKILL), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(server); }, 10000));
            // Without a controller status says as much: the server does not run.
            EXPECT_TRUE(statusOfLogin()["pid"].isNull()) << statusOfLogin()["pid"].toInteger();
            cutStop();
            Controller resumed(root);
            ASSERT_TRUE(finishedStop(resumed)) << ControllerLog(root).toStdString();
            EXPECT_TRUE(ControllerLog(root).contains(
                U("Keyhost.exe: 进程 %1 已结束；进程 %2 带着它的启动标记仍在运行").arg(server).arg(fourth)))
                << ControllerLog(root).toStdString();
            const CliResult again = RunCli(root, {"start", "--wait"});
            EXPECT_EQ(again.exitCode, 0) << again.err.constData();
            EXPECT_EQ(Starts(root, "Keyhost"), 5);
            ASSERT_EQ(EndController(resumed, SIGTERM, 30000), 0);
        }
        EXPECT_TRUE(Alive(first));

        // Once the helper has ended, the state file forgets it.
        ::kill(first, SIGKILL);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(first); }, 10000));
        Controller last(root);
        ASSERT_TRUE(WaitRunning(root, last, {"Vaulthost", "Keyhost"}, 30000)) << ControllerLog(root).toStdString();
        QTest::qWait(2500);
        EXPECT_FALSE(State(root).servers[Keyhost].leftovers.contains(std::pair<qint64, quint64>(first, firstStart)));
        ASSERT_EQ(EndController(last, SIGTERM, 30000), 0);
    }
}

// A stop given while a script server is still starting (before the watchdog has looked at
// what it runs): the helper its script started outside its session is what the launch left,
// not a copy, and the next start launches the server.
TEST(Takeover, AHelperOfAServerStoppedBeforeItWasReadyIsNoCopy)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteScript(root + "/Keyhost/Keyhost.exe",
                "#!/bin/sh\nsetsid -f sh -c 'echo \"00:00:00.000 helper pid=$$\" >> standin-journal.txt; exec sleep "
                "900'\nexec '" STANDIN_PATH "' \"$@\"\n");
    WriteAll(root + "/Keyhost/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=8000\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
    const auto helper = [&] { return LastHelperPid(root); };
    const auto endHelper = qScopeGuard([&] {
        if (const pid_t pid = helper();
            pid > 0 && QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)).endsWith("/Keyhost"))
            ::kill(pid, SIGKILL);
    });
    Controller controller(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return LastStandinPid(root, "Keyhost") != 0 && helper() != 0; }, 30000))
        << ControllerLog(root).toStdString();
    const pid_t first = helper();
    ASSERT_EQ(State(root).phase, ControllerPhase::Starting);
    CliResult r = RunCli(root, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
    EXPECT_TRUE(Alive(first)); // not the controller's to end
    const auto leftovers = State(root).servers[Keyhost].leftovers;
    EXPECT_TRUE(
        std::any_of(leftovers.begin(), leftovers.end(), [&](const auto& leftover) { return leftover.first == first; }));
    r = RunCli(root, {"start", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(Starts(root, "Keyhost"), 2);
    EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中"))) << ControllerLog(root).toStdString();
    ASSERT_EQ(RunCli(root, {"stop", "--wait"}).exitCode, 0);
    if (const pid_t second = helper(); second != first && second > 0)
        ::kill(second, SIGKILL);
    EXPECT_EQ(EndController(controller, SIGTERM, 30000), 0);
}

// A helper of its own binary that a server's script starts in its session (`./logship &`)
// before it execs the server: once the server crashed while no controller ran, the helper is
// what it left, not the server. Status shows the server stopped and the next controller
// launches it.
TEST(Takeover, AHelperInTheSessionOfAServerThatCrashedUnwatchedIsNotTheServer)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    ASSERT_TRUE(QFile::copy("/usr/bin/sleep", root + "/Keyhost/logship"));
    WriteScript(root + "/Keyhost/Keyhost.exe",
                "#!/bin/sh\n./logship 900 &\necho \"00:00:00.000 helper pid=$!\" >> standin-journal.txt\n"
                "exec '" STANDIN_PATH "' \"$@\"\n");
    WriteAll(root + "/Keyhost/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
    const auto endHelpers = qScopeGuard([&] {
        static const QRegularExpression started(QStringLiteral("helper pid=(\\d+)"));
        for (auto it = started.globalMatch(QString::fromUtf8(Journal(root, "Keyhost"))); it.hasNext();)
            if (const pid_t pid = pid_t(it.next().captured(1).toInt());
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).endsWith("/Keyhost/logship"))
                ::kill(pid, SIGKILL);
    });
    pid_t login = 0;
    {
        Controller controller(root);
        ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
        login = pid_t(RecordedPid(root, Keyhost));
        ASSERT_EQ(login, LastStandinPid(root, "Keyhost")); // the script exec'd the server
        ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).servers[Keyhost].ranOwnBinary; }, 10000));
        ASSERT_EQ(RunCli(root, {"detach"}).exitCode, 0);
        ASSERT_TRUE(controller.Finished(30000));
    }
    const pid_t helper = LastHelperPid(root);
    ASSERT_GT(helper, 0);
    ASSERT_EQ(InspectProcess(helper).session, login); // in the server's session
    ASSERT_EQ(::kill(login, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Alive(login); }, 10000));

    CliResult r = RunCli(root, {"status", "--json"});
    const QJsonObject server = QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
    EXPECT_EQ(server["state"].toString(), "stopped") << r.out.constData();
    EXPECT_TRUE(server["pid"].isNull()) << r.out.constData();

    Controller next(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 2 && AllReady(root, {"Keyhost"}); }, 30000))
        << ControllerLog(root).toStdString();
    EXPECT_TRUE(ControllerLog(root).contains(
        U("Keyhost.exe: 进程 %1 已结束；它会话中的进程 %2 仍在运行，但运行的不是 Keyhost.exe：服务器已结束")
            .arg(login)
            .arg(helper)))
        << ControllerLog(root).toStdString();
    EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中"))) << ControllerLog(root).toStdString();
    EXPECT_TRUE(Alive(helper)); // not the controller's to end
    r = RunCli(root, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
    EXPECT_EQ(EndController(next, SIGTERM, 30000), 0);
}

namespace {
// A process started by hand from a server's environment (it carries the launch mark), ended
// with its process group and reaped with the object.
struct MarkedProcess {
    QProcess process;
    MarkedProcess(const QString& mark, bool ownSession, const QString& cwd, const QString& program,
                  const QStringList& args)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HELMHOUSE_SERVER"), mark);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(cwd);
        if (ownSession)
            process.setChildProcessModifier([] { ::setsid(); });
        else
            process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(program, args);
        process.waitForStarted();
    }
    ~MarkedProcess()
    {
        if (process.state() != QProcess::NotRunning)
            ::kill(-Pid(), SIGKILL);
        process.kill();
        process.waitForFinished(5000);
    }
    MarkedProcess(const MarkedProcess&) = delete;
    MarkedProcess& operator=(const MarkedProcess&) = delete;
    pid_t Pid() const { return pid_t(process.processId()); }
};
} // namespace

// Outside the server's directory a process known only by the launch mark is a copy only as a
// launched server is: a session leader that runs a binary of its own. A shell, a login shell
// or a tmux started from a server's environment is none: the server is started beside it and
// no kill of it is advised. A wrapper that changed directory and exec'd another binary,
// unrecorded, is still a copy.
TEST(Takeover, AShellOrTmuxCarryingAServersMarkElsewhereIsNoCopy)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const QString mark = root + "/Keyhost/Keyhost.exe";
    const QString tmux = root + "/tools/tmux"; // a stand-in for tmux's server: a copy of sleep
    QDir().mkpath(root + "/tools");
    ASSERT_TRUE(QFile::copy(QFileInfo(QStringLiteral("/bin/sleep")).canonicalFilePath(), tmux));
    ASSERT_TRUE(QFile::setPermissions(tmux, QFile::ReadOwner | QFile::ExeOwner));
    struct Case {
        const char* name;
        bool ownSession;
        QString program;
        QStringList args;
    };
    const Case cases[] = {
        {"bash -c", false, "/bin/bash", {"-c", "sleep 600; true"}},
        {"bash -c leading its session", true, "/bin/bash", {"-c", "sleep 600; true"}},
        {"login shell", true, "/bin/bash", {"-c", "exec -a -bash /bin/bash --noprofile --norc"}},
        {"tmux", true, tmux, {"600"}},
    };
    const auto loginStatus = [&] {
        const CliResult r = RunCli(root, {"status", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QJsonDocument::fromJson(r.out).object()["servers"].toArray()[Keyhost].toObject();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkedProcess marked(mark, c.ownSession, root + "/tools", c.program, c.args);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Alive(marked.Pid()); }, 5000));
        QTest::qWait(200); // past the exec of a login shell
        const QJsonObject server = loginStatus();
        EXPECT_TRUE(server["pid"].isNull()) << server["pid"].toInteger();
        EXPECT_TRUE(server["other_copies"].toArray().isEmpty());
    }

    // All of them at once: the server is started, and the stop names none of them.
    std::vector<std::unique_ptr<MarkedProcess>> all;
    for (const Case& c : cases)
        all.push_back(std::make_unique<MarkedProcess>(mark, c.ownSession, root + "/tools", c.program, c.args));
    {
        Controller controller(root);
        ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"})) << ControllerLog(root).toStdString();
        EXPECT_EQ(Starts(root, "Keyhost"), 1);
        EXPECT_FALSE(ControllerLog(root).contains(U("但不在运行记录中"))) << ControllerLog(root).toStdString();
        EXPECT_EQ(loginStatus()["pid"].toInteger(), LastStandinPid(root, "Keyhost"));
        const CliResult r = RunCli(root, {"stop", "--wait"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
        ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
        for (const auto& marked : all)
            EXPECT_EQ(marked->process.state(), QProcess::Running) << marked->Pid();
    }
    all.clear();

    // A wrapper that changed into bin/ and exec'd a binary of its own there, without a record
    // (started by hand as the controller launches: its own session, the mark): a copy.
    QDir().mkpath(root + "/Keyhost/bin");
    ASSERT_TRUE(QFile::link(STANDIN_PATH, root + "/Keyhost/bin/keyhostd"));
    WriteAll(root + "/Keyhost/bin/standin.ini",
             "[Standin]\r\nMaxLifetime=600\r\nReadyDelay=50\r\nLogLines=0\r\nProgramFile=Keyhost.exe\r\n");
    WriteScript(mark, "#!/bin/sh\ncd bin && exec ./keyhostd \"$@\"\n");
    QFile::remove(RunStatePath(root));
    MarkedProcess wrapper(mark, true, root + "/Keyhost", mark, {"0", "0", "0"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost/bin") == 1; }, 10000));
    const QJsonObject server = loginStatus();
    EXPECT_EQ(server["pid"].toInteger(), wrapper.Pid());
    EXPECT_FALSE(server["recorded"].toBool());
    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost"})) << ControllerLog(root).toStdString();
    QTest::qWait(2500); // a watchdog tick too
    EXPECT_TRUE(ControllerLog(root).contains(U("Keyhost.exe 已在运行（进程 %1），但不在运行记录中").arg(wrapper.Pid())))
        << ControllerLog(root).toStdString();
    EXPECT_EQ(Starts(root, "Keyhost/bin"), 1);
    ASSERT_EQ(EndController(controller, SIGTERM, 30000), 0);
}

// A controller started with other settings (the game directory changed to a copy) finds the
// servers that the tree's controller launched under the earlier ones. They are not the servers
// of its settings: not taken over, but not forgotten either. The state file keeps them, status
// and stop --wait name them with the kill for exactly that process, nothing is launched beside
// them, and the controller of the earlier settings takes them over again.
TEST(Takeover, ServersLaunchedUnderEarlierSettingsAreKeptNotForgotten)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const QString copy = root + "/copy";
    QDir().mkpath(copy);
    MakeServerTree(copy, "ReadyDelay=50\r\nLogLines=0\r\n");
    const StandinGuard copyGuard(copy);
    const QByteArray config = ReadAll(root + "/Config.ini");
    std::unique_ptr<Controller> crashed;
    const RunState first = RunAndKillController(root, {"Vaulthost", "Keyhost"}, crashed);
    QList<int> running;
    for (int i = 0; i < ServerCount; ++i)
        if (first.servers[size_t(i)].pid > 0)
            running.append(i);
    ASSERT_GE(running.size(), 2);
    const auto pidOf = [&](int i) { return QByteArray::number(first.servers[size_t(i)].pid); };
    const auto launchedAs = [](const QString& gameDirectory, int i) {
        return gameDirectory + u'/' + QString::fromLatin1(ServerTable()[size_t(i)].directory) +
               QString::fromLatin1(ServerTable()[size_t(i)].programFile);
    };

    WriteAll(root + "/Config.ini", "[GameConf]\r\nGameDirectory=" + QFile::encodeName(copy) + "/\r\n" + kFewServers);
    {
        Controller other(root);
        ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).controllerPid == other.Pid(); }, 20000));
        const QString log = ControllerLog(root);
        const RunState kept = State(root);
        for (const int i : running) {
            const QString program = QString::fromLatin1(ServerTable()[size_t(i)].programFile);
            EXPECT_TRUE(log.contains(
                U("%1: 记录中的进程 %2 仍在运行 %3：它是本服务器树的游戏控制器以先前的设置启动的，"
                  "不是现在设置中的 %4，不接管。它运行期间不会启动 %1（端口会冲突）；请结束它（kill "
                  "%2），或恢复先前的设置后重新启动游戏控制器以接管它。")
                    .arg(program, QString::fromLatin1(pidOf(i)), launchedAs(root, i), launchedAs(copy, i))))
                << log.toStdString();
            const ServerRunState& s = kept.servers[size_t(i)];
            EXPECT_EQ(s.strayPid, first.servers[size_t(i)].pid) << i;
            EXPECT_EQ(s.strayStartTime, first.servers[size_t(i)].startTime) << i;
            EXPECT_EQ(s.strayProgram, launchedAs(root, i)) << i;
            EXPECT_EQ(s.state, ServerState::Failed) << i;
            EXPECT_EQ(s.error, U("以先前的设置启动的进程 %1（%2）仍在运行：它运行期间不启动本服务器")
                                   .arg(QString::fromLatin1(pidOf(i)), launchedAs(root, i)))
                << i;
        }
        EXPECT_FALSE(log.contains(U("不是本服务器树的这个服务器"))) << log.toStdString();

        CliResult r = RunCli(root, {"status"});
        EXPECT_EQ(r.exitCode, 0);
        for (const int i : running)
            EXPECT_TRUE(r.out.contains(
                QByteArray(ServerTable()[size_t(i)].caption) + ": process " + pidOf(i) +
                ", launched by this tree's controller under earlier settings as " + launchedAs(root, i).toUtf8() +
                ", still runs: it is not the server of the present settings, so no controller takes it over or stops "
                "it, and the server is not launched while it runs; end it yourself (kill " +
                pidOf(i) + "), or put the earlier settings back and start the controller again, which takes it over\n"))
                << r.out.constData();
        r = RunCli(root, {"status", "--json"});
        const QJsonArray servers = QJsonDocument::fromJson(r.out).object()["servers"].toArray();
        EXPECT_EQ(servers[Vaulthost].toObject()["stray"].toObject()["pid"].toInteger(), first.servers[Vaulthost].pid);
        EXPECT_EQ(servers[Vaulthost].toObject()["state"].toString(), "failed");

        // A start launches nothing beside them, and watches nothing.
        r = RunCli(root, {"start", "--wait"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("helmhouse-cli: the controller launched none of the servers; it stays idle and its "
                                   "watchdog is off\n"))
            << r.err.constData();
        EXPECT_TRUE(r.err.contains("end it yourself (kill " + pidOf(Vaulthost) + ")")) << r.err.constData();
        EXPECT_EQ(State(root).phase, ControllerPhase::Idle);
        r = RunCli(root, {"stop", "--wait"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("helmhouse-cli: Keyhost: process " + pidOf(Keyhost))) << r.err.constData();
        QTest::qWait(2500);
        for (int i = 0; i < ServerCount; ++i)
            EXPECT_EQ(Starts(copy, kDirs[i]), 0) << kDirs[i];
        ASSERT_EQ(EndController(other, SIGTERM), 0);
    }
    EXPECT_EQ(State(root).servers[Keyhost].strayPid, first.servers[Keyhost].pid);

    // The earlier settings back: the same processes are taken over, none launched again.
    WriteAll(root + "/Config.ini", config);
    Controller back(root);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(root).controllerPid == back.Pid() && State(root).phase == ControllerPhase::Running; },
        20000))
        << ControllerLog(root).toStdString();
    EXPECT_EQ(ControllerLog(root).count(U("接管运行中的服务器")), running.size());
    const RunState taken = State(root);
    for (const int i : running) {
        EXPECT_EQ(taken.servers[size_t(i)].pid, first.servers[size_t(i)].pid) << i;
        EXPECT_EQ(taken.servers[size_t(i)].strayPid, 0) << i;
        EXPECT_EQ(Starts(root, kDirs[i]), 1) << kDirs[i];
    }
    ASSERT_EQ(EndController(back, SIGTERM, 60000), 0);
    for (const int i : running)
        EXPECT_FALSE(Alive(pid_t(first.servers[size_t(i)].pid))) << i;
}

// A reader of the controller's standard error that goes away (| head, an SSH session that
// ends) ends neither the controller nor a server: a server never gets that pipe.
TEST(Takeover, AReaderOfStandardErrorGoingAwayEndsNeitherTheControllerNorAServer)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=3\r\n",
                           "StopTimeOut=3000\r\n[Realmcore]\r\nGetStart=0\r\n[Tallyhost]\r\nGetStart=0\r\n"
                           "[Pickport]\r\nCount=0\r\n[Keyport]\r\nCount=0\r\n[Playport]\r\nCount=1\r\n");
    const QString& root = tree.root;
    // A game gate that writes to its standard error for a while, then only runs.
    WriteScript(root + "/Playport/Playport.exe",
                "#!/bin/sh\ni=0\nwhile [ $i -lt 100 ]; do echo \"gate line $i\" >&2; sleep 0.05; i=$((i+1)); done\n"
                "echo written > written.txt\nwhile :; do sleep 1; done\n");
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    QProcess controller;
    controller.setWorkingDirectory(root);
    controller.setStandardInputFile(QProcess::nullDevice());
    controller.setStandardOutputFile(QProcess::nullDevice());
    controller.setStandardErrorFile(QProcess::nullDevice());
    const int writer = pipe[1];
    controller.setChildProcessModifier([writer] {
        ::setpgid(0, 0);
        ::dup2(writer, 1);
        ::dup2(writer, 2);
    });
    controller.start(HELMHOUSE_PATH, {"--unattended"});
    ::close(pipe[1]);
    pid_t gate = 0;
    const auto end = qScopeGuard([&] {
        if (controller.state() != QProcess::NotRunning) {
            controller.kill();
            controller.waitForFinished(10000);
        }
        if (gate > 0)
            ::kill(-gate, SIGKILL); // its session: the shell and its sleep
        if (pipe[0] >= 0)
            ::close(pipe[0]);
    });
    ASSERT_TRUE(controller.waitForStarted(10000));
    // The first few hundred bytes are read (| head -c 300), then the reader goes.
    QByteArray head;
    while (head.size() < 300) {
        pollfd ready{pipe[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 30000), 1) << head.constData();
        char buffer[300];
        const ssize_t n = ::read(pipe[0], buffer, size_t(300 - head.size()));
        ASSERT_GT(n, 0);
        head.append(buffer, n);
    }
    ::close(pipe[0]);
    pipe[0] = -1;

    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(root + "/Playport/written.txt"); }, 30000))
        << "the gate ended while it wrote";
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Running; }, 30000));
    EXPECT_EQ(controller.state(), QProcess::Running);
    gate = pid_t(RecordedPid(root, Playport));
    ASSERT_GT(gate, 0);
    EXPECT_TRUE(Alive(gate));
    EXPECT_EQ(State(root).servers[Playport].state, ServerState::Running);
    for (int fd : {0, 1, 2})
        EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(gate).arg(fd)), "/dev/null") << fd;
    EXPECT_TRUE(Alive(pid_t(RecordedPid(root, Keyhost))));

    ::kill(pid_t(controller.processId()), SIGTERM);
    EXPECT_TRUE(controller.waitForFinished(30000));
    EXPECT_EQ(controller.exitStatus(), QProcess::NormalExit);
}

// The controller started as a test needs its descriptors or limits (Adjust runs in the child
// before the exec), in a process group of its own; killed and reaped when the object goes.
struct AdjustedController {
    QProcess process;
    AdjustedController(const QString& root, const std::function<void()>& adjust)
    {
        process.setWorkingDirectory(root);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setChildProcessModifier([adjust] {
            ::setpgid(0, 0);
            adjust();
        });
        process.start(HELMHOUSE_PATH, {"--unattended"});
    }
    ~AdjustedController()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    AdjustedController(const AdjustedController&) = delete;
    AdjustedController& operator=(const AdjustedController&) = delete;
    // Runs the tree with its database and login servers ready; false when it ended first.
    bool RunsTheFewServers(const QString& root)
    {
        return process.waitForStarted(10000) &&
               QTest::qWaitFor(
                   [&] {
                       return process.state() != QProcess::Running || (State(root).phase == ControllerPhase::Running &&
                                                                       AllReady(root, {"Vaulthost", "Keyhost"}));
                   },
                   60000) &&
               process.state() == QProcess::Running;
    }
    // stop --wait ends the servers, detach the controller, with exit code 0 each.
    void StopAndDetach(const QString& root)
    {
        const RunState running = State(root);
        CliResult r = RunCli(root, {"stop", "--wait"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        for (const int i : {Vaulthost, Keyhost})
            EXPECT_FALSE(Alive(pid_t(running.servers[size_t(i)].pid))) << i;
        r = RunCli(root, {"detach"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
};

// A reader of the controller's standard error that stays but stops reading (a paused
// terminal, a pipe nobody drains) holds up neither the start, nor the CLI's answers, nor the
// stop: the log lines that do not fit wait or are dropped, never the controller.
TEST(Takeover, AReaderOfStandardErrorThatStopsReadingHoldsNothingUp)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=300\r\n", kFewServers);
    const QString& root = tree.root;
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(pipe[1], F_SETPIPE_SZ, 4096), 0);
    const int writer = pipe[1];
    AdjustedController controller(root, [writer] {
        ::dup2(writer, 1);
        ::dup2(writer, 2);
    });
    ::close(pipe[1]);
    const auto end = qScopeGuard([&] { ::close(pipe[0]); });

    // Seven hundred lines and more, and not one read.
    ASSERT_TRUE(controller.RunsTheFewServers(root));
    const CliResult r = RunCli(root, {"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(
        QStringLiteral("controller: process %1, running\n").arg(controller.process.processId()).toUtf8()))
        << r.out.constData();
    controller.StopAndDetach(root);

    // What reached the pipe are the log's first lines, whole.
    QByteArray head(4096, '\0');
    const ssize_t n = ::read(pipe[0], head.data(), size_t(head.size()));
    ASSERT_GT(n, 0);
    head.truncate(n);
    EXPECT_TRUE(head.contains(U("游戏控制器启动成功").toUtf8())) << head.constData();
}

// A file size limit (ulimit -f, LimitFSIZE=) that the controller's log reaches ends neither
// the controller nor its servers: what does not fit is not written, and it runs on.
TEST(Takeover, AFileSizeLimitThatTheLogReachesEndsNothing)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=300\r\n", kFewServers);
    const QString& root = tree.root;
    constexpr rlim_t kLimit = 16384; // some hundred lines of the servers' log
    AdjustedController controller(root, [] {
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(controller.RunsTheFewServers(root)) << "exit status " << controller.process.exitStatus();
    const QFileInfoList logs = QDir(root + "/Logs").entryInfoList({"helmhouse-*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_LE(logs.first().size(), qint64(kLimit));
    controller.StopAndDetach(root);
}

// Started with standard output and error closed (>&- 2>&-), the controller's first files would
// take their numbers and its log lines would go into its own pipes or lock file: it runs as
// with /dev/null there.
TEST(Takeover, AControllerStartedWithItsOutputClosedRunsAsUsual)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=3\r\n", kFewServers);
    const QString& root = tree.root;
    AdjustedController controller(root, [] {
        ::close(1);
        ::close(2);
    });
    ASSERT_TRUE(controller.RunsTheFewServers(root));
    const QString log = ControllerLog(root);
    EXPECT_FALSE(log.contains("signal")) << log.toStdString();
    EXPECT_FALSE(ReadAll(root + "/helmhouse.lock").contains("Vaulthost"));
    controller.StopAndDetach(root);
}
