#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
bool Refuse(QSaveFile& file, QString* reason, const QString& why)
{
    *reason = why;
    file.cancelWriting();
    return false;
}

// Flushes FILE as far as it goes; true when all of it went out. A short write leaves the rest
// behind it, and the next one says why it stops.
bool FlushAll(QFileDevice& file)
{
    for (;;) {
        const qint64 pending = file.bytesToWrite();
        if (file.flush())
            return true;
        if (file.bytesToWrite() >= pending)
            return false;
    }
}
} // namespace

bool WriteWhole(QFileDevice& file, const QByteArray& bytes, QString* reason)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            // A buffered write fails with the flush before it, whose rest tells the reason.
            FlushAll(file);
            *reason = file.errorString();
            return false;
        }
        done += qsizetype(n);
    }
    return true;
}

bool CommitSaveFile(QSaveFile& file, QString* reason)
{
    if (!FlushAll(file))
        return Refuse(file, reason, file.errorString());
    // commit() syncs too but does not say when that fails.
    if (file.handle() >= 0 && ::fsync(file.handle()) != 0)
        return Refuse(file, reason, QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    return true;
}

namespace {
thread_local ReplacementGroup* t_group = nullptr;
} // namespace

struct ReplacementGroup::Staged {
    QString path;
    QByteArray bytes;
    std::optional<QByteArray> original; // none: there was no such file
    QSaveFile file;
    explicit Staged(const QString& name) : path(name), file(name) {}
};

namespace {
// chattr's flags as the file system keeps them; none where it keeps none.
int AttributeFlags(const QString& path, int openFlags)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | openFlags);
    if (fd < 0)
        return 0;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = 0;
    ::close(fd);
    return flags;
}

// An append-only or immutable file or directory (chattr +a, +i) refuses only the rename, after
// the temporary file was made, and an append-only directory then keeps that file: asked first.
QString RefusedByAttributes(const QString& path)
{
    const QFileInfo info(path);
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    constexpr int kFixed = FS_APPEND_FL | FS_IMMUTABLE_FL;
    const QString directory = QFileInfo(target).absolutePath();
    if ((AttributeFlags(directory, O_DIRECTORY) & kFixed) != 0)
        return QStringLiteral("its directory %1 is append-only or immutable (chattr +a or +i): no file in it can be "
                              "replaced")
            .arg(directory);
    if (QFileInfo(target).isFile() && (AttributeFlags(target, 0) & kFixed) != 0)
        return QStringLiteral("it is append-only or immutable (chattr +a or +i): it cannot be replaced");
    return {};
}

bool ReplaceNow(const QString& path, const QByteArray& bytes, QString* reason)
{
    if (*reason = RefusedByAttributes(path); !reason->isEmpty())
        return false;
    QSaveFile file(path);
    // Unbuffered: each write reaches the system here, and its error with it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *reason = file.errorString();
        return false;
    }
    if (!WriteWhole(file, bytes, reason)) {
        file.cancelWriting();
        return false;
    }
    return CommitSaveFile(file, reason);
}
} // namespace

ReplacementGroup::ReplacementGroup() : m_owns(t_group == nullptr)
{
    if (m_owns)
        t_group = this;
}

ReplacementGroup::~ReplacementGroup()
{
    if (!m_owns)
        return;
    t_group = nullptr;
    for (const auto& staged : m_files)
        staged->file.cancelWriting(); // its temporary file goes with it
}

const QByteArray* ReplacementGroup::StagedContents(const QString& path)
{
    if (!t_group)
        return nullptr;
    for (const auto& staged : t_group->m_files)
        if (staged->path == path)
            return &staged->bytes;
    return nullptr;
}

bool ReplacementGroup::Stage(const QString& path, const QByteArray& bytes, QString* reason)
{
    // A directory in the file's place would refuse only the rename, after other files were
    // put in place: refused now.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        *reason = QStringLiteral("not a regular file");
        return false;
    }
    if (*reason = RefusedByAttributes(path); !reason->isEmpty())
        return false;
    // A second write of one file replaces the first (which read it back from here).
    std::erase_if(m_files, [&](const auto& staged) { return staged->path == path; });
    auto staged = std::make_unique<Staged>(path);
    staged->bytes = bytes;
    // Kept to put back should a later file of the group not go in place (a rename refused by
    // a bind mount or an append-only file).
    if (QFileInfo::exists(path)) {
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly)) {
            *reason = old.errorString();
            return false;
        }
        staged->original = old.readAll();
    }
    if (!staged->file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *reason = staged->file.errorString();
        return false;
    }
    if (!WriteWhole(staged->file, bytes, reason)) {
        staged->file.cancelWriting();
        return false;
    }
    if (::fsync(staged->file.handle()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        staged->file.cancelWriting();
        return false;
    }
    m_files.push_back(std::move(staged));
    return true;
}

bool ReplacementGroup::Commit(QString* failedPath, QString* reason)
{
    if (!m_owns)
        return true; // the outer group puts them in place
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i]->file.commit())
            continue;
        *failedPath = m_files[i]->path;
        *reason = m_files[i]->file.errorString();
        // Those already in place go back to what they were.
        QStringList unrestored;
        for (size_t j = 0; j < i; ++j) {
            const Staged& done = *m_files[j];
            QString ignored;
            if (done.original ? !ReplaceNow(done.path, *done.original, &ignored) : !QFile::remove(done.path))
                unrestored.append(done.path);
        }
        if (!unrestored.isEmpty())
            *reason += QStringLiteral("; these files were written and could not be put back: ") +
                       unrestored.join(QStringLiteral(", "));
        m_files.clear();
        return false;
    }
    m_files.clear();
    return true;
}

bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* reason)
{
    if (t_group)
        return t_group->Stage(path, bytes, reason);
    return ReplaceNow(path, bytes, reason);
}
