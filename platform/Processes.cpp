#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
int PidfdOpen(pid_t pid)
{
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd == 0) {
        // Never hand out 0: it means "no handle" in the server records.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    if (fd > 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// The standard descriptors a server gets as /dev/null instead of the controller's: its
// input always, and an output that is a pipe, since a reader that goes away (| head, a
// closed SSH session) would end the server with SIGPIPE. A terminal, a file or journald's
// socket stays.
std::array<bool, 3> NulledStreams()
{
    std::array<bool, 3> nulled{true, false, false};
    for (int fd = 1; fd <= 2; ++fd) {
        struct stat st {};
        nulled[size_t(fd)] = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    }
    return nulled;
}

// In a forked child: async-signal-safe calls only.
bool PutNullOn(const std::array<bool, 3>& nulled)
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        return false;
    for (int fd = 0; fd < 3; ++fd)
        if (nulled[size_t(fd)] && fd != null && ::dup2(null, fd) < 0)
            return false;
    if (null > 2)
        ::close(null);
    return true;
}

// The target of a /proc link; empty with errno set when it cannot be read.
QByteArray ReadLink(const QByteArray& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    QByteArray target(buffer, int(n));
    if (target.endsWith(" (deleted)"))
        target.chop(10);
    return target;
}

QByteArray ProcPath(pid_t pid, const char* entry)
{
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

QByteArray ReadProcFile(pid_t pid, const char* entry)
{
    QFile file(QString::fromLatin1(ProcPath(pid, entry)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<QByteArray> SplitZeros(const QByteArray& text)
{
    QList<QByteArray> parts = text.split('\0');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

// The environment of a server: the controller's, without what systemd meant for the
// controller alone (a server that answered on NOTIFY_SOCKET would speak for it), and with
// the launch mark.
std::vector<QByteArray> ChildEnvironment(const QByteArray& program)
{
    std::vector<QByteArray> out;
    const QByteArray mark = QByteArray(kLaunchMark) + '=';
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        if (entry.startsWith("NOTIFY_SOCKET=") || entry.startsWith("WATCHDOG_") || entry.startsWith(mark))
            continue;
        out.push_back(entry);
    }
    // The path as this tree names it: a resolved one would be the same for every tree whose
    // programs link to one binary, and would name the old release once a link is switched.
    const QByteArray resolved = ResolvedPath(program);
    const QByteArray named = program.startsWith('/') ? QFile::encodeName(QDir::cleanPath(QFile::decodeName(program)))
                                                     : (resolved.isEmpty() ? program : resolved);
    out.push_back(mark + named);
    return out;
}

pid_t ProcParent(pid_t pid)
{
    const QByteArray text = ReadProcFile(pid, "stat");
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toInt()) : 0; // field 4
}

// Fields 5 (process group) and 6 (session) of a living process; nullopt for one that has
// ended (a zombie among them).
std::optional<std::pair<pid_t, pid_t>> ProcGroupAndSession(pid_t pid)
{
    const QByteArray text = ReadProcFile(pid, "stat");
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 4 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    return std::make_pair(pid_t(fields[2].toInt()), pid_t(fields[3].toInt()));
}

QList<pid_t> AllProcessIds()
{
    QList<pid_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (ok)
            pids.append(pid);
    }
    return pids;
}

QByteArray FileName(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray DirectoryOf(const QByteArray& path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

// Whether an argument of a command line names Program (resolved; LaunchedAs is the path
// before links were resolved): an absolute one resolved, a relative one against the
// working directory. With the directory unknown (another user's process) links are not
// followed to the end, since one binary may serve many trees: an absolute argument must be
// LaunchedAs itself (its directory resolved), a relative one must end in its file name.
bool ArgumentNames(const QByteArray& argument, const QByteArray& program, const QByteArray& workDir,
                   const QByteArray& launchedAs = {})
{
    const QByteArray name = FileName(argument);
    if (workDir.isEmpty()) {
        if (launchedAs.isEmpty() || name != FileName(launchedAs))
            return false;
        if (!argument.startsWith('/'))
            return true;
        const QByteArray dir = ResolvedPath(DirectoryOf(argument));
        return !dir.isEmpty() && dir == ResolvedPath(DirectoryOf(launchedAs));
    }
    if (name != FileName(program) && (launchedAs.isEmpty() || name != FileName(launchedAs)))
        return false;
    if (argument.startsWith('/'))
        return ResolvedPath(argument) == program;
    return ResolvedPath(workDir + '/' + argument) == program;
}

// A file name without a trailing version ("python3.11" -> "python").
QByteArray WithoutVersion(QByteArray name)
{
    while (!name.isEmpty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.chop(1);
    return name;
}

// The interpreter that a "#!" program names (for "#!/usr/bin/env python3", python3 and env).
QList<QByteArray> ScriptInterpreters(const QByteArray& program)
{
    QFile file(QFile::decodeName(program));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readLine(256);
    if (!line.startsWith("#!"))
        return {};
    const QList<QByteArray> words = line.mid(2).simplified().split(' ');
    QList<QByteArray> names;
    for (const QByteArray& word : words) {
        if (word.isEmpty() || word.startsWith('-') || word.contains('='))
            continue;
        names.append(FileName(word));
        if (FileName(word) != "env")
            break;
    }
    return names;
}

// The dynamic loader run as a command ("ld.so --library-path DIR ./Playport.exe").
bool IsDynamicLoader(const QByteArray& name)
{
    return name.startsWith("ld-linux") || name.startsWith("ld.so") || name.startsWith("ld64.so") ||
           name.startsWith("ld-musl");
}

// Whether a process of this program file (argv[0] or /proc/PID/exe) runs another file as its
// program: a shell, a script language's interpreter, env, or a loader of foreign binaries.
bool IsInterpreter(const QByteArray& path, const QByteArray& program)
{
    static const QList<QByteArray> known{"sh",     "bash", "dash", "zsh",    "ksh",   "mksh", "ash",  "busybox",
                                         "csh",    "tcsh", "fish", "python", "pypy",  "perl", "ruby", "node",
                                         "nodejs", "php",  "lua",  "luajit", "tclsh", "wish", "env",  "wine",
                                         "wine64", "mono", "java", "box64",  "box86"};
    const QByteArray name = FileName(path);
    if (name.isEmpty())
        return false;
    if (known.contains(WithoutVersion(name)) || name.startsWith("qemu-") || IsDynamicLoader(name) ||
        name.startsWith("wine"))
        return true;
    return ScriptInterpreters(program).contains(name);
}

// The options of the common interpreters that take a value as the next argument, and those
// after which no script follows (the program comes from the command line or a module):
// letters of a cluster ("-uW ignore"), and whole words ("--library-path DIR", "-cpu max").
struct InterpreterOptions {
    const char* withValue;
    const char* noScript;
    QList<QByteArray> wordsWithValue;
    QList<QByteArray> noScriptWords;
    [[nodiscard]] bool Known() const
    {
        return *withValue || *noScript || !wordsWithValue.isEmpty() || !noScriptWords.isEmpty();
    }
};

// qemu's user mode takes its options with one dash or two.
QList<QByteArray> WithDoubleDash(const QList<QByteArray>& words)
{
    QList<QByteArray> all = words;
    for (const QByteArray& word : words)
        all.append('-' + word);
    return all;
}

InterpreterOptions OptionsOf(const QByteArray& path)
{
    const QByteArray file = FileName(path);
    const QByteArray name = WithoutVersion(file);
    if (name == "python" || name == "pypy")
        return {"WXQ", "cm", {}, {}};
    if (name == "perl")
        return {"IMm", "eE", {}, {}};
    if (name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh" || name == "mksh" ||
        name == "ash")
        return {"oO", "c", {"--rcfile", "--init-file"}, {}};
    if (name == "env")
        return {"uCS", "", {"--unset", "--chdir", "--split-string"}, {}};
    if (IsDynamicLoader(file))
        return {"",
                "",
                {"--library-path", "--preload", "--argv0", "--audit", "--inhibit-rpath", "--glibc-hwcaps-prepend",
                 "--glibc-hwcaps-mask"},
                {"--list", "--verify", "--help", "--version", "--list-tunables", "--list-diagnostics"}};
    if (file.startsWith("qemu-"))
        return {"", "",
                WithDoubleDash({"-L", "-s", "-cpu", "-E", "-U", "-0", "-r", "-g", "-B", "-R", "-d", "-D", "-dfilter",
                                "-p", "-plugin", "-seed", "-trace"}),
                WithDoubleDash({"-h", "-help", "-version"})};
    // The program is the script of source-file mode ("java --source 17 -cp lib Keyhost.exe")
    // or the archive of -jar; a class or module name is none.
    if (name == "java")
        return {"",
                "",
                {"-cp", "-classpath", "--class-path", "-p", "--module-path", "--upgrade-module-path", "--add-modules",
                 "--limit-modules", "--source", "--add-reads", "--add-exports", "--add-opens", "--patch-module",
                 "--enable-native-access"},
                {"-m", "--module", "-version", "--version", "-help", "--help", "-h", "-?", "--list-modules",
                 "--describe-module", "-d"}};
    return {"", "", {}, {}};
}

// Whether a command line runs Program: argv[0] names it, or argv[0] is an interpreter whose
// script (its first argument that is neither an option nor an option's value) names it. Any
// other argument that happens to name the program ("tail -f Keyhost.exe") does not.
bool CommandLineRuns(const QList<QByteArray>& argv, const QByteArray& program, const QByteArray& workDir,
                     const QByteArray& executable, const QByteArray& launchedAs = {})
{
    if (argv.isEmpty())
        return false;
    if (ArgumentNames(argv[0], program, workDir, launchedAs))
        return true;
    if (!IsInterpreter(argv[0], program) && !IsInterpreter(executable, program))
        return false;
    const bool env = FileName(argv[0]) == "env" || FileName(executable) == "env";
    InterpreterOptions options = OptionsOf(argv[0]);
    if (!options.Known())
        options = OptionsOf(executable);
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QByteArray& argument = argv[i];
        if (argument == "--") {
            if (i + 1 < argv.size())
                return ArgumentNames(argv[i + 1], program, workDir, launchedAs);
            return false;
        }
        if (options.noScriptWords.contains(argument))
            return false;
        if (options.wordsWithValue.contains(argument)) {
            ++i;
            continue;
        }
        if (argument.startsWith("--"))
            continue;
        if ((argument.startsWith('-') || argument.startsWith('+')) && argument.size() > 1) {
            // A cluster of letters: one that takes a value takes the rest, or the next argument.
            for (qsizetype k = 1; k < argument.size(); ++k) {
                const char letter = argument[k];
                if (std::strchr(options.noScript, letter))
                    return false;
                if (std::strchr(options.withValue, letter)) {
                    if (k + 1 == argument.size())
                        ++i;
                    break;
                }
            }
            continue;
        }
        if (env && argument.contains('='))
            continue;
        if (ArgumentNames(argument, program, workDir, launchedAs))
            return true;
        // env runs a command that may itself be an interpreter ("env python3 -u Keyhost.exe").
        if (env && IsInterpreter(argument, program))
            return CommandLineRuns(argv.mid(i), program, workDir, {}, launchedAs);
        return false;
    }
    return false;
}
} // namespace

namespace {
enum class Evidence { None, LaunchMark, ProgramOrArgument };

// How a process shows that it runs Program: by its program file or command line, or only by
// the launch mark (which its children inherit too).
Evidence EvidenceOf(const ProcessFacts& facts, const QByteArray& program, const QByteArray& launchedAs = {})
{
    if (program.isEmpty() || !facts.exists)
        return Evidence::None;
    if (facts.executable == program)
        return Evidence::ProgramOrArgument;
    if (!facts.workDir.isEmpty() && CommandLineRuns(facts.arguments, program, facts.workDir, facts.executable))
        return Evidence::ProgramOrArgument;
    // A mark written by an earlier build holds the resolved path.
    if (facts.launchMark == program || (!launchedAs.isEmpty() && MarkNames(facts.launchMark, launchedAs)))
        return Evidence::LaunchMark;
    return Evidence::None;
}
} // namespace

bool MarkNames(const QByteArray& mark, const QByteArray& launchedAs)
{
    if (mark.isEmpty() || launchedAs.isEmpty() || !mark.startsWith('/'))
        return false;
    const QByteArray named = QFile::encodeName(QDir::cleanPath(QFile::decodeName(launchedAs)));
    if (mark == named)
        return true;
    if (FileName(mark) != FileName(named))
        return false;
    const QByteArray dir = ResolvedPath(DirectoryOf(mark));
    return !dir.isEmpty() && dir == ResolvedPath(DirectoryOf(named));
}

bool RunsProgram(const ProcessFacts& facts, const QByteArray& program, const QByteArray& launchedAs)
{
    return EvidenceOf(facts, program, launchedAs) != Evidence::None;
}

bool RunsProgramOutright(const ProcessFacts& facts, const QByteArray& program)
{
    return EvidenceOf(facts, program) == Evidence::ProgramOrArgument;
}

bool RunsAWrapper(const ProcessFacts& facts, const QByteArray& program)
{
    static const QList<QByteArray> launchers{
        "timeout",  "sudo",   "su",          "runuser",   "doas", "strace",    "ltrace",    "valgrind", "gdb",
        "firejail", "bwrap",  "unshare",     "nsenter",   "tini", "dumb-init", "catatonit", "script",   "xvfb-run",
        "flock",    "setsid", "systemd-run", "daemonize", "time", "watch",     "tmux",      "screen"};
    if (facts.executable.isEmpty())
        return false;
    return IsInterpreter(facts.executable, program) || launchers.contains(FileName(facts.executable));
}

ProcessFacts InspectProcess(pid_t pid)
{
    ProcessFacts facts;
    struct stat info {};
    if (pid <= 0 || ::stat(ProcPath(pid, "").constData(), &info) != 0)
        return facts;
    facts.exists = true;
    facts.owner = info.st_uid;
    facts.startTime = ProcStartTime(pid);
    facts.executable = ResolvedPath(ReadLink(ProcPath(pid, "exe")));
    facts.workDir = ResolvedPath(ReadLink(ProcPath(pid, "cwd")));
    facts.inspectable = !facts.executable.isEmpty() && !facts.workDir.isEmpty();
    facts.arguments = SplitZeros(ReadProcFile(pid, "cmdline"));
    if (const auto ids = ProcGroupAndSession(pid))
        facts.session = ids->second;
    const QByteArray mark = QByteArray(kLaunchMark) + '=';
    for (const QByteArray& entry : SplitZeros(ReadProcFile(pid, "environ")))
        if (entry.startsWith(mark))
            facts.launchMark = entry.mid(mark.size());
    return facts;
}

// Reaps the child behind the pidfd if it is ours and has ended; harmless otherwise.
void PosixProcessControl::Reap(int fd)
{
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG) == 0 &&
        info.si_pid > 0) {
        m_exits[info.si_pid] = {info.si_code != CLD_EXITED, info.si_status};
        std::erase(m_children, info.si_pid);
    }
}

void PosixProcessControl::ReapChildren()
{
    CollectExecReports();
    std::erase_if(m_children, [this](pid_t pid) {
        int status = 0;
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid)
            m_exits[pid] =
                WIFSIGNALED(status) ? ProcessExit{true, WTERMSIG(status)} : ProcessExit{false, WEXITSTATUS(status)};
        return rc == pid || (rc < 0 && errno == ECHILD);
    });
    // Keep only the recent ends: a long-running controller restarts servers for months.
    while (m_exits.size() > 64)
        m_exits.erase(m_exits.begin());
}

