// What an operator at a shell is told: helmhouse-cli's answers and exit codes against the
// real controller and stand-ins, from a shell with another XDG_RUNTIME_DIR, against a
// controller that cannot answer, and the unattended controller's standard error.
#include "helmhouse/supervision/InstanceLock.h"
#include "helmhouse/supervision/RunState.h"
#include "helmhouse/supervision/ServerTable.h"
#include "helmhouse/supervision/Supervisor.h"
#include "platform/MessageTransport.h"
#include "tests/helmhouse/ServerTree.h"
#include "tests/helmhouse/ServiceHarness.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The system's reasons in English, whatever the machine's language.
QProcessEnvironment English()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C.UTF-8");
    return environment;
}

QString LaunchFailure(const QString& root, const char* dir, const char* program)
{
    return U("%1: 无法启动 %2/%3/%1（工作目录 %2/%3/）: No such file or directory").arg(program, root, dir);
}

// Every file of a directory with its contents.
QMap<QString, QByteArray> Contents(const QString& dir)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, ReadAll(dir + u'/' + name));
    return files;
}

// mv Root Old; cp -a Old Root: a tree renamed under its running controller and a copy put
// back at its path.
bool RenameAndCopyBack(const QString& root, const QString& old)
{
    return QDir().rename(root, old) && QProcess::execute("cp", {"-a", old, root}) == 0;
}
} // namespace

TEST(Operator, StartWaitNamesEveryServerThatDoesNotRunAndWhy)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const QString keyport = root + "/Keyport/Keyport.exe";
    ASSERT_TRUE(QFile::rename(keyport, keyport + ".away"));
    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(root).controllerPid == controller.Pid() && State(root).phase == ControllerPhase::Running; },
        60000));

    // A start while running says so; --wait then names what is not running, and why.
    CliResult r = RunCli(root, {"start", "--wait"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        r.out.startsWith("helmhouse-cli: the servers are already running or starting; nothing new was started\n"))
        << r.out.constData();
    const QByteArray keyportLine =
        "helmhouse-cli: Keyport is not running: " + LaunchFailure(root, "Keyport", "Keyport.exe").toUtf8() + "\n";
    EXPECT_EQ(r.err, keyportLine);
    // The box and the log say the same; under --unattended every log line reaches stderr too.
    // (written in the batches of the log view)
    const QString cliLine = U("] helmhouse-cli: 启动游戏服务器：游戏服务器已在运行\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QString::fromUtf8(controller.Errors()).contains(cliLine); }, 5000));
    const QString log = QString::fromUtf8(controller.Errors());
    EXPECT_TRUE(log.contains(U("] 游戏控制器启动成功...\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(U("] ") + LaunchFailure(root, "Keyport", "Keyport.exe") + "\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(U("] [Helmhouse] ") + LaunchFailure(root, "Keyport", "Keyport.exe") + "\n"));

    ASSERT_EQ(RunCli(root, {"stop", "--wait"}).exitCode, 0);
    r = RunCli(root, {"stop"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "helmhouse-cli: the servers are not running; nothing to stop\n");

    // A fresh start with the program back: every server asked for runs, exit 0.
    ASSERT_TRUE(QFile::rename(keyport + ".away", keyport));
    r = RunCli(root, {"start", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    EXPECT_TRUE(Alive(LastStandinPid(root, "Keyport")));
    controller.Signal(SIGTERM);
    EXPECT_TRUE(controller.Finished(30000));
}

TEST(Operator, WhenEveryLaunchFailsThePhaseIsIdleAndStatusSaysWhy)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    WriteAll(root + "/Config.ini", "[GameConf]\r\nGameDirectory=./nonexistent/\r\n" + kFewServers);
    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller.Errors().contains(U("] 没有一个游戏服务器能够启动，游戏服务器未运行。").toUtf8()); },
        60000));
    const CliResult status = RunCli(root, {"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("controller: process %1, idle\n").arg(controller.Pid()).toUtf8()))
        << status.out.constData();
    // The game directory is taken from the controller's working directory.
    const QString game = root + "/nonexistent";
    EXPECT_TRUE(status.out.contains("Vaulthost: " + LaunchFailure(game, "Vaulthost", "Vaulthost.exe").toUtf8() + "\n"))
        << status.out.constData();
    const CliResult start = RunCli(root, {"start", "--wait"});
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_EQ(start.err.count("is not running: "), 4) << start.err.constData();
    EXPECT_TRUE(start.err.contains(
        "helmhouse-cli: Keyhost is not running: " + LaunchFailure(game, "Keyhost", "Keyhost.exe").toUtf8() + "\n"));
    EXPECT_EQ(State(root).phase, ControllerPhase::Idle);
    controller.Signal(SIGTERM);
    EXPECT_TRUE(controller.Finished(30000));
}

// Programs that cannot be run (no "#!" line, a "#!" line ending in CR, a "#!" interpreter that
// does not exist) are launch failures with the system's reason, as a missing program is: said
// once, never restarted as crashes, and the start sequence ends as it does for a missing one.
TEST(Operator, AProgramThatCannotRunIsALaunchFailureNotACrash)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    struct Case {
        int server;
        const char* name;
        const char* content;
        const char* reason;
    } cases[] = {
        {Keyhost, "Keyhost", "echo hi\nsleep 1000\n",
         "Exec format error（这个文件既不是程序，也不是第一行为 \"#!\" 的脚本）"},
        {Pickport, "Pickport", "#!/bin/sh\r\nexec true\r\n",
         "No such file or directory（它第一行 \"#!\" 指定的解释器 \"/bin/sh\\r\" 不存在）"},
        {Keyport, "Keyport", "#!/nonexistent/python3 -u\nprint('hi')\n",
         "No such file or directory（它第一行 \"#!\" 指定的解释器 \"/nonexistent/python3\" 不存在）"},
    };
    const auto failure = [&](const Case& c) {
        const QString program = QString::fromLatin1(c.name) + ".exe";
        return U("%1: 无法启动 %2/%3/%1（工作目录 %2/%3/）: %4").arg(program, root, c.name, U(c.reason));
    };
    for (const Case& c : cases) {
        const QString program = QStringLiteral("%1/%2/%2.exe").arg(root, c.name);
        ASSERT_TRUE(QFile::remove(program)); // the stand-in's link, not what it points to
        WriteAll(program, c.content);
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(root).controllerPid == controller.Pid() && State(root).phase == ControllerPhase::Running; },
        60000));
    // The watchdog tries again every 2 s: a few of its tries.
    QTest::qWait(5000);

    const CliResult r = RunCli(root, {"start", "--wait"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count("is not running: "), 3) << r.err.constData();
    const QString log = QString::fromUtf8(controller.Errors());
    const RunState state = State(root);
    EXPECT_EQ(state.phase, ControllerPhase::Running);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(
            r.err.contains("helmhouse-cli: " + QByteArray(c.name) + " is not running: " + failure(c).toUtf8() + "\n"))
            << r.err.constData();
        // Once in the log, once in the box (which, unattended, goes to the log's stream too).
        EXPECT_EQ(log.count(U("] ") + failure(c) + "\n"), 2) << log.toStdString();
        EXPECT_EQ(log.count(U("] [Helmhouse] ") + failure(c) + "\n"), 1);
        const ServerRunState& server = state.servers[size_t(c.server)];
        EXPECT_EQ(server.state, ServerState::Failed);
        EXPECT_EQ(server.error, failure(c));
        EXPECT_EQ(server.restarts, 0);
    }
    EXPECT_FALSE(log.contains(U("异常关闭"))) << log.toStdString();
    EXPECT_FALSE(log.contains(U("在报告启动完成之前已结束"))) << log.toStdString();
    EXPECT_TRUE(Alive(LastStandinPid(root, "Vaulthost")));
    controller.Signal(SIGTERM);
    EXPECT_TRUE(controller.Finished(30000));
}

