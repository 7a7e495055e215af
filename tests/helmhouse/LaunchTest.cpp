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
// Another controller's launch that has not run its program yet is a fork of the controller,
// its child: it holds the server's place. The controller's program started in the directory
// by someone else (a shell) does not.
TEST(Launch, OnlyAForkOfTheControllerItselfHoldsTheServersPlace)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    WriteAll(root + "/Keyhost.exe", "#!/bin/sh\nexec ./keyhostd \"$@\"\n");
    const QByteArray where = QFile::encodeName(root);
    int pids[2];
    ASSERT_EQ(::pipe2(pids, O_CLOEXEC), 0);
    const auto closePipe = qScopeGuard([&] {
        ::close(pids[0]);
        ::close(pids[1]);
    });
    const auto inDirectory = [&](pid_t pid) {
        return QTest::qWaitFor([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)) == root; },
                               5000);
    };
    // A forked child's life: a session of its own in the directory, as a launch before exec.
    const auto waitInDirectory = [&]() {
        ::setsid();
        if (::chdir(where.constData()) != 0)
            ::_exit(1);
        for (;;)
            ::pause();
    };
    // Forked here: leads a session of its own in the directory, as a launch does before exec.
    const pid_t launch = ::fork();
    if (launch == 0) {
        waitInDirectory();
    }
    ASSERT_GT(launch, 0);
    {
        const ProcessGuard guard(launch);
        ASSERT_TRUE(inDirectory(launch));
        PosixProcessControl processes;
        EXPECT_EQ(processes.FindRunning(QFile::encodeName(root + "/Keyhost.exe"), where, {}).pid, launch);
    }
    // The same program whose parent runs something else.
    const pid_t shell = ::fork();
    if (shell == 0) {
        const pid_t stray = ::fork();
        if (stray == 0)
            waitInDirectory();
        if (::write(pids[1], &stray, sizeof stray) != sizeof stray)
            ::_exit(1);
        ::execl("/bin/sleep", "sleep", "600", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(shell, 0);
    const ProcessGuard shellGuard(shell);
    pid_t stray = 0;
    ASSERT_EQ(::read(pids[0], &stray, sizeof stray), ssize_t(sizeof stray));
    const auto endStray = qScopeGuard([&] { ::kill(stray, SIGKILL); });
    ASSERT_TRUE(inDirectory(stray));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(shell)) ==
                   QFileInfo("/bin/sleep").canonicalFilePath();
        },
        5000));
    PosixProcessControl processes;
    EXPECT_EQ(processes.FindRunning(QFile::encodeName(root + "/Keyhost.exe"), where, {}).pid, 0);
}

