// The real controller as operators run it: in a terminal or under systemd, with real
// stand-in servers, real signals and the lock of its server tree.
#include "helmhouse/supervision/ServerTable.h"
#include "platform/CodePage.h"
#include "platform/MessageTransport.h"
#include "tests/helmhouse/ServerTree.h"
#include "tests/helmhouse/ServiceHarness.h"
#include "tests/support/ProcessGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTime>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Service, RelativeAndChineseGameDirectories)
{
    struct Case {
        const char* subdirectory; // the server tree below the temporary directory
        QByteArray gameDirectory; // as Config.ini holds it (code page 936)
    } cases[] = {
        {"tree", "./"}, {"tree", ""}, {"游戏 服务器", {}}, // absolute, filled in below
    };
    for (Case& c : cases) {
        // A fresh temporary directory on each pass, so the two "tree" cases never see each other's
        // files.
        QTemporaryDir dir;
        // U turns the UTF-8 literal into a QString, so the third case's directory has Chinese
        // characters and a blank in it.
        const QString root = dir.filePath(U(c.subdirectory));
        QDir().mkpath(root);
        MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n");
        // The guard is declared before the controller, so within each pass it is destroyed after
        // the controller.
        const StandinGuard guard(root);
        // Only the third case's {} is null: the second case's "" is empty but not null. That case
        // alone gets the absolute path with a trailing slash, converted by ToAnsi.
        const QByteArray game = c.gameDirectory.isNull() ? ToAnsi(root + "/") : c.gameDirectory;
        // Every server section except Vaulthost is switched off, so the test waits for that server
        // alone.
        WriteAll(root + "/Config.ini",
                 "[GameConf]\r\nGameDirectory=" + game +
                     "\r\n[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n[Tallyhost]\r\nGetStart=0\r\n"
                     "[Pickport]\r\nGetStart=0\r\n[Keyport]\r\nGetStart=0\r\n[Playport]\r\nCount=0\r\n");
        Controller controller(root);
        // The streamed case name and configured directory tell which pass timed out.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Journal(root, "Vaulthost").contains("sent 1002"); }, 30000))
            << c.subdirectory << " " << game.constData();
        // Whatever spelling the config uses, the server must run in its own directory below the
        // tree.
        EXPECT_TRUE(Journal(root, "Vaulthost").contains(("cwd=" + root + "/Vaulthost").toUtf8()));
        controller.Signal(SIGTERM);
        EXPECT_TRUE(controller.Finished(30000));
        EXPECT_EQ(controller.Process().exitCode(), 0);
        KillStandins(root);
    }
}

TEST(Service, SigtermStopsEveryServerInOrderAndExitsZero)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // The third argument sets StopTimeOut to 1.5 s, so the forced stop of the server that ignores
    // its request happens quickly.
    MakeServerTree(root, "ReadyDelay=100\r\nLogLines=1\r\n", "StopTimeOut=1500\r\n");
    const StandinGuard guard(root);
    WriteAll(root + "/Tallyhost/standin.ini", "[Standin]\r\nReadyDelay=100\r\nIgnoreStop=1\r\n");
    Controller controller(root);
    // Waiting for Keyport is enough; the loop below checks from the journals that each earlier
    // server was ready before the next started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Keyport"}); }, 60000));

    // Each server was launched after the one before it reported ready (the game gate is not
    // waited for).
    for (size_t i = 1; i < std::size(kDirs); ++i) {
        // A pair whose earlier server is Playport is skipped, since its successor may start before
        // Playport ever sends 1002.
        if (QByteArray(kDirs[i - 1]) == "Playport")
            continue;
        const QTime ready = JournalTime(Journal(root, kDirs[i - 1]), "sent 1002");
        const QTime started = JournalTime(Journal(root, kDirs[i]), "start ");
        ASSERT_TRUE(ready.isValid() && started.isValid()) << kDirs[i];
        // EXPECT_LE lets a start share its timestamp with the ready line before it.
        EXPECT_LE(ready, started) << kDirs[i] << " started before " << kDirs[i - 1] << " was ready";
    }
    // The pids are taken while the servers run, because the final check needs them after the
    // journals stop changing.
    std::vector<pid_t> pids;
    for (const char* d : kDirs)
        pids.push_back(StandinPid(root, d));

    controller.Signal(SIGTERM);
    ASSERT_TRUE(controller.Finished(60000));
    EXPECT_EQ(controller.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(controller.Process().exitCode(), 0);
    // The stop requests came in the stop order.
    ExpectStopRequestsInOrder(root);
    EXPECT_FALSE(Journal(root, "Playport").contains("received 2000"));
    // The controller's log file is named by today's date in yyyyMMdd form.
    const QString log =
        QString::fromUtf8(ReadAll(root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
    EXPECT_TRUE(log.contains(U("游戏网关已停止...")));
    EXPECT_TRUE(log.contains(U("正常关闭超时，游戏日志服务器程序已被强行停止...")));
    EXPECT_TRUE(log.contains(U("游戏数据库服务器已停止...")));
    for (pid_t pid : pids)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Alive(pid); }, 5000)) << pid;
}