TEST(Operator, TheTreeFindsItsControllerWhateverXdgRuntimeDirSays)
{
    QTemporaryDir dir, otherRuntime, copy;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const StandinGuard guard(root);
    // The service runs without XDG_RUNTIME_DIR; the SSH shell has one of its own.
    QProcessEnvironment service = QProcessEnvironment::systemEnvironment();
    service.remove("XDG_RUNTIME_DIR");
    QProcessEnvironment shell = QProcessEnvironment::systemEnvironment();
    ::chmod(QFile::encodeName(otherRuntime.path()).constData(), 0700);
    shell.insert("XDG_RUNTIME_DIR", otherRuntime.path());
    Controller controller(root, {"--unattended"}, service);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(root).controllerPid == controller.Pid() && State(root).phase == ControllerPhase::Running; },
        60000));
    CliResult r = RunCli(root, {"status"}, 60000, shell);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("controller: process %1, running\n").arg(controller.Pid()).toUtf8()))
        << r.out.constData();

    // Its state copied into another tree names no controller of that tree.
    ASSERT_TRUE(QFile::copy(RunStatePath(root), RunStatePath(copy.path())));
    r = RunCli(copy.path(), {"stop", "--wait"}, 60000, shell);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, QStringLiteral("helmhouse-cli: no controller running in %1\n").arg(copy.path()).toUtf8());
    EXPECT_TRUE(Alive(LastStandinPid(root, "Vaulthost")));

    // Stopped by SIGSTOP: nothing is sent, and it says so.
    controller.Signal(SIGSTOP);
    r = RunCli(root, {"stop"}, 60000, shell);
    const CliResult stoppedStatus = RunCli(root, {"status", "--json"}, 60000, shell);
    controller.Signal(SIGCONT);
    // status, too, says that it cannot answer.
    EXPECT_EQ(stoppedStatus.exitCode, 4);
    EXPECT_FALSE(QJsonDocument::fromJson(stoppedStatus.out).object()["controller"].toObject()["reachable"].toBool());
    EXPECT_EQ(stoppedStatus.err,
              QStringLiteral("helmhouse-cli: the controller (process %1) of %2 cannot be reached: it "
                             "is stopped by a signal and cannot answer (kill -CONT %1 lets it go on)\n")
                  .arg(controller.Pid())
                  .arg(root)
                  .toUtf8());
    EXPECT_EQ(RunCli(root, {"status"}, 60000, shell).exitCode, 0);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, QStringLiteral("helmhouse-cli: the controller (process %1) is stopped by a signal and cannot "
                                    "answer; nothing was sent (kill -CONT %1 lets it go on)\n")
                         .arg(controller.Pid())
                         .toUtf8());

    r = RunCli(root, {"stop", "--wait"}, 60000, shell);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(Alive(LastStandinPid(root, "Vaulthost")));
    EXPECT_EQ(RunCli(root, {"detach"}, 60000, shell).exitCode, 0);
    ASSERT_TRUE(controller.Finished(10000));
    EXPECT_EQ(controller.Process().exitCode(), 0);
    EXPECT_EQ(RunCli(root, {"stop"}, 60000, shell).exitCode, 3);
}

