#include "helmhouse/cli/ControlCommands.h"

#include "helmhouse/settings/ControllerSettings.h"
#include "helmhouse/supervision/InstanceLock.h"
#include "helmhouse/supervision/RunState.h"
#include "helmhouse/supervision/StatusReport.h"
#include "helmhouse/supervision/Supervisor.h"
#include "platform/MessageTransport.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
const char* const kStatusUsage =
    "usage: helmhouse-cli status [--json] [--dir DIR]\n"
    "  The controller of the server tree DIR (default: the working directory) and its seven\n"
    "  servers in start order. The controller is the process that holds DIR/helmhouse.lock,\n"
    "  reached at the endpoint its run state records, whatever XDG_RUNTIME_DIR says here;\n"
    "  with its lock file deleted, the controller that the run state names and that works in\n"
    "  DIR, which status says. A helmhouse.state that cannot be read is named (\"run state:\"),\n"
    "  the start flags are then Config.ini's.\n"
    "  Without a controller it answers from helmhouse.state and the running processes, and\n"
    "  says so.\n"
    "  A copy of a server running without a record (found in its directory, or elsewhere by the\n"
    "  launch mark that names this tree's server) shows as running, with recorded false; one\n"
    "  shown to be another controller's is named with that controller.\n"
    "  Exit 0, or 4 when a controller holds the lock but cannot be reached (another user,\n"
    "  or it has not recorded its endpoint yet), is stopped by a signal, or does not answer\n"
    "  within 10 s.\n";
const char* const kStartUsage =
    "usage: helmhouse-cli start [--wait] [--dir DIR]\n"
    "  Starts the servers as the main button does, without the question; says so when they\n"
    "  are already running or starting. When every server asked for runs as a copy without a\n"
    "  record, names each and starts nothing (exit 1); a copy a start leaves alone is named.\n"
    "  --wait prints the log until the start sequence has ended, then names every server\n"
    "  with its start flag that is not running, and why (a copy running without a record is\n"
    "  named as one); when the controller ends first, which servers run and which were never\n"
    "  started.\n"
    "  Exit 0 done (with --wait: every server asked for runs), 1 refused, failed, or a server\n"
    "  not running; 3 no controller running; 4 the controller cannot be reached or did not\n"
    "  answer, or (with --wait) it was stopped by a signal for 10 s while waited for, or it\n"
    "  no longer serves DIR (it lost DIR's lock, or works elsewhere: the tree was renamed).\n";
const char* const kStopUsage =
    "usage: helmhouse-cli stop [--wait] [--dir DIR]\n"
    "  Stops the servers in order, as a scheduled task does (the engine server is ended\n"
    "  after StopTimeOut without a question); says so when nothing runs, and names what runs\n"
    "  without this controller. --wait prints the log until the stop has ended, then names\n"
    "  every server that still runs (a copy running without a record, which the controller\n"
    "  does not stop; another controller's copy is named with that controller). The\n"
    "  controller itself goes on running.\n"
    "  Exit 0 done (with --wait: nothing of the servers runs), 1 refused, failed or a server\n"
    "  still running, 3 no controller running, 4 the controller cannot be reached or did not\n"
    "  answer, or (with --wait) it was stopped by a signal for 10 s while waited for, or it no\n"
    "  longer serves DIR (it lost DIR's lock, or works elsewhere: the tree was renamed); the\n"
    "  stop may still be carried out.\n";
const char* const kDetachUsage =
    "usage: helmhouse-cli detach [--dir DIR]\n"
    "  The controller exits 0 and leaves the servers running; the next controller started\n"
    "  in the tree takes them over.\n"
    "  Exit 0 done, 1 failed, 3 no controller running, 4 the controller cannot be reached.\n";

bool ProcessAlive(qint64 pid)
{
    return pid > 0 && ProcStartTime(pid_t(pid)).has_value();
}

// Stopped by SIGSTOP (or Ctrl+Z): it takes connections and answers nothing.
bool ProcessStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "T";
}

// Ended, and not yet collected by its parent.
bool ProcessDefunct(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    const QByteArray state = close > 0 ? text.mid(close + 2, 1) : QByteArray();
    return state == "Z" || state == "X";
}

struct Tree : StatusFacts {
    QString dir;
    std::optional<RunState> state;
    QString socket; // where the controller was reached
    // Copies of another user, whose directory this user cannot see: their command line runs
    // a server's program of this tree, but whether they are this tree's servers is not known.
    QList<qint64> foreign;
    // Copies shown to be another controller's (its child, or launched as another tree's
    // program): what says so. Never advised to be killed from here.
    QMap<qint64, QString> owners;
    // Copies found by their launch mark outside the server's directory, or below it: where
    // they work, and the server's directory.
    QMap<qint64, QString> elsewhere;
    QMap<qint64, QString> serverDirs;
    // Why helmhouse.state was not used ("helmhouse.state is not a regular file"); empty when it was, or is absent.
    QString stateProblem;
    // The servers whose section of the state file gives their start flag (a cut file gives some only).
    std::array<bool, ServerCount> flagRecorded{};
};

// Where a copy was found, for status: "found in its directory" or where it works instead.
QString FoundWhere(const Tree& tree, qint64 pid)
{
    if (!tree.elsewhere.contains(pid))
        return QStringLiteral("found in its directory");
    const QString where = tree.elsewhere.value(pid);
    // Below the server's directory a copy is known by what it runs; outside it only by its mark.
    return where.startsWith(tree.serverDirs.value(pid) + u'/')
               ? QStringLiteral("found below its directory, working in %1").arg(where)
               : QStringLiteral("found by its launch mark, working in %1").arg(where);
}

// Whose a copy running without this tree's record is, when something shows it is another
// controller's: its parent holds the lock of a server tree (a controller that launched it
// and runs), or its launch mark names another program path than this tree's. Empty otherwise.
QString OtherOwner(const Tree& tree, const ServerProcess& record, qint64 pid)
{
    const auto ownedBy = [](const QString& cwd, qint64 controller) {
        return QStringLiteral("it is a server of the controller of %1 (process %2), not of this one; stop it there "
                              "(helmhouse-cli stop --dir %1)")
            .arg(cwd)
            .arg(controller);
    };
    if (const auto [dir, controller] = ControllerClaiming(pid, tree.holder, tree.dir); controller > 0)
        return ownedBy(dir, controller);
    const ProcessFacts facts = InspectProcess(pid_t(pid));
    if (!facts.launchMark.isEmpty() && !MarkNames(facts.launchMark, SystemProgram(record)))
        return QStringLiteral("it was launched by another controller as %1 (its %2), not by this tree's; stop it from "
                              "that controller")
            .arg(QFile::decodeName(facts.launchMark), QString::fromLatin1(kLaunchMark));
    return {};
}

