#pragma once
// The seven server programs: what the controller knows of each, and the run-time record
// it keeps per program.
#include "helmhouse/settings/ControllerSettings.h"
#include "platform/Processes.h"

#include <QByteArray>
#include <QDateTime>
#include <QPoint>
#include <array>
#include <deque>
#include <optional>
#include <utility>

enum ServerIndex { Vaulthost, Keyhost, Tallyhost, Realmhost, Playport, Pickport, Keyport, ServerCount };

struct ServerInfo {
    int tag;                  // switch tag, 1..7
    const char* programFile;  // "Vaulthost.exe"
    const char* directory;    // "Vaulthost/"
    const char* checkBox;     // objectName of the start check box
    const char* caption;      // its caption
    const char* switchButton; // objectName of the window switch
    quint8 senderId;          // how the server signs its messages
};

// In the start order: database, login, log, game engine server, game gate,
// character-selection gate, login gate.
const std::array<ServerInfo, ServerCount>& ServerTable();
// The server index for a switch tag (1..7) or a sender id; -1 when none.
int ServerByTag(int tag);
int ServerBySender(int senderId);

bool& StartFlag(ControllerSettings& settings, int server);
bool StartFlag(const ControllerSettings& settings, int server);
QPoint WindowPosition(const ControllerSettings& settings, int server);

// A server's state. Its name is what the state file, the JSON and the log say.
enum class ServerState : quint8 { Stopped = 0, Starting = 1, Running = 2, Stopping = 3, Failed = 9 };
// "stopped", "starting", "running", "stopping", "failed".
const char* StateName(ServerState state);
QString StateText(ServerState state);
// Nullopt for a name that is not one of StateName's.
std::optional<ServerState> StateByName(const QByteArray& name);
// Launched and not yet ended or given up.
constexpr bool HasProcess(ServerState state)
{
    return state == ServerState::Starting || state == ServerState::Running || state == ServerState::Stopping;
}

struct ServerProcess {
    bool GetStart = false;
    ServerState State =
        ServerState::Stopped;      // Starting: waiting for ready; Stopping: asked to stop; Failed: launch failed
    QByteArray ProgramFile;        // at most 50 characters
    QByteArray Directory;          // at most 100 characters
    QString BaseDirectory;         // the controller's working directory: a relative Directory starts there
    ProcessInfo Process;           // from the launch or the takeover
    ProcessHandle WatchHandle = 0; // a second handle on it: what the watchdog and the stop use
    quint32 MainFormHandle = 0;
    qint32 MainFormX = 0;
    qint32 MainFormY = 0;

    // Beyond the server's own record: what status and the next controller need.
    quint64 StartTime = 0;             // of the process, /proc/PID/stat field 22
    quint32 ControllerHandle = 0;      // the handle it was launched with: where it sends
    QDateTime StartedAt;               // last launch or takeover
    int Restarts = 0;                  // watchdog relaunches since the start sequence began
    QString LastExit;                  // "exit N", "signal N", "unknown"
    bool Adopted = false;              // taken over from an earlier controller: not our child
    bool Failed = false;               // the crash-loop guard gave it up
    std::deque<uint32_t> RestartTicks; // the recent relaunches, for the crash-loop guard
    pid_t ForeignPid = 0;              // a running copy without a record, already logged
    quint64 ForeignStartTime = 0;      // its start time, when known from a record
    bool LeftoversLogged = false;      // the stop said that processes of its session outlive it
    bool LeaderGone = false;           // taken over when only its session outlived the launched process
    // The launched process was last seen running a binary of its own, not an interpreter (a
    // script that exec'd the server): it is the server, and its end is the server's end.
    bool RanItsOwnBinary = false;
    // Ended launches whose sessions live on in processes that are not the server (a helper
    // that a script started before it exec'd the server): id and start time of each.
    QList<std::pair<pid_t, quint64>> Leftovers;
    QString Error; // why it does not run as asked; cleared by a launch
    // The start sequence left it to a copy running outside the records (another tree's, or one
    // found in its place): not this controller's to launch until the next start, also when
    // that copy ends.
    bool Yielded = false;
    // This tree's server launched under earlier settings, still running: never launched beside
    // while it runs (see ServerRunState::strayPid).
    pid_t StrayPid = 0;
    quint64 StrayStartTime = 0;
    quint32 StrayHandle = 0;
    quint32 StrayController = 0;
    QString StrayProgram;
    // A launch failure heard of only once the process had ended: said again only when it
    // changes, or after a process of the server was seen running.
    QString LateLaunchFailure;
};

