/*
 * Runs a scheduled task's batch file as a child process in a session of its own and waits for it,
 * polling about every 100 ms and calling the pump between polls. Cancel only sets a flag; the wait
 * loop then sends SIGTERM to the child's session, and SIGKILL once kGraceMs have passed.
 */
#include "helmhouse/tasks/BatchProcess.h"

#include "platform/CodePage.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int ProcessBatchRunner::RunBatchAndWait(const QByteArray& commandLine)
{
    if (commandLine.isEmpty())
        return 0;
    // Stored in code page 936; the system takes the file system's encoding.
    const QByteArray path = QFile::encodeName(FromAnsi(commandLine));
    if (::access(path.constData(), F_OK) != 0)
        return 0; // nothing there to start
    QList<QByteArray> argv;
    // A file with the run bit is started directly; any other file is handed to /bin/sh as its
    // script.
    if (::access(path.constData(), X_OK) == 0)
        argv = {path};
    else
        argv = {QByteArrayLiteral("/bin/sh"), path};
    // These pointers point into argv's byte arrays, so argv must outlive posix_spawn.
    std::vector<char*> args;
    for (QByteArray& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    if (m_cancelled)
        return kBatchCancelled;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Every signal goes back to its default with an empty mask, so dispositions and masks of the
    // controller are not inherited.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return 0; // counts as finished
    if (m_pump)
        m_pump();
    // The pidfd becomes readable when the child exits, which wakes poll early; if it cannot be
    // opened, the loop sleeps instead.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    QElapsedTimer sinceCancel;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        // The session leader's id is the session's process group: everything the batch
        // started goes with it.
        if (m_cancelled && !sinceCancel.isValid()) {
            ::kill(-pid, SIGTERM);
            // The timer starts only once, so SIGTERM is sent once; after the grace time SIGKILL is
            // sent again on every pass.
            sinceCancel.start();
        } else if (sinceCancel.isValid() && sinceCancel.elapsed() > kGraceMs) {
            ::kill(-pid, SIGKILL);
        }
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
        } else {
            ::usleep(100 * 1000);
        }
        if (m_pump)
            m_pump();
    }
    if (fd >= 0)
        ::close(fd);
    if (m_cancelled)
        return kBatchCancelled;
    // A child ended by a signal, or a failed waitpid, yields 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

void ProcessBatchRunner::Cancel()
{
    m_cancelled = true;
}