// The controller that the run state names while nothing holds the tree's lock (its lock file
// deleted under it), judged as a controller judges it before refusing to start beside it: the
// controller program, the very process recorded (its start time), working in this tree.
qint64 UnlockedController(const QString& dir, const std::optional<RunState>& state)
{
    if (!state || state->controllerPid <= 0)
        return 0;
    const ProcessFacts facts = InspectProcess(pid_t(state->controllerPid));
    const QString program = QFileInfo(QFile::decodeName(facts.executable)).fileName();
    if (!facts.exists || (program != QLatin1String("helmhouse") && program != QLatin1String("helmhouse (deleted)")))
        return 0;
    if (state->controllerStartTime != 0 && facts.startTime != state->controllerStartTime)
        return 0;
    const QString tree = QFileInfo(dir).canonicalFilePath();
    return !tree.isEmpty() && !facts.workDir.isEmpty() &&
                   QFileInfo(QFile::decodeName(facts.workDir)).canonicalFilePath() == tree
               ? state->controllerPid
               : 0;
}

// The controller of the tree: the holder of its lock, else the one its run state names when
// its lock file was deleted under it; 0 when none runs.
qint64 TreeController(const QString& dir, bool* lockDeleted = nullptr)
{
    qint64 holder = TreeLockHolder(dir);
    if (lockDeleted)
        *lockDeleted = false;
    if (holder == 0) {
        holder = UnlockedController(dir, ReadRunState(RunStatePath(dir)));
        if (lockDeleted)
            *lockDeleted = holder != 0;
    }
    return holder;
}

// A socket of our own user, made by the process that holds the lock.
bool Reach(const QString& path, qint64 holder, QString* why)
{
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(path);
    if (::lstat(encoded.constData(), &st) != 0) {
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) {
        *why = QStringLiteral("%1 is not a socket of user %2; run helmhouse-cli as the controller's user")
                   .arg(path)
                   .arg(getuid());
        return false;
    }
    MessageConnection connection;
    if (!connection.ConnectPath(path, why, 1000))
        return false;
    const qint64 peer = connection.PeerPid();
    if (holder > 0 && peer != holder) {
        *why = QStringLiteral("%1 belongs to process %2, not to the controller").arg(path).arg(peer);
        return false;
    }
    return true;
}

// The controller is whoever holds the tree's lock; its endpoint is the one its run state
// records (it does not depend on this shell's XDG_RUNTIME_DIR), else the one its handle
// gives here.
void FindController(Tree& tree)
{
    const QString& dir = tree.dir;
    tree.holder = TreeLockHolder(dir);
    if (tree.holder == 0) {
        tree.holder = UnlockedController(dir, tree.state);
        tree.lockDeleted = tree.holder != 0;
    }
    if (tree.holder == 0)
        return;
    tree.named = tree.state &&
                 (tree.holder > 0 ? tree.state->controllerPid == tree.holder : ProcessAlive(tree.state->controllerPid));
    if (!tree.named && !tree.state && tree.holder > 0) {
        // Without a run state the endpoint is not recorded: a controller without a window
        // listens on the handle its process id gives, in the message directory of its
        // environment (a service has none: /tmp/helmhouse-UID).
        const QString handle = QString::number(0x80000000u | quint32(tree.holder));
        QStringList paths = {EndpointPath(handle.toUInt()),
                             QStringLiteral("/tmp/helmhouse-%1/%2").arg(getuid()).arg(handle),
                             QStringLiteral("/run/user/%1/helmhouse/%2").arg(getuid()).arg(handle)};
        paths.removeAll(QString());
        paths.removeDuplicates();
        for (const QString& path : paths) {
            QString why;
            if (QFileInfo::exists(path) && Reach(path, tree.holder, &why)) {
                tree.reachable = true;
                tree.socket = path;
                return;
            }
        }
    }
    if (!tree.named) {
        tree.unreachable = tree.state ? QStringLiteral("its run state names another process (is it starting?)")
                           : tree.stateProblem.isEmpty() ? QStringLiteral("there is no run state (helmhouse.state)")
                                                         : tree.stateProblem;
        return;
    }
    QStringList paths;
    if (!tree.state->controllerSocket.isEmpty())
        paths.append(tree.state->controllerSocket);
    if (!tree.state->controllerHandles.isEmpty())
        if (const QString own = EndpointPath(tree.state->controllerHandles.first()); !own.isEmpty())
            paths.append(own);
    paths.removeDuplicates();
    QStringList reasons;
    for (const QString& path : paths) {
        QString why;
        if (Reach(path, tree.holder, &why)) {
            tree.reachable = true;
            tree.socket = path;
            return;
        }
        reasons.append(why);
    }
    tree.unreachable = reasons.isEmpty() ? QStringLiteral("its run state records no endpoint") : reasons.join("; ");
}