TEST(Operator, AHeldLockWhoseControllerCannotBeReachedIsNotCalledNotRunning)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    InstanceLock held(root); // this test is the "controller"
    ASSERT_TRUE(held.Held());

    // No run state: it holds the lock, and nothing says where it listens.
    CliResult r = RunCli(root, {"status"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("controller: process %1 holds the lock of %2 but cannot be reached: "
                                                "there is no run state (helmhouse.state)\n")
                                     .arg(getpid())
                                     .arg(root)
                                     .toUtf8()))
        << r.out.constData();
    r = RunCli(root, {"status", "--json"});
    EXPECT_EQ(r.exitCode, 4);
    const QJsonObject controller = QJsonDocument::fromJson(r.out).object()["controller"].toObject();
    EXPECT_TRUE(controller["running"].toBool());
    EXPECT_FALSE(controller["reachable"].toBool());
    EXPECT_EQ(controller["pid"].toInteger(), getpid());
    EXPECT_EQ(RunCli(root, {"stop"}).exitCode, 4);

    // A socket that takes the request and never answers: the request may still be carried out.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(root + "/controller.sock");
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(sock, 4), 0);
    RunState state;
    state.controllerPid = getpid();
    state.controllerHandles = {12345};
    state.controllerSocket = QFile::decodeName(path);
    state.phase = ControllerPhase::Running;
    ASSERT_TRUE(WriteRunState(RunStatePath(root), state));
    r = RunCli(root, {"stop"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "helmhouse-cli: the controller did not answer; the request may still be carried out\n");
    // status asks for a sign of life, and gives up after 10 s.
    r = RunCli(root, {"status"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, QStringLiteral("helmhouse-cli: the controller (process %1) of %2 cannot be reached: it did not "
                                    "answer within 10 s\n")
                         .arg(getpid())
                         .arg(root)
                         .toUtf8());
    ::close(sock);
}

// A controller names itself in the run state a moment after it takes the lock: an order given
// in between is carried to it once it does, not refused.
TEST(Operator, AnOrderGivenWhileTheControllerComesUpReachesIt)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    InstanceLock held(root); // this test is the controller coming up
    ASSERT_TRUE(held.Held());
    RunState state;
    state.controllerPid = 999999; // the one before it
    ASSERT_TRUE(WriteRunState(RunStatePath(root), state));

    QProcess cli;
    cli.setWorkingDirectory(root);
    cli.start(HELMHOUSE_CLI, {"stop"});
    const auto reap = qScopeGuard([&] {
        cli.kill();
        cli.waitForFinished(5000);
    });
    ASSERT_TRUE(cli.waitForStarted(10000));
    QTest::qWait(500);
    QList<quint32> received;
    MessageEndpoint endpoint(ProcessWindowHandle(), [&](quint32 wParam, quint32, const QByteArray&) {
        received.append(wParam >> 16);
        return 0u;
    });
    ASSERT_TRUE(endpoint.Listen());
    state.controllerPid = getpid();
    state.controllerHandles = {endpoint.Handle()};
    state.controllerSocket = EndpointPath(endpoint.Handle());
    ASSERT_TRUE(WriteRunState(RunStatePath(root), state));

    ASSERT_TRUE(QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_EQ(cli.readAllStandardError(), "");
    EXPECT_EQ(received, QList<quint32>{kCodeControlStop});
}

// start --wait in start wording: a copy running without a record is said to run so (not "is
// not running"), and a controller that ends during the start leaves the servers it launched
// named as running and the rest as never started.
TEST(Operator, StartWaitSaysWhatRunsWithoutARecordAndWhatWasNeverStarted)
{
    {
        const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
        const QString& root = tree.root;
        const Helper byHand(root + "/Vaulthost", root + "/Vaulthost/Vaulthost.exe", {"0", "0", "0"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Vaulthost") == 1; }, 10000));
        Controller controller(root, {"--unattended"}, English());
        ASSERT_TRUE(WaitRunning(root, controller, {"Keyhost"}));
        const CliResult r = RunCli(root, {"start", "--wait"});
        EXPECT_EQ(r.exitCode, 1);
        const QByteArray pid = QByteArray::number(byHand.Pid());
        EXPECT_EQ(r.err, "helmhouse-cli: Vaulthost runs without a record (process " + pid +
                             "): the controller did not launch it and does not stop it; end it yourself (kill " + pid +
                             "), then start again\n");
        ASSERT_EQ(EndController(controller, SIGTERM), 0);
        EXPECT_EQ(Starts(root, "Vaulthost"), 1);
    }
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    WriteAll(root + "/Keyhost/standin.ini", "[Standin]\r\nMaxLifetime=600\r\nNeverReady=1\r\n");
    Controller controller(root, {}, English());
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(root).controllerPid == controller.Pid(); }, 30000));
    QProcess cli;
    cli.setWorkingDirectory(root);
    cli.start(HELMHOUSE_CLI, {"start", "--wait"});
    const auto endCli = qScopeGuard([&] {
        cli.kill();
        cli.waitForFinished(5000);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, "Keyhost") == 1; }, 30000));
    controller.Signal(SIGKILL);
    ASSERT_TRUE(controller.Finished(10000));
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 1);
    const QByteArray err = cli.readAllStandardError();
    EXPECT_TRUE(err.startsWith("helmhouse-cli: the controller ended before the start sequence did\n"))
        << err.constData();
    for (const char* server : {"Vaulthost", "Keyhost"})
        EXPECT_TRUE(err.contains("helmhouse-cli: " + QByteArray(server) + " runs (process " +
                                 QByteArray::number(StandinPid(root, server)) +
                                 "); no controller watches it until the next one started in the tree takes it over\n"))
            << server << err.constData();
    EXPECT_TRUE(err.contains("helmhouse-cli: Keyport was never started\n")) << err.constData();
    EXPECT_FALSE(err.contains("still runs")) << err.constData();
}

