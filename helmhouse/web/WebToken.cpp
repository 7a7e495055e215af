/*
 * Keeps the console token in one file in the tree directory. LoadOrCreateWebToken reads it, or
 * writes a fresh one only when the file does not exist; RenewWebToken always writes a fresh one. A
 * loaded token is refused when the file has group or other permission bits, belongs to another
 * user, or is not 64 lowercase hex digits. Each refusal fills a WebTokenProblem, which LogText and
 * CliText word for the log and the command line.
 */
#include "helmhouse/web/WebToken.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString WebTokenPath(const QString& treeDirectory)
{
    return QDir(treeDirectory).filePath(QStringLiteral("helmhouse.web-token"));
}

QString RandomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // The system generator: the kernel's random source.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

namespace {
bool ValidToken(const QByteArray& text)
{
    // 64 digits is 32 bytes in hex, and only lowercase passes, as toHex writes it.
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Written to a private temporary file and renamed over, so that no reader sees half a token
// and the file is never readable by others, not even for a moment.
QString WriteToken(const QString& path, WebTokenProblem* problem)
{
    const QString token = RandomHex(32);
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(temporary.constData());
    // O_EXCL with O_NOFOLLOW makes the open fail if a file or link reappears at the name, rather
    // than writing through it.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const QByteArray line = token.toLatin1() + '\n';
    // Each step runs only if the one before it succeeded. fchmod sets exactly 0600 whatever the
    // umask left, and fsync puts the line on disk before the rename makes it visible.
    const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, line.constData(), size_t(line.size())) == line.size() && ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int savedErrno = errno;
    if (fd >= 0)
        ::close(fd);
    if (!written || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        // The reported reason comes from the rename when the write succeeded, else from the write
        // step that failed.
        const int why = written ? errno : savedErrno;
        ::unlink(temporary.constData());
        *problem = {WebTokenProblem::CannotWrite, path, QString::fromLocal8Bit(std::strerror(why))};
        return {};
    }
    return token;
}
} // namespace

QString LoadOrCreateWebToken(const QString& treeDirectory, WebTokenProblem* problem)
{
    const QString path = WebTokenPath(treeDirectory);
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW: a symbolic link at the token's name fails to open and is reported as CannotRead.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Only a missing file leads to a new token; any other open error leaves the file alone.
        if (errno == ENOENT)
            return WriteToken(path, problem);
        *problem = {WebTokenProblem::CannotRead, path, QString::fromLocal8Bit(std::strerror(errno))};
        return {};
    }
    struct stat st {};
    char buffer[128];
    // One read of at most 128 bytes. A file longer than that is cut, and then fails ValidToken.
    const ssize_t n = ::fstat(fd, &st) == 0 ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    if (n < 0) {
        *problem = {WebTokenProblem::CannotRead, path, QString::fromLocal8Bit(std::strerror(errno))};
        return {};
    }
    // Bits 077 are group and other access; the file must also belong to the effective user.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        *problem = {WebTokenProblem::OpenToOthers, path, {}, unsigned(st.st_mode & 0777)};
        return {};
    }
    // trimmed drops the newline that WriteToken puts after the digits.
    const QByteArray text = QByteArray(buffer, int(n)).trimmed();
    if (!ValidToken(text)) {
        *problem = {WebTokenProblem::NotAToken, path};
        return {};
    }
    return QString::fromLatin1(text);
}

QString RenewWebToken(const QString& treeDirectory, WebTokenProblem* problem)
{
    return WriteToken(WebTokenPath(treeDirectory), problem);
}

QString WebTokenProblem::LogText() const
{
    switch (kind) {
    case CannotRead:
        return QStringLiteral("无法读取 %1: %2").arg(path, reason);
    case CannotWrite:
        return QStringLiteral("无法写入 %1: %2").arg(path, reason);
    case OpenToOthers:
        return QStringLiteral("%1 可被其他用户读取（权限 %2），不予使用；请运行 helmhouse-cli web-token --renew")
            .arg(path)
            .arg(mode, 3, 8, QLatin1Char('0'));
    case NotAToken:
        return QStringLiteral("%1 中没有令牌；请运行 helmhouse-cli web-token --renew").arg(path);
    case None:
        break;
    }
    return {};
}

QString WebTokenProblem::CliText() const
{
    switch (kind) {
    case CannotRead:
        return QStringLiteral("cannot read %1: %2").arg(path, reason);
    case CannotWrite:
        return QStringLiteral("cannot write %1: %2").arg(path, reason);
    case OpenToOthers:
        return QStringLiteral("%1 may be read by others (mode %2): not used; run helmhouse-cli web-token --renew")
            .arg(path)
            .arg(mode, 3, 8, QLatin1Char('0'));
    case NotAToken:
        return QStringLiteral("%1 holds no token: run helmhouse-cli web-token --renew").arg(path);
    case None:
        break;
    }
    return {};
}
