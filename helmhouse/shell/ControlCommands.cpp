#include "helmhouse/shell/ControlCommands.h"

#include "helmhouse/settings/ControllerSettings.h"
#include "helmhouse/supervision/InstanceLock.h"
#include "helmhouse/supervision/RunState.h"
#include "helmhouse/supervision/Supervisor.h"
#include "platform/MessageTransport.h"
#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cstdio>
#include <csignal>

namespace {
const char* const kStatusUsage = "usage: helmhouse-cli status [--json] [--dir DIR]\n"
                                 "  The controller of the server tree DIR (default: the working directory) and\n"
                                 "  its seven servers in start order. Without a controller it answers from\n"
                                 "  helmhouse.state and the running processes, and says so.\n";
const char* const kStartUsage = "usage: helmhouse-cli start [--wait] [--dir DIR]\n"
                                "  Starts the servers as the main button does, without the question.\n"
                                "  --wait prints the log until the start sequence has ended.\n"
                                "  Exit 0 done, 1 failed, 3 no controller running.\n";
const char* const kStopUsage = "usage: helmhouse-cli stop [--wait] [--dir DIR]\n"
                               "  Stops the servers in order, as a scheduled task does (the engine server\n"
                               "  is ended after StopTimeOut without a question). --wait prints the log\n"
                               "  until the stop has ended. Exit 0 done, 1 failed, 3 no controller running.\n";
const char* const kDetachUsage = "usage: helmhouse-cli detach [--dir DIR]\n"
                                 "  The controller exits 0 and leaves the servers running; the next\n"
                                 "  controller started in the tree takes them over.\n"
                                 "  Exit 0 done, 1 failed, 3 no controller running.\n";

struct Tree {
    QString dir;
    std::optional<RunState> state;
    bool controllerRunning = false;
    // The process of each server, judged as the takeover judges it; 0 when none runs.
    std::array<qint64, ServerCount> pid{};
    // Found running in its directory without a (valid) record.
    std::array<bool, ServerCount> unrecorded{};
    // Without a state file: what Config.ini says takes part.
    std::array<bool, ServerCount> checked{};
};

bool ProcessAlive(qint64 pid)
{
    return pid > 0 && ProcStartTime(pid_t(pid)).has_value();
}

// The controller runs when the process that holds the tree's lock is the one the state
// names and its endpoint takes a connection. The servers are those processes that the
// takeover would accept; without a controller, copies running without a record are looked
// for as well, as the controller looks for them.
Tree LoadTree(const QString& dir)
{
    Tree tree;
    tree.dir = dir;
    QString unreadable;
    tree.state = ReadRunState(RunStatePath(dir), &unreadable);
    if (!unreadable.isEmpty())
        std::fprintf(stderr, "helmhouse-cli: %s is not read: %s\n", RunStatePath(dir).toUtf8().constData(),
                     unreadable.toUtf8().constData());
    if (tree.state && InstanceLock::HeldBy(dir, tree.state->controllerPid) &&
        !tree.state->controllerHandles.isEmpty()) {
        MessageConnection connection;
        tree.controllerRunning = connection.Connect(tree.state->controllerHandles.first(), nullptr, 1000);
    }
    ControllerSettings settings;
    IniFile file(QDir(dir).filePath(QStringLiteral("Config.ini")));
    QString treeDir = dir.endsWith(u'/') ? dir : dir + u'/';
    LoadSettings(settings, file, QCoreApplication::applicationDirPath() + QStringLiteral("/helmhouse"), nullptr, treeDir);
    DeriveGateStartFlags(settings);
    for (int i = 0; i < ServerCount; ++i)
        tree.checked[size_t(i)] = tree.state ? tree.state->servers[size_t(i)].checked : StartFlag(settings, i);
    PosixProcessControl processes;
    QList<pid_t> taken;
    for (int i = 0; i < ServerCount; ++i) {
        const ServerProcess record = ServerRecord(settings, i, dir);
        const ServerRunState s = tree.state ? tree.state->servers[size_t(i)] : ServerRunState{};
        if (s.pid > 0 && !taken.contains(pid_t(s.pid)) &&
            NotThisServer(processes, record, pid_t(s.pid), s.startTime).isEmpty()) {
            tree.pid[size_t(i)] = s.pid;
            taken.append(pid_t(s.pid));
        }
    }
    if (!tree.controllerRunning)
        for (int i = 0; i < ServerCount; ++i) {
            if (tree.pid[size_t(i)] != 0)
                continue;
            const ServerProcess record = ServerRecord(settings, i, dir);
            const RunningCopy copy = processes.FindRunning(SystemProgram(record), SystemDirectory(record), taken);
            if (copy.pid != 0) {
                tree.pid[size_t(i)] = copy.pid;
                tree.unrecorded[size_t(i)] = true;
            }
        }
    return tree;
}

QString LiveState(const Tree& tree, int i)
{
    const ServerRunState s = tree.state ? tree.state->servers[size_t(i)] : ServerRunState{};
    if (s.state == QLatin1String("failed") && !tree.unrecorded[size_t(i)])
        return s.state;
    if (tree.pid[size_t(i)] == 0)
        return QStringLiteral("stopped");
    return tree.controllerRunning ? s.state : QStringLiteral("running");
}

int Status(const Tree& tree, bool json)
{
    const RunState state = tree.state.value_or(RunState{});
    if (json) {
        QJsonObject controller;
        controller["pid"] = tree.controllerRunning ? QJsonValue(state.controllerPid) : QJsonValue();
        controller["running"] = tree.controllerRunning;
        controller["phase"] = QString::fromLatin1(tree.controllerRunning ? PhaseName(state.phase) : "idle");
        QJsonArray servers;
        for (int i = 0; i < ServerCount; ++i) {
            const ServerRunState& s = state.servers[size_t(i)];
            const bool alive = tree.pid[size_t(i)] != 0;
            const bool recorded = alive && !tree.unrecorded[size_t(i)];
            QJsonObject o;
            o["name"] = QString::fromLatin1(ServerTable()[size_t(i)].caption);
            o["program"] = QString::fromLatin1(ServerTable()[size_t(i)].programFile);
            o["checked"] = tree.checked[size_t(i)];
            o["state"] = LiveState(tree, i);
            o["pid"] = alive ? QJsonValue(tree.pid[size_t(i)]) : QJsonValue();
            o["recorded"] = !tree.unrecorded[size_t(i)];
            o["started"] = recorded && s.started.isValid() ? QJsonValue(s.started.toString(Qt::ISODate)) : QJsonValue();
            o["restarts"] = s.restarts;
            o["last_exit"] = s.lastExit.isEmpty() ? QJsonValue() : QJsonValue(s.lastExit);
            servers.append(o);
        }
        QJsonObject root;
        root["controller"] = controller;
        root["servers"] = servers;
        std::printf("%s", QJsonDocument(root).toJson(QJsonDocument::Indented).constData());
        return 0;
    }
    if (tree.controllerRunning)
        std::printf("controller: process %lld, %s\n", static_cast<long long>(state.controllerPid),
                    PhaseName(state.phase));
    else if (tree.state)
        std::printf("controller: not running (from %s and the running processes)\n",
                    QDir::toNativeSeparators(RunStatePath(tree.dir)).toUtf8().constData());
    else
        std::printf("controller: not running, no run state in %s\n", tree.dir.toUtf8().constData());
    bool unrecordedNote = false;
    std::printf("%-10s %-15s %-7s %-9s %-8s %-20s %-8s %s\n", "NAME", "PROGRAM", "CHECKED", "STATE", "PID", "STARTED",
                "RESTARTS", "LAST EXIT");
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = state.servers[size_t(i)];
        const bool alive = tree.pid[size_t(i)] != 0;
        const bool recorded = alive && !tree.unrecorded[size_t(i)];
        if (tree.unrecorded[size_t(i)])
            unrecordedNote = true;
        std::printf("%-10s %-15s %-7s %-9s %-8s %-20s %-8d %s\n", ServerTable()[size_t(i)].caption,
                    ServerTable()[size_t(i)].programFile, tree.checked[size_t(i)] ? "yes" : "no",
                    LiveState(tree, i).toUtf8().constData(),
                    alive ? QByteArray::number(tree.pid[size_t(i)]).constData() : "-",
                    recorded && s.started.isValid() ? s.started.toString(Qt::ISODate).toUtf8().constData() : "-",
                    s.restarts, s.lastExit.isEmpty() ? "-" : s.lastExit.toUtf8().constData());
    }
    if (unrecordedNote)
        std::printf("Running without a record (found in its directory): a controller will not take it over or "
                    "launch it again; it shows as failed there.\n");
    return 0;
}