// A second tree whose GameDirectory is the first one's: the first tree's servers run without
// the second's record, and the second's stop says whose they are instead of advising a kill.
TEST(Operator, AnotherTreesServersInASharedGameDirectoryAreNeverAdvisedToBeKilled)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString root = QDir(tree.root).canonicalPath();
    QTemporaryDir second;
    const QString t5 = QDir(second.path()).canonicalPath();
    WriteAll(t5 + "/Config.ini", "[GameConf]\r\nGameDirectory=" + QFile::encodeName(root) + "/\r\n" + kFewServers);
    Controller first(root, {"--unattended"}, English());
    ASSERT_TRUE(WaitRunning(root, first, {"Vaulthost", "Keyhost"}));
    const QByteArray database = QByteArray::number(RecordedPid(root, Vaulthost));
    Controller other(t5, {}, English());
    ASSERT_TRUE(QTest::qWaitFor([&] { return State(t5).controllerPid == other.Pid(); }, 30000));
    const QByteArray owner = "it is a server of the controller of " + QFile::encodeName(root) + " (process " +
                             QByteArray::number(first.Pid()) +
                             "), not of this one; stop it there (helmhouse-cli stop --dir " + QFile::encodeName(root) +
                             ")";

    CliResult r = RunCli(t5, {"stop"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "helmhouse-cli: this controller runs none of the servers; nothing to stop. Running without it:\n");
    EXPECT_TRUE(r.err.contains("helmhouse-cli: Vaulthost still runs without this tree's record (process " + database +
                               "): " + owner + "\n"))
        << r.err.constData();
    EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
    r = RunCli(t5, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Vaulthost still runs without this tree's record (process " + database + "): " + owner))
        << r.err.constData();
    EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
    r = RunCli(t5, {"status"});
    EXPECT_TRUE(r.out.contains("Vaulthost: running without this tree's record (process " + database + "): " + owner))
        << r.out.constData();
    EXPECT_FALSE(r.out.contains("end it yourself")) << r.out.constData();

    // Taken over by a new controller of the first tree, they are no children of it: its run
    // state says whose they are.
    first.Signal(SIGKILL);
    ASSERT_TRUE(first.Finished(10000));
    Controller again(root, {"--unattended"}, English());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(root).controllerPid == again.Pid() && State(root).phase == ControllerPhase::Running; },
        30000));
    r = RunCli(t5, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Vaulthost still runs without this tree's record (process " + database +
                               "): it is a server of the controller of " + QFile::encodeName(root) + " (process " +
                               QByteArray::number(again.Pid()) + ")"))
        << r.err.constData();
    EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
    ASSERT_EQ(EndController(other, SIGTERM), 0);
    ASSERT_EQ(EndController(again, SIGTERM), 0);
}

TEST(Operator, ATreeRenamedUnderItsControllerStaysItsTreeAndTheCopyIsNotWrittenInto)
{
    const QTemporaryDir top;
    const QString root = top.path() + "/T", old = top.path() + "/T.old";
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const StandinGuard guard(root), oldGuard(old);
    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    const RunState running = State(root);
    ASSERT_TRUE(RenameAndCopyBack(root, old));
    const QByteArray copiedState = ReadAll(root + "/helmhouse.state");
    const QMap<QString, QByteArray> copiedLogs = Contents(root + "/Logs");
    ASSERT_FALSE(copiedLogs.isEmpty());

    // The tree where it is now: the stop is followed to its end, with the tree's own log.
    const CliResult r = RunCli(top.path(), {"stop", "--wait", "--dir", old});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    EXPECT_TRUE(QString::fromUtf8(r.out).contains(U("] helmhouse-cli: 停止游戏服务器\n"))) << r.out.constData();
    const RunState stopped = State(old);
    EXPECT_EQ(stopped.controllerPid, controller.Pid());
    EXPECT_EQ(stopped.phase, ControllerPhase::Idle);
    for (int i = 0; i < ServerCount; ++i) {
        EXPECT_NE(stopped.servers[size_t(i)].state, ServerState::Running) << i;
        if (const qint64 pid = running.servers[size_t(i)].pid; pid > 0) {
            EXPECT_FALSE(Alive(pid_t(pid))) << i;
        }
    }
    EXPECT_TRUE(ControllerLog(old).contains(U("] helmhouse-cli: 停止游戏服务器\n")));
    ASSERT_EQ(EndController(controller, SIGTERM), 0);

    // The copy stays what cp made of it.
    EXPECT_EQ(ReadAll(root + "/helmhouse.state"), copiedState);
    EXPECT_EQ(Contents(root + "/Logs"), copiedLogs);
}

TEST(Operator, AWaitGivesUpWhenThePathNoLongerNamesTheControllersTree)
{
    const QTemporaryDir top;
    const QString root = top.path() + "/T", old = top.path() + "/T.old";
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n",
                   QByteArray(kFewServers).replace("StopTimeOut=3000", "StopTimeOut=120000"));
    // The database server ignores its stop request: the stop waits for it.
    WriteAll(root + "/Vaulthost/standin.ini", ReadAll(root + "/Vaulthost/standin.ini") + "IgnoreStop=1\r\n");
    const StandinGuard guard(root), oldGuard(old);
    Controller controller(root);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    Helper cli(top.path(), HELMHOUSE_CLI, {"stop", "--wait", "--dir", root});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journal(root, "Vaulthost").contains("received 2000"); }, 60000));
    ASSERT_EQ(cli.process.state(), QProcess::Running);

    ASSERT_TRUE(RenameAndCopyBack(root, old));
    ASSERT_TRUE(cli.process.waitForFinished(60000));
    EXPECT_EQ(cli.process.exitCode(), 4);
    const std::string err = cli.process.readAllStandardError().toStdString();
    EXPECT_EQ(err, QStringLiteral("helmhouse-cli: the controller (process %1) no longer holds the lock of %2; it works "
                                  "in %3 now (its tree was renamed or moved?): follow it there with helmhouse-cli "
                                  "status --dir %3; no longer waiting (the stop goes on)\n")
                       .arg(controller.Pid())
                       .arg(root, QDir(old).canonicalPath())
                       .toStdString());
    EXPECT_EQ(State(old).phase, ControllerPhase::Stopping);
}

