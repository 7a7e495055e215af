#pragma once
// Creating, watching and killing the server processes. A process handle is a pidfd, so a
// recycled process id is never mistaken for the server; 0 means "no handle".
#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstdint>
#include <map>
#include <optional>
#include <sys/types.h>
#include <vector>

using ProcessHandle = int;

struct ProcessInfo {
    ProcessHandle handle = 0; // pidfd taken at the launch; 0 when none could be had
    pid_t pid = 0;
};

// How a process ended: its exit code, or the signal that ended it.
struct ProcessExit {
    bool signaled = false;
    int value = 0;
};

// What this user can learn of a process from /proc. The command line and the owner are
// open to everyone; the program file, the working directory and the environment only to
// the process's owner (and root).
struct ProcessFacts {
    bool exists = false;
    uid_t owner = 0;
    std::optional<quint64> startTime; // clock ticks since boot; none once it has ended
    bool inspectable = false;         // program file and working directory could be read
    QByteArray executable;            // resolved; empty when unreadable
    QByteArray workDir;               // resolved; empty when unreadable
    QList<QByteArray> arguments;      // argv
    QByteArray launchMark;            // the kLaunchMark value of its environment, if any
    pid_t session = 0;                // its session id; 0 when unknown
};

// Every launched process gets the program path as launched (links not resolved) in this
// environment variable. It survives a wrapper's exec and an interpreter, where
// /proc/PID/exe names another file, and a change of directory.
constexpr char kLaunchMark[] = "HELMHOUSE_SERVER";

// Whether a launch mark names the program launched as LaunchedAs (this tree's path of it):
// the same path, or the same file name in the same directory once the directories' links
// are resolved. The program file's own link is not followed: several trees may link their
// programs to one binary, and a release directory may have been switched since the launch.
bool MarkNames(const QByteArray& mark, const QByteArray& launchedAs);

// Whether a process runs Program (a resolved path): its program file is Program, its argv[0]
// names it, an interpreter or loader (argv[0]) runs it as its script (the first argument that
// is not an option), or it was launched as Program (the launch mark; LaunchedAs, when given,
// is Program's path before links were resolved, see MarkNames).
bool RunsProgram(const ProcessFacts& facts, const QByteArray& program, const QByteArray& launchedAs = {});
// The same by its program file or command line only: the launch mark, which every child of a
// server inherits (a helper a script started), does not count.
bool RunsProgramOutright(const ProcessFacts& facts, const QByteArray& program);
// Whether its program file is one that may run the server as its child: an interpreter or
// loader (a shell, python, env, wine, ld.so, or the one that the "#!" line of Program names),
// or a launcher that runs its command as a child (timeout, sudo, flock, tini, tmux...);
// false for a process that runs a binary of its own (a script that exec'd its server).
bool RunsAWrapper(const ProcessFacts& facts, const QByteArray& program);
// The system's own programs (tail, less, sleep, rsync, a log shipper's package): under /usr/,
// /bin/, /sbin/, /lib*/ or /snap/. A game server runs from its tree or a place of its own (/opt).
bool IsSystemProgram(const QByteArray& executable);
// A process that carries a server's launch mark outside the session of the server's ended
// launch is its helper (a `setsid -f sleep`), not the server, only when it runs a program of
// the system's, a shell, an interpreter or a launcher, or when the server's program is a
// wrapper script and it runs a binary that has neither the program's name nor one the script
// execs (`./logship &`): a binary of another name may be the server itself, daemonised by what
// was launched (a compiled wrapper).
bool MayBeLeftoverHelper(const ProcessFacts& facts, const QByteArray& program);

