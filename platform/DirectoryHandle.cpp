/*
 * Holds a directory open through an O_PATH descriptor that is closed with the object. A move hands
 * the descriptor over and leaves the source at -1, so exactly one object closes it. CurrentPath
 * compares device and inode to tell whether the path the directory was opened by still names it.
 */
#include "platform/DirectoryHandle.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

DirectoryHandle::DirectoryHandle(const QString& path) : m_path(QDir(path).absolutePath())
{
    // On failure m_fd stays negative and the system's error text is kept for Error(); O_CLOEXEC
    // keeps child processes from inheriting the descriptor.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        m_error = QString::fromLocal8Bit(strerror(errno));
}

DirectoryHandle::~DirectoryHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_error(std::move(other.m_error))
{
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept
{
    // Without this guard a self-move would close the descriptor and then take it back as if it
    // were still open.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
    }
    return *this;
}

QString DirectoryHandle::CurrentPath() const
{
    if (m_fd < 0)
        return m_path;
    // The path it was opened by, while that still names it (links unresolved, as given).
    struct stat held {};
    struct stat named {};
    if (::fstat(m_fd, &held) == 0 && ::stat(QFile::encodeName(m_path).constData(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return m_path;
    // The kernel's link for the descriptor gives where the directory is now; an empty answer falls
    // back to the given path.
    const QString now = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(m_fd));
    return now.isEmpty() ? m_path : now;
}