// A start in a second tree that shares the game directory, refused for every server because
// the first tree's controller runs them, leaves its controller idle with the watchdog off: the
// operator's stop of the first tree is not undone. Where it launched servers of its own, its
// watchdog relaunches those only, never the ones it left to the other tree.
TEST(Operator, AStartThatLeftItsServersToAnotherTreeNeverLaunchesThemLater)
{
    struct Case {
        const char* name;
        QByteArray firstConfig;
        bool launchesSome; // the first tree does not run the login server: the second launches it
    };
    for (const Case& c :
         {Case{"the other tree runs every server", kFewServers, false},
          Case{"the other tree runs all but the login server", kFewServers + "[Keyhall]\r\nGetStart=0\r\n", true}}) {
        SCOPED_TRACE(c.name);
        const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", c.firstConfig);
        const QString root = QDir(tree.root).canonicalPath();
        QTemporaryDir second;
        const QString t2 = QDir(second.path()).canonicalPath();
        WriteAll(t2 + "/Config.ini", "[GameConf]\r\nGameDirectory=" + QFile::encodeName(root) + "/\r\n" + kFewServers);
        Controller first(root, {"--unattended"}, English());
        ASSERT_TRUE(WaitRunning(root, first, {"Vaulthost"}));
        const RunState firstRuns = State(root);
        Controller other(t2, {"--unattended"}, English());
        ASSERT_TRUE(QTest::qWaitFor([&] { return State(t2).controllerPid == other.Pid(); }, 30000));

        CliResult r = RunCli(t2, {"start", "--wait"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("helmhouse-cli: Vaulthost runs without this tree's record (process " +
                                   QByteArray::number(firstRuns.servers[Vaulthost].pid) +
                                   "): it is a server of the controller of " + QFile::encodeName(root) + " (process " +
                                   QByteArray::number(first.Pid()) + "), not of this one; stop it there " +
                                   "(helmhouse-cli stop --dir " + QFile::encodeName(root) + ")\n"))
            << r.err.constData();
        const QString idle =
            U("本控制器没有启动任何游戏服务器：要启动的服务器已在别处运行（见上），不是它启动或接管的；"
              "游戏控制器保持空闲，看门狗未开启。");
        const QByteArray idleAnswer =
            "helmhouse-cli: the controller launched none of the servers; it stays idle and its watchdog is off\n";
        if (c.launchesSome) {
            EXPECT_EQ(State(t2).phase, ControllerPhase::Running);
            EXPECT_FALSE(r.err.contains(idleAnswer)) << r.err.constData();
            EXPECT_FALSE(ControllerLog(t2).contains(idle));
            EXPECT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Keyhost"}); }, 30000));
        } else {
            EXPECT_EQ(State(t2).phase, ControllerPhase::Idle);
            // Its own start (--unattended starts) ended idle; the one asked for is not even sent.
            EXPECT_TRUE(r.err.endsWith("helmhouse-cli: nothing was started: every server asked for runs without "
                                       "this controller's record\n"))
                << r.err.constData();
            EXPECT_EQ(ControllerLog(t2).count(idle), 1) << ControllerLog(t2).toStdString();
        }

        r = RunCli(root, {"stop", "--wait"});
        if (!c.launchesSome) {
            EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        }
        for (int i = 0; i < ServerCount; ++i) {
            const pid_t pid = pid_t(firstRuns.servers[size_t(i)].pid);
            if (pid > 0) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !Alive(pid); }, 30000)) << kDirs[i];
            }
        }
        QTest::qWait(3000); // watchdog ticks of the second controller
        for (int i = 0; i < ServerCount; ++i)
            EXPECT_LE(Starts(root, kDirs[i]), 1) << kDirs[i];
        EXPECT_FALSE(ControllerLog(t2).contains(U("未在运行，已启动"))) << ControllerLog(t2).toStdString();
        if (c.launchesSome) {
            EXPECT_EQ(Starts(root, "Keyhost"), 1);
            EXPECT_TRUE(Alive(pid_t(RecordedPid(t2, Keyhost))));
        }
        ASSERT_EQ(EndController(other, SIGTERM), 0);
        ASSERT_EQ(EndController(first, SIGTERM), 0);
        for (int i = 0; i < ServerCount; ++i) {
            if (const pid_t last = LastStandinPid(root, kDirs[i]); last != 0) {
                EXPECT_FALSE(Alive(last)) << kDirs[i];
            }
        }
    }
}

