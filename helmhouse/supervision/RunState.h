#pragma once
// The run state of a server tree: which servers run under which process, since when, and
// what the controller is doing. Kept in "helmhouse.state" beside "helmhouse.lock" and
// replaced whole on every change, so that the next controller can take running servers
// over instead of launching them twice, and so that `helmhouse-cli status` can answer
// without a controller. UTF-8 text, "[Section]" and "Key=value" lines; docs/operating.md
// describes it.
#include "helmhouse/supervision/ServerTable.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <utility>

// What the controller is doing: the start button's state, and Phase= in the state file.
enum class ControllerPhase { Idle, Starting, Running, Stopping };
const char* PhaseName(ControllerPhase phase);

struct ServerRunState {
    bool checked = false; // takes part in start, stop and watching
    ServerState state = ServerState::Stopped;
    qint64 pid = 0;
    quint64 startTime = 0;  // /proc/PID/stat field 22
    QString program;        // the path it was launched with
    quint32 handle = 0;     // its message handle
    quint32 controller = 0; // the controller handle it was launched with (where it sends)
    QDateTime started;      // the last launch or takeover
    QString error;          // why it does not run as asked (a launch failure, a copy outside the records)
    int restarts = 0;
    QString lastExit;     // "exit 3", "signal 9", "unknown"; empty when it never ended
    bool givenUp = false; // the crash-loop guard gave it up: not restarted until a start
    // A copy of the server found running without a record (in the server's directory, as this
    // user): never launched over, never taken over or stopped. 0 when none.
    qint64 unrecordedPid = 0;
    quint64 unrecordedStartTime = 0;
    // A server this tree's controller launched under earlier settings (another game directory)
    // that still runs: not the server of the present settings, never taken over as it, and
    // never launched beside (its ports would clash); taken over again once the settings name
    // it. "Stray=PID:STARTTIME:HANDLE:CONTROLLER:PROGRAM"; 0 when none.
    qint64 strayPid = 0;
    quint64 strayStartTime = 0;
    quint32 strayHandle = 0;
    quint32 strayController = 0;
    QString strayProgram; // what its launch mark says it was launched as
    // Pid itself has ended (a wrapper or script killed alone) and these processes of its
    // session still run: the server. Pid stays the session's id, which finds them.
    QList<qint64> session;
    // Launches of this server that have ended, and whose sessions still hold processes that are
    // not the server (a helper a script started before it exec'd the server): id and start
    // time of each. Their processes are no copies of the server.
    QList<std::pair<qint64, quint64>> leftovers;
    // The recorded process was seen running a binary of its own (not a wrapper of the server):
    // once it has ended, what it left outside its session carrying its mark is no server.
    bool ranOwnBinary = false;
    bool operator==(const ServerRunState&) const = default;
};

struct RunState {
    qint64 controllerPid = 0;
    quint64 controllerStartTime = 0;  // its start time (/proc/PID/stat field 22); 0 when unknown
    QList<quint32> controllerHandles; // the endpoints the controller serves
    QString controllerSocket;         // the path of its own endpoint, whatever the reader's runtime directory
    ControllerPhase phase = ControllerPhase::Idle;
    std::array<ServerRunState, ServerCount> servers{};
    bool operator==(const RunState&) const = default;
};

QByteArray FormatRunState(const RunState& state);
// Unknown sections and keys are passed over; a missing key keeps its default.
RunState ParseRunState(const QByteArray& text);

QString RunStatePath(const QString& treeDirectory);
// A state file is a few kilobytes; a bigger one is not read (reading it would hold the
// controller for seconds and take memory in proportion).
constexpr qint64 kMaxRunStateSize = 1024 * 1024;
// Nullopt when the file does not exist, cannot be read or is larger than kMaxRunStateSize;
// Error then says why (empty when there is no file).
std::optional<RunState> ReadRunState(const QString& path, QString* error = nullptr);
// Replaces the file atomically (a new file, synced, renamed over it); false (and Error set)
// when it cannot be written.
bool WriteRunState(const QString& path, const RunState& state, QString* error = nullptr);
// The same with Name taken relative to the directory handle Directory (AT_FDCWD: the working
// directory): a running controller writes its tree's file through the tree's handle, so that
// it stays in that tree when the tree is renamed and another put at its old path.
std::optional<RunState> ReadRunStateAt(int directory, const QString& name, QString* error = nullptr);
bool WriteRunStateAt(int directory, const QString& name, const RunState& state, QString* error = nullptr);

// Another server tree whose running controller launched PID (it is its parent) or records it
// in its run state (its process, the session it leads or a member of that session): that
// tree's directory and its controller's process id. Own (the lock holder of OwnDirectory) is
// never counted. {"", 0} when no controller claims it.
std::pair<QString, qint64> ControllerClaiming(qint64 pid, qint64 own, const QString& ownDirectory);
