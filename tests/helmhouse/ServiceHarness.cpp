#include "tests/helmhouse/ServiceHarness.h"
#include "tests/helmhouse/ServerTree.h"

#include "platform/Processes.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

const char* const kDirs[7] = {"Vaulthost", "Keyhost", "Tallyhost", "Realmbase", "Playport", "Pickport", "Keyport"};

QByteArray Journal(const QString& root, const QString& dir)
{
    return ReadAll(root + "/" + dir + "/standin-journal.txt");
}

// The first 12 characters of the matching line are parsed as HH:mm:ss.zzz, so a short or
// differently formatted line gives an invalid QTime, the same as no match.
QTime JournalTime(const QByteArray& journal, const char* marker)
{
    for (const QByteArray& line : journal.split('\n'))
        if (line.contains(marker))
            return QTime::fromString(QString::fromLatin1(line.left(12)), "HH:mm:ss.zzz");
    return {};
}

namespace {
// Every pid= occurrence in file order. A missing journal gives an empty list, and digits too large
// for int become 0.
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

// An empty list is ready at once; otherwise every named journal must contain "sent 1002".
bool AllReady(const QString& root, std::initializer_list<const char*> dirs)
{
    for (const char* d : dirs)
        if (!Journal(root, d).contains("sent 1002"))
            return false;
    return true;
}

void KillStandins(const QString& root)
{
    // canonicalPath is empty for a missing root, and the isEmpty test then blocks every kill,
    // since an empty prefix would match any working directory.
    const QString tree = QDir(root).canonicalPath();
    for (const char* d : kDirs)
        for (const pid_t pid : StandinPids(root, d)) {
            // A process id of the journal may have been reused: only one that runs in the tree.
            const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
            if (Alive(pid) && !tree.isEmpty() && cwd.startsWith(tree))
                ::kill(pid, SIGKILL);
        }
}

Controller::Controller(const QString& root, const QStringList& args, const QProcessEnvironment& environment, uid_t user)
{
    static int serial = 0;
    // The test's process id plus a counter keeps the output files of parallel test runs and of
    // successive controllers apart. A leftover file is removed because output is appended.
    m_output = QDir::temp().filePath(QStringLiteral("helmhouse-controller-%1-%2.txt").arg(getpid()).arg(++serial));
    QFile::remove(m_output);
    m_process.setStandardOutputFile(m_output, QIODevice::Append);
    m_process.setStandardErrorFile(m_output, QIODevice::Append);
    m_process.setWorkingDirectory(root);
    m_process.setProcessEnvironment(environment);
    // Runs in the child before exec. It gets its own process group, and for a nonzero user it
    // drops supplementary groups and sets gid, using the same number, before uid, which could not
    // change the group afterwards. Any failure exits 127 instead of running under the wrong
    // identity.
    m_process.setChildProcessModifier([user] {
        ::setpgid(0, 0);
        if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(127);
    });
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
    // Only while running, so a finished process's id is not signalled.
    if (m_process.state() != QProcess::NotRunning)
        ::kill(Pid(), signal);
}

CliResult RunCli(const QString& root, const QStringList& args, int timeoutMs, const QProcessEnvironment& environment,
                 uid_t user)
{
    QProcess cli;
    cli.setWorkingDirectory(root);
    cli.setProcessEnvironment(environment);
    if (user != 0)
        cli.setChildProcessModifier([user] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(127);
        });
    cli.start(HELMHOUSE_CLI, args);
    CliResult result;
    // On timeout the CLI is killed and the default result is returned, with exit code -1 and no
    // output.
    if (!cli.waitForFinished(timeoutMs)) {
        cli.kill();
        cli.waitForFinished(5000);
        return result;
    }
    // A crash also gives -1, so exitCode alone does not tell it from a timeout.
    result.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    result.out = cli.readAllStandardOutput();
    result.err = cli.readAllStandardError();
    return result;
}

const QByteArray kFewServers = "StopTimeOut=3000\r\n[Realmcore]\r\nGetStart=0\r\n[Tallyhost]\r\nGetStart=0\r\n"
                               "[Pickport]\r\nCount=0\r\n[Keyport]\r\nCount=0\r\n[Playport]\r\nCount=0\r\n";

