#include "helmhouse/supervision/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::InstanceLock(const QString& directory)
    : m_path(QDir(directory).absoluteFilePath(QStringLiteral("helmhouse.lock")))
{
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buffer[32] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        m_holder = n > 0 ? QByteArray(buffer, int(n)).trimmed().toLongLong() : 0;
        ::close(fd);
        return;
    }
    const QByteArray pid = QByteArray::number(qint64(getpid())) + '\n';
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
    if (m_holder > 0)
        return QStringLiteral("%1: already running in %2 (process %3)")
            .arg(QLatin1String(program), QFileInfo(m_path).absolutePath())
            .arg(m_holder);
    return QStringLiteral("%1: cannot lock %2: %3").arg(QLatin1String(program), m_path, m_error);
}
