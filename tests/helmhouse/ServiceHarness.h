#pragma once
// The real controller and stand-in servers as operators run them, for the service tests:
// processes started here are ended on every path, also after a failed assertion.
#include "helmhouse/supervision/RunState.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>
#include <initializer_list>
#include <memory>
#include <sys/types.h>

QByteArray Journal(const QString& root, const QString& dir);
// The time of the first journal line that contains marker; null when none.
QTime JournalTime(const QByteArray& journal, const char* marker);
// The first stand-in process the directory's journal names; 0 when none.
pid_t StandinPid(const QString& root, const QString& dir);
// The last one: after a restart, the one that runs.
pid_t LastStandinPid(const QString& root, const QString& dir);
bool Alive(pid_t pid);
bool AllReady(const QString& root, std::initializer_list<const char*> dirs);

extern const char* const kDirs[7];

// Kills every stand-in that a journal of the tree names and that still runs in the tree.
void KillStandins(const QString& root);

// Ends the tree's stand-ins when the test ends, however it ends.
class StandinGuard {
public:
    explicit StandinGuard(QString root) : m_root(std::move(root)) {}
    ~StandinGuard() { KillStandins(m_root); }
    StandinGuard(const StandinGuard&) = delete;
    StandinGuard& operator=(const StandinGuard&) = delete;

private:
    QString m_root;
};

// A tree of stand-in servers in a temporary directory (see MakeServerTree); its stand-ins
// end with it.
struct StandinTree {
    explicit StandinTree(const QByteArray& behaviour, const QByteArray& config = {});
    QTemporaryDir dir;
    const QString root = dir.path();
    StandinGuard guard{root};
};

// The controller in a process group of its own, as a shell's job control would start it;
// killed and reaped when the object goes.
class Controller {
public:
    // With a User other than 0 the controller runs as that user (and its group).
    explicit Controller(const QString& root, const QStringList& args = {"--unattended"},
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                        uid_t user = 0);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    QProcess& Process() { return m_process; }
    pid_t Pid() const { return pid_t(m_process.processId()); }
    void Signal(int signal);
    // What it wrote to standard error (and output) so far.
    [[nodiscard]] QByteArray Errors() const;
    bool Finished(int ms) { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms); }

private:
    QProcess m_process;
    // Not a pipe: the servers inherit these descriptors, and a pipe that nobody reads any
    // more (the controller killed, its QProcess done) would end a server at its next write.
    QString m_output;
};

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// helmhouse-cli with Args in the tree Root; with a User other than 0 as that user.
CliResult RunCli(const QString& root, const QStringList& args, int timeoutMs = 60000,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), uid_t user = 0);

// The database and login servers and two gates take part ([Keyport] Count is never read):
// enough to show the order, quick to run.
extern const QByteArray kFewServers;

// The tree's run state as the controller last wrote it; an empty one when there is none.
RunState State(const QString& root);
qint64 RecordedPid(const QString& root, int server);
// How often the directory's stand-in was started.
int Starts(const QString& root, const char* dir);
// Every log file of the controller, in order.
QString ControllerLog(const QString& root);
// A process id that a line of the directory's journal gives after Key ("child pid="); 0.
pid_t JournalPid(const QString& root, const char* dir, const char* key);
// This controller is the tree's and its start sequence is over.
bool Running(const QString& root, const Controller& controller);
// Waits until Controller runs the tree and the stand-ins of Ready have reported ready.
[[nodiscard]] bool WaitRunning(const QString& root, const Controller& controller,
                               std::initializer_list<const char*> ready = {}, int ms = 60000);
// The stop requests reached the servers in the stop order (the game gate is not asked).
void ExpectStopRequestsInOrder(const QString& root);
// Sends Signal, waits for the controller to end and gives its exit code; -1 when it did not
// end in time or ended by a signal.
int EndController(Controller& controller, int signal, int ms = 30000);
// Brings a controller in Root to running with its servers ready, then kills it (SIGKILL):
// the servers run on with the run state it left. The killed controller's object is kept in
// Crashed: its output pipes, which the servers inherited, must stay open while they write.
RunState RunAndKillController(const QString& root, std::initializer_list<const char*> ready,
                              std::unique_ptr<Controller>& crashed);
// An executable file (a script server).
void WriteScript(const QString& path, const QByteArray& text);

// A process of the test in a process group of its own, ended with all its children and
// reaped with the object.
struct Helper {
    QProcess process;
    Helper(const QString& cwd, const QString& program, const QStringList& args);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    pid_t Pid() const { return pid_t(process.processId()); }
};
