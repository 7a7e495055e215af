// A controller that dies, restarts, detaches or is driven from helmhouse-cli never doubles
// or drops the running servers: real controller, real stand-ins, real signals and sockets.
#include "helmhouse/supervision/RunState.h"
#include "tests/helmhouse/ServerTree.h"
#include "tests/helmhouse/ServiceHarness.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The database and login servers and two gates take part ([Keyport] Count is never read):
// enough to show the order, quick to run.
const QByteArray kFewServers = "StopTimeOut=3000\r\n[Realmcore]\r\nGetStart=0\r\n[Tallyhost]\r\nGetStart=0\r\n"
                               "[Pickport]\r\nCount=0\r\n[Keyport]\r\nCount=0\r\n[Playport]\r\nCount=0\r\n";

RunState State(const QString& root)
{
    return ReadRunState(RunStatePath(root)).value_or(RunState{});
}

qint64 RecordedPid(const QString& root, int server)
{
    return State(root).servers[size_t(server)].pid;
}

int Starts(const QString& root, const char* dir)
{
    return int(Journal(root, dir).count(" start "));
}

QString ControllerLog(const QString& root)
{
    QString all;
    for (const QString& f : QDir(root + "/Logs").entryList({"*.log"}, QDir::Files, QDir::Name))
        all += QString::fromUtf8(ReadAll(root + "/Logs/" + f));
    return all;
}
} // namespace

TEST(Takeover, KilledControllerIsReplacedWithoutASecondSet)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", "StopTimeOut=3000\r\n");
    const StandinGuard guard(root);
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
    second.Signal(SIGTERM);
    ASSERT_TRUE(second.Finished(60000));
    EXPECT_EQ(second.Process().exitCode(), 0);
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

TEST(Takeover, OnlyTheRecordedProcessIsTakenOverAndARunningCopyIsNeverDoubled)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers + "[Keyhall]\r\nGetStart=0\r\n");
    const StandinGuard guard(root);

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
    recorded.servers[Vaulthost].state = "running";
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
        controller.Signal(SIGTERM);
        ASSERT_TRUE(controller.Finished(30000));
        EXPECT_EQ(controller.Process().exitCode(), 0);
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
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const StandinGuard guard(root);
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
