#include "helmhouse/tasks/BatchProcess.h"

#include "platform/CodePage.h"

#include <QFile>
#include <cerrno>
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
    if (::access(path.constData(), X_OK) == 0)
        argv = {path};
    else
        argv = {QByteArrayLiteral("/bin/sh"), path};
    std::vector<char*> args;
    for (QByteArray& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return 0; // counts as finished
    if (m_pump)
        m_pump();
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}
