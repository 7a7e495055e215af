/*
 * Takes an exclusive, non-blocking flock on "helmhouse.lock" in a directory and writes the own
 * process id into the file, so that a second instance can name the holder. The constructor ends in
 * one of three states: descriptor kept (lock held), holder pid read from the file, or a system
 * error recorded; Refusal turns the last two into one line. TreeLockHolder answers the same
 * question from outside, preferring the kernel's /proc/locks table and falling back to a
 * shared-lock probe.
 */
#include "helmhouse/supervision/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

InstanceLock::InstanceLock(const QString& directory)
    : m_path(QDir(directory).absoluteFilePath(QStringLiteral("helmhouse.lock")))
{
    const QByteArray path = QFile::encodeName(m_path);
    // O_CLOEXEC keeps launched programs from inheriting the descriptor; an inherited copy would
    // keep the flock alive after this process ends.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    // LOCK_NB makes a second instance fail at once instead of waiting for the first to exit.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buffer[32] = {};
        // At most 31 bytes, so the buffer stays terminated; a holder caught between its ftruncate
        // and pwrite leaves an empty file, giving 0 (unknown).
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        m_holder = n > 0 ? QByteArray(buffer, int(n)).trimmed().toLongLong() : 0;
        ::close(fd);
        return;
    }
    const QByteArray pid = QByteArray::number(qint64(getpid())) + '\n';
    // Truncating first matters: writing "987\n" over "123456\n" would leave "987\n56", which
    // parses as 0.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
        m_error = QString::fromLocal8Bit(strerror(errno)); // the lock holds all the same
    m_fd = fd;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // the file stays: removing it would race with a starting controller
}

QString InstanceLock::Refusal(const char* program) const
{
    // A holder is known only when flock failed and the file held a positive number; otherwise the
    // message carries m_error.
    if (m_holder > 0)
        return QStringLiteral("%1: already running in %2 (process %3)")
            .arg(QLatin1String(program), QFileInfo(m_path).absolutePath())
            .arg(m_holder);
    return QStringLiteral("%1: cannot lock %2: %3").arg(QLatin1String(program), m_path, m_error);
}

qint64 TreeLockHolder(const QString& directory)
{
    const QByteArray path = QFile::encodeName(QDir(directory).absoluteFilePath(QStringLiteral("helmhouse.lock")));
    struct stat st {};
    // No lock file means no controller has locked this directory.
    if (::stat(path.constData(), &st) != 0)
        return 0;
    // Read from the kernel's table, so that looking never takes the lock from a starting controller.
    QFile locks(QStringLiteral("/proc/locks"));
    if (locks.open(QIODevice::ReadOnly)) {
        // /proc/locks names a file as major:minor in hex and the inode in decimal, so the same
        // form is built from stat.
        const QByteArray id = QString::asprintf("%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                                                static_cast<unsigned long long>(st.st_ino))
                                  .toLatin1();
        for (const QByteArray& line : locks.readAll().split('\n')) {
            // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953329 0 EOF"; a waiter has "->" after the number.
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 6 && f[1] == "FLOCK" && f[5] == id) {
                const qint64 pid = f[4].toLongLong();
                // A pid that does not parse to a positive number still means the lock is held,
                // hence -1.
                return pid > 0 ? pid : -1;
            }
        }
        // The file is not in the table, so nobody holds its lock.
        return 0;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    qint64 holder = 0;
    // A shared lock fails only while an exclusive one is held; when it succeeds, the close below
    // drops it again.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        char buffer[32] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        holder = n > 0 ? QByteArray(buffer, int(n)).trimmed().toLongLong() : 0;
        holder = holder > 0 ? holder : -1;
    }
    ::close(fd);
    return holder;
}
