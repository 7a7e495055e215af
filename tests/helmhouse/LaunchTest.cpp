#include "helmhouse/supervision/ServerTable.h"
#include "tests/support/ProcessGuard.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>

TEST(Launch, CommandLineAndWorkingDirectoryOfARealProcess)
{
    QTemporaryDir dir;
    const QString game = dir.path() + "/S/";
    QDir().mkpath(game + "Vaulthost");
    ASSERT_TRUE(QFile::link(STANDIN_PATH, game + "Vaulthost/Vaulthost.exe"));
    WriteAll(game + "Vaulthost/standin.ini", "[Standin]\r\nNeverReady=1\r\nLogLines=0\r\nMaxLifetime=600\r\n");

    ServerProcess server;
    server.Directory = QFile::encodeName(game) + "Vaulthost/";
    server.ProgramFile = "Vaulthost.exe";
    server.MainFormX = 0;
    server.MainFormY = 326;
    EXPECT_EQ(CommandLine(server, "656"), QFile::encodeName(game) + "Vaulthost/Vaulthost.exe 656 0 326");

    PosixProcessControl processes;
    ASSERT_EQ(LaunchServer(processes, server, "656"), 0);
    const ProcessGuard guard(server.Process.pid);
    const ProcessHandle handle = processes.Duplicate(server.Process.handle);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(processes.IsActive(handle));
    const QString journal = game + "Vaulthost/standin-journal.txt";
    for (int i = 0; i < 100 && !ReadAll(journal).contains("start"); ++i)
        QThread::msleep(50);
    const QString text = QString::fromUtf8(ReadAll(journal));
    EXPECT_TRUE(text.contains("start Vaulthost.exe args=656 0 326 cwd=" + QDir(game + "Vaulthost").absolutePath()))
        << text.toStdString();

    server.WatchHandle = handle;
    EXPECT_EQ(TerminateServer(processes, server), 0);
    for (int i = 0; i < 100 && processes.IsActive(handle); ++i)
        QThread::msleep(20);
    EXPECT_FALSE(processes.IsActive(handle));
    processes.Close(handle);
    processes.Close(server.Process.handle);
    // No zombie is left behind: the process id is gone.
    const pid_t pid = server.Process.pid;
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) {
        QThread::msleep(20);
        (void)processes.IsActive(0); // any call collects ended children
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Launch, FailuresGiveTheErrorCode)
{
    QTemporaryDir dir;
    PosixProcessControl processes;
    struct Case {
        QByteArray directory;
        int expected;
    } cases[] = {
        {QFile::encodeName(dir.path()) + "/", 2},                                                    // no program file
        {(QFile::encodeName(dir.path()) + "/" + QByteArray(120, 'd') + "/").left(kMaxDirectory), 2}, // cut path
    };
    for (const Case& c : cases) {
        ServerProcess server;
        server.Directory = c.directory;
        server.ProgramFile = "Vaulthost.exe";
        EXPECT_EQ(LaunchServer(processes, server, "1"), c.expected) << c.directory.constData();
    }
    EXPECT_FALSE(processes.IsActive(0));
    EXPECT_NE(processes.Terminate(0), 0);
    EXPECT_FALSE(EnablePrivilege("SeDebugPrivilege"));
}

TEST(Launch, StartFilesAreDeletedUntilOneCannotBe)
{
    QTemporaryDir dir;
    for (const char* d : {"Vaulthost", "Realmbase", "Playport"})
        QDir(dir.path()).mkdir(d);
    WriteAll(dir.filePath("Vaulthost/Version.dll"), "x");
    WriteAll(dir.filePath("Playport/winspool.drv"), "x");
    WriteAll(dir.filePath("Realmbase/keep.txt"), "x");
    EXPECT_EQ(DeleteStartFiles(dir.path()), QString());
    EXPECT_FALSE(QFile::exists(dir.filePath("Vaulthost/Version.dll")));
    EXPECT_FALSE(QFile::exists(dir.filePath("Playport/winspool.drv")));
    EXPECT_TRUE(QFile::exists(dir.filePath("Realmbase/keep.txt")));

    // A directory in the place of a file cannot be deleted: the rest stays.
    QDir(dir.path()).mkpath("Realmbase/Brisklet.dat/inner");
    WriteAll(dir.filePath("Playport/winspool.drv"), "x");
    EXPECT_FALSE(DeleteStartFiles(dir.path()).isEmpty());
    EXPECT_TRUE(QFile::exists(dir.filePath("Playport/winspool.drv")));
}

// A server outlives the controller: none of the controller's files, sockets or locks may
// stay open in it, whether it is launched at once or held until it is recorded.
TEST(Launch, AServerInheritsNoneOfTheControllersFiles)
{
    QTemporaryDir dir;
    const int leaked = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaked, 3);
    const auto closeLeaked = qScopeGuard([&] { ::close(leaked); });
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held until recorded" : "launched at once");
        PosixProcessControl processes;
        if (held)
            processes.HoldLaunches();
        ProcessInfo info;
        ASSERT_EQ(processes.Create("/bin/sleep", {"600"}, QFile::encodeName(dir.path()), info), 0);
        const ProcessGuard guard(info.pid);
        processes.Release(info.pid);
        const QString proc = QStringLiteral("/proc/%1/").arg(info.pid);
        for (int i = 0; i < 200 && QFile::symLinkTarget(proc + "exe") != "/usr/bin/sleep"; ++i)
            QThread::msleep(20);
        ASSERT_EQ(QFile::symLinkTarget(proc + "exe"), "/usr/bin/sleep");
        // sleep opens files of its own while it starts (the locale): those close within
        // moments, an inherited one stays for good.
        const auto openAboveTwo = [&] {
            QStringList fds = QDir(proc + "fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            fds.removeIf([](const QString& fd) { return fd.toInt() < 3; });
            return fds;
        };
        // It has settled once none is seen in ten looks in a row; one that stays is inherited.
        QStringList fds;
        for (int i = 0, quiet = 0; i < 200 && quiet < 10; ++i) {
            fds = openAboveTwo();
            quiet = fds.isEmpty() ? quiet + 1 : 0;
            QThread::msleep(20);
        }
        for (const QString& fd : fds)
            EXPECT_LT(fd.toInt(), 3) << fd.toStdString() << " -> "
                                     << QFile::symLinkTarget(proc + "fd/" + fd).toStdString();
        processes.Close(info.handle);
    }
}

