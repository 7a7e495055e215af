/*
 * Converts a RunState to the state file's "[Section]" and "Key=value" text and back, reads the
 * file with guards against blocking and oversize, and replaces it atomically through a synced
 * temporary file. FormatRunState writes the Controller section, then one section per ServerTable
 * entry named by its caption; ParseRunState maps those captions back, skips what it does not know
 * and lets a later value of a key overwrite an earlier one. ReadRunState and WriteRunState are the
 * working-directory forms of the *At functions. ControllerClaiming uses /proc to find another tree
 * whose running controller launched or records a given process, confirming each candidate through
 * its lock and its state file.
 */
#include "helmhouse/supervision/RunState.h"
#include "helmhouse/supervision/InstanceLock.h"
#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// Listed in ControllerPhase's order: PhaseName indexes it by enumerator value, and parsing maps a
// name back by index.
const char* const kPhases[] = {"idle", "starting", "running", "stopping"};

QByteArray Line(const char* key, const QByteArray& value)
{
    return QByteArray(key) + '=' + value + '\n';
}

QByteArray Number(qint64 n)
{
    return QByteArray::number(n);
}

// Values are one line: a path with a line break would make a second key.
QByteArray Text(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // ParseRunState splits on line breaks, so a CR or LF in a path would end the value early and
    // begin a stray key.
    bytes.replace('\n', ' ').replace('\r', ' ');
    return bytes;
}
} // namespace

const char* PhaseName(ControllerPhase phase)
{
    return kPhases[static_cast<int>(phase)];
}

QByteArray FormatRunState(const RunState& state)
{
    // Starts with '#', which ParseRunState skips.
    QByteArray out = "# Helmhouse run state of this server tree; rewritten by the controller on every change.\n";
    out += "[Controller]\n";
    out += Line("Pid", Number(state.controllerPid));
    out += Line("StartTime", QByteArray::number(state.controllerStartTime));
    QByteArrayList handles;
    for (quint32 h : state.controllerHandles)
        handles.append(Number(h));
    // Handles {3, 7} are written "Handles=3,7"; an empty list gives "Handles=".
    out += Line("Handles", handles.join(','));
    out += Line("Phase", PhaseName(state.phase));
    out += Line("Socket", Text(state.controllerSocket));
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = state.servers[size_t(i)];
        out += '[' + QByteArray(ServerTable()[size_t(i)].caption) + "]\n";
        out += Line("Checked", s.checked ? "1" : "0");
        out += Line("State", StateName(s.state));
        out += Line("Pid", Number(s.pid));
        out += Line("StartTime", QByteArray::number(s.startTime));
        out += Line("Program", Text(s.program));
        out += Line("Handle", Number(s.handle));
        out += Line("Controller", Number(s.controller));
        // An invalid time is written as an empty value, which parses back to an invalid QDateTime.
        out += Line("Started", s.started.isValid() ? s.started.toString(Qt::ISODate).toUtf8() : QByteArray());
        out += Line("Error", Text(s.error));
        out += Line("Restarts", Number(s.restarts));
        out += Line("LastExit", Text(s.lastExit));
        out += Line("GivenUp", s.givenUp ? "1" : "0");
        out += Line("UnrecordedPid", Number(s.unrecordedPid));
        out += Line("UnrecordedStartTime", QByteArray::number(s.unrecordedStartTime));
        // Written only while strayPid is positive: pid 812, start 5500, handle 4, controller 2 and
        // program "/srv/a:b" give "812:5500:4:2:/srv/a:b".
        out += Line("Stray", s.strayPid > 0 ? Number(s.strayPid) + ':' + QByteArray::number(s.strayStartTime) + ':' +
                                                  Number(s.strayHandle) + ':' + Number(s.strayController) + ':' +
                                                  Text(s.strayProgram)
                                            : QByteArray());
        QByteArrayList session;
        for (qint64 pid : s.session)
            session.append(Number(pid));
        out += Line("Session", session.join(','));
        QByteArrayList leftovers;
        for (const auto& [pid, startTime] : s.leftovers)
            leftovers.append(Number(pid) + ':' + QByteArray::number(startTime));
        out += Line("Leftovers", leftovers.join(','));
        out += Line("RanOwnBinary", s.ranOwnBinary ? "1" : "0");
    }
    return out;
}