std::optional<ProcessExit> PosixProcessControl::ExitOf(pid_t pid)
{
    ReapChildren();
    const auto it = m_exits.find(pid);
    if (it == m_exits.end())
        return std::nullopt;
    return it->second;
}

int PosixProcessControl::Create(const QByteArray& program, const QList<QByteArray>& args, const QByteArray& workDir,
                                ProcessInfo& info)
{
    ReapChildren();
    // The working directory is changed in the child only, so the check comes first.
    if (::access(workDir.constData(), X_OK) != 0)
        return errno;
    QList<QByteArray> storage;
    storage.append(program);
    storage.append(args);
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.constData());
    // Nothing the controller has open (its lock, sockets, logs) outlives it in a server.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::array<bool, 3> nulled = NulledStreams();
    for (int fd = 0; fd < 3; ++fd)
        if (nulled[size_t(fd)])
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling whatever the controller set up.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // A session of its own: a Ctrl+C or hang-up of the controller's terminal never reaches it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    std::vector<QByteArray> environment = ChildEnvironment(program);
    std::vector<char*> envp;
    for (QByteArray& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = m_hold ? CreateHeld(program, argv.data(), envp.data(), workDir, pid)
                          : posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return rc;
    m_children.push_back(pid);
    info.pid = pid;
    // The handle comes from the launch itself: the child cannot have been reaped yet, since
    // only this object reaps it.
    const int fd = PidfdOpen(pid);
    info.handle = fd > 0 ? fd : 0;
    return 0;
}

