#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/Connection.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

FileBackup::FileBackup(QString databasePath, bool enabled, int keep)
    : m_path(std::move(databasePath)), m_enabled(enabled), m_keep(keep)
{
}

FileBackup::~FileBackup()
{
    Settle();
}

QString FileBackup::CopyName(const QString& databasePath, const QDateTime& when)
{
    // In UTC, said by the Z: the same moment has one name in every time zone and season.
    return databasePath + QStringLiteral(".bak-") + when.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'Z';
}

namespace {
// "<file>.bak-YYYYMMDD-HHMMSSZ" (UTC; older copies have local time and no Z) with an
// optional "-N" (N from 1, no leading zero): exactly this file's copies, in the file name's
// own case; nothing else beside it is touched.
QRegularExpression CopyPattern(const QString& fileName, const QString& tail = {})
{
    return QRegularExpression(QStringLiteral("\\A%1\\.bak-(\\d{8}-\\d{6})(Z?)(?:-([1-9]\\d{0,8}))?%2\\z")
                                  .arg(QRegularExpression::escape(fileName), tail));
}

// The header's bytes that every commit in rollback-journal mode changes (the change counter)
// and the journal mode; empty when they cannot be read or the file is in WAL mode, where the
// counter stays as it is.
QByteArray CommitState(const QString& path)
{
    // Read through SQLite, never by a descriptor of our own: closing any descriptor of the
    // file would drop every POSIX lock this process holds on it (the writing connection's).
    sqlite3* db = nullptr;
    QByteArray header(100, '\0');
    bool read = false;
    if (sqlite3_open_v2(SqliteFileName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_file* file = nullptr;
        read = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
               file->pMethods && file->pMethods->xRead(file, header.data(), 100, 0) == SQLITE_OK;
    }
    sqlite3_close(db);
    if (!read || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")) || header[18] != 1 || header[19] != 1)
        return {};
    return header.mid(18, 2) + header.mid(24, 4);
}

// A name of ours has a real date and time (no month 13, no day 32, no 25 o'clock).
bool RealStamp(const QString& stamp)
{
    return QDate::fromString(stamp.left(8), QStringLiteral("yyyyMMdd")).isValid() &&
           QTime::fromString(stamp.mid(9), QStringLiteral("HHmmss")).isValid();
}

// Only a regular file itself, never what a link points to.
bool RegularFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The copy's name when it is one of this file's own: a real stamp, a regular file.
QRegularExpressionMatch OwnCopy(const QRegularExpression& pattern, const QDir& dir, const QString& name)
{
    QRegularExpressionMatch m = pattern.match(name);
    if (m.hasMatch() && (!RealStamp(m.captured(1)) || !RegularFile(dir.filePath(name))))
        return {};
    return m;
}

// A copy's time stamp as seconds since the epoch (local time when it has no Z).
qint64 StampOf(const QString& stamp, bool utc)
{
    QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd-HHmmss"));
    if (utc)
        when.setTimeZone(QTimeZone::utc());
    return when.isValid() ? when.toSecsSinceEpoch() : 0;
}
} // namespace

void FileBackup::Prune(const QString& databasePath, int keep, const QString& fresh)
{
    const QString freshName = fresh.isEmpty() ? QString() : QFileInfo(fresh).fileName();
    const QFileInfo file(databasePath);
    QDir dir = file.absoluteDir();
    const QRegularExpression pattern = CopyPattern(file.fileName());
    // Ordered by their stamp, then their number (no number counts as 1, "-10" after "-2").
    std::vector<std::tuple<qint64, qint64, QString>> copies;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = OwnCopy(pattern, dir, name);
        if (m.hasMatch() && name != freshName)
            copies.emplace_back(StampOf(m.captured(1), !m.captured(2).isEmpty()),
                                m.captured(3).isEmpty() ? 1 : m.captured(3).toLongLong(), name);
    }
    std::sort(copies.begin(), copies.end());
    const size_t others = size_t(std::max(freshName.isEmpty() ? keep : keep - 1, 0));
    for (size_t i = 0; i + others < copies.size(); ++i)
        dir.remove(std::get<2>(copies[i]));
}

void FileBackup::RemoveStalePartials(const QString& databasePath, int olderThanSeconds)
{
    const QFileInfo file(databasePath);
    QDir dir = file.absoluteDir();
    const QRegularExpression pattern =
        CopyPattern(file.fileName(), QStringLiteral("\\.partial(?:-journal|-wal|-shm)?"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-olderThanSeconds);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        // A copy that another program is writing right now is fresh: only left-overs go.
        if (OwnCopy(pattern, dir, entry.fileName()).hasMatch() && entry.lastModified() < before)
            dir.remove(entry.fileName());
}

bool FileBackup::CreateLike(const QString& path, const QString& model, QString& why)
{
    struct stat st {};
    if (::stat(QFile::encodeName(model).constData(), &st) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const mode_t mode = st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // The umask may have taken bits away: the file gets exactly the model's.
    if (fd < 0 || ::fchmod(fd, mode) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
            QFile::remove(path);
        }
        return false;
    }
    ::close(fd);
    return true;
}

namespace {
// RENAME_NOREPLACE, or a hard link where the file system lacks it: never over another copy.
int RenameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(f.constData(), t.constData()) != 0)
        return errno;
    ::unlink(f.constData());
    return 0;
}
} // namespace