RunState ParseRunState(const QByteArray& text)
{
    RunState state;
    int server = -2; // -1 the controller, 0..6 a server, -2 nothing known
    for (QByteArray line : text.split('\n')) {
        // Trimming the whole line also strips trailing spaces from a value.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // A header first resets to -2, so keys under an unknown section are skipped until the next
        // known header.
        if (line.startsWith('[') && line.endsWith(']')) {
            const QByteArray name = line.mid(1, line.size() - 2);
            server = -2;
            if (name == "Controller")
                server = -1;
            for (int i = 0; i < ServerCount; ++i)
                if (name == ServerTable()[size_t(i)].caption)
                    server = i;
            continue;
        }
        // Splitting at the first '=' lets a value contain '=' itself.
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || server == -2)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (server == -1) {
            if (key == "Pid")
                state.controllerPid = value.toLongLong();
            else if (key == "StartTime")
                state.controllerStartTime = value.toULongLong();
            else if (key == "Handles") {
                for (const QByteArray& h : value.split(','))
                    if (const quint32 n = h.trimmed().toUInt(); n != 0)
                        state.controllerHandles.append(n);
            } else if (key == "Phase") {
                // An unknown phase name leaves the phase as it was (Idle by default).
                for (int p = 0; p < 4; ++p)
                    if (value == kPhases[p])
                        state.phase = static_cast<ControllerPhase>(p);
            } else if (key == "Socket") {
                state.controllerSocket = QString::fromUtf8(value);
            }
            continue;
        }
        ServerRunState& s = state.servers[size_t(server)];
        if (key == "Checked")
            s.checked = value == "1";
        else if (key == "State")
            s.state = StateByName(value).value_or(s.state);
        else if (key == "Pid")
            s.pid = value.toLongLong();
        else if (key == "StartTime")
            s.startTime = value.toULongLong();
        else if (key == "UnrecordedPid")
            s.unrecordedPid = value.toLongLong();
        else if (key == "UnrecordedStartTime")
            s.unrecordedStartTime = value.toULongLong();
        else if (key == "Stray") {
            // The program last: a path may hold colons.
            const QList<QByteArray> parts = value.split(':');
            // QList::value gives an empty array past the end, so missing fields parse as 0.
            const qint64 pid = parts.value(0).toLongLong();
            const quint64 startTime = parts.value(1).toULongLong();
            // The program is rejoined from the fifth field on, restoring its colons; a malformed
            // value clears pid and start time, and only those two fields.
            if (parts.size() >= 5 && pid > 0 && startTime > 0) {
                s.strayPid = pid;
                s.strayStartTime = startTime;
                s.strayHandle = parts[2].toUInt();
                s.strayController = parts[3].toUInt();
                s.strayProgram = QString::fromUtf8(parts.mid(4).join(':'));
            } else {
                s.strayPid = 0;
                s.strayStartTime = 0;
            }
        } else if (key == "Session") {
            // Cleared first, so a repeated key replaces the list; positive ids only, at most 64.
            s.session.clear();
            for (const QByteArray& pid : value.split(','))
                if (const qint64 n = pid.trimmed().toLongLong(); n > 0 && s.session.size() < 64)
                    s.session.append(n);
        } else if (key == "Leftovers") {
            s.leftovers.clear();
            for (const QByteArray& entry : value.split(',')) {
                const QList<QByteArray> parts = entry.trimmed().split(':');
                const qint64 pid = parts.value(0).toLongLong();
                const quint64 startTime = parts.value(1).toULongLong();
                // Exactly two fields per entry, both positive, at most 64 entries.
                if (parts.size() == 2 && pid > 0 && startTime > 0 && s.leftovers.size() < 64)
                    s.leftovers.append({pid, startTime});
            }
        } else if (key == "RanOwnBinary") {
            s.ranOwnBinary = value.trimmed() == "1";
        } else if (key == "Program")
            s.program = QString::fromUtf8(value);
        else if (key == "Handle")
            s.handle = value.toUInt();
        else if (key == "Controller")
            s.controller = value.toUInt();
        else if (key == "Started")
            s.started = QDateTime::fromString(QString::fromUtf8(value), Qt::ISODate);
        else if (key == "Error")
            s.error = QString::fromUtf8(value);
        else if (key == "Restarts")
            s.restarts = value.toInt();
        else if (key == "LastExit")
            s.lastExit = QString::fromUtf8(value);
        else if (key == "GivenUp")
            s.givenUp = value == "1";
    }
    return state;
}

QString RunStatePath(const QString& treeDirectory)
{
    // The same directory that holds "helmhouse.lock".
    return QDir(treeDirectory).absoluteFilePath(QStringLiteral("helmhouse.state"));
}

std::optional<RunState> ReadRunState(const QString& path, QString* error)
{
    return ReadRunStateAt(AT_FDCWD, path, error);
}

bool WriteRunState(const QString& path, const RunState& state, QString* error)
{
    return WriteRunStateAt(AT_FDCWD, path, state, error);
}

