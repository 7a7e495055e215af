#include "platform/AtomicFile.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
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
    QSaveFile file;
    explicit Staged(const QString& name) : path(name), file(name) {}
};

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
    // A second write of one file replaces the first (which read it back from here).
    std::erase_if(m_files, [&](const auto& staged) { return staged->path == path; });
    auto staged = std::make_unique<Staged>(path);
    staged->bytes = bytes;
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
    for (const auto& staged : m_files)
        if (!staged->file.commit()) {
            *failedPath = staged->path;
            *reason = staged->file.errorString();
            return false;
        }
    m_files.clear();
    return true;
}

bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* reason)
{
    if (t_group)
        return t_group->Stage(path, bytes, reason);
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