// The servers are those processes that the takeover would accept; without a controller,
// copies running without a record are looked for as well, as the controller looks for them.
void JudgeServers(Tree& tree)
{
    const QString& dir = tree.dir;
    ControllerSettings settings;
    IniFile file(QDir(dir).filePath(QStringLiteral("Config.ini")));
    QString treeDir = dir.endsWith(u'/') ? dir : dir + u'/';
    LoadSettings(settings, file, QCoreApplication::applicationDirPath() + QStringLiteral("/helmhouse"), nullptr,
                 treeDir);
    DeriveGateStartFlags(settings);
    // Without a controller a start flag the file does not give (a cut file) is Config.ini's.
    for (int i = 0; i < ServerCount; ++i)
        tree.checked[size_t(i)] = tree.state && (tree.named || tree.flagRecorded[size_t(i)])
                                      ? tree.state->servers[size_t(i)].checked
                                      : StartFlag(settings, i);
    PosixProcessControl processes;
    QList<pid_t> taken;
    QList<pid_t> leftovers; // passed over, and their sessions as FindRunning says
    for (int i = 0; i < ServerCount; ++i) {
        const ServerProcess record = ServerRecord(settings, i, dir);
        const ServerRunState s = tree.state ? tree.state->servers[size_t(i)] : ServerRunState{};
        // The live controller's own record is its launch: only a file without one is doubted.
        const bool ownRecord = tree.holder != 0 && tree.named;
        if (s.pid > 0 && !taken.contains(pid_t(s.pid)) &&
            NotThisServer(processes, record, pid_t(s.pid), s.startTime).isEmpty()) {
            tree.pid[size_t(i)] = s.pid;
            taken.append(pid_t(s.pid));
            continue;
        }
        // The recorded process runs in the server's place, its program not recognisable (a
        // wrapper that cleared its environment and exec'd another binary): the server as its
        // controller launched it, or, without one, a copy that holds its place.
        if (s.pid > 0 && !taken.contains(pid_t(s.pid)) &&
            NotInServersPlace(processes, record, pid_t(s.pid), s.startTime).isEmpty()) {
            tree.pid[size_t(i)] = s.pid;
            tree.unrecorded[size_t(i)] = !ownRecord;
            taken.append(pid_t(s.pid));
            continue;
        }
        // The recorded process ended (a wrapper killed alone) and its session runs on in the
        // server's directory. The live controller says which of its processes it counts as the
        // server (none: it has ended, and is launched again); without one, as the takeover
        // judges it, a member that runs the program is the server and one that only stands
        // in its place holds it.
        if (s.pid <= 0 || taken.contains(pid_t(s.pid)) || ProcStartTime(pid_t(s.pid)))
            continue;
        if (ownRecord) {
            for (const qint64 member : s.session) {
                const ProcessFacts facts = processes.Inspect(pid_t(member));
                if (!taken.contains(pid_t(member)) && facts.startTime && facts.session == pid_t(s.pid)) {
                    tree.pid[size_t(i)] = member;
                    taken.append(pid_t(member));
                    break;
                }
            }
            continue;
        }
        const SessionServer session = ServerOfSession(processes, record, pid_t(s.pid), s.startTime, taken);
        // It ran the server's binary itself: what runs on in its session without running the
        // program is what it left, as the next controller will find.
        if (s.ranOwnBinary && session.server == 0 && session.held != 0) {
            leftovers.append(pid_t(s.pid));
            continue;
        }
        if (const pid_t member = session.server != 0 ? session.server : session.held; member != 0) {
            tree.pid[size_t(i)] = member;
            tree.unrecorded[size_t(i)] = session.server == 0;
            taken.append(member);
        }
    }
    // What ended launches left (a script's helper, in their sessions or carrying their launch
    // mark) is no copy: the run state names them, unless the id now belongs to another process.
    if (tree.state)
        for (const ServerRunState& s : tree.state->servers)
            for (const auto& [pid, startTime] : s.leftovers)
                if (const std::optional<quint64> now = ProcStartTime(pid_t(pid)); !now || *now == startTime)
                    leftovers.append(pid_t(pid));
    // A recorded server that ran a binary of its own and ended while no controller watched (a
    // crash after a detach): what it started outside its session with its mark is no copy,
    // as the next controller will find.
    if (tree.state)
        for (int i = 0; i < ServerCount; ++i) {
            const ServerRunState& s = tree.state->servers[size_t(i)];
            if (!s.ranOwnBinary || s.pid <= 0 || ProcStartTime(pid_t(s.pid)) == s.startTime ||
                (!processes.Followers(pid_t(s.pid), s.startTime).isEmpty() && !leftovers.contains(pid_t(s.pid))))
                continue;
            const QByteArray launchedAs = SystemProgram(ServerRecord(settings, i, dir));
            const QByteArray program = ResolvedPath(launchedAs);
            for (const pid_t pid : processes.Marked(launchedAs))
                if (const ProcessFacts facts = processes.Inspect(pid);
                    facts.startTime && *facts.startTime >= s.startTime && facts.session != pid_t(s.pid) &&
                    !RunsProgramOutright(facts, program) && MayBeLeftoverHelper(facts, program))
                    leftovers.append(pid);
        }
    // Copies running without a record, with a controller or without one: the one its run
    // state names (a wrapper that cleared its environment is known only there), else one
    // found as the controller looks for them.
    for (int i = 0; i < ServerCount; ++i) {
        if (tree.pid[size_t(i)] != 0)
            continue;
        const ServerProcess record = ServerRecord(settings, i, dir);
        const ServerRunState s = tree.state ? tree.state->servers[size_t(i)] : ServerRunState{};
        pid_t copy = 0;
        if (s.unrecordedPid > 0 && !taken.contains(pid_t(s.unrecordedPid)) &&
            !leftovers.contains(pid_t(s.unrecordedPid)) &&
            NotInServersPlace(processes, record, pid_t(s.unrecordedPid), s.unrecordedStartTime).isEmpty()) {
            copy = pid_t(s.unrecordedPid);
        } else {
            const RunningCopy found =
                processes.FindRunning(SystemProgram(record), SystemDirectory(record), taken, leftovers);
            copy = found.pid;
            if (found.uninspectable)
                tree.foreign.append(copy);
        }
        if (copy == 0)
            continue;
        // A controller may have launched and recorded it since the run state was read.
        if (tree.holder != 0)
            if (const std::optional<RunState> now = ReadRunState(RunStatePath(dir));
                now && now->servers[size_t(i)].pid == copy)
                continue;
        tree.pid[size_t(i)] = copy;
        tree.unrecorded[size_t(i)] = true;
        taken.append(copy);
    }
    // Further copies beside the one reported: each is named, none hidden behind the first.
    for (int i = 0; i < ServerCount; ++i) {
        if (tree.pid[size_t(i)] == 0)
            continue;
        const ServerProcess record = ServerRecord(settings, i, dir);
        // The recorded process runs a binary of its own (a script that exec'd the server): it is
        // the server, and what it started outside its session (setsid) carries its launch mark
        // without being a copy of it.
        const ServerRunState s = tree.state ? tree.state->servers[size_t(i)] : ServerRunState{};
        const QByteArray program = ResolvedPath(SystemProgram(record));
        const ProcessFacts server = processes.Inspect(pid_t(s.pid));
        const bool serverRunsItsOwnBinary = s.pid > 0 && tree.pid[size_t(i)] == s.pid && !tree.unrecorded[size_t(i)] &&
                                            server.startTime == s.startTime && !server.executable.isEmpty() &&
                                            !RunsAWrapper(server, program);
        for (int n = 0; n < 64; ++n) {
            const RunningCopy found =
                processes.FindRunning(SystemProgram(record), SystemDirectory(record), taken, leftovers);
            const pid_t copy = found.pid;
            if (copy == 0)
                break;
            if (found.uninspectable)
                tree.foreign.append(copy);
            // A wrapper's own child runs in the wrapper's session: the same server, not a copy.
            if (const ProcessFacts facts = processes.Inspect(copy);
                facts.session != 0 && (facts.session == tree.pid[size_t(i)] ||
                                       (tree.state && facts.session == tree.state->servers[size_t(i)].pid))) {
                taken.append(copy);
                continue;
            }
            if (const ProcessFacts facts = processes.Inspect(copy);
                serverRunsItsOwnBinary && facts.startTime && *facts.startTime >= s.startTime &&
                MarkNames(facts.launchMark, SystemProgram(record)) && !RunsProgramOutright(facts, program)) {
                taken.append(copy);
                continue;
            }
            tree.others[size_t(i)].append(copy);
            taken.append(copy);
        }
    }
    for (int i = 0; i < ServerCount; ++i) {
        const ServerProcess record = ServerRecord(settings, i, dir);
        QList<qint64> copies = tree.others[size_t(i)];
        if (tree.unrecorded[size_t(i)])
            copies.append(tree.pid[size_t(i)]);
        const QByteArray serverDir = ResolvedPath(SystemDirectory(record));
        for (const qint64 copy : copies)
            if (const ProcessFacts facts = InspectProcess(pid_t(copy));
                !facts.workDir.isEmpty() && facts.workDir != serverDir) {
                tree.elsewhere.insert(copy, QFile::decodeName(facts.workDir));
                tree.serverDirs.insert(copy, QFile::decodeName(serverDir));
            }
        for (const qint64 copy : copies)
            if (const QString owner = OtherOwner(tree, record, copy); !owner.isEmpty() && !tree.foreign.contains(copy))
                tree.owners.insert(copy, owner);
    }
}