namespace {
QString SystemError(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

// Closes its descriptor on every return path; Release hands it over so the caller can close it and
// see the error.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int Fd() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Loops over partial writes and retries on EINTR; a zero-byte write also counts as failure.
bool WriteFully(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace

std::optional<RunState> ReadRunStateAt(int directory, const QString& name, QString* error)
{
    const QByteArray file = QFile::encodeName(name);
    const auto fail = [error](const QString& why) -> std::optional<RunState> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // A pipe or a device in its place would block the reader (and the controller) for good.
    struct stat st {};
    if (::fstatat(directory, file.constData(), &st, 0) != 0)
        return fail(errno == ENOENT ? QString() : SystemError(errno));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // O_NONBLOCK, and the second check on the open descriptor, cover a file swapped for a pipe
    // between fstatat and openat.
    const Descriptor fd(::openat(directory, file.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Fd() < 0)
        return fail(errno == ENOENT ? QString() : SystemError(errno));
    if (::fstat(fd.Fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // Read at most one byte past the limit: the size of a file may change under us.
    QByteArray text(kMaxRunStateSize + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(fd.Fd(), text.data() + size, size_t(text.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(SystemError(errno));
        if (n == 0)
            break;
        size += n;
    }
    if (size > kMaxRunStateSize)
        return fail(QStringLiteral("larger than %1 bytes").arg(kMaxRunStateSize));
    text.truncate(size);
    return ParseRunState(text);
}

bool WriteRunStateAt(int directory, const QString& name, const RunState& state, QString* error)
{
    const QByteArray target = QFile::encodeName(name);
    const qsizetype slash = target.lastIndexOf('/');
    // "a/b/helmhouse.state" gives "a/b", a bare "helmhouse.state" gives ".", and "/x" gives "/";
    // that directory is synced after the rename.
    const QByteArray parent = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const auto fail = [error](int code) {
        if (error)
            *error = SystemError(code);
        return false;
    };
    // The new file keeps the permissions of the one it replaces.
    struct stat old {};
    // Only an existing regular file passes its mode on; otherwise the new file gets 0666 under the
    // umask.
    const bool replacing = ::fstatat(directory, target.constData(), &old, 0) == 0 && S_ISREG(old.st_mode);
    static std::atomic<unsigned> serial{0};
    // For example "helmhouse.state.new-4242-1"; the atomic serial keeps concurrent writes in one
    // process on distinct names.
    const QByteArray temporary =
        target + ".new-" + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++serial);
    int created = ::openat(directory, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL refuses a leftover name; it is removed and creation tried once more.
    if (created < 0 && errno == EEXIST) {
        // Left by a writer of the same process id that was killed before its rename.
        ::unlinkat(directory, temporary.constData(), 0);
        created = ::openat(directory, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (created < 0)
        return fail(errno);
    Descriptor fd(created);
    const QByteArray text = FormatRunState(state);
    // Short-circuits: the first failing step among fchmod, write and fsync skips the rest, and
    // errno is saved at once, before close can change it.
    const bool written = (!replacing || ::fchmod(fd.Fd(), old.st_mode & 07777) == 0) && WriteFully(fd.Fd(), text) &&
                         ::fsync(fd.Fd()) == 0;
    const int writeError = errno;
    // Release keeps Descriptor from closing the descriptor a second time; a failing close also
    // counts as a failed write.
    if (::close(fd.Release()) != 0 || !written) {
        const int code = written ? errno : writeError;
        ::unlinkat(directory, temporary.constData(), 0);
        return fail(code);
    }
    // rename swaps the whole file in one step, so a reader sees either the old contents or the new
    // ones.
    if (::renameat(directory, temporary.constData(), directory, target.constData()) != 0) {
        const int code = errno;
        ::unlinkat(directory, temporary.constData(), 0);
        return fail(code);
    }
    // The rename itself survives a crash of the machine once the directory is synced.
    if (const Descriptor dir(::openat(directory, parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir.Fd() >= 0)
        ::fsync(dir.Fd());
    return true;
}

namespace {
// The process name in /proc/PID/stat sits in parentheses and may hold spaces or ')', so fields are
// taken after the last ')' plus ") ": field 0 is the state, field 1 the parent id.
pid_t ParentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toInt()) : 0;
}
} // namespace

std::pair<QString, qint64> ControllerClaiming(qint64 pid, qint64 own, const QString& ownDirectory)
{
    const pid_t parent = ParentOf(pid);
    // Init and the own controller are skipped; the parent's working directory is taken as its tree
    // and counts only if the parent holds that tree's lock.
    if (parent > 1 && parent != own) {
        const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(parent));
        if (!cwd.isEmpty() && QDir(cwd) != QDir(ownDirectory) && TreeLockHolder(cwd) == parent)
            return {cwd, parent};
    }
    // A server that another tree's running controller took over is no child of it: that
    // controller's run state records it (its process, or the session it leads).
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    const pid_t session = InspectProcess(pid_t(pid)).session;
    QList<qint64> holders;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // Each distinct holder of an exclusive flock other than Own; waiter lines fail the FLOCK
        // test.
        if (f.size() >= 6 && f[1] == "FLOCK" && f[3] == "WRITE")
            if (const qint64 holder = f[4].toLongLong(); holder > 0 && holder != own && !holders.contains(holder))
                holders.append(holder);
    }
    for (const qint64 holder : holders) {
        const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(holder));
        if (cwd.isEmpty() || QDir(cwd) == QDir(ownDirectory) || TreeLockHolder(cwd) != holder)
            continue;
        const std::optional<RunState> other = ReadRunState(RunStatePath(cwd));
        // The state file must name this holder as its controller; one naming another process is
        // skipped.
        if (!other || other->controllerPid != holder)
            continue;
        for (const ServerRunState& s : other->servers)
            if ((s.pid > 0 && (s.pid == pid || s.pid == session || s.session.contains(pid))) || s.strayPid == pid)
                return {cwd, holder};
    }
    // No parent or recorded claim found: an empty path and 0.
    return {};
}