// The copy is written to a ".partial" name this run has claimed (O_EXCL) and then renamed
// onto a name no other copy holds: two runs within one second each keep their own copy, and
// neither removes what the other is writing.
bool FileBackup::Ensure()
{
    if (!m_enabled || !m_copy.isEmpty())
        return true;
    if (!m_error.isEmpty())
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto nameOf = [&](int n) {
        return CopyName(m_path, now) + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
    };
    m_stateAtCopy = CommitState(m_path);
    // Left by a copy that was killed; a minute without a write is long enough to be sure.
    RemoveStalePartials(m_path, 60);
    int n = 1;
    QString partial;
    bool claimed = false;
    for (; n < 100 && !claimed && m_error.isEmpty(); ++n) {
        if (QFileInfo::exists(nameOf(n)))
            continue;
        partial = nameOf(n) + QStringLiteral(".partial");
        QString why;
        claimed = CreateLike(partial, m_path, why);
        // Another run's copy in progress is a file: the next number. Anything else in the
        // way (a folder, no room, no right) stops the copy.
        if (!claimed && !RegularFile(partial))
            m_error = why;
    }
    if (!claimed && m_error.isEmpty())
        m_error = QStringLiteral("no free name");
    sqlite3* db = nullptr;
    int rc = claimed ? sqlite3_open_v2(SqliteFileName(m_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
                     : SQLITE_CANTOPEN;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        // VACUUM INTO fills the empty file made with the database's own permission bits.
        rc = sqlite3_prepare_v2(db, "VACUUM INTO ?", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            const QByteArray name = SqliteFileName(partial);
            sqlite3_bind_text(st, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        }
        if (rc != SQLITE_OK)
            m_error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(st);
    } else if (m_error.isEmpty()) {
        m_error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    sqlite3_close(db);
    QString target = nameOf(n - 1);
    for (int error = EEXIST; m_error.isEmpty() && error != 0; ++n) {
        target = nameOf(n - 1);
        error = RenameNoReplace(partial, target);
        if (error != 0 && (error != EEXIST || n >= 100))
            m_error = QStringLiteral("cannot rename %1: %2").arg(partial, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!m_error.isEmpty()) {
        if (claimed)
            QFile::remove(partial); // only the file this run made
        m_error = QString::fromUtf8("无法在修改前备份数据库文件，数据库未作任何修改: %1 (%2)").arg(target, m_error);
        return false;
    }
    m_copy = target;
    m_settled = false;
    return true;
}

void FileBackup::Settle()
{
    if (m_copy.isEmpty() || m_settled)
        return;
    m_settled = true;
    const QByteArray now = CommitState(m_path);
    bool changed = m_committed;
    if (!m_stateAtCopy.isEmpty() && !now.isEmpty())
        changed = now != m_stateAtCopy;
    else if (!m_committed && (!m_watched || m_unheard))
        return; // cannot tell: a copy too many rather than a recovery point too few
    if (!changed) {
        // Exactly the copy made here, unchanged since: nothing else beside the file goes.
        QFile::remove(m_copy);
        m_copy.clear();
    } else {
        Prune(m_path, m_keep, m_copy);
    }
}