// fork, then in the child only async-signal-safe calls: the same session, directory and
// signal state as the spawn gives, and the program runs once a byte comes through the gate.
int PosixProcessControl::CreateHeld(const QByteArray& program, char* const argv[], char* const envp[],
                                    const QByteArray& workDir, pid_t& pid)
{
    // What the spawn would refuse, refused here, before a child exists.
    if (::access(program.constData(), X_OK) != 0)
        return errno;
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0)
        return errno;
    // The child writes why its program could not run (its errno); an exec that succeeds
    // closes the pipe, so nothing arrives.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(gate[0]);
        ::close(gate[1]);
        return error;
    }
    const long openMax = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    const std::array<bool, 3> nulled = NulledStreams();
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = ::fork();
    if (pid == 0) {
        // Its own session and its directory at once: while held it is already where it runs.
        if (::setsid() < 0 || ::chdir(workDir.constData()) != 0)
            ::_exit(127);
        ::close(gate[1]);
        ::close(report[0]);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!PutNullOn(nulled))
            ::_exit(127);
        char go = 0;
        ssize_t n = 0;
        do
            n = ::read(gate[0], &go, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1)
            ::_exit(127);
        // Nothing the controller has open (its lock, sockets, logs) outlives it in a server.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (long fd = 3; fd < openMax; ++fd)
                if (fd != report[1])
                    ::close(int(fd));
        ::execve(program.constData(), argv, envp);
        const int error = errno;
        while (::write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(gate[0]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(gate[1]);
        ::close(report[0]);
        return error;
    }
    m_gates[pid] = gate[1];
    m_reports[pid] = report[0];
    m_execErrors.erase(pid);
    return 0;
}