constexpr int kMaxProgramFile = 50;
constexpr int kMaxDirectory = 100;

// What a start gives the record of server i from the settings: start flag, paths, window
// position. A relative game directory starts at BaseDirectory (the controller's working
// directory).
ServerProcess ServerRecord(const ControllerSettings& settings, int i, const QString& baseDirectory);

// Why the process Pid, recorded as started at StartTime, is not the server of this record:
// empty when it is. It must be the same process (the start time), run as this user, in the
// server's directory, and run the program that this record launches (RunsProgram) - what
// a state file says the program was counts for nothing. A process of this user whose launch
// mark names this server's program as this tree launches it is the server wherever it works.
QString NotThisServer(ProcessControl& processes, const ServerProcess& server, pid_t pid, quint64 startTime);
// The part of NotThisServer that does not look at the program: the same process, this
// user's, in the server's directory. A process that passes this but not NotThisServer (a
// wrapper that cleared its environment and exec'd another binary) stands in the server's
// place all the same: it is never launched over. One of this user's carrying this server's
// launch mark is in its place wherever it works.
QString NotInServersPlace(ProcessControl& processes, const ServerProcess& server, pid_t pid, quint64 startTime);

// What runs on in the session that the recorded process Pid (started at StartTime, since
// ended) led: Server, a member of that very session that passes NotThisServer by its program
// file or command line (the launch mark, which all of them inherit, does not count); else Held, one
// that is only in the server's place (NotInServersPlace), which is never launched over but
// never taken over either. A member of any other session, or named only by a state file,
// counts for nothing. Members in Taken are skipped.
struct SessionServer {
    pid_t server = 0;
    quint64 serverStartTime = 0;
    pid_t held = 0;
    quint64 heldStartTime = 0;
};
SessionServer ServerOfSession(ProcessControl& processes, const ServerProcess& server, pid_t pid, quint64 startTime,
                              const QList<pid_t>& taken = {});

// The command line as the server sees it: "<Directory><ProgramFile> <arg> <X> <Y>".
QByteArray CommandLine(const ServerProcess& server, const QByteArray& argument);

// The server's directory as the system takes it: Directory decoded from the code page,
// joined to BaseDirectory when relative, in the file system's encoding.
QByteArray SystemDirectory(const ServerProcess& server);
// What a failed launch says, in the box and the log: the program, its path and directory,
// and the system's reason for Error.
// A launch given up because its record could not be written (a full disk): no errno says that.
constexpr int kLaunchNotRecordable = -1;
// A launch given up because a copy turned up meanwhile (another controller's): not a failure.
constexpr int kLaunchYielded = -2;
QString LaunchErrorText(const ServerProcess& server, int error);
// The program file as launched: SystemDirectory + ProgramFile.
QByteArray SystemProgram(const ServerProcess& server);
// Creates the server's process in its directory; 0 or the error code.
int LaunchServer(ProcessControl& processes, ServerProcess& server, const QByteArray& argument);
// Deletes the five files of the server tree that must not survive a controller start,
// relative to WorkDirectory. The first that cannot be deleted stops the rest; its error
// is returned (empty when all went well).
QString DeleteStartFiles(const QString& workDirectory);

// Kills the process behind ProcessHandle with its session and process group; 0 or the
// error code.
int TerminateServer(ProcessControl& processes, ServerProcess& server);
