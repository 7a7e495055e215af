#include "platform/AtomicFile.h"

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

bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* reason)
{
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