void PosixProcessControl::Release(pid_t pid)
{
    const auto it = m_gates.find(pid);
    if (it == m_gates.end())
        return;
    const char go = 1;
    while (::write(it->second, &go, 1) < 0 && errno == EINTR) {
    }
    ::close(it->second);
    m_gates.erase(it);
}

void PosixProcessControl::Abandon(pid_t pid)
{
    if (const auto report = m_reports.find(pid); report != m_reports.end()) {
        ::close(report->second);
        m_reports.erase(report);
    }
    // The gate closes without the byte: the child reads its end and exits.
    const auto it = m_gates.find(pid);
    if (it == m_gates.end())
        return;
    ::close(it->second);
    m_gates.erase(it);
}

namespace {
// What a released child said within Milliseconds: the errno of its exec, 0 once the exec took
// place (the pipe closed); nullopt while nothing has come.
std::optional<int> ReadExecReport(int fd, uint32_t milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd p{fd, POLLIN, 0};
    int rc = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        rc = ::poll(&p, 1, int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        if (rc >= 0 || errno != EINTR)
            break;
    }
    if (rc == 0)
        return std::nullopt;
    int error = 0;
    ssize_t n = 0;
    do
        n = ::read(fd, &error, sizeof error);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof error) ? error : 0;
}
} // namespace

void PosixProcessControl::CollectExecReports()
{
    std::erase_if(m_reports, [this](const std::pair<const pid_t, int>& entry) {
        const std::optional<int> report = ReadExecReport(entry.second, 0);
        if (!report)
            return false;
        ::close(entry.second);
        if (*report != 0)
            m_execErrors[entry.first] = *report;
        return true;
    });
    while (m_execErrors.size() > 64)
        m_execErrors.erase(m_execErrors.begin());
}

int PosixProcessControl::ExecError(pid_t pid, uint32_t milliseconds)
{
    if (const auto it = m_reports.find(pid); it != m_reports.end()) {
        const std::optional<int> report = ReadExecReport(it->second, milliseconds);
        if (!report)
            return 0;
        ::close(it->second);
        m_reports.erase(it);
        if (*report != 0)
            m_execErrors[pid] = *report;
    }
    const auto it = m_execErrors.find(pid);
    return it == m_execErrors.end() ? 0 : it->second;
}

PosixProcessControl::~PosixProcessControl()
{
    // Children never released end without running their program.
    for (const auto& [pid, fd] : m_gates)
        ::close(fd);
    for (const auto& [pid, fd] : m_reports)
        ::close(fd);
}

ProcessHandle PosixProcessControl::Duplicate(ProcessHandle handle)
{
    if (handle <= 0)
        return 0;
    const int fd = fcntl(handle, F_DUPFD_CLOEXEC, 1);
    return fd > 0 ? fd : 0;
}

bool PosixProcessControl::IsActive(ProcessHandle handle)
{
    ReapChildren();
    if (handle <= 0)
        return false;
    pollfd p{handle, POLLIN, 0};
    const int rc = ::poll(&p, 1, 0);
    if (rc < 0 || (p.revents & POLLNVAL))
        return false;
    if (rc == 0)
        return true;
    Reap(handle);
    return false;
}

int PosixProcessControl::Terminate(ProcessHandle handle)
{
    if (handle <= 0)
        return EBADF;
    if (syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) != 0)
        return errno;
    return 0;
}

QList<pid_t> PosixProcessControl::Followers(pid_t leader, quint64 startTime)
{
    if (leader <= 0)
        return {};
    // A group or session id stays taken while any member lives, so once the leader has ended
    // the members found are still its own; a living process of that id started at another
    // time is someone else, and so are its members.
    if (const std::optional<quint64> now = ProcStartTime(leader); now && *now != startTime)
        return {};
    QList<pid_t> members;
    for (const pid_t pid : AllProcessIds()) {
        if (pid == leader || pid == getpid())
            continue;
        const auto ids = ProcGroupAndSession(pid);
        if (ids && (ids->first == leader || ids->second == leader))
            members.append(pid);
    }
    return members;
}

int PosixProcessControl::TerminateAll(ProcessHandle handle, pid_t pid, quint64 startTime)
{
    int rc = Terminate(handle);
    if (handle <= 0 && pid > 0 && startTime != 0) {
        // No handle from the launch: one now, if the id still has its start time; where
        // pidfds are refused altogether, the id itself, checked just before.
        if (const ProcessHandle now = Open(pid, startTime); now > 0) {
            rc = Terminate(now);
            ::close(now);
        } else if (ProcStartTime(pid) == startTime) {
            rc = ::kill(pid, SIGKILL) == 0 ? 0 : errno;
        }
    }
    const QList<pid_t> members = Followers(pid, startTime);
    for (const pid_t member : members)
        ::kill(member, SIGKILL);
    return rc == 0 || !members.isEmpty() ? 0 : rc;
}