// Status answers from the run state, but says so when the controller cannot answer: stopped
// by a signal, or silent for 10 s (a sign of life is asked for, as a command would be).
void CheckAnswers(Tree& tree)
{
    if (!tree.reachable)
        return;
    if (ProcessStopped(tree.holder)) {
        tree.reachable = false;
        tree.unreachable = QStringLiteral("it is stopped by a signal and cannot answer (kill -CONT %1 lets it go on)")
                               .arg(tree.holder);
        return;
    }
    MessageConnection connection;
    QString error;
    quint32 answer = 0;
    if (!connection.ConnectPath(tree.socket, &error, 3000) ||
        !connection.Send(MakeWParam(kCodeControlPhase, 0), 0, MakePayload({}), 10000, &error, &answer)) {
        tree.reachable = false;
        tree.unreachable = error == QLatin1String("time-out") ? QStringLiteral("it did not answer within 10 s") : error;
        return;
    }
    // Its own phase is the truth; the file may hold an old one when the controller cannot write it.
    if ((answer & ~(kPhaseUnrecorded | 0x7fu)) == kPhaseAnswer &&
        (answer & 0x7fu) <= quint32(ControllerPhase::Stopping)) {
        tree.answeredPhase = ControllerPhase(answer & 0x7fu);
        tree.runStateUnwritten = (answer & kPhaseUnrecorded) != 0;
    }
}

Tree LoadTree(const QString& dir)
{
    Tree tree;
    tree.dir = dir;
    QString unreadable;
    tree.state = ReadRunState(RunStatePath(dir), &unreadable);
    if (unreadable == QLatin1String("not a regular file"))
        tree.stateProblem = QStringLiteral("helmhouse.state is not a regular file");
    else if (!unreadable.isEmpty())
        tree.stateProblem = QStringLiteral("helmhouse.state cannot be read (%1)").arg(unreadable);
    if (tree.state) {
        // Which sections give a start flag; a file without a [Controller] section is no run state.
        QFile file(RunStatePath(dir));
        bool controller = false;
        int section = -2;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& raw : file.readAll().split('\n')) {
                const QByteArray line = raw.trimmed();
                if (line.startsWith('[') && line.endsWith(']')) {
                    const QByteArray name = line.mid(1, line.size() - 2);
                    controller = controller || name == "Controller";
                    section = -2;
                    for (int i = 0; i < ServerCount; ++i)
                        if (name == ServerTable()[size_t(i)].caption)
                            section = i;
                } else if (section >= 0 && line.startsWith("Checked=")) {
                    tree.flagRecorded[size_t(section)] = true;
                }
            }
        if (!controller) {
            tree.state.reset();
            tree.flagRecorded = {};
            tree.stateProblem =
                QStringLiteral("helmhouse.state cannot be read (it has no [Controller] section: it is no run state)");
        }
    }
    tree.stateRead = tree.state.has_value();
    FindController(tree);
    JudgeServers(tree);
    return tree;
}

QByteArray Utf8(const QString& text)
{
    return text.toUtf8();
}

// A server that this tree's controller launched under earlier settings and that still runs:
// no controller takes it over or stops it under the present ones. Its id and start time are
// the run state's, checked just now: the kill advised ends that process and no other.
QByteArray StrayText(int server, const ServerRunState& s)
{
    return QStringLiteral("%1: process %2, launched by this tree's controller under earlier settings as %3, still "
                          "runs: it is not the server of the present settings, so no controller takes it over or "
                          "stops it, and the server is not launched while it runs; end it yourself (kill %2), or put "
                          "the earlier settings back and start the controller again, which takes it over")
        .arg(QString::fromLatin1(ServerTable()[size_t(server)].caption))
        .arg(s.strayPid)
        .arg(s.strayProgram)
        .toUtf8();
}

// A copy of another user: nothing shows that it is this tree's, so no kill is advised.
QByteArray ForeignCopyText(int server, qint64 pid)
{
    const ProcessFacts facts = InspectProcess(pid_t(pid));
    return QStringLiteral("%1: process %2 of user %3 names %4 on its command line, but its directory cannot be seen "
                          "from this user, so whether it is this tree's server is not known; the controller neither "
                          "stops it nor launches the server beside it; look at it as that user")
        .arg(QString::fromLatin1(ServerTable()[size_t(server)].caption))
        .arg(pid)
        .arg(facts.owner)
        .arg(QString::fromLatin1(ServerTable()[size_t(server)].programFile))
        .toUtf8();
}