TEST(Service, SecondSignalExitsAtOnceAndGroupSignalsMissTheServers)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Every server ignores stop requests and the time-out is 60 s, so only the second signal can
    // end the controller within the 10 s wait.
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\nIgnoreStop=1\r\n",
                   "StopTimeOut=60000\r\n[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n"
                   "[Tallyhost]\r\nGetStart=0\r\n[Pickport]\r\nGetStart=0\r\n[Playport]\r\nCount=0\r\n");
    const StandinGuard guard(root);
    Controller controller(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost", "Keyport"}); }, 30000));
    const pid_t db = StandinPid(root, "Vaulthost"), gate = StandinPid(root, "Keyport");
    // Ctrl+C in the terminal: the whole foreground group gets SIGINT. The servers are in
    // sessions of their own and hear nothing of it; the controller begins the ordered stop.
    ::kill(-controller.Pid(), SIGINT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Journal(root, "Keyport").contains("received 2000"); }, 10000));
    EXPECT_TRUE(Alive(db));
    EXPECT_TRUE(Alive(gate));   // it ignores the request; the time-out is a minute
    controller.Signal(SIGTERM); // the second one: out at once
    ASSERT_TRUE(controller.Finished(10000));
    // A controller ended by a second signal exits with 128 plus the signal number, 143 for
    // SIGTERM's 15, not 0.
    EXPECT_EQ(controller.Process().exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(Alive(db));
    EXPECT_TRUE(Alive(gate));
    // The servers survive the controller here, so the test must end them itself.
    KillStandins(root);
}

TEST(Service, ServerThatLogsWhileAskedToStopDoesNotStallTheController)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Every server but Vaulthost is switched off; LogOnStop makes Vaulthost send a log line while
    // it is being asked to stop.
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\nLogOnStop=1\r\n",
                   "StopTimeOut=20000\r\n[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n"
                   "[Tallyhost]\r\nGetStart=0\r\n[Pickport]\r\nGetStart=0\r\n[Keyport]\r\nGetStart=0\r\n"
                   "[Playport]\r\nCount=0\r\n");
    const StandinGuard guard(root);
    Controller controller(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost"}); }, 30000));
    QElapsedTimer timer;
    timer.start();
    controller.Signal(SIGTERM);
    ASSERT_TRUE(controller.Finished(30000));
    // Both sides wait 3 and 10 seconds when they block each other; answered at once they don't.
    EXPECT_LT(timer.elapsed(), 2500);
    EXPECT_TRUE(Journal(root, "Vaulthost").contains(U("sent 1001 \"Vaulthost: 正在关闭\"").toUtf8()));
    EXPECT_TRUE(
        QString::fromUtf8(ReadAll(root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log"))
            .contains(U("Vaulthost: 正在关闭")));
    KillStandins(root);
}

TEST(Service, OneControllerPerTree)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // There is no server tree, only a config, so the controller has nothing to launch.
    WriteAll(root + "/Config.ini", "[GameConf]\r\nGameDirectory=" + QFile::encodeName(root) + "/\r\n");
    Controller first(root, {});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ReadAll(root + "/helmhouse.lock").trimmed().toInt() == first.Pid(); }, 20000));
    Controller second(root, {});
    ASSERT_TRUE(second.Finished(20000));
    // The second controller refuses to run in a locked tree with exit code 1, naming the tree and
    // the pid of the owner.
    EXPECT_EQ(second.Process().exitCode(), 1);
    const QString error = QString::fromLocal8Bit(second.Errors());
    EXPECT_TRUE(error.contains(QStringLiteral("already running in %1 (process %2)").arg(root).arg(first.Pid())))
        << error.toStdString();
    // SIGKILL cannot be handled, so the first controller leaves its lock file behind. The third
    // must still take the tree and write its own pid.
    first.Signal(SIGKILL);
    ASSERT_TRUE(first.Finished(10000));
    Controller third(root, {});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ReadAll(root + "/helmhouse.lock").trimmed().toInt() == third.Pid(); }, 20000));
    third.Signal(SIGTERM); // nothing running: out at once
    ASSERT_TRUE(third.Finished(10000));
    EXPECT_EQ(third.Process().exitCode(), 0);
}