void PosixProcessControl::Close(ProcessHandle handle)
{
    ReapChildren();
    if (handle <= 0)
        return;
    Reap(handle);
    ::close(handle);
}

void PosixProcessControl::Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The base class sees no processes: fakes stay as they are.
ProcessHandle ProcessControl::Open(pid_t, quint64)
{
    return 0;
}

std::optional<quint64> ProcessControl::StartTime(pid_t)
{
    return std::nullopt;
}

ProcessFacts ProcessControl::Inspect(pid_t)
{
    return {};
}

int ProcessControl::TerminateAll(ProcessHandle handle, pid_t, quint64)
{
    return Terminate(handle);
}

QList<pid_t> ProcessControl::Followers(pid_t, quint64)
{
    return {};
}

RunningCopy ProcessControl::FindRunning(const QByteArray&, const QByteArray&, const QList<pid_t>&, const QList<pid_t>&)
{
    return {};
}

int ProcessControl::HoldDirectory(const QByteArray&, uint32_t)
{
    return -1;
}

void ProcessControl::LetGoDirectory(int) {}

int PosixProcessControl::HoldDirectory(const QByteArray& directory, uint32_t waitMs)
{
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Another controller holds it only while it launches (milliseconds); one stopped in the
    // middle (SIGSTOP) is not waited for without end.
    for (uint32_t waited = 0;; waited += 10) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (waited >= waitMs) {
            ::close(fd);
            return -2;
        }
        ::usleep(10000);
    }
    ::close(fd);
    return -1;
}

void PosixProcessControl::LetGoDirectory(int hold)
{
    if (hold >= 0)
        ::close(hold);
}

std::optional<quint64> ProcStartTime(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold blanks and ')': fields count from the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 3 (state) is the first after the name; field 22 is the start time.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 start = fields[19].toULongLong(&ok);
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

QByteArray ProcExecutable(pid_t pid)
{
    QByteArray target = QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)));
    if (target.endsWith(" (deleted)"))
        target.chop(10);
    return target;
}

QByteArray ResolvedPath(const QByteArray& path)
{
    const QString resolved = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
    return resolved.isEmpty() ? QByteArray() : QFile::encodeName(resolved);
}

ProcessHandle PosixProcessControl::Open(pid_t pid, quint64 startTime)
{
    if (ProcStartTime(pid) != startTime)
        return 0;
    const int fd = PidfdOpen(pid);
    if (fd <= 0)
        return 0;
    // Checked again with the handle held: the id cannot be reused from here on.
    if (ProcStartTime(pid) != startTime) {
        ::close(fd);
        return 0;
    }
    return fd;
}

std::optional<quint64> PosixProcessControl::StartTime(pid_t pid)
{
    return ProcStartTime(pid);
}

ProcessFacts PosixProcessControl::Inspect(pid_t pid)
{
    return InspectProcess(pid);
}

namespace {
// Whether a process of this user that carries the server's launch mark outside the server's
// directory may be the server: a launched server leads its session (an exec keeps that) and
// runs a binary of its own, or a shell, interpreter or launcher that runs the program (as its
// script, or as a member of its session). A shell, a tmux or a command started from a
// server's environment carries the mark as well, and runs something else.
bool MayBeLaunchedServer(pid_t pid, const QByteArray& program)
{
    const ProcessFacts facts = InspectProcess(pid);
    if (!facts.startTime || facts.session != pid)
        return false;
    if (!RunsAWrapper(facts, program) || RunsProgramOutright(facts, program))
        return true;
    for (const pid_t member : AllProcessIds()) {
        if (member == pid || member == getpid())
            continue;
        if (const auto ids = ProcGroupAndSession(member);
            ids && ids->second == pid && RunsProgramOutright(InspectProcess(member), program))
            return true;
    }
    return false;
}
} // namespace

bool IsSystemProgram(const QByteArray& executable)
{
    static const char* const places[] = {"/usr/",   "/bin/",   "/sbin/",   "/lib/",
                                         "/lib32/", "/lib64/", "/libx32/", "/snap/"};
    return std::any_of(std::begin(places), std::end(places),
                       [&](const char* place) { return executable.startsWith(place); });
}

namespace {
bool ScriptExecs(const QByteArray& program, const ProcessFacts& facts, bool generalProgram);
} // namespace

bool MayBeLeftoverHelper(const ProcessFacts& facts, const QByteArray& program)
{
    if (facts.executable.isEmpty())
        return false;
    if (IsSystemProgram(facts.executable) || RunsAWrapper(facts, program))
        return true;
    // What a wrapper script starts beside its server (`./logship &`, `setsid -f ./heartbeat`):
    // a binary named neither as the server's program nor as one the script execs.
    const QByteArray name = FileName(program);
    const QByteArray argv0 = facts.arguments.isEmpty() ? QByteArray() : FileName(facts.arguments.first());
    QFile file(QFile::decodeName(program));
    return file.open(QIODevice::ReadOnly) && file.read(2) == "#!" && FileName(facts.executable) != name &&
           argv0 != name && !ScriptExecs(program, facts, false);
}

namespace {

// A command of a wrapper script that execs a program: what the process it becomes shows.
struct ExecCommand {
    QByteArray name;             // the file name of the program it runs, after any launcher
    QByteArray path;             // the program as written, when no expansion is left in it
    QByteArray argv0;            // the name `exec -a` gives it; empty: as written
    QList<QByteArray> arguments; // the fixed arguments after it, up to the first expansion
};

// The line without its comment: a # that begins a word outside quotes.
QByteArray WithoutComment(const QByteArray& line)
{
    char quote = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '\\') {
            ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '#' && (i == 0 || std::isspace(uchar(line[i - 1])))) {
            return line.left(i);
        }
    }
    return line;
}

