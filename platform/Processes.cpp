#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

} // namespace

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
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return rc;
    m_children.push_back(pid);
    info.dwProcessId = pid;
    info.dwThreadId = pid;
    // The handle comes from the launch itself: the child cannot have been reaped yet, since
    // only this object reaps it.
    const int fd = PidfdOpen(pid);
    info.hProcess = fd > 0 ? fd : 0;
    info.hThread = info.hProcess;
    return 0;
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

QByteArray ProcessControl::Executable(pid_t)
{
    return {};
}

pid_t ProcessControl::FindRunning(const QByteArray&, const QByteArray&, pid_t)
{
    return 0;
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

QByteArray PosixProcessControl::Executable(pid_t pid)
{
    return ProcExecutable(pid);
}

pid_t PosixProcessControl::FindRunning(const QByteArray& program, const QByteArray& workDir, pid_t except)
{
    const QByteArray exe = ResolvedPath(program);
    const QByteArray dir = ResolvedPath(workDir);
    if (exe.isEmpty())
        return 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok || pid == except || pid == getpid())
            continue;
        if (ProcExecutable(pid) != exe)
            continue;
        // Several servers may run one program file (links to one binary): the directory
        // tells them apart.
        const QByteArray cwd = QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)));
        if (dir.isEmpty() || cwd == dir)
            if (ProcStartTime(pid))
                return pid;
    }
    return 0;
}

bool EnablePrivilege(const char*)
{
    return false;
}