// The newest day's log of the controller and how far it goes now.
QString NewestLog(const QString& dir)
{
    const QStringList logs = QDir(dir + QStringLiteral("/Logs"))
                                 .entryList({QStringLiteral("helmhouse-*.log")}, QDir::Files, QDir::Name);
    return logs.isEmpty() ? QString() : dir + QStringLiteral("/Logs/") + logs.last();
}

// Prints what the log gained since Offset.
void PrintLog(const QString& dir, QString& file, qint64& offset)
{
    const QString newest = NewestLog(dir);
    if (newest != file) { // a new day, or the first log of the tree
        file = newest;
        offset = 0;
    }
    QFile log(file);
    if (file.isEmpty() || !log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return;
    const QByteArray bytes = log.readAll();
    const qsizetype end = bytes.lastIndexOf('\n') + 1; // whole lines only
    std::fwrite(bytes.constData(), 1, size_t(end), stdout);
    std::fflush(stdout);
    offset += end;
}

int Command(const Tree& tree, quint16 code, bool wait)
{
    if (!tree.controllerRunning) {
        std::fprintf(stderr, "helmhouse-cli: no controller running in %s\n", tree.dir.toUtf8().constData());
        return 3;
    }
    QString logFile = NewestLog(tree.dir);
    qint64 offset = logFile.isEmpty() ? 0 : QFileInfo(logFile).size();
    MessageConnection connection;
    QString error;
    quint32 result = 1;
    if (!connection.Connect(tree.state->controllerHandles.first(), &error, 3000) ||
        !connection.Send(MakeWParam(code, 0), 0, MakePayload({}), 10000, &error, &result)) {
        std::fprintf(stderr, "helmhouse-cli: %s\n", error.toUtf8().constData());
        return 1;
    }
    if (result != 0) {
        std::fprintf(stderr, "helmhouse-cli: refused by the controller (a stop is under way)\n");
        return 1;
    }
    const qint64 pid = tree.state->controllerPid;
    if (code == kCodeControlDetach) {
        // Returns once the lock is free, so a new controller can be started right after.
        for (int i = 0; i < 200 && ProcessAlive(pid); ++i)
            QThread::msleep(50);
        return ProcessAlive(pid) ? 1 : 0;
    }
    if (!wait)
        return 0;
    for (;;) {
        PrintLog(tree.dir, logFile, offset);
        const std::optional<RunState> now = ReadRunState(RunStatePath(tree.dir));
        if (!ProcessAlive(pid) || !now) {
            PrintLog(tree.dir, logFile, offset);
            std::fprintf(stderr, "helmhouse-cli: the controller ended\n");
            return 1;
        }
        const bool done = code == kCodeControlStart
                              ? now->phase == ControllerPhase::Running || now->phase == ControllerPhase::Idle
                              : now->phase == ControllerPhase::Idle;
        if (done) {
            PrintLog(tree.dir, logFile, offset);
            return 0;
        }
        QThread::msleep(100);
    }
}
} // namespace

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
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == "--dir" && !args.isEmpty())
            dir = QDir(args.takeFirst()).absolutePath();
        else if (option == "--json" && command == "status")
            json = true;
        else if (option == "--wait" && (command == "start" || command == "stop"))
            wait = true;
        else {
            std::fputs(ControlUsage(command), stderr);
            return 2;
        }
    }
    if (!QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "helmhouse-cli: no such directory: %s\n", dir.toUtf8().constData());
        return 2;
    }
    // A closed pipe (| head) must not end the command with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const Tree tree = LoadTree(dir);
    if (command == "status")
        return Status(tree, json);
    if (command == "start")
        return Command(tree, kCodeControlStart, wait);
    if (command == "stop")
        return Command(tree, kCodeControlStop, wait);
    return Command(tree, kCodeControlDetach, false);
}