// The words of one shell command: quotes removed, a quoted word kept whole; a word with an
// expansion left in (`"$@"`, `$(…)`) keeps its `$`.
QList<QByteArray> ShellWords(const QByteArray& command)
{
    QList<QByteArray> words;
    QByteArray word;
    bool inWord = false;
    char quote = 0;
    for (const char c : command) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (std::isspace(uchar(c))) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

bool IsAssignment(const QByteArray& word)
{
    static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
    return assignment.match(QString::fromLatin1(word)).hasMatch();
}

// The commands of a shell script that exec a program, in any place a command stands: `exec
// ./keyhostd "$@"`, `then exec bin/keyhostd; fi`, `*) exec …;;`, `{ exec …; }`, `A=1 exec …`,
// `exec "$BIN"` after `BIN=./keyhostd`, `exec -a Keyhost.exe …`, `exec env -i A=1 nice -n 5
// …`. An exec that only redirects (`exec >>log 2>&1`) runs nothing; what the script starts
// beside (`./logship &`) or only mentions is no command of this kind.
QList<ExecCommand> ShellExecCommands(QByteArray text)
{
    static const QList<QByteArray> keywords{"if",    "then", "else", "elif", "do",      "while",
                                            "until", "!",    "{",    "time", "command", "builtin"};
    static const QList<QByteArray> launchers{"env",    "nice",    "ionice", "taskset", "chrt",    "setsid",
                                             "stdbuf", "numactl", "nohup",  "prlimit", "setpriv", "chpst"};
    static const QRegularExpression optionValue(QStringLiteral("^(-.*|[0-9][0-9a-fA-Fx,:-]*)$"));
    // ${NAME:-default}, ${NAME-default}: the default where the script does not set NAME.
    static const QRegularExpression withDefault(QStringLiteral("\\$\\{([A-Za-z_][A-Za-z0-9_]*):?-([^}$]*)\\}"));
    static const QRegularExpression hereDocument(QStringLiteral("(?<!<)<<-?\\s*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\\1"));
    QMap<QByteArray, QByteArray> variables;
    const auto expand = [&](QByteArray word) {
        QList<QByteArray> names = variables.keys();
        std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const QByteArray& name : names)
            word.replace("${" + name + "}", variables[name]).replace("$" + name, variables[name]);
        QString text = QString::fromLocal8Bit(word);
        for (QRegularExpressionMatch m = withDefault.match(text); m.hasMatch(); m = withDefault.match(text)) {
            const QByteArray name = m.captured(1).toLatin1();
            text.replace(m.capturedStart(), m.capturedLength(),
                         variables.contains(name) ? QString::fromLocal8Bit(variables[name]) : m.captured(2));
        }
        return text.toLocal8Bit();
    };
    QList<ExecCommand> found;
    text.replace("\\\r\n", " ").replace("\\\n", " ").replace('\r', ' ');
    QByteArray hereEnd; // the word that ends the here-document being passed over
    for (QByteArray line : text.split('\n').mid(1)) {
        // A here-document's lines are its text, not commands (a script it writes).
        if (!hereEnd.isEmpty()) {
            if (line.trimmed() == hereEnd)
                hereEnd.clear();
            continue;
        }
        line = WithoutComment(line);
        if (const QRegularExpressionMatch m = hereDocument.match(QString::fromLocal8Bit(line)); m.hasMatch())
            hereEnd = m.captured(2).toLocal8Bit();
        // 2>&1 and &>log redirect; every other & and | ends a command, as ; does.
        line.replace(">&", ">").replace("<&", "<").replace("&>", ">").replace('&', ';').replace('|', ';');
        for (const QByteArray& command : line.split(';')) {
            QList<QByteArray> words = ShellWords(command);
            qsizetype at = 0;
            while (at < words.size()) {
                QByteArray& word = words[at];
                if (word.startsWith('(') && word.size() > 1) {
                    word.remove(0, 1); // a subshell: (exec …)
                } else if (IsAssignment(word)) {
                    const qsizetype eq = word.indexOf('=');
                    variables.insert(word.left(eq), expand(word.mid(eq + 1)));
                    ++at;
                } else if (word == "case") {
                    while (at < words.size() && words[at] != "in")
                        ++at;
                    ++at;
                } else if (keywords.contains(word) || word.endsWith(')') || word == "(") {
                    ++at; // a case pattern ends with )
                } else {
                    break;
                }
            }
            if (at >= words.size() || words[at] != "exec")
                continue;
            ExecCommand exec;
            for (++at; at < words.size(); ++at) {
                const QByteArray& word = words[at];
                if (word == "-a" && at + 1 < words.size())
                    exec.argv0 = words[++at];
                else if (word.contains('>') || word.contains('<'))
                    at += word.endsWith('>') || word.endsWith('<') ? 1 : 0; // `> file`
                else if (!word.startsWith('-'))
                    break;
            }
            // A launcher execs what follows its options (numbers, masks, assignments, and
            // assignments made only when set: ${DISPLAY:+DISPLAY="$DISPLAY"}).
            while (at < words.size() && launchers.contains(FileName(expand(words[at])))) {
                exec.argv0.clear();
                for (++at; at < words.size(); ++at) {
                    const QByteArray word = expand(words[at]);
                    if (!optionValue.match(QString::fromLatin1(word)).hasMatch() && !IsAssignment(word) &&
                        !(word.startsWith("${") && word.contains('=')))
                        break;
                }
            }
            if (at >= words.size())
                continue; // only redirections: nothing runs
            QByteArray program = expand(words[at]);
            if (program.endsWith(')') && !program.contains('('))
                program.chop(1);
            // The directory may be computed ("$DIR/keyhostd", "$(dirname "$0")/keyhostd"); the
            // file name must be the script's own.
            exec.name = FileName(program);
            if (exec.name.isEmpty() || exec.name.contains('$') || exec.name.contains('`') || exec.name.contains('('))
                continue;
            if (!program.contains('$') && !program.contains('`'))
                exec.path = program;
            for (++at; at < words.size(); ++at) {
                const QByteArray word = expand(words[at]);
                if (word.contains('$') || word.contains('`') || word.contains('>') || word.contains('<') ||
                    word.endsWith(')'))
                    break;
                exec.arguments.append(word);
            }
            found.append(exec);
        }
    }
    return found;
}