// What a script's ended launch left is passed over with its session, but that session is no
// cover for a server: under a leftover launcher (`setsid -f timeout 86400 bin/Keyhost.exe`) a
// process with the program's name is judged on its own; a helper the script starts beside its
// server (`./logship`) or a program of the system's is a helper like the leftover.
TEST(Launch, ALeftoversSessionPassesOverOnlyHelpers)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const QString program = root + "/Keyhost.exe";
    WriteAll(program, "#!/bin/sh\nsetsid -f timeout 86400 bin/Keyhost.exe \"$@\"\n./logship &\nexec ./heartbeat\n");
    ASSERT_TRUE(QDir(root).mkdir("bin"));
    for (const char* name : {"bin/Keyhost.exe", "logship", "heartbeat"})
        ASSERT_TRUE(QFile::copy("/usr/bin/sleep", root + "/" + name));
    const struct {
        const char* command;
        bool server;
    } cases[] = {{"exec /usr/bin/timeout 600 bin/Keyhost.exe 600", true},
                 {"exec /usr/bin/timeout 600 ./logship 600", false},
                 {"exec /usr/bin/timeout 600 /usr/bin/sleep 600", false}};
    // A bash command in the directory, in a session of its own, as the server's launch started it.
    const auto startMarked = [&](QProcess& process, const char* command) {
        process.setWorkingDirectory(root);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kLaunchMark, program);
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([] { ::setsid(); });
        process.start("/bin/bash", {"-c", command});
    };
    PosixProcessControl processes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        QProcess launcher;
        startMarked(launcher, c.command);
        ASSERT_TRUE(launcher.waitForStarted());
        const pid_t leftover = pid_t(launcher.processId());
        const ProcessGuard guard(leftover);
        pid_t child = 0;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(leftover));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (!children.open(QIODevice::ReadOnly))
                    return false;
                child = children.readAll().trimmed().toInt();
                children.close();
                return child != 0 && InspectProcess(child).arguments.value(1) == "600";
            },
            5000));
        const ProcessGuard childGuard(child);
        EXPECT_EQ(MayBeLeftoverHelper(InspectProcess(child), QFile::encodeName(program)), !c.server);
        const RunningCopy found =
            processes.FindRunning(QFile::encodeName(program), QFile::encodeName(root), {}, {leftover});
        EXPECT_EQ(found.pid, c.server ? child : 0);
        ::kill(child, SIGKILL);
    }
    // With no run state to name them leftovers, the helpers are known as such by what they
    // run; a process with the program's name is the server.
    for (const auto& [command, server] :
         {std::pair{"exec /usr/bin/sleep 600", false}, std::pair{"exec ./logship 600", false},
          std::pair{"exec bin/Keyhost.exe 600", true}}) {
        SCOPED_TRACE(command);
        QProcess marked;
        startMarked(marked, command);
        ASSERT_TRUE(marked.waitForStarted());
        const ProcessGuard guard(pid_t(marked.processId()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return InspectProcess(pid_t(marked.processId())).arguments.value(1) == "600"; }, 5000));
        EXPECT_EQ(processes.FindRunning(QFile::encodeName(program), QFile::encodeName(root), {}).pid,
                  server ? pid_t(marked.processId()) : 0);
    }

    // A leftover that has since exec'd the server's program (a helper restarting the server)
    // is a copy like any other.
    QProcess restarted;
    restarted.setWorkingDirectory(root + "/bin");
    restarted.setChildProcessModifier([] { ::setsid(); });
    restarted.start(root + "/bin/Keyhost.exe", {"600"});
    ASSERT_TRUE(restarted.waitForStarted());
    const ProcessGuard restartedGuard(pid_t(restarted.processId()));
    const RunningCopy found =
        processes.FindRunning(QFile::encodeName(root + "/bin/Keyhost.exe"), QFile::encodeName(root + "/bin"), {},
                              {pid_t(restarted.processId())});
    EXPECT_EQ(found.pid, pid_t(restarted.processId()));
}