// A deleted lock file hides no controller: the one the state file names (the controller
// program, the recorded process, working in this tree) is reached, and a wait on it does not
// take the missing lock for another tree's.
TEST(Operator, AControllerWhoseLockFileWasDeletedIsStillTheTreesController)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    ASSERT_TRUE(QFile::remove(root + "/helmhouse.lock"));

    CliResult r = RunCli(root, {"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("controller: process %1, running (its lock file helmhouse.lock was "
                                                "deleted; found by its state file)\n")
                                     .arg(controller.Pid())
                                     .toUtf8()))
        << r.out.constData();
    r = RunCli(root, {"status", "--json"});
    const QJsonObject json = QJsonDocument::fromJson(r.out).object()["controller"].toObject();
    EXPECT_EQ(json["pid"].toInteger(), controller.Pid());
    EXPECT_TRUE(json["lock_file_deleted"].toBool());

    r = RunCli(root, {"stop", "--wait"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    EXPECT_FALSE(Alive(LastStandinPid(root, "Vaulthost")));
    // setup refuses as it does beside a lock's holder: the controller would write its settings back.
    const QByteArray config = ReadAll(root + "/Config.ini");
    r = RunCli(root, {"setup", "--game-name", "x", "--base-port", "0", "--port-id", "0", "--game-gates", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("helmhouse-cli: a controller (process %1) runs in %2; its lock file was deleted "
                                    "under it. End it first: helmhouse-cli detach (the servers keep running)\n")
                         .arg(controller.Pid())
                         .arg(QFileInfo(root).canonicalFilePath())
                         .toUtf8());
    EXPECT_EQ(ReadAll(root + "/Config.ini"), config);
    // detach returns once the controller has ended, as it would once the lock was free.
    r = RunCli(root, {"detach"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_TRUE(controller.Finished(10000));
    EXPECT_EQ(controller.Process().exitCode(), 0);
    EXPECT_EQ(RunCli(root, {"stop"}).exitCode, 3);
}

// Every server runs as a copy without a record: a start says so and starts nothing (exit 1),
// a stop says it stops nothing, and status names each copy once, in its own words.
TEST(Operator, AControllerThatRunsNoneOfTheServersSaysWhatRunsWithoutIt)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    std::vector<std::unique_ptr<Helper>> byHand;
    for (int i = 0; i < ServerCount; ++i)
        byHand.push_back(std::make_unique<Helper>(root + "/" + kDirs[i],
                                                  root + "/" + kDirs[i] + "/" + ServerTable()[size_t(i)].programFile,
                                                  QStringList{"0", "0", "0"}));
    for (const char* dir : kDirs)
        ASSERT_TRUE(QTest::qWaitFor([&] { return Starts(root, dir) == 1; }, 10000)) << dir;
    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return State(root).controllerPid == controller.Pid() && State(root).phase == ControllerPhase::Running; },
        60000));

    QByteArray copies, stillRuns, status;
    for (int i = 0; i < ServerCount; ++i) {
        const QByteArray name = ServerTable()[size_t(i)].caption, pid = QByteArray::number(byHand[size_t(i)]->Pid());
        copies += "helmhouse-cli: " + name + " runs without a record (process " + pid +
                  "): the controller did not launch it and does not stop it; end it yourself (kill " + pid +
                  "), then start again\n";
        stillRuns += "helmhouse-cli: " + name + " still runs without a record (process " + pid +
                     "): the controller stops only the servers it started or took over; end it yourself (kill " + pid +
                     ")\n";
        status += name + ": running without a record (process " + pid +
                  ", found in its directory): no controller takes it over, stops it or launches the server again "
                  "while it runs; end it yourself\n";
    }
    CliResult r = RunCli(root, {"start"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, copies + "helmhouse-cli: nothing was started: every server asked for runs without this "
                              "controller's record\n");
    r = RunCli(root, {"stop"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "helmhouse-cli: this controller runs none of the servers; nothing to stop. Running without it:\n");
    EXPECT_EQ(r.err, stillRuns);
    r = RunCli(root, {"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.endsWith(status)) << r.out.constData();
    EXPECT_FALSE(r.out.contains(U("不在运行记录中").toUtf8())) << r.out.constData();
    for (const auto& copy : byHand)
        EXPECT_TRUE(Alive(copy->Pid()));
    EXPECT_EQ(EndController(controller, SIGTERM), 0);
}

// A bad argument is named, with the command, on the first line; --option=value is taken.
TEST(Operator, EveryBadArgumentIsNamed)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    struct Case {
        QStringList args;
        int exitCode;
        QString firstLine;
    };
    const Case cases[] = {
        {{"logs", "--lines", "-5"}, 2, "helmhouse-cli logs: --lines takes a number, 0 or more, not '-5'"},
        {{"logs", "--lines=abc"}, 2, "helmhouse-cli logs: --lines takes a number, 0 or more, not 'abc'"},
        {{"logs", "--lines"}, 2, "helmhouse-cli logs: --lines needs a value"},
        {{"logs", "--tail"}, 2, "helmhouse-cli logs: unknown option or argument '--tail'"},
        {{"web-token", "--dir"}, 2, "helmhouse-cli web-token: --dir needs a directory"},
        {{"web-token", "now"}, 2, "helmhouse-cli web-token: unknown option or argument 'now'"},
        {{"setup", "--game-gates", "99"}, 2, "helmhouse-cli setup: --game-gates takes 1 to 8, not '99'"},
        {{"setup", "--port-id=100"}, 2, "helmhouse-cli setup: --port-id takes 0 to 99, not '100'"},
        {{"setup", "--base-port", "5"}, 2, "helmhouse-cli setup: --base-port takes 0, 10000, 20000 or 30000, not '5'"},
        {{"setup", "--cloud=maybe"}, 2, "helmhouse-cli setup: --cloud takes on or off, not 'maybe'"},
        {{"send", "1", "1001", "hi"}, 1, "helmhouse-cli: window 1: No such file or directory"},
        {{"send", "1", "1001", "--sender=x"}, 2, "helmhouse-cli send: --sender takes 0 to 65535, not 'x'"},
        {{"status", "--json=yes"}, 2, "helmhouse-cli status: unknown option or argument '--json=yes'"},
        {{"stop", "--dir=" + root + "/none"}, 2, "helmhouse-cli: no such directory: " + root + "/none"},
        {{"logs", "--dir=" + root, "--lines=1"}, 1, "helmhouse-cli: no log in " + root + "/Logs"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(root, c.args, 60000, English());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_EQ(QString::fromUtf8(r.err).section(u'\n', 0, 0), c.firstLine) << c.args.join(' ').toStdString();
    }
    const CliResult r = RunCli(root, {"status", "--dir=" + root});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("controller: not running, no run state in " + root.toUtf8() + "\n"))
        << r.out.constData();
}

// logs reads the day's file from its end back: the lines asked for, whole ones only, also
// where a line or the matches lie far back beyond many blocks.
TEST(Operator, LogsPrintsTheLastLinesOfTheDaysFile)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath("Logs"));
    const QByteArray longLine(200000, 'y');
    QByteArray flood;
    for (int i = 0; i < 50000; ++i)
        flood += "[2026/12/16 20:00:00] Keyhost line " + QByteArray::number(i) + "\n";
    struct Case {
        QByteArray file;
        QStringList args;
        QByteArray out;
    };
    const Case cases[] = {
        {"a\nb\nc\n", {"--lines", "2"}, "b\nc\n"},
        {"a\nb\nhalf", {"--lines", "5"}, "a\nb\n"},
        {"\n\nx\n", {"--lines", "3"}, "\n\nx\n"},
        {"a\nb\n", {"--lines", "0"}, ""},
        {"half", {}, ""},
        {"", {}, ""},
        {"first\n" + longLine + "\nz\n", {"--lines", "2"}, longLine + "\nz\n"},
        {"first\n" + longLine + "\nz\n", {"--lines", "9"}, "first\n" + longLine + "\nz\n"},
        {"1 Vaulthost up\n2 Vaulthost.exe down\n" + flood,
         {"--server", "vaulthost", "--lines", "1"},
         "2 Vaulthost.exe down\n"},
        {"1 Vaulthost up\n2 Vaulthost.exe down\n" + flood + "half Vaulthost",
         {"--server", "Vaulthost"},
         "1 Vaulthost up\n2 Vaulthost.exe down\n"},
    };
    for (const Case& c : cases) {
        WriteAll(root + "/Logs/helmhouse-20261216.log", c.file);
        const CliResult r = RunCli(root, QStringList{"logs"} + c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, c.out) << c.args.join(' ').toStdString() << " of " << c.file.left(40).constData();
    }
}

// helmhouse.state that is no run state: status says so in one line, takes the start flags
// from Config.ini, and a controller whose state file is a directory is still reached.
TEST(Operator, AStateFileThatCannotBeReadIsNamedAndTheControllerStillReached)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const auto checkedOf = [](const QByteArray& out, const char* name) {
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith(QByteArray(name) + ' '))
                return line.simplified().split(' ').value(2);
        return QByteArray();
    };
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 251);
    // Random bytes, and a file cut after its first server.
    for (const QByteArray& file :
         {garbage, QByteArray("[Controller]\nPid=1\nPhase=running\n[Vaulthost]\nChecked=1\nState=running\n")}) {
        WriteAll(RunStatePath(root), file);
        const CliResult r = RunCli(root, {"status"}, 60000, English());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(checkedOf(r.out, "Vaulthost"), "yes") << r.out.constData();
        EXPECT_EQ(checkedOf(r.out, "Keyhost"), "yes") << r.out.constData();
        EXPECT_EQ(checkedOf(r.out, "Tallyhost"), "no") << r.out.constData();
        if (file == garbage) {
            EXPECT_TRUE(r.out.startsWith(QStringLiteral("controller: not running in %1\nrun state: helmhouse.state "
                                                        "cannot be read (it has no [Controller] section: it is no "
                                                        "run state); servers found by their programs\n")
                                             .arg(root)
                                             .toUtf8()))
                << r.out.constData();
        }
    }
    ASSERT_TRUE(QFile::remove(RunStatePath(root)));

    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    ASSERT_TRUE(QFile::remove(RunStatePath(root)));
    ASSERT_TRUE(QDir(root).mkdir("helmhouse.state"));
    // The controller tries to write it again within 2 s, and fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ControllerLog(root).contains(U("无法写入运行状态文件")); }, 30000));
    CliResult r = RunCli(root, {"status"}, 60000, English());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("controller: process %1, running\nrun state: the controller cannot "
                                                "write %2 (see its log or journal: 无法写入运行状态文件): "
                                                "helmhouse.state is not a regular file; servers found by their "
                                                "programs\n")
                                     .arg(controller.Pid())
                                     .arg(RunStatePath(root))
                                     .toUtf8()))
        << r.out.constData();
    // Its own servers are not called copies without a record, nor is their end advised.
    const pid_t database = StandinPid(root, "Vaulthost");
    EXPECT_TRUE(r.out.contains("Vaulthost: process " + QByteArray::number(database) +
                               " (found in its directory) runs; whether the controller runs it cannot be told from "
                               "its run state now: leave it to the controller (helmhouse-cli stop stops the servers "
                               "it runs)\n"))
        << r.out.constData();
    EXPECT_FALSE(r.out.contains("end it yourself")) << r.out.constData();
    r = RunCli(root, {"status", "--json"}, 60000, English());
    const QJsonObject status = QJsonDocument::fromJson(r.out).object();
    const QJsonObject own = status["controller"].toObject();
    EXPECT_EQ(own["phase"], "running") << r.out.constData();
    EXPECT_EQ(own["error"], "the controller cannot write its run state") << r.out.constData();
    const QJsonObject vaulthost = status["servers"].toArray()[Vaulthost].toObject();
    EXPECT_EQ(vaulthost["pid"].toInteger(), database) << r.out.constData();
    EXPECT_TRUE(vaulthost["recorded"].isNull()) << r.out.constData();
    r = RunCli(root, {"detach"}, 60000, English());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "helmhouse-cli: helmhouse.state is not a regular file\n");
    ASSERT_TRUE(controller.Finished(10000));
    EXPECT_EQ(controller.Process().exitCode(), 0);
}