RunState State(const QString& root)
{
    return ReadRunState(RunStatePath(root)).value_or(RunState{});
}

qint64 RecordedPid(const QString& root, int server)
{
    // server indexes the servers unchecked and must be in range.
    return State(root).servers[size_t(server)].pid;
}

int Starts(const QString& root, const char* dir)
{
    return int(Journal(root, dir).count(" start "));
}

QString ControllerLog(const QString& root)
{
    QString all;
    // Sorting by name fixes the order of concatenation.
    for (const QString& f : QDir(root + "/Logs").entryList({"*.log"}, QDir::Files, QDir::Name))
        all += QString::fromUtf8(ReadAll(root + "/Logs/" + f));
    return all;
}

pid_t JournalPid(const QString& root, const char* dir, const char* key)
{
    // Key goes into the pattern unescaped, and only the first match counts.
    const QRegularExpression pattern(QString::fromLatin1(key) + QStringLiteral("(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(Journal(root, dir)));
    return match.hasMatch() ? pid_t(match.captured(1).toInt()) : 0;
}

bool Running(const QString& root, const Controller& controller)
{
    const RunState s = State(root);
    // Comparing the recorded controller pid keeps a state left by an earlier controller from
    // counting.
    return s.controllerPid == controller.Pid() && s.phase == ControllerPhase::Running;
}

bool WaitRunning(const QString& root, const Controller& controller, std::initializer_list<const char*> ready, int ms)
{
    return QTest::qWaitFor([&] { return Running(root, controller) && AllReady(root, ready); }, ms);
}

void ExpectStopRequestsInOrder(const QString& root)
{
    QTime previous(0, 0);
    // Each listed server's first stop-request time must be no earlier than the previous one,
    // starting from midnight.
    for (const char* d : {"Keyport", "Pickport", "Realmbase", "Keyhost", "Tallyhost", "Vaulthost"}) {
        const QTime asked = JournalTime(Journal(root, d), "received 2000");
        ASSERT_TRUE(asked.isValid()) << d;
        EXPECT_LE(previous, asked) << d;
        previous = asked;
    }
}

int EndController(Controller& controller, int signal, int ms)
{
    controller.Signal(signal);
    if (!controller.Finished(ms) || controller.Process().exitStatus() != QProcess::NormalExit)
        return -1;
    return controller.Process().exitCode();
}

RunState RunAndKillController(const QString& root, std::initializer_list<const char*> ready,
                              std::unique_ptr<Controller>& crashed)
{
    crashed = std::make_unique<Controller>(root);
    // Unlike WaitRunning, a run state of any controller pid satisfies this wait.
    if (!QTest::qWaitFor([&] { return State(root).phase == ControllerPhase::Running && AllReady(root, ready); }, 60000))
        return {};
    crashed->Signal(SIGKILL);
    // Reaps the killed controller; the object stays alive in crashed.
    crashed->Finished(10000);
    return State(root);
}

void WriteScript(const QString& path, const QByteArray& text)
{
    // Removing first creates a new file instead of writing through an existing one or a link. The
    // permissions then give rwxr-xr-x.
    QFile::remove(path);
    WriteAll(path, text);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

Helper::Helper(const QString& cwd, const QString& program, const QStringList& args)
{
    process.setWorkingDirectory(cwd);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, args);
    // Waiting for the start makes Pid valid for the caller.
    process.waitForStarted();
}

Helper::~Helper()
{
    // A negative pid signals the whole group made at start, reaching the helper's children; kill
    // and wait then reap the helper itself.
    if (process.state() != QProcess::NotRunning)
        ::kill(-Pid(), SIGKILL);
    process.kill();
    process.waitForFinished(5000);
}

StandinTree::StandinTree(const QByteArray& behaviour, const QByteArray& config)
{
    // The members are built in declaration order, so dir, root and guard already exist here and
    // are destroyed if this throws.
    MakeServerTree(root, behaviour, config);
}
