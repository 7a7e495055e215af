#pragma once
// The real controller and stand-in servers as operators run them, for the service tests:
// processes started here are ended on every path, also after a failed assertion.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTime>
#include <initializer_list>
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

// The controller in a process group of its own, as a shell's job control would start it;
// killed and reaped when the object goes.
class Controller {
public:
    explicit Controller(const QString& root, const QStringList& args = {"--unattended"},
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    QProcess& Process() { return m_process; }
    pid_t Pid() const { return pid_t(m_process.processId()); }
    void Signal(int signal);
    bool Finished(int ms) { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms); }
    // What it wrote to standard error (and output) so far.
    [[nodiscard]] QByteArray Errors() const;

private:
    // Not a pipe: the servers inherit these descriptors, and a pipe that nobody reads any
    // more (the controller killed, its QProcess done) would end a server at its next write.
    QString m_output;
    QProcess m_process;
};

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// helmhouse-cli with Args in the tree Root.
CliResult RunCli(const QString& root, const QStringList& args, int timeoutMs = 60000,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