int Status(const Tree& tree, bool json)
{
    const RunState state = tree.state.value_or(RunState{});
    const int exitCode = tree.holder != 0 && !tree.reachable ? 4 : 0;
    if (exitCode == 4)
        std::fprintf(stderr, "helmhouse-cli: the controller (process %lld) of %s cannot be reached: %s\n",
                     static_cast<long long>(tree.holder), Utf8(tree.dir).constData(),
                     Utf8(tree.unreachable).constData());
    if (json) {
        const QJsonObject root = StatusJson(state, tree);
        std::printf("%s", QJsonDocument(root).toJson(QJsonDocument::Indented).constData());
        return exitCode;
    }
    if (tree.reachable)
        std::printf("controller: process %lld, %s%s%s\n", static_cast<long long>(tree.holder),
                    tree.answeredPhase ? PhaseName(*tree.answeredPhase)
                    : tree.named       ? PhaseName(state.phase)
                                       : "phase not known (no run state)",
                    ProcessStopped(tree.holder) ? " (stopped by a signal: it answers nothing until SIGCONT)" : "",
                    tree.lockDeleted ? " (its lock file helmhouse.lock was deleted; found by its state file)" : "");
    else if (tree.holder != 0 && tree.lockDeleted)
        std::printf("controller: process %lld, named by the state file of %s (its lock file helmhouse.lock was "
                    "deleted), cannot be reached: %s\n",
                    static_cast<long long>(tree.holder), Utf8(tree.dir).constData(),
                    Utf8(tree.unreachable).constData());
    else if (tree.holder != 0)
        std::printf("controller: process %lld holds the lock of %s but cannot be reached: %s\n",
                    static_cast<long long>(tree.holder), Utf8(tree.dir).constData(),
                    Utf8(tree.unreachable).constData());
    else if (tree.state)
        std::printf("controller: not running (from %s and the running processes)\n",
                    Utf8(QDir::toNativeSeparators(RunStatePath(tree.dir))).constData());
    else if (tree.stateProblem.isEmpty())
        std::printf("controller: not running, no run state in %s\n", Utf8(tree.dir).constData());
    else
        std::printf("controller: not running in %s\n", Utf8(tree.dir).constData());
    const QByteArray unwritten = "run state: the controller cannot write " +
                                 Utf8(QDir::toNativeSeparators(RunStatePath(tree.dir))) +
                                 " (see its log or journal: 无法写入运行状态文件)";
    if (tree.reachable && tree.runStateUnwritten && tree.state)
        std::printf("%s; the servers below are as it last wrote them, checked against the running processes\n",
                    unwritten.constData());
    else if (tree.reachable && tree.runStateUnwritten)
        std::printf("%s: %s; servers found by their programs\n", unwritten.constData(),
                    Utf8(tree.stateProblem).constData());
    else if (!tree.stateProblem.isEmpty())
        std::printf("run state: %s; servers found by their programs\n", Utf8(tree.stateProblem).constData());
    std::printf("%-10s %-15s %-7s %-9s %-8s %-20s %-8s %s\n", "NAME", "PROGRAM", "CHECKED", "STATE", "PID", "STARTED",
                "RESTARTS", "LAST EXIT");
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = state.servers[size_t(i)];
        const bool alive = tree.pid[size_t(i)] != 0;
        const bool recorded = alive && !tree.unrecorded[size_t(i)];
        std::printf("%-10s %-15s %-7s %-9s %-8s %-20s %-8d %s\n", ServerTable()[size_t(i)].caption,
                    ServerTable()[size_t(i)].programFile, tree.checked[size_t(i)] ? "yes" : "no",
                    StateName(LiveState(state, tree, i)),
                    alive ? QByteArray::number(tree.pid[size_t(i)]).constData() : "-",
                    recorded && s.started.isValid() ? Utf8(s.started.toString(Qt::ISODate)).constData() : "-",
                    s.restarts, s.lastExit.isEmpty() ? "-" : Utf8(s.lastExit).constData());
    }
    for (int i = 0; i < ServerCount; ++i)
        if (const ServerRunState& s = state.servers[size_t(i)]; !s.error.isEmpty()) {
            // The record's own note of a copy running without a record: the line below says it.
            if (tree.unrecorded[size_t(i)] && tree.pid[size_t(i)] != 0 &&
                s.error.startsWith(QString::fromUtf8("已在运行（进程")))
                continue;
            std::printf("%s: %s\n", ServerTable()[size_t(i)].caption, Utf8(s.error).constData());
        }
    for (int i = 0; i < ServerCount; ++i)
        if (StrayAlive(state.servers[size_t(i)]))
            std::printf("%s\n", StrayText(i, state.servers[size_t(i)]).constData());
    for (int i = 0; i < ServerCount; ++i)
        if (tree.unrecorded[size_t(i)] && tree.foreign.contains(tree.pid[size_t(i)]))
            std::printf("%s\n", ForeignCopyText(i, tree.pid[size_t(i)]).constData());
        else if (tree.unrecorded[size_t(i)] && tree.owners.contains(tree.pid[size_t(i)]))
            std::printf("%s: running without this tree's record (process %lld): %s\n", ServerTable()[size_t(i)].caption,
                        static_cast<long long>(tree.pid[size_t(i)]),
                        Utf8(tree.owners.value(tree.pid[size_t(i)])).constData());
        else if (tree.unrecorded[size_t(i)] && tree.OwnershipUnknown())
            std::printf("%s: process %lld (%s) runs; whether the controller runs it cannot be told from its run "
                        "state now: leave it to the controller (helmhouse-cli stop stops the servers it runs)\n",
                        ServerTable()[size_t(i)].caption, static_cast<long long>(tree.pid[size_t(i)]),
                        Utf8(FoundWhere(tree, tree.pid[size_t(i)])).constData());
        else if (tree.unrecorded[size_t(i)])
            std::printf("%s: running without a record (process %lld, %s): no controller takes it over, stops it or "
                        "launches the server again while it runs; end it yourself\n",
                        ServerTable()[size_t(i)].caption, static_cast<long long>(tree.pid[size_t(i)]),
                        Utf8(FoundWhere(tree, tree.pid[size_t(i)])).constData());
    for (int i = 0; i < ServerCount; ++i)
        for (const qint64 other : tree.others[size_t(i)])
            if (tree.foreign.contains(other))
                std::printf("%s\n", ForeignCopyText(i, other).constData());
            else if (tree.owners.contains(other))
                std::printf("%s: another copy runs without this tree's record (process %lld): %s\n",
                            ServerTable()[size_t(i)].caption, static_cast<long long>(other),
                            Utf8(tree.owners.value(other)).constData());
            else if (tree.OwnershipUnknown())
                std::printf("%s: another copy runs (process %lld, %s); which copy the controller runs cannot be told "
                            "from its run state now\n",
                            ServerTable()[size_t(i)].caption, static_cast<long long>(other),
                            Utf8(FoundWhere(tree, other)).constData());
            else
                std::printf("%s: another copy runs without a record (process %lld, %s); end it yourself\n",
                            ServerTable()[size_t(i)].caption, static_cast<long long>(other),
                            Utf8(FoundWhere(tree, other)).constData());
    return exitCode;
}

// The newest day's log of the controller and how far it goes now.
QString NewestLog(const QString& dir)
{
    const QStringList logs =
        QDir(dir + QStringLiteral("/Logs")).entryList({QStringLiteral("helmhouse-*.log")}, QDir::Files, QDir::Name);
    return logs.isEmpty() ? QString() : dir + QStringLiteral("/Logs/") + logs.last();
}

// The controller's log from where it goes now on. The day's file is held open, so that what
// is printed is that file's, also when its path names another file later; the next day's is
// looked for in the tree.
class LogFollower {
public:
    explicit LogFollower(QString dir) : m_dir(std::move(dir)) { Open(NewestLog(m_dir), true); }

    // Prints what the log gained.
    void Print()
    {
        if (const QString newest = NewestLog(m_dir); newest != m_name) // a new day, or the first log of the tree
            Open(newest, false);
        if (!m_file.isOpen() || !m_file.seek(m_offset))
            return;
        const QByteArray bytes = m_file.readAll();
        const qsizetype end = bytes.lastIndexOf('\n') + 1; // whole lines only
        std::fwrite(bytes.constData(), 1, size_t(end), stdout);
        std::fflush(stdout);
        m_offset += end;
    }

private:
    void Open(const QString& name, bool atEnd)
    {
        m_file.close();
        m_name = name;
        m_file.setFileName(name);
        m_offset = !name.isEmpty() && m_file.open(QIODevice::ReadOnly) && atEnd ? m_file.size() : 0;
    }

    QString m_dir;
    QString m_name;
    QFile m_file;
    qint64 m_offset = 0;
};