// A state file deleted under a running controller is written again at its next tick: status
// knows the servers as the controller's own, and finds the controller also when its lock file
// went too.
TEST(Operator, AStateFileDeletedUnderTheControllerIsWrittenAgain)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    const RunState before = State(root);
    ASSERT_TRUE(QFile::remove(RunStatePath(root)));
    ASSERT_TRUE(QFile::remove(root + "/helmhouse.lock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(RunStatePath(root)); }, 30000));
    EXPECT_EQ(State(root).servers[Vaulthost].pid, before.servers[Vaulthost].pid);
    EXPECT_EQ(ControllerLog(root).count(U("/helmhouse.state 不见了（被删除或替换）：重新写入")), 1);

    const CliResult r = RunCli(root, {"status", "--json"}, 60000, English());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject status = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(status["controller"].toObject()["pid"].toInteger(), controller.Pid()) << r.out.constData();
    EXPECT_TRUE(status["controller"].toObject()["lock_file_deleted"].toBool());
    for (const QJsonValue server : status["servers"].toArray()) {
        const QJsonObject o = server.toObject();
        if (o["name"] == "Vaulthost" || o["name"] == "Keyhost") {
            EXPECT_EQ(o["state"], "running") << r.out.constData();
            EXPECT_TRUE(o["recorded"].toBool()) << r.out.constData();
        }
    }

    EXPECT_EQ(EndController(controller, SIGTERM), 0);
}

// A state file overwritten with bytes that are no run state is written again, so that a
// stop --wait, which follows the file, sees the stop end.
TEST(Operator, AStateFileOverwrittenUnderTheControllerIsWrittenAgain)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    WriteAll(RunStatePath(root), QByteArray(3000, '\x93'));
    const CliResult stop = RunCli(root, {"stop", "--wait"}, 60000, English());
    EXPECT_EQ(stop.exitCode, 0) << stop.err.constData();
    EXPECT_EQ(State(root).controllerPid, controller.Pid());
    EXPECT_EQ(State(root).phase, ControllerPhase::Idle);
    EXPECT_EQ(EndController(controller, SIGTERM), 0);
}