// Whether the server's program is a script ("#!") that execs the program this process runs.
// A shell script's commands are read as above: the name the process runs under, the name
// `exec -a` gives and the fixed arguments must be the command's; a program of the system's,
// an interpreter or a launcher only with fixed arguments (`exec python3 keyhostd.py "$@"`), so
// that another use of it there (`python3 -m http.server`) is no copy. Another kind of script
// (os.execv("/opt/game/keyhostd", …)) is read for a call named exec… naming the program.
bool ScriptExecs(const QByteArray& program, const ProcessFacts& facts, bool generalProgram)
{
    QFile file(QFile::decodeName(program));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.read(64 * 1024);
    if (!text.startsWith("#!"))
        return false;
    const QByteArray argv0 = facts.arguments.isEmpty() ? QByteArray() : facts.arguments.first();
    const QList<QByteArray> names{FileName(facts.executable), FileName(argv0)};
    const QList<QByteArray> interpreter = ShellWords(text.mid(2, text.indexOf('\n') - 2));
    static const QList<QByteArray> shells{"sh", "bash", "dash", "ksh", "mksh", "zsh", "ash", "busybox"};
    // #!/bin/sh, #!/usr/bin/env bash, #!/usr/bin/env -S bash -e
    QByteArray interpreterName = interpreter.isEmpty() ? QByteArray() : FileName(interpreter.first());
    if (interpreterName == "env")
        for (const QByteArray& word : interpreter.mid(1))
            if (!word.startsWith('-') && !IsAssignment(word)) {
                interpreterName = FileName(word);
                break;
            }
    const bool shell = shells.contains(interpreterName);
    if (shell) {
        const QDir scriptDir = QFileInfo(QFile::decodeName(program)).absoluteDir();
        for (const ExecCommand& exec : ShellExecCommands(text)) {
            // By name, or by the file a link names (`exec -a Keyhost ./keyhostd`, keyhostd a
            // link to a versioned binary, shows neither name).
            const bool named =
                names.contains(exec.name) ||
                (!exec.path.isEmpty() &&
                 QFile::encodeName(QFileInfo(scriptDir.filePath(QFile::decodeName(exec.path))).canonicalFilePath()) ==
                     facts.executable);
            if (!named || (!exec.argv0.isEmpty() && argv0 != exec.argv0))
                continue;
            if (generalProgram && exec.arguments.isEmpty())
                continue;
            if (facts.arguments.mid(1, exec.arguments.size()) == exec.arguments)
                return true;
        }
        return false;
    }
    if (generalProgram)
        return false;
    text.replace("\\\r\n", " ").replace("\\\n", " ");
    for (QByteArray line : text.split('\n').mid(1)) {
        if (const qsizetype hash = line.indexOf('#'); hash == 0 || (hash > 0 && std::isspace(uchar(line[hash - 1]))))
            line.truncate(hash);
        for (QByteArray command : line.replace('&', ';').replace('|', ';').split(';')) {
            for (const char c : {'(', ')', ',', '[', ']', '\'', '"', '\t', '\r'})
                command.replace(c, ' ');
            const QList<QByteArray> words = command.simplified().split(' ');
            if (words.isEmpty() || !words.first().contains("exec"))
                continue;
            for (const QByteArray& word : words.mid(1))
                if (!word.contains('>') && !word.contains('<') && names.contains(FileName(word)))
                    return true;
        }
    }
    return false;
}

// A process in or below the server's directory that the launch mark does not name: a copy
// started by hand through the server's wrapper script, which exec'd the program the script
// names (a file name other than the server's), or another controller's launch that has not
// run its program yet (a fork of this very program leading its own session). A shell,
// interpreter, launcher or program of the system's is none, nor anything the script does not
// name (a log viewer, a shipper, helmhouse-cli run there).
bool MayBeServerStartedByHand(const ProcessFacts& facts, pid_t pid, const QByteArray& program,
                              const QByteArray& launchedAs)
{
    if (!facts.inspectable || facts.executable.isEmpty() || MarkNames(facts.launchMark, launchedAs))
        return false;
    static const QByteArray own = ResolvedPath(ProcExecutable(getpid()));
    // A launch's fork is a child of the controller that made it; a controller started in a
    // server's directory by mistake is none.
    if (facts.executable == own)
        return facts.session == pid && ResolvedPath(ProcExecutable(ProcParent(pid))) == own;
    return ScriptExecs(program, facts, RunsAWrapper(facts, program) || IsSystemProgram(facts.executable));
}
} // namespace

QList<pid_t> ProcessControl::Marked(const QByteArray&)
{
    return {};
}

