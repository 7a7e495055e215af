/*
 * Implements the helmhouse-cli status, start, stop and detach commands against one server tree.
 * RunControlCommand parses the options and checks the directory. LoadTree then reads the run state
 * and probes the controller's first message handle. Status prints that state as JSON or as a
 * table. Command sends one control code over a MessageConnection and can then poll the run state
 * and tail the day's log until the wanted phase is reached. The exit codes are 0 done, 1 failed, 2
 * usage and 3 no controller.
 */
#include "helmhouse/shell/ControlCommands.h"

#include "helmhouse/supervision/RunState.h"
#include "helmhouse/supervision/StatusReport.h"
#include "helmhouse/supervision/Supervisor.h"
#include "platform/MessageTransport.h"
#include "platform/Processes.h"

#include <QDir>
#include <QFile>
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

// What LoadTree found: controllerRunning is true only when a connection to the first recorded
// handle succeeded within 1000 ms.
struct Tree {
    QString dir;
    std::optional<RunState> state;
    bool controllerRunning = false;
};

// A pid of zero or below is never probed; a process counts as alive when its start time can be
// read.
bool ProcessAlive(qint64 pid)
{
    return pid > 0 && ProcStartTime(pid_t(pid)).has_value();
}

// The controller runs when its recorded process lives and its endpoint takes a connection.
Tree LoadTree(const QString& dir)
{
    Tree tree;
    tree.dir = dir;
    tree.state = ReadRunState(RunStatePath(dir));
    // Only the first handle is tried, and only when the recorded controller process still lives.
    if (tree.state && ProcessAlive(tree.state->controllerPid) && !tree.state->controllerHandles.isEmpty()) {
        MessageConnection connection;
        tree.controllerRunning = connection.Connect(tree.state->controllerHandles.first(), nullptr, 1000);
    }
    return tree;
}

int Status(const Tree& tree, bool json)
{
    // Without a run state, a default RunState is used, so the table still prints ServerCount rows.
    const RunState state = tree.state.value_or(RunState{});
    if (json) {
        const QJsonObject root = StatusJson(state, tree.controllerRunning);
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
    // PID and STARTED print "-" for a server that is not alive, so a stale pid from the state file
    // is never shown as current.
    std::printf("%-10s %-15s %-7s %-9s %-8s %-20s %-8s %s\n", "NAME", "PROGRAM", "CHECKED", "STATE", "PID", "STARTED",
                "RESTARTS", "LAST EXIT");
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = state.servers[size_t(i)];
        const bool alive = ServerAlive(s);
        std::printf("%-10s %-15s %-7s %-9s %-8s %-20s %-8d %s\n", ServerTable()[size_t(i)].caption,
                    ServerTable()[size_t(i)].programFile, s.checked ? "yes" : "no",
                    LiveState(s, tree.controllerRunning).toUtf8().constData(), alive ? QByteArray::number(s.pid).constData() : "-",
                    alive && s.started.isValid() ? s.started.toString(Qt::ISODate).toUtf8().constData() : "-",
                    s.restarts, s.lastExit.isEmpty() ? "-" : s.lastExit.toUtf8().constData());
    }
    return 0;
}

// The newest day's log of the controller and how far it goes now.
QString NewestLog(const QString& dir)
{
    // Entries are sorted by name, and the last one is taken; an empty string means the tree has no
    // log yet.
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
    // With no log file, or a failed open or seek, nothing is printed and the offset stays as it
    // was.
    if (file.isEmpty() || !log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return;
    const QByteArray bytes = log.readAll();
    // A trailing partial line is held back. For example, bytes "a\nb" give lastIndexOf 1, so end
    // is 2: "a\n" is printed, the offset advances by 2, and "b" is read again next round. With no
    // newline at all, end is 0 and nothing is printed.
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
    // Starting at the log's current size makes --wait print only lines written after the command
    // was sent.
    qint64 offset = logFile.isEmpty() ? 0 : QFileInfo(logFile).size();
    MessageConnection connection;
    QString error;
    quint32 result = 1;
    // The connect gets 3000 ms and the send 10000 ms; either failure prints the transport's error
    // text and exits 1.
    if (!connection.Connect(tree.state->controllerHandles.first(), &error, 3000) ||
        !connection.Send(MakeWParam(code, 0), 0, MakePayload({}), 10000, &error, &result)) {
        std::fprintf(stderr, "helmhouse-cli: %s\n", error.toUtf8().constData());
        return 1;
    }
    // A nonzero answer from the controller means it refused the command.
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
    // Polls every 100 ms, printing new log lines on each round until the phase is reached or the
    // controller is gone.
    for (;;) {
        PrintLog(tree.dir, logFile, offset);
        const std::optional<RunState> now = ReadRunState(RunStatePath(tree.dir));
        // A vanished controller or an unreadable state file ends the wait with exit 1, after one
        // last log read.
        if (!ProcessAlive(pid) || !now) {
            PrintLog(tree.dir, logFile, offset);
            std::fprintf(stderr, "helmhouse-cli: the controller ended\n");
            return 1;
        }
        // A start counts as done at Running or Idle; a stop counts as done only at Idle.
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

// Any command other than status, start or stop gets the detach text, so callers check
// IsControlCommand first.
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
    // Options may come in any order, and a later --dir replaces an earlier one. --json is accepted
    // only for status and --wait only for start and stop. Anything else, including a --dir with no
    // value, prints the usage and exits 2.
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
    // The directory is checked only after all options are parsed, so a bad option is reported
    // first.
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
    // Detach never takes --wait; Command itself waits for the controller process to exit.
    return Command(tree, kCodeControlDetach, false);
}