// The controller Pid, alive, no longer serves the tree Dir: it no longer holds the tree's lock,
// or it works in another directory (the tree renamed, another put at its path). Why, or empty
// while it serves it (or has ended, which the caller tells apart).
QString NoLongerServes(const QString& dir, qint64 pid)
{
    qint64 holder = 0;
    bool elsewhere = false;
    // Asked twice, a moment apart: a controller that is ending has let its lock go before it
    // is gone, and that is an end, which the caller reports as one.
    for (int look = 0; look < 2; ++look) {
        if (look > 0)
            QThread::msleep(200);
        if (pid <= 0 || !ProcessAlive(pid) || ProcessDefunct(pid))
            return {};
        holder = TreeController(dir);
        struct stat tree {};
        struct stat works {};
        // Its working directory is its tree (a process of another user's is not judged by it).
        elsewhere = ::stat(QStringLiteral("/proc/%1/cwd").arg(pid).toLatin1().constData(), &works) == 0 &&
                    (::stat(QFile::encodeName(dir).constData(), &tree) != 0 || tree.st_dev != works.st_dev ||
                     tree.st_ino != works.st_ino);
        if ((holder == pid || holder == -1) && !elsewhere)
            return {};
    }
    QString why = holder == pid ? QStringLiteral("the controller (process %1) no longer works in %2").arg(pid).arg(dir)
                                : QStringLiteral("the controller (process %1) no longer holds the lock of %2%3")
                                      .arg(pid)
                                      .arg(dir)
                                      .arg(holder > 0 ? QStringLiteral(" (process %1 does)").arg(holder) : QString());
    const QString now = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
    if (elsewhere && !now.isEmpty())
        why += QStringLiteral("; it works in %1 now (its tree was renamed or moved?): follow it there with "
                              "helmhouse-cli status --dir %1")
                   .arg(now);
    return why;
}

// Why a server asked for does not run, from what its record says.
QString WhyNotRunning(const ServerRunState& s)
{
    if (!s.error.isEmpty())
        return s.error;
    if (s.state == ServerState::Running || s.state == ServerState::Stopping)
        return s.lastExit.isEmpty() ? QStringLiteral("its process has ended")
                                    : QStringLiteral("its process has ended (%1)").arg(s.lastExit);
    if (s.state == ServerState::Starting)
        return s.pid > 0 && ProcessAlive(s.pid) ? QStringLiteral("launched, but it has not reported ready")
                                                : QStringLiteral("it ended before it reported ready");
    if (!s.lastExit.isEmpty())
        return QStringLiteral("%1, last %2").arg(StateText(s.state), s.lastExit);
    return StateText(s.state);
}

// A copy that runs without this controller's record, after a start: who it is, and what to do.
void ReportCopyAfterStart(const Tree& now, int i, qint64 pid)
{
    const char* caption = ServerTable()[size_t(i)].caption;
    if (now.foreign.contains(pid))
        std::fprintf(stderr, "helmhouse-cli: %s\n", ForeignCopyText(i, pid).constData());
    else if (now.owners.contains(pid))
        std::fprintf(stderr, "helmhouse-cli: %s runs without this tree's record (process %lld): %s\n", caption,
                     static_cast<long long>(pid), Utf8(now.owners.value(pid)).constData());
    else
        std::fprintf(stderr,
                     "helmhouse-cli: %s runs without a record (process %lld): the controller did not launch it and "
                     "does not stop it; end it yourself (kill %lld), then start again\n",
                     caption, static_cast<long long>(pid), static_cast<long long>(pid));
}

// After a start: every server with its start flag runs, or it is named with its reason (a
// copy running without a record runs, but not as the controller's).
int ReportServers(const QString& dir, const RunState& state)
{
    std::optional<Tree> now;
    int missing = 0;
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = state.servers[size_t(i)];
        if (!s.checked || (s.state == ServerState::Running && ServerAlive(s)))
            continue;
        ++missing;
        if (!now)
            now = LoadTree(dir);
        if (now->pid[size_t(i)] != 0 && now->unrecorded[size_t(i)])
            ReportCopyAfterStart(*now, i, now->pid[size_t(i)]);
        else
            std::fprintf(stderr, "helmhouse-cli: %s is not running: %s\n", ServerTable()[size_t(i)].caption,
                         Utf8(WhyNotRunning(s)).constData());
        if (StrayAlive(s))
            std::fprintf(stderr, "helmhouse-cli: %s\n", StrayText(i, s).constData());
    }
    // Every server it was to start runs elsewhere or could not be launched: it watches nothing.
    if (missing > 0 && state.phase == ControllerPhase::Idle)
        std::fprintf(stderr, "helmhouse-cli: the controller launched none of the servers; it stays idle and its "
                             "watchdog is off\n");
    return missing == 0 ? 0 : 1;
}

// The controller ended before its start sequence did: which servers asked for run (left to
// the next controller), which run without a record, and which were never started.
void ReportEndedStart(const QString& dir)
{
    const Tree now = LoadTree(dir);
    const RunState state = now.state.value_or(RunState{});
    for (int i = 0; i < ServerCount; ++i) {
        if (!now.checked[size_t(i)])
            continue;
        const ServerRunState& s = state.servers[size_t(i)];
        const char* caption = ServerTable()[size_t(i)].caption;
        const qint64 pid = now.pid[size_t(i)];
        if (pid != 0 && now.unrecorded[size_t(i)])
            ReportCopyAfterStart(now, i, pid);
        else if (pid != 0)
            std::fprintf(stderr,
                         "helmhouse-cli: %s runs (process %lld); no controller watches it until the next one started "
                         "in the tree takes it over\n",
                         caption, static_cast<long long>(pid));
        else if (s.pid <= 0 && s.lastExit.isEmpty() && s.error.isEmpty() && !s.givenUp)
            std::fprintf(stderr, "helmhouse-cli: %s was never started\n", caption);
        else
            std::fprintf(stderr, "helmhouse-cli: %s is not running: %s\n", caption, Utf8(WhyNotRunning(s)).constData());
    }
}

// After a stop: nothing of the tree's servers runs, or each one that does is named.
// While the controller's run state cannot tell its servers from copies, none is advised to be killed.
QByteArray OwnershipUnknownText(int server, qint64 pid)
{
    return QStringLiteral("%1 still runs (process %2); whether the controller runs it cannot be told from its run "
                          "state now: leave it to the controller")
        .arg(QLatin1String(ServerTable()[size_t(server)].caption))
        .arg(pid)
        .toUtf8();
}

