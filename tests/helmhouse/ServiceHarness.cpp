#include "tests/helmhouse/ServiceHarness.h"

#include "platform/Processes.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <csignal>
#include <unistd.h>

const char* const kDirs[7] = {"Vaulthost", "Keyhost", "Tallyhost", "Realmbase", "Playport", "Pickport", "Keyport"};

QByteArray Journal(const QString& root, const QString& dir)
{
    return ReadAll(root + "/" + dir + "/standin-journal.txt");
}

QTime JournalTime(const QByteArray& journal, const char* marker)
{
    for (const QByteArray& line : journal.split('\n'))
        if (line.contains(marker))
            return QTime::fromString(QString::fromLatin1(line.left(12)), "HH:mm:ss.zzz");
    return {};
}

namespace {
QList<pid_t> StandinPids(const QString& root, const QString& dir)
{
    static const QRegularExpression pid(QStringLiteral("pid=(\\d+)"));
    QList<pid_t> pids;
    auto it = pid.globalMatch(QString::fromUtf8(Journal(root, dir)));
    while (it.hasNext())
        pids.append(pid_t(it.next().captured(1).toInt()));
    return pids;
}
} // namespace

pid_t StandinPid(const QString& root, const QString& dir)
{
    const QList<pid_t> pids = StandinPids(root, dir);
    return pids.isEmpty() ? 0 : pids.first();
}

pid_t LastStandinPid(const QString& root, const QString& dir)
{
    const QList<pid_t> pids = StandinPids(root, dir);
    return pids.isEmpty() ? 0 : pids.last();
}

bool Alive(pid_t pid)
{
    // An ended process that nobody has collected yet counts as ended.
    return pid > 0 && ProcStartTime(pid).has_value();
}

bool AllReady(const QString& root, std::initializer_list<const char*> dirs)
{
    for (const char* d : dirs)
        if (!Journal(root, d).contains("sent 1002"))
            return false;
    return true;
}

void KillStandins(const QString& root)
{
    const QString tree = QDir(root).canonicalPath();
    for (const char* d : kDirs)
        for (const pid_t pid : StandinPids(root, d)) {
            // A process id of the journal may have been reused: only one that runs in the tree.
            const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
            if (Alive(pid) && !tree.isEmpty() && cwd.startsWith(tree))
                ::kill(pid, SIGKILL);
        }
}

Controller::Controller(const QString& root, const QStringList& args, const QProcessEnvironment& environment)
{
    static int serial = 0;
    m_output = QDir::temp().filePath(QStringLiteral("helmhouse-controller-%1-%2.txt").arg(getpid()).arg(++serial));
    QFile::remove(m_output);
    m_process.setStandardOutputFile(m_output, QIODevice::Append);
    m_process.setStandardErrorFile(m_output, QIODevice::Append);
    m_process.setWorkingDirectory(root);
    m_process.setProcessEnvironment(environment);
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    m_process.start(HELMHOUSE_PATH, args);
}

Controller::~Controller()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    QFile::remove(m_output);
}

QByteArray Controller::Errors() const
{
    return ReadAll(m_output);
}

void Controller::Signal(int signal)
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(Pid(), signal);
}

CliResult RunCli(const QString& root, const QStringList& args, int timeoutMs, const QProcessEnvironment& environment)
{
    QProcess cli;
    cli.setWorkingDirectory(root);
    cli.setProcessEnvironment(environment);
    cli.start(HELMHOUSE_CLI, args);
    CliResult result;
    if (!cli.waitForFinished(timeoutMs)) {
        cli.kill();
        cli.waitForFinished(5000);
        return result;
    }
    result.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    result.out = cli.readAllStandardOutput();
    result.err = cli.readAllStandardError();
    return result;
}