TEST(Launch, OnlyTheProgramAWrapperScriptExecsMakesAHandStartedCopy)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    for (const char* name : {"keyhostd-1.2", "logship", "server", "runs", "lnav", "runtime"})
        ASSERT_TRUE(QFile::copy("/usr/bin/sleep", root + "/" + name));
    ASSERT_TRUE(QFile::link(root + "/keyhostd-1.2", root + "/keyhostd"));
    const QByteArray plain = "#!/bin/sh\n# runs the server; ships logs first\n"
                             "exec >>out.log 2>&1; ./logship 5 &\nexec \\\n  ./keyhostd \"$@\"\n";
    const struct {
        QByteArray script;
        const char* program; // what the process runs
        const char* command; // how it was started, in bash, in the server's directory
        bool copy;
    } cases[] = {
        {plain, "logship", "exec ./logship 600", false},
        {plain, "server", "exec ./server 600", false},
        {plain, "runs", "exec ./runs 600", false},
        {plain, "lnav", "exec ./lnav 600", false},
        {plain, "keyhostd-1.2", "exec ./keyhostd 600", true},
        {"#!/bin/bash\nif [ -x bin/keyhostd ]; then exec bin/keyhostd \"$@\"; fi\n", "keyhostd-1.2",
         "exec ./keyhostd 600", true},
        {"#!/bin/sh\ncase \"$1\" in *) exec keyhostd \"$@\" ;; esac\n", "keyhostd-1.2", "exec ./keyhostd 600", true},
        {"#!/bin/sh\n{ LD_LIBRARY_PATH=/opt/lib exec ./keyhostd \"$@\"; }\n", "keyhostd-1.2", "exec ./keyhostd 600",
         true},
        {"#!/usr/bin/env bash\nBIN=./keyhostd\nexec \"$BIN\" \"$@\"\n", "keyhostd-1.2", "exec ./keyhostd 600", true},
        {"#!/bin/sh\nexec env -i A=1 ${DISPLAY:+DISPLAY=\"$DISPLAY\"} nice -n 5 ./keyhostd \"$@\"\n", "keyhostd-1.2",
         "exec ./keyhostd 600", true},
        {"#!/usr/bin/python3\nimport os\nos.execv('./keyhostd', ['keyhostd'])\n", "keyhostd-1.2", "exec ./keyhostd 600",
         true},
        {"#!/bin/sh\necho \"Keyhost #1 starting\"; exec ./keyhostd \"$@\"\n", "keyhostd-1.2", "exec ./keyhostd 600",
         true},
        {"#!/bin/sh\nDIR=$(cd \"$(dirname \"$0\")\" && pwd)\nexec \"$DIR/keyhostd\" \"$@\"\n", "keyhostd-1.2",
         "exec ./keyhostd 600", true},
        {"#!/bin/sh\nexec \"$(dirname \"$0\")/keyhostd\" \"$@\"\n", "keyhostd-1.2", "exec ./keyhostd 600", true},
        {"#!/bin/sh\nHERE=${0%/*}\nexec \"$HERE/keyhostd\" \"$@\"\n", "keyhostd-1.2", "exec ./keyhostd 600", true},
        {"#!/bin/sh\nexec ${BIN:-./keyhostd} \"$@\"\n", "keyhostd-1.2", "exec ./keyhostd 600", true},
        {"#!/bin/bash\nexec -a Keyhost ./keyhostd \"$@\"\n", "keyhostd-1.2", "exec -a Keyhost ./keyhostd 600", true},
        {"#!/usr/bin/env -S bash -e\nBIN=./keyhostd\ncommand exec \"$BIN\" \"$@\"\n", "keyhostd-1.2",
         "exec ./keyhostd 600", true},
        {"#!/bin/bash\nbuiltin exec prlimit --nofile=4096 ./keyhostd \"$@\"\n", "keyhostd-1.2", "exec ./keyhostd 600",
         true},
        // A script the wrapper writes is text, not its commands.
        {"#!/bin/sh\ncat > ship.sh <<'EOF'\n#!/bin/sh\nexec ./logship 1300\nEOF\nsetsid -f ./ship.sh\nexec ./keyhostd\n",
         "logship", "exec ./logship 1300", false},
        // A runtime the script names by exec -a: only a process started under that name.
        {"#!/bin/sh\nexec -a Keyhost.exe ./runtime \"$@\"\n", "runtime", "exec ./runtime 600", false},
        {"#!/bin/sh\nexec -a Keyhost.exe ./runtime \"$@\"\n", "runtime", "exec -a Keyhost.exe ./runtime 600", true},
        // A program of the system's only with the script's own arguments.
        {"#!/bin/sh\nexec /usr/bin/sleep 700 \"$@\"\n", "/usr/bin/sleep", "exec /usr/bin/sleep 600", false},
        {"#!/bin/sh\nexec /usr/bin/sleep 700 \"$@\"\n", "/usr/bin/sleep", "exec /usr/bin/sleep 700", true},
        {"#!/bin/sh\nexec sleep\n", "/usr/bin/sleep", "exec /usr/bin/sleep 600", false},
    };
    PosixProcessControl processes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SCOPED_TRACE(c.script.constData());
        WriteAll(root + "/Keyhost.exe", c.script);
        QFile::setPermissions(root + "/Keyhost.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess process;
        process.setWorkingDirectory(root);
        process.setChildProcessModifier([] { ::setsid(); }); // a session of its own, as a daemon
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start("/bin/bash", {"-c", c.command});
        ASSERT_TRUE(process.waitForStarted());
        const ProcessGuard guard(pid_t(process.processId()));
        const QString file = QFileInfo(QDir(root).filePath(c.program)).canonicalFilePath();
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