int ReportStillRunning(const Tree& now)
{
    int running = 0;
    if (now.state)
        for (int i = 0; i < ServerCount; ++i)
            if (StrayAlive(now.state->servers[size_t(i)])) {
                ++running;
                std::fprintf(stderr, "helmhouse-cli: %s\n", StrayText(i, now.state->servers[size_t(i)]).constData());
            }
    for (int i = 0; i < ServerCount; ++i) {
        const long long pid = now.pid[size_t(i)];
        if (pid == 0)
            continue;
        ++running;
        if (now.unrecorded[size_t(i)] && now.foreign.contains(pid))
            std::fprintf(stderr, "helmhouse-cli: %s\n", ForeignCopyText(i, pid).constData());
        else if (now.unrecorded[size_t(i)] && now.owners.contains(pid))
            std::fprintf(stderr, "helmhouse-cli: %s still runs without this tree's record (process %lld): %s\n",
                         ServerTable()[size_t(i)].caption, pid, Utf8(now.owners.value(pid)).constData());
        else if (now.unrecorded[size_t(i)] && now.OwnershipUnknown())
            std::fprintf(stderr, "helmhouse-cli: %s\n", OwnershipUnknownText(i, pid).constData());
        else if (now.unrecorded[size_t(i)])
            std::fprintf(stderr,
                         "helmhouse-cli: %s still runs without a record (process %lld): the controller stops only the "
                         "servers it started or took over; end it yourself (kill %lld)\n",
                         ServerTable()[size_t(i)].caption, pid, pid);
        else
            std::fprintf(stderr, "helmhouse-cli: %s still runs (process %lld)\n", ServerTable()[size_t(i)].caption,
                         pid);
        for (const qint64 other : now.others[size_t(i)])
            if (now.foreign.contains(other))
                std::fprintf(stderr, "helmhouse-cli: %s\n", ForeignCopyText(i, other).constData());
            else if (now.owners.contains(other))
                std::fprintf(stderr, "helmhouse-cli: %s still runs without this tree's record (process %lld): %s\n",
                             ServerTable()[size_t(i)].caption, static_cast<long long>(other),
                             Utf8(now.owners.value(other)).constData());
            else if (now.OwnershipUnknown())
                std::fprintf(stderr, "helmhouse-cli: %s\n", OwnershipUnknownText(i, other).constData());
            else
                std::fprintf(
                    stderr,
                    "helmhouse-cli: %s still runs without a record (process %lld): the controller stops only the "
                    "servers it started or took over; end it yourself (kill %lld)\n",
                    ServerTable()[size_t(i)].caption, static_cast<long long>(other), static_cast<long long>(other));
    }
    return running == 0 ? 0 : 1;
}

int ReportStillRunning(const QString& dir)
{
    Tree now = LoadTree(dir);
    CheckAnswers(now);
    return ReportStillRunning(now);
}

// A controller that has just taken the lock names itself in the run state a moment later: an
// order given in between waits for that (up to 5 s) instead of failing.
Tree AwaitControllerNamedInItsState(Tree tree)
{
    const qint64 holder = tree.holder;
    QElapsedTimer waited;
    waited.start();
    while (holder > 0 && tree.holder == holder && !tree.named && !tree.reachable && !waited.hasExpired(5000) &&
           ProcessAlive(holder) && !ProcessStopped(holder)) {
        QThread::msleep(100);
        tree = LoadTree(tree.dir);
    }
    return tree;
}