// A copy of a program found running outside the records.
struct RunningCopy {
    pid_t pid = 0;
    // Its working directory and program could not be read (another user's process whose
    // command line names the program): it may be the server, so it counts as one.
    bool uninspectable = false;
};

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Starts Program with Args (argv[1..]) in WorkDir, in a session of its own; 0 or the
    // errno. Paths are in the file system's encoding. info.handle is taken at once from the
    // launch (0 when no descriptor was left; errno tells why). The child's environment is the
    // controller's without systemd's notification variables, with kLaunchMark=Program (an
    // absolute path as given, not resolved).
    virtual int Create(const QByteArray& program, const QList<QByteArray>& args, const QByteArray& workDir,
                       ProcessInfo& info) = 0;
    // A second handle on the same process (never re-opened by process id); 0 on failure.
    virtual ProcessHandle Duplicate(ProcessHandle handle) = 0;
    // How a child of ours ended, once it has been collected.
    virtual std::optional<ProcessExit> ExitOf(pid_t pid) = 0;
    // False once the process has ended (or the handle is 0 or not usable).
    virtual bool IsActive(ProcessHandle handle) = 0;
    // 0 when the kill was sent, otherwise the errno.
    virtual int Terminate(ProcessHandle handle) = 0;
    // Kills the process and every process of the session and the process group it leads (a
    // wrapper's or a script's children, which a kill of the process alone leaves running);
    // 0 when a kill was sent, otherwise the errno.
    virtual int TerminateAll(ProcessHandle handle, pid_t pid, quint64 startTime);
    // The living processes, besides Pid itself, of the session and the process group that
    // Pid (started at StartTime) leads, also after Pid has ended; none for the base class.
    virtual QList<pid_t> Followers(pid_t pid, quint64 startTime);
    virtual void Close(ProcessHandle handle) = 0;
    // Blocks the calling thread.
    virtual void Sleep(uint32_t milliseconds) = 0;
    // From now on a created process waits, before it runs its program, until Release: its id
    // and start time exist and can be recorded first, and if the caller dies before the
    // release, the process ends without ever running the program. None for the base class.
    virtual void HoldLaunches() {}
    virtual void Release(pid_t) {}
    // A held process that must not run its program: it ends without running it.
    virtual void Abandon(pid_t) {}
    // After Release: the errno with which a held process failed to run its program (not a
    // program, a "#!" interpreter missing), waiting at most Milliseconds for the answer; 0
    // once it runs its program, and while nothing is known yet.
    virtual int ExecError(pid_t, uint32_t /*milliseconds*/) { return 0; }

    // Taking over a process that another controller started. A handle on a running process
    // by its id, only when its start time (clock ticks since boot) is still StartTime, so a
    // reused process id never passes; 0 otherwise. Its exit status stays unknown.
    virtual ProcessHandle Open(pid_t pid, quint64 startTime);
    // The start time of a living process; nullopt when there is none.
    virtual std::optional<quint64> StartTime(pid_t pid);
    // What /proc tells of the process; nothing exists for the base class.
    virtual ProcessFacts Inspect(pid_t pid);
    // A process other than those of Except (and the members of their sessions) that runs
    // Program in WorkDir, or that cannot be inspected and whose command line names Program
    // (this path of it), or one of this user's, anywhere, whose launch mark names Program (a
    // wrapper that changed directory, a server directory renamed under it) and that leads its
    // session as a launched server does, running a binary of its own or the program (a shell,
    // tmux or a command started from a server's environment carries the mark too); pid 0 when
    // none.
    // Leftovers are passed over too, and of their sessions only helpers like them.
    virtual RunningCopy FindRunning(const QByteArray& program, const QByteArray& workDir, const QList<pid_t>& except,
                                    const QList<pid_t>& leftovers = {});
    // This user's living processes whose launch mark names LaunchedAs (see MarkNames); none for
    // the base class.
    virtual QList<pid_t> Marked(const QByteArray& launchedAs);
    // Controllers of trees that share a game directory look for a running copy and launch one
    // each in turn: an exclusive lock on the server's directory held from the look until the
    // launched program runs. Waits up to WaitMs for another holder; -1 when not held (no such
    // directory, none for the base class), -2 when another holder kept it all that time.
    virtual int HoldDirectory(const QByteArray& directory, uint32_t waitMs);
    virtual void LetGoDirectory(int hold);
};

// posix_spawn with an argument vector (no shell), pidfds, children reaped once ended.
class PosixProcessControl final : public ProcessControl {
public:
    int Create(const QByteArray& program, const QList<QByteArray>& args, const QByteArray& workDir,
               ProcessInfo& info) override;
    ProcessHandle Duplicate(ProcessHandle handle) override;
    std::optional<ProcessExit> ExitOf(pid_t pid) override;
    bool IsActive(ProcessHandle handle) override;
    int Terminate(ProcessHandle handle) override;
    int TerminateAll(ProcessHandle handle, pid_t pid, quint64 startTime) override;
    QList<pid_t> Followers(pid_t pid, quint64 startTime) override;
    void Close(ProcessHandle handle) override;
    void Sleep(uint32_t milliseconds) override;
    ProcessHandle Open(pid_t pid, quint64 startTime) override;
    std::optional<quint64> StartTime(pid_t pid) override;
    ProcessFacts Inspect(pid_t pid) override;
    RunningCopy FindRunning(const QByteArray& program, const QByteArray& workDir, const QList<pid_t>& except,
                            const QList<pid_t>& leftovers = {}) override;
    QList<pid_t> Marked(const QByteArray& launchedAs) override;
    int HoldDirectory(const QByteArray& directory, uint32_t waitMs) override;
    void LetGoDirectory(int hold) override;
    void HoldLaunches() override { m_hold = true; }
    void Release(pid_t pid) override;
    void Abandon(pid_t pid) override;
    int ExecError(pid_t pid, uint32_t milliseconds) override;
    ~PosixProcessControl() override;

private:
    int CreateHeld(const QByteArray& program, char* const argv[], char* const envp[], const QByteArray& workDir,
                   pid_t& pid);
    // Collects every ended child of ours, also those whose handles were already closed.
    void ReapChildren();
    void Reap(int fd);
    std::vector<pid_t> m_children;
    std::map<pid_t, ProcessExit> m_exits; // the last few ended children
    bool m_hold = false;
    std::map<pid_t, int> m_gates; // held children: the pipe end whose byte lets them run
    // Held children whose exec has not been heard of: the pipe end that says how it went.
    std::map<pid_t, int> m_reports;
    std::map<pid_t, int> m_execErrors; // the last few children whose program could not run
    void CollectExecReports();
};

// What /proc tells of a process: its start time (field 22 of stat), its program file.
std::optional<quint64> ProcStartTime(pid_t pid);
QByteArray ProcExecutable(pid_t pid);
ProcessFacts InspectProcess(pid_t pid);
// The path with links resolved; empty when it does not exist.
QByteArray ResolvedPath(const QByteArray& path);

// Nothing to enable on this platform.
bool EnablePrivilege(const char* privilegeName);