TEST(Service, ScheduledTaskStopsRunsTheBatchAndRestarts)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n",
                   "StopTimeOut=5000\r\n[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n"
                   "[Tallyhost]\r\nGetStart=0\r\n[Pickport]\r\nGetStart=0\r\n[Keyport]\r\nGetStart=0\r\n"
                   "[Playport]\r\nCount=0\r\n");
    const StandinGuard guard(root);
    // The script is created by writing it, with no chmod.
    const QString script = root + "/open server.sh"; // a blank in the path, no run bit
    WriteAll(script, "echo done > \"$(dirname \"$0\")/marker\"\n");
    const QDateTime due = QDateTime::currentDateTime().addSecs(12); // well after the start-up
    // One task line: name, due time, then script path, separated by tabs, in the ANSI code page
    // and ending in CRLF. Single-digit month, day and hour stay unpadded.
    WriteAll(root + "/TaskList.txt", ToAnsi(U("开区\t") + due.toString("yyyy/M/d H:mm:ss") + u'\t' + script) + "\r\n");
    Controller controller(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost"}); }, 30000));
    // The marker file written by the script shows that the batch ran.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root + "/marker"); }, 30000));
    // Started again after the batch: a second start in the journal, the task gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Journal(root, "Vaulthost").count("start ") >= 2; }, 30000));
    EXPECT_TRUE(Journal(root, "Vaulthost").contains("exit on stop request"));
    // A task that has run is removed, leaving TaskList.txt empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadAll(root + "/TaskList.txt").isEmpty(); }, 10000));
    const QString log =
        QString::fromUtf8(ReadAll(root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
    EXPECT_TRUE(log.contains(U("计划任务已启动...")));
    EXPECT_TRUE(log.contains(U("执行批处理任务完成...")));
    // The database server must be logged as stopped before the batch is logged as finished.
    EXPECT_LT(log.indexOf(U("游戏数据库服务器已停止...")), log.indexOf(U("执行批处理任务完成...")));
    controller.Signal(SIGTERM);
    EXPECT_TRUE(controller.Finished(30000));
    KillStandins(root);
}

TEST(Service, SigtermDuringABatchThatNeverEndsEndsTheBatchAndTheController)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Only Vaulthost is started; the stop before the batch waits for it alone.
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n",
                   "StopTimeOut=5000\r\n[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n"
                   "[Tallyhost]\r\nGetStart=0\r\n[Pickport]\r\nCount=0\r\n[Keyport]\r\nCount=0\r\n"
                   "[Playport]\r\nCount=0\r\n");
    const StandinGuard guard(root);
    const QString script = root + "/forever.sh";
    // The script writes its own pid and then sleeps far longer than any wait in this test.
    WriteAll(script, "echo $$ > \"$(dirname \"$0\")/batch.pid\"\nsleep 1000\n");
    const QDateTime due = QDateTime::currentDateTime().addSecs(8);
    WriteAll(root + "/TaskList.txt", ToAnsi(U("维护\t") + due.toString("yyyy/M/d H:mm:ss") + u'\t' + script) + "\r\n");
    Controller controller(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root + "/batch.pid"); }, 40000));
    const pid_t batch = pid_t(ReadAll(root + "/batch.pid").trimmed().toInt());
    // The guard ends the batch if an assertion below leaves early.
    const ProcessGuard batchGuard(batch);
    ASSERT_TRUE(Alive(batch));
    // A Ctrl+C of the controller's terminal (its process group) never reaches the batch.
    ::kill(-controller.Pid(), SIGINT);
    // Finishing within 20 s with exit code 0 means the controller ended the batch itself rather
    // than waiting for it.
    ASSERT_TRUE(controller.Finished(20000)) << "the batch held the controller";
    EXPECT_EQ(controller.Process().exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Alive(batch); }, 10000)); // ended with its session
    const QString log =
        QString::fromUtf8(ReadAll(root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
    // The log must say that the batch was aborted.
    EXPECT_TRUE(log.contains(U("计划任务的批处理已被中止"))) << log.toStdString();
}