int Command(const Tree& tree, quint16 code, bool wait)
{
    const QByteArray dir = Utf8(tree.dir);
    if (tree.holder == 0) {
        std::fprintf(stderr, "helmhouse-cli: no controller running in %s\n", dir.constData());
        return 3;
    }
    if (!tree.reachable) {
        std::fprintf(stderr,
                     "helmhouse-cli: a controller (process %lld) holds the lock of %s but cannot be reached: %s\n",
                     static_cast<long long>(tree.holder), dir.constData(), Utf8(tree.unreachable).constData());
        return 4;
    }
    const qint64 pid = tree.holder;
    if (ProcessStopped(pid)) {
        std::fprintf(stderr,
                     "helmhouse-cli: the controller (process %lld) is stopped by a signal and cannot answer; "
                     "nothing was sent (kill -CONT %lld lets it go on)\n",
                     static_cast<long long>(pid), static_cast<long long>(pid));
        return 4;
    }
    // Every server asked for runs as a copy without a record, none as this controller's: a
    // start could launch nothing (it would not launch over them), and is not sent.
    bool own = false, copies = false, missing = false;
    for (int i = 0; i < ServerCount; ++i) {
        own = own || (tree.pid[size_t(i)] != 0 && !tree.unrecorded[size_t(i)]);
        copies = copies || (tree.pid[size_t(i)] != 0 && tree.unrecorded[size_t(i)]);
        missing = missing || (tree.checked[size_t(i)] && tree.pid[size_t(i)] == 0);
    }
    // Without a readable run state nothing shows which servers are the controller's.
    const bool known = tree.stateProblem.isEmpty();
    if (code == kCodeControlStart && known && !own && copies && !missing) {
        for (int i = 0; i < ServerCount; ++i)
            if (tree.pid[size_t(i)] != 0)
                ReportCopyAfterStart(tree, i, tree.pid[size_t(i)]);
        std::fprintf(stderr, "helmhouse-cli: nothing was started: every server asked for runs without this "
                             "controller's record\n");
        return 1;
    }
    LogFollower log(tree.dir);
    MessageConnection connection;
    QString error;
    quint32 result = 1;
    if (!connection.ConnectPath(tree.socket, &error, 3000)) {
        std::fprintf(stderr, "helmhouse-cli: %s\n", Utf8(error).constData());
        return 4;
    }
    if (!connection.Send(MakeWParam(code, 0), 0, MakePayload({}), 10000, &error, &result)) {
        // It was sent: the controller may act on it whenever it comes round to it.
        if (error == QLatin1String("time-out"))
            std::fprintf(stderr,
                         "helmhouse-cli: the controller did not answer; the request may still be carried out\n");
        else
            std::fprintf(stderr, "helmhouse-cli: %s\n", Utf8(error).constData());
        return 4;
    }
    if (result == kControlRefused) {
        std::fprintf(stderr, "helmhouse-cli: refused by the controller (a stop is under way)\n");
        return 1;
    }
    if (result == kControlNothingToDo && code == kCodeControlStart) {
        std::printf("helmhouse-cli: the servers are already running or starting; nothing new was started\n");
    } else if (code == kCodeControlStart && copies && !wait) {
        // Started, but not over the copies that run without a record (--wait names them at its end).
        for (int i = 0; i < ServerCount; ++i)
            if (tree.pid[size_t(i)] != 0 && tree.unrecorded[size_t(i)])
                std::printf("helmhouse-cli: %s already runs without a record (process %lld); it is not started "
                            "again\n",
                            ServerTable()[size_t(i)].caption, static_cast<long long>(tree.pid[size_t(i)]));
    } else if (result == kControlNothingToDo || (code == kCodeControlStop && known && !own && copies)) {
        // Nothing of this controller's runs; what status shows running is not its to stop.
        Tree now = LoadTree(tree.dir);
        CheckAnswers(now);
        const bool strays = now.state && std::any_of(now.state->servers.begin(), now.state->servers.end(),
                                                     [](const ServerRunState& s) { return StrayAlive(s); });
        if (!strays && std::all_of(now.pid.begin(), now.pid.end(), [](qint64 p) { return p == 0; })) {
            std::printf("helmhouse-cli: the servers are not running; nothing to stop\n");
        } else {
            std::printf(
                "helmhouse-cli: this controller runs none of the servers; nothing to stop. Running without it:\n");
            std::fflush(stdout);
            if (!wait)
                ReportStillRunning(now);
        }
    }
    std::fflush(stdout);
    if (code == kCodeControlDetach) {
        // Returns once the lock is free, so a new controller can be started right after.
        // A controller whose lock file was deleted holds no lock: it has let go once it has ended.
        const auto holds = [&] {
            return TreeLockHolder(tree.dir) != 0 || (tree.lockDeleted && ProcessAlive(pid) && !ProcessDefunct(pid));
        };
        for (int i = 0; i < 200 && holds(); ++i)
            QThread::msleep(50);
        return holds() ? 1 : 0;
    }
    if (!wait)
        return 0;
    QElapsedTimer stopped; // how long the controller has been stopped by a signal
    QElapsedTimer asked;   // since the controller was last asked for its phase
    // What DIR names is no longer its tree: its state file and log there would never show the end.
    const auto gaveUp = [&] {
        const QString away = NoLongerServes(tree.dir, pid);
        if (!away.isEmpty())
            std::fprintf(stderr, "helmhouse-cli: %s; no longer waiting (the %s goes on)\n", Utf8(away).constData(),
                         code == kCodeControlStart ? "start" : "stop");
        return !away.isEmpty();
    };
    for (;;) {
        if (gaveUp())
            return 4;
        log.Print();
        if (!ProcessStopped(pid)) {
            stopped.invalidate();
        } else if (!stopped.isValid()) {
            stopped.start();
        } else if (stopped.hasExpired(10000)) {
            log.Print();
            std::fprintf(stderr,
                         "helmhouse-cli: the controller (process %lld) is stopped by a signal and cannot go on; "
                         "no longer waiting (the %s goes on once it is continued: kill -CONT %lld)\n",
                         static_cast<long long>(pid), code == kCodeControlStart ? "start" : "stop",
                         static_cast<long long>(pid));
            return 4;
        }
        const std::optional<RunState> now = ReadRunState(RunStatePath(tree.dir));
        if (gaveUp()) // renamed since the check above: what was read is not its tree's
            return 4;
        if (!ProcessAlive(pid)) {
            log.Print();
            if (code == kCodeControlStart) {
                std::fprintf(stderr, "helmhouse-cli: the controller ended before the start sequence did\n");
                ReportEndedStart(tree.dir);
                return 1;
            }
            std::fprintf(stderr, "helmhouse-cli: the controller ended\n");
            // What it left running, as the state file and the running processes tell.
            ReportStillRunning(tree.dir);
            return 1;
        }
        const auto done = [&](ControllerPhase phase) {
            return code == kCodeControlStart ? phase != ControllerPhase::Starting : phase == ControllerPhase::Idle;
        };
        const bool fileDone = now && now->controllerPid == pid && done(now->phase);
        // The state file is believed while the controller can write it: one it cannot write (a
        // full disk, a directory in its place) shows an old phase, or none. The controller is
        // asked before the file's end is taken, and every 2 s while the file shows none.
        if (!asked.isValid() || asked.hasExpired(fileDone ? 300 : 2000)) {
            asked.start();
            quint32 answer = 0;
            MessageConnection connection;
            const bool answered =
                connection.ConnectPath(tree.socket, nullptr, 3000) &&
                connection.Send(MakeWParam(kCodeControlPhase, 0), 0, MakePayload({}), 10000, nullptr, &answer) &&
                (answer & ~(kPhaseUnrecorded | 0x7fu)) == kPhaseAnswer;
            const bool unrecorded = answered && ((answer & kPhaseUnrecorded) != 0 || !now);
            if (fileDone && !unrecorded) {
                log.Print();
                return code == kCodeControlStart ? ReportServers(tree.dir, *now) : ReportStillRunning(tree.dir);
            }
            if (unrecorded && done(ControllerPhase(answer & 0x7fu))) {
                log.Print();
                std::fprintf(stderr,
                             "helmhouse-cli: the controller cannot write its run state %s (see its log or journal: "
                             "无法写入运行状态文件); it says the %s has ended\n",
                             Utf8(RunStatePath(tree.dir)).constData(), code == kCodeControlStart ? "start" : "stop");
                if (code == kCodeControlStart) {
                    // Which servers run cannot be told from a state file it could not write.
                    std::fprintf(stderr, "helmhouse-cli: which servers run is not known; see helmhouse-cli status "
                                         "once the run state can be written\n");
                    return 1;
                }
                // The processes themselves tell what still runs.
                return ReportStillRunning(tree.dir);
            }
        }
        QThread::msleep(100);
    }
}
} // namespace

QStringList SplitOptionValues(const QStringList& args, const QStringList& valued)
{
    QStringList split;
    for (const QString& arg : args) {
        const qsizetype eq = arg.indexOf(u'=');
        if (arg.startsWith(QLatin1String("--")) && eq > 2 && valued.contains(arg.left(eq)))
            split << arg.left(eq) << arg.mid(eq + 1);
        else
            split << arg;
    }
    return split;
}

bool IsControlCommand(const QString& command)
{
    return command == "status" || command == "start" || command == "stop" || command == "detach";
}

const char* ControlUsage(const QString& command)
{
    if (command == "status")
        return kStatusUsage;
    if (command == "start")
        return kStartUsage;
    if (command == "stop")
        return kStopUsage;
    return kDetachUsage;
}

int RunControlCommand(const QString& command, QStringList args)
{
    QString dir = QDir::currentPath();
    bool json = false, wait = false;
    args = SplitOptionValues(args, {QStringLiteral("--dir")});
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == "--dir" && !args.isEmpty())
            dir = QDir(args.takeFirst()).absolutePath();
        else if (option == "--json" && command == "status")
            json = true;
        else if (option == "--wait" && (command == "start" || command == "stop"))
            wait = true;
        else {
            const QByteArray what = option == "--dir" ? QByteArray("--dir needs a directory")
                                                      : "unknown option or argument '" + option.toLocal8Bit() + "'";
            std::fprintf(stderr, "helmhouse-cli %s: %s\n%s", command.toLocal8Bit().constData(), what.constData(),
                         ControlUsage(command));
            return 2;
        }
    }
    if (!QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "helmhouse-cli: no such directory: %s\n", dir.toUtf8().constData());
        return 2;
    }
    // A closed pipe (| head) must not end the command with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    Tree tree = LoadTree(dir);
    if (command != "status")
        tree = AwaitControllerNamedInItsState(std::move(tree));
    if (!tree.stateProblem.isEmpty() && command != "status")
        std::fprintf(stderr, "helmhouse-cli: %s\n", Utf8(tree.stateProblem).constData());
    if (command == "status") {
        CheckAnswers(tree);
        return Status(tree, json);
    }
    if (command == "start")
        return Command(tree, kCodeControlStart, wait);
    if (command == "stop")
        return Command(tree, kCodeControlStop, wait);
    return Command(tree, kCodeControlDetach, false);
}

qint64 ControllerWithoutLockFile(const QString& dir)
{
    return UnlockedController(dir, ReadRunState(RunStatePath(dir)));
}