// Two trees that share a game directory, their controllers started at the same moment (two
// units at boot): each server is launched once, by one of them, never by both.
TEST(Operator, ControllersOfOneGameDirectoryStartedTogetherLaunchEachServerOnce)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", "StopTimeOut=3000\r\n");
    const QString root = QDir(tree.root).canonicalPath();
    QTemporaryDir second;
    const QString t2 = QDir(second.path()).canonicalPath();
    WriteAll(t2 + "/Config.ini",
             "[GameConf]\r\nGameDirectory=" + QFile::encodeName(root) + "/\r\nStopTimeOut=3000\r\n");
    Controller first(root, {"--unattended"}, English());
    Controller other(t2, {"--unattended"}, English());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const char* dir : kDirs)
                if (!AllReady(root, {dir}))
                    return false;
            const RunState a = State(root), b = State(t2);
            return a.controllerPid == first.Pid() && b.controllerPid == other.Pid() &&
                   a.phase != ControllerPhase::Starting && b.phase != ControllerPhase::Starting;
        },
        120000));
    // Time for a second launch, were there one, to show.
    QTest::qWait(3000);
    for (const char* dir : kDirs)
        EXPECT_EQ(Starts(root, dir), 1) << dir;
    EXPECT_EQ(EndController(other, SIGTERM, 60000), 0);
    EXPECT_EQ(EndController(first, SIGTERM, 60000), 0);
}

// A holder of a server directory's launch lock that keeps it (a controller stopped by a signal
// between its look and its launch; here the test) is waited for 2 s, then the controller says
// so and goes on: the server is launched once.
TEST(Operator, ALaunchLockKeptTooLongIsSaidAndTheServerLaunchedOnce)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    const int hold = ::open(QFile::encodeName(root + "/Vaulthost").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    auto letGo = qScopeGuard([&] { ::close(hold); });
    ASSERT_EQ(::flock(hold, LOCK_EX), 0);
    Controller controller(root, {"--unattended"}, English());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ControllerLog(root).contains(U("Vaulthost.exe: 另一个游戏控制器 2 秒内未放开服务器目录 ")); },
        30000))
        << ControllerLog(root).toStdString();
    letGo.dismiss();
    ::close(hold);
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    EXPECT_EQ(Starts(root, "Vaulthost"), 1);
    EXPECT_EQ(EndController(controller, SIGTERM), 0);
}

// A full disk (here a file size limit put on the running controller) keeps its run state from
// being written: stop --wait ends all the same, asking the controller, and says why; once the
// file can be written again it shows the truth without any further change.
TEST(Operator, AWaitEndsWhenTheRunStateCannotBeWritten)
{
    const StandinTree tree("ReadyDelay=50\r\nLogLines=0\r\n", kFewServers);
    const QString& root = tree.root;
    Controller controller(root, {"--unattended"}, English());
    ASSERT_TRUE(WaitRunning(root, controller, {"Vaulthost", "Keyhost"}));
    const RunState running = State(root);
    const rlimit tiny{64, RLIM_INFINITY}; // the soft limit only: raising a hard one back needs a capability
    ASSERT_EQ(::prlimit(controller.Pid(), RLIMIT_FSIZE, &tiny, nullptr), 0);
    // A server started by hand meanwhile: the stop leaves it, and while the run state cannot tell
    // the controller's servers from copies, nothing is advised to be killed.
    QProcess byHand;
    byHand.setWorkingDirectory(root + "/Tallyhost");
    byHand.start(root + "/Tallyhost/Tallyworks.exe", {"0", "0", "0"});
    ASSERT_TRUE(byHand.waitForStarted());
    const auto endByHand = qScopeGuard([&] {
        byHand.kill();
        byHand.waitForFinished();
    });

    CliResult r = RunCli(root, {"stop", "--wait"}, 60000, English());
    EXPECT_EQ(r.exitCode, 1) << r.err.constData();
    EXPECT_TRUE(r.err.contains(
        "helmhouse-cli: the controller cannot write its run state " + QFile::encodeName(RunStatePath(root)) +
        " (see its log or journal: " + U("无法写入运行状态文件").toUtf8() + "); it says the stop has ended\n"))
        << r.err.constData();
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("helmhouse-cli: Tallyhost still runs (process %1); whether the "
                                              "controller runs it cannot be told from its run state now: leave it to "
                                              "the controller\n")
                                   .arg(byHand.processId())
                                   .toUtf8()))
        << r.err.constData();
    EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
    byHand.kill();
    byHand.waitForFinished();
    for (const int i : {Vaulthost, Keyhost})
        EXPECT_FALSE(Alive(pid_t(running.servers[size_t(i)].pid))) << i;
    EXPECT_EQ(State(root).phase, ControllerPhase::Running); // as it was last written
    r = RunCli(root, {"status"}, 60000, English());
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("controller: process %1, idle\nrun state: the controller cannot write ")
                                     .arg(controller.Pid())
                                     .toUtf8()))
        << r.out.constData();
    // A start launches nothing it cannot record; the old file's "running" is not its answer.
    r = RunCli(root, {"start", "--wait"}, 60000, English());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.endsWith("; it says the start has ended\nhelmhouse-cli: which servers run is not known; see "
                               "helmhouse-cli status once the run state can be written\n"))
        << r.err.constData();

    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(controller.Pid(), RLIMIT_FSIZE, &none, nullptr), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Idle; }, 30000));

    // A directory in the state file's place: the stop's end is the controller's word, and the
    // controller neither ended nor left servers to be killed.
    r = RunCli(root, {"start", "--wait"}, 60000, English());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const RunState again = State(root);
    ASSERT_TRUE(QFile::remove(RunStatePath(root)));
    ASSERT_TRUE(QDir(root).mkdir("helmhouse.state"));
    r = RunCli(root, {"stop", "--wait"}, 60000, English());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(r.out.contains("nothing to stop")) << r.out.constData();
    EXPECT_FALSE(r.err.contains("the controller ended")) << r.err.constData();
    EXPECT_FALSE(r.err.contains("kill")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("; it says the stop has ended\n")) << r.err.constData();
    for (const int i : {Vaulthost, Keyhost})
        EXPECT_FALSE(Alive(pid_t(again.servers[size_t(i)].pid))) << i;
    ASSERT_TRUE(QDir(root).rmdir("helmhouse.state"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Idle; }, 30000));
    EXPECT_EQ(EndController(controller, SIGTERM), 0);
}