QList<pid_t> PosixProcessControl::Marked(const QByteArray& launchedAs)
{
    QList<pid_t> marked;
    const QByteArray mark = QByteArray(kLaunchMark) + '=';
    for (const pid_t pid : AllProcessIds()) {
        struct stat info {};
        if (pid == getpid() || ::stat(ProcPath(pid, "").constData(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        for (const QByteArray& entry : SplitZeros(ReadProcFile(pid, "environ")))
            if (entry.startsWith(mark) && MarkNames(entry.mid(mark.size()), launchedAs) && ProcStartTime(pid)) {
                marked.append(pid);
                break;
            }
    }
    return marked;
}

RunningCopy PosixProcessControl::FindRunning(const QByteArray& programPath, const QByteArray& workDirPath,
                                             const QList<pid_t>& except, const QList<pid_t>& leftovers)
{
    const QByteArray program = ResolvedPath(programPath);
    const QByteArray workDir = ResolvedPath(workDirPath);
    if (program.isEmpty() || workDir.isEmpty())
        return {};
    // A known process's session is its own (a wrapper's server, a script's helper), and so is
    // the session of an ended server that is a leftover now (what it left). A running
    // leftover's session holds only helpers like it: a server started under a leftover
    // launcher (`setsid -f timeout 86400 bin/Keyhost.exe`) is judged on its own.
    const auto ofKnownSession = [&](const ProcessFacts& facts) {
        if (facts.session <= 0)
            return false;
        if (except.contains(facts.session))
            return true;
        return leftovers.contains(facts.session) && !RunsProgramOutright(facts, program) &&
               (!ProcStartTime(facts.session) || MayBeLeftoverHelper(facts, program));
    };
    // A leftover that has since exec'd the server's program (a helper that restarts the
    // server) is a copy like any other.
    const auto leftover = [&](pid_t pid) {
        return leftovers.contains(pid) && !RunsProgramOutright(InspectProcess(pid), program);
    };
    // A process known only by the launch mark may be a leftover child of a server that
    // ended: it counts only when nothing names the program outright.
    RunningCopy markedOnly;
    bool markedOnlyHelper = false;
    QList<pid_t> notLaunched; // marked tops elsewhere that no launch made

    for (const pid_t pid : AllProcessIds()) {
        if (pid == getpid() || except.contains(pid) || leftover(pid))
            continue;
        // The working directory first: it rules out nearly every process at the cost of one
        // readlink. Several servers may run one program file (links to one binary); the
        // directory tells them apart.
        errno = 0;
        const QByteArray cwd = ReadLink(ProcPath(pid, "cwd"));
        if (cwd.isEmpty()) {
            // Another user's process: its links are closed to us, its command line is not.
            if (errno != EACCES)
                continue;
            if (CommandLineRuns(SplitZeros(ReadProcFile(pid, "cmdline")), program, {}, {}, programPath) &&
                ProcStartTime(pid))
                return {pid, true};
            continue;
        }
        if (cwd != workDir && cwd.startsWith(workDir + '/') && markedOnly.pid == 0) {
            // Below the server's directory: a hand-started copy that changed into bin/.
            if (const ProcessFacts facts = InspectProcess(pid);
                facts.startTime && !ofKnownSession(facts) &&
                EvidenceOf(facts, program, programPath) == Evidence::None &&
                MayBeServerStartedByHand(facts, pid, program, programPath)) {
                markedOnly = {pid, false};
                continue;
            }
        }
        if (cwd != workDir) { // the kernel gives it resolved
            // Elsewhere only this user's process launched as this very server counts: a
            // wrapper that changed directory, a server directory renamed or switched under it.
            struct stat info {};
            if (markedOnly.pid != 0 || ::stat(ProcPath(pid, "").constData(), &info) != 0 || info.st_uid != ::geteuid())
                continue;
            const ProcessFacts facts = InspectProcess(pid);
            if (!facts.startTime || !MarkNames(facts.launchMark, programPath) || ofKnownSession(facts))
                continue;
            // Its children inherit the mark: the copy is the topmost of them.
            pid_t top = pid;
            for (int depth = 0; depth < 16; ++depth) {
                const pid_t parent = ProcParent(top);
                if (parent <= 1 || parent == getpid() || !MarkNames(InspectProcess(parent).launchMark, programPath))
                    break;
                top = parent;
            }
            if (except.contains(top) || leftover(top) || notLaunched.contains(top))
                continue;
            if (!MayBeLaunchedServer(top, program)) {
                notLaunched.append(top);
                continue;
            }
            markedOnly = {top, false};
            continue;
        }
        const ProcessFacts facts = InspectProcess(pid);
        const Evidence evidence = EvidenceOf(facts, program, programPath);
        // A process of a known one's session is its child (a wrapper's server, a script's
        // helper), judged with it, not a copy of its own.
        if (!facts.startTime || ofKnownSession(facts))
            continue;
        if (evidence == Evidence::None) {
            if (markedOnly.pid == 0 && MayBeServerStartedByHand(facts, pid, program, programPath))
                markedOnly = {pid, false};
            continue;
        }
        // A child of the server (a script's commands) carries its launch mark: the server
        // is the topmost of them.
        pid_t top = pid;
        for (int depth = 0; depth < 16; ++depth) {
            const pid_t parent = ProcParent(top);
            if (parent <= 1 || parent == getpid())
                break;
            const ProcessFacts up = InspectProcess(parent);
            if (up.workDir != workDir || !RunsProgram(up, program, programPath))
                break;
            top = parent;
        }
        if (except.contains(top))
            continue; // a child of a process already known
        if (top != pid && leftovers.contains(top))
            top = pid; // not a helper (the session check above): a server under a leftover launcher
        if (top != pid || evidence == Evidence::ProgramOrArgument)
            return {top, !facts.inspectable};
        // Known by the mark alone, a program of the system's that runs nothing else (`sleep`,
        // `tail`) or a binary a server script starts beside its server is a helper of some
        // launch, not the server, also where no run state says so (deleted, damaged). A
        // shell, interpreter or launcher there may run the server.
        if (MayBeLeftoverHelper(facts, program) && !RunsAWrapper(facts, program) &&
            !ScriptExecs(program, facts, IsSystemProgram(facts.executable)))
            continue;
        // Of those known by the mark alone, one that is no helper (a script's `sleep`) names
        // the server rather.
        if (markedOnly.pid == 0 || (markedOnlyHelper && !MayBeLeftoverHelper(facts, program))) {
            markedOnly = {top, !facts.inspectable};
            markedOnlyHelper = MayBeLeftoverHelper(facts, program);
        }
    }
    return markedOnly;
}

bool EnablePrivilege(const char*)
{
    return false;
}