// A held program that cannot run says why once it is released, as a launch refused at once
// does; one that runs says nothing and runs.
TEST(Launch, AHeldProgramThatCannotRunGivesTheSystemsReason)
{
    QTemporaryDir dir;
    const QString game = dir.path() + "/S/";
    QDir().mkpath(game + "Keyhost");
    struct Case {
        const char* content;
        int expected;
        const char* reason;
    } cases[] = {
        {"echo hi\nsleep 1000\n", ENOEXEC, "Exec format error（这个文件既不是程序，也不是第一行为 \"#!\" 的脚本）"},
        {"#!/bin/sh\r\nexec true\r\n", ENOENT,
         "No such file or directory（它第一行 \"#!\" 指定的解释器 \"/bin/sh\\r\" 不存在）"},
        {"#! /nonexistent/interpreter -x\nexit 0\n", ENOENT,
         "No such file or directory（它第一行 \"#!\" 指定的解释器 \"/nonexistent/interpreter\" 不存在）"},
        {"#!/bin/sh\nexec sleep 600\n", 0, nullptr},
    };
    PosixProcessControl processes;
    processes.HoldLaunches();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ServerProcess server;
        server.Directory = QFile::encodeName(game) + "Keyhost/";
        server.ProgramFile = "Keyhost.exe";
        const QString program = game + "Keyhost/Keyhost.exe";
        QFile::remove(program);
        WriteAll(program, c.content);
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_EQ(LaunchServer(processes, server, "1"), 0);
        const ProcessGuard guard(server.Process.pid);
        const auto closeHandle = qScopeGuard([&] { processes.Close(server.Process.handle); });
        processes.Release(server.Process.pid);
        const int error = processes.ExecError(server.Process.pid, 10000);
        EXPECT_EQ(error, c.expected);
        if (c.reason) {
            EXPECT_EQ(LaunchErrorText(server, error),
                      QStringLiteral("Keyhost.exe: 无法启动 %1Keyhost/Keyhost.exe（工作目录 %1Keyhost/）: %2")
                          .arg(game, QString::fromUtf8(c.reason)));
            // It ends at once, and is collected.
            for (int i = 0; i < 250 && processes.IsActive(server.Process.handle); ++i)
                QThread::msleep(20);
            EXPECT_FALSE(processes.IsActive(server.Process.handle));
            const std::optional<ProcessExit> exit = processes.ExitOf(server.Process.pid);
            ASSERT_TRUE(exit.has_value());
            EXPECT_EQ(exit->value, 127);
        } else {
            EXPECT_TRUE(processes.IsActive(server.Process.handle));
            EXPECT_EQ(processes.ExecError(server.Process.pid, 0), 0);
        }
        // Asked again, it says the same.
        EXPECT_EQ(processes.ExecError(server.Process.pid, 0), c.expected);
    }
}

// A process without the launch mark in a script server's directory is a hand-started copy
// only when the script execs its program (also on a continued line, also when the program
// is a link to a versioned file): not a helper it starts beside, nor a word of a comment, nor
// anything it does not name.
TEST(Launch, OnlyTheProgramAWrapperScriptExecsMakesAHandStartedCopy)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    WriteAll(root + "/Keyhost.exe", "#!/bin/sh\n# runs the server; ships logs first\n"
                                    "exec >>out.log 2>&1; ./logship 5 &\nexec \\\n  ./keyhostd \"$@\"\n");
    QFile::setPermissions(root + "/Keyhost.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::copy("/usr/bin/sleep", root + "/keyhostd-1.2"));
    ASSERT_TRUE(QFile::link(root + "/keyhostd-1.2", root + "/keyhostd"));
    const struct {
        const char* name;
        bool copy;
    } cases[] = {{"logship", false}, {"server", false}, {"runs", false}, {"lnav", false}, {"keyhostd", true}};
    PosixProcessControl processes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = root + "/" + c.name;
        if (!QFileInfo::exists(program)) {
            ASSERT_TRUE(QFile::copy("/usr/bin/sleep", program));
        }
        QProcess process;
        process.setWorkingDirectory(root);
        process.setChildProcessModifier([] { ::setsid(); }); // a session of its own, as a daemon
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, {"600"});
        ASSERT_TRUE(process.waitForStarted());
        const ProcessGuard guard(pid_t(process.processId()));
        const QString file = QFileInfo(program).canonicalFilePath();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(process.processId())) == file; },
            5000));
        const RunningCopy found =
            processes.FindRunning(QFile::encodeName(root + "/Keyhost.exe"), QFile::encodeName(root), {});
        EXPECT_EQ(found.pid, c.copy ? pid_t(process.processId()) : 0);
        process.kill();
        process.waitForFinished(5000);
    }
}
