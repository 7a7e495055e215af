#include "helmhouse/supervision/TreeControl.h"

#include "platform/IniFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

QString Resolved(const QString& tree, const QString& gameDirectory)
{
    const QString path = QDir::cleanPath(QDir(tree).absoluteFilePath(gameDirectory));
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}
} // namespace

QString ResolvedGameDirectory(const ControllerSettings& settings, const QString& tree)
{
    return Resolved(tree, settings.GameDirectory);
}

QString GameDirectoryOfTree(const QString& tree)
{
    // Read only: another tree's Config.ini is not ours to migrate or rewrite.
    const IniFile config(QDir(tree).filePath(QStringLiteral("Config.ini")));
    return Resolved(tree, config.ReadString(QStringLiteral("GameConf"), QStringLiteral("GameDirectory"), tree + u'/'));
}

TreeControl::TreeControl(Supervisor& supervisor, ProcessControl& processes, const ControllerSettings& settings,
                         const QString& treeDirectory, quint32 handle, LogSink log)
    : m_supervisor(supervisor), m_processes(processes), m_settings(settings), m_handle(handle), m_log(std::move(log)),
      m_runStatePath(RunStatePath(treeDirectory))
{
}

TreeControl::~TreeControl() = default;

int TreeControl::StateDirectory() const
{
    return m_tree.IsOpen() ? m_tree.Fd() : AT_FDCWD;
}

QString TreeControl::StateName() const
{
    return m_tree.IsOpen() ? QFileInfo(m_runStatePath).fileName() : m_runStatePath;
}

QString TreeControl::RunStateFile() const
{
    return m_tree.IsOpen() ? m_tree.CurrentPath() + u'/' + StateName() : m_runStatePath;
}

std::unique_ptr<MessageEndpoint> TreeControl::Endpoint(quint32 handle)
{
    return std::make_unique<MessageEndpoint>(
        handle, [this](quint32 wParam, quint32, const QByteArray& payload) { return HandleMessage(wParam, payload); });
}

bool TreeControl::Listen(QString* error)
{
    m_endpoint = Endpoint(m_handle);
    if (!m_endpoint->Listen(error))
        return false;
    // Recorded in the run state: helmhouse-cli finds the controller there, whatever its own
    // XDG_RUNTIME_DIR says.
    m_endpointPath = EndpointPath(m_handle);
    return true;
}

ServedEndpoints TreeControl::Endpoints() const
{
    ServedEndpoints served;
    if (m_endpoint)
        served.push_back(m_endpoint.get());
    for (const auto& inherited : m_inheritedEndpoints)
        served.push_back(inherited.get());
    return served;
}

quint32 TreeControl::HandleMessage(quint32 wParam, const QByteArray& payload)
{
    // Commands of helmhouse-cli (docs/operating.md): 0 done, 1 refused.
    switch (wParam >> 16) {
    case kCodeControlStart:
        switch (m_supervisor.Phase()) {
        case ControllerPhase::Stopping:
            m_log(U("helmhouse-cli: 启动游戏服务器：已拒绝，正在停止游戏服务器"));
            return kControlRefused;
        case ControllerPhase::Starting:
            m_log(U("helmhouse-cli: 启动游戏服务器：游戏服务器正在启动"));
            return kControlNothingToDo;
        case ControllerPhase::Running:
            m_log(U("helmhouse-cli: 启动游戏服务器：游戏服务器已在运行"));
            return kControlNothingToDo;
        default:
            m_log(U("helmhouse-cli: 启动游戏服务器"));
            return m_supervisor.RemoteStart() ? 0u : kControlRefused;
        }
    case kCodeControlStop:
        if (m_supervisor.Phase() == ControllerPhase::Idle) {
            m_log(U("helmhouse-cli: 停止游戏服务器：游戏服务器未在运行"));
            return kControlNothingToDo;
        }
        m_log(U("helmhouse-cli: 停止游戏服务器"));
        return m_supervisor.RemoteStop() ? 0u : kControlRefused;
    case kCodeControlPing:
        return 0u;
    case kCodeControlPhase:
        return kPhaseAnswer + quint32(m_supervisor.Phase()) + (m_runStateError.isEmpty() ? 0u : kPhaseUnrecorded);
    case kCodeControlDetach:
        m_log(U("helmhouse-cli: 游戏控制器退出，服务器继续运行"));
        if (m_detach)
            m_detach();
        return 0u;
    default:
        m_supervisor.HandleCopyData(wParam, payload);
        return 1u;
    }
}

// A recorded controller that still runs (the lock file deleted under it, or a second tree
// with the same game directory) owns its servers: taking them over would give them two
// masters. It is that controller only when it runs this program as the same process (its
// start time, where the file records one: a reused process id is someone else) and works on
// this game directory: a controller of another tree, named by a copied or edited file, has
// no claim on this tree's servers.
bool TreeControl::RecordedControllerLives(const RunState& state)
{
    const pid_t pid = pid_t(state.controllerPid);
    if (pid <= 0 || pid == getpid())
        return false;
    const ProcessFacts theirs = m_processes.Inspect(pid);
    if (!theirs.exists || theirs.executable.isEmpty() || theirs.executable != m_processes.Inspect(getpid()).executable)
        return false;
    if (state.controllerStartTime != 0 && theirs.startTime != state.controllerStartTime)
        return false;
    return !theirs.workDir.isEmpty() && GameDirectoryOfTree(QFile::decodeName(theirs.workDir)) ==
                                            ResolvedGameDirectory(m_settings, QDir::currentPath());
}

int TreeControl::TakeOver()
{
    QElapsedTimer took;
    took.start();
    m_startTime = m_processes.StartTime(getpid()).value_or(0);
    // Its own run-time files stay in the tree it runs in: a tree renamed under it, and a copy
    // put back at the old path, is not written into.
    if (!m_tree.IsOpen())
        m_tree = DirectoryHandle(QFileInfo(m_runStatePath).absolutePath());
    if (!m_tree.IsOpen())
        m_log(U("无法打开服务器树目录 %1（%2）：运行状态文件按路径写入。")
                  .arg(QFileInfo(m_runStatePath).absolutePath(), m_tree.Error()));
    QString unreadable;
    const std::optional<RunState> recorded = ReadRunStateAt(StateDirectory(), StateName(), &unreadable);
    if (recorded && RecordedControllerLives(*recorded)) {
        // A file copied from another tree that shares this game directory names that tree's
        // controller: its servers are left to it, this tree's are looked for as usual.
        const QByteArray theirTree = m_processes.Inspect(pid_t(recorded->controllerPid)).workDir;
        const QString ourTree = QFileInfo(QFileInfo(RunStateFile()).absolutePath()).canonicalFilePath();
        if (!theirTree.isEmpty() && QFile::decodeName(theirTree) != ourTree)
            m_log(
                U("运行状态文件 %1 记录的游戏控制器（进程 %2）属于另一个服务器树 %3，仍在运行：不接管也不停止它记录的服务器。")
                    .arg(RunStateFile())
                    .arg(recorded->controllerPid)
                    .arg(QFile::decodeName(theirTree)));
        else
            m_log(U("运行状态文件 %1 记录的游戏控制器（进程 %2）仍在运行：不接管它的服务器，也不会再启动它们。")
                      .arg(RunStateFile())
                      .arg(recorded->controllerPid));
    } else if (recorded)
        m_adopted = m_supervisor.AdoptRunning(*recorded);
    else if (!unreadable.isEmpty())
        m_log(U("运行状态文件 %1 无法读取（%2）：不接管任何服务器，只按程序和目录查找运行中的服务器。")
                  .arg(RunStateFile(), unreadable));
    if (m_adopted > 0)
        m_log(U("已接管 %1 个运行中的服务器（用时 %2 毫秒）").arg(m_adopted).arg(took.elapsed()));
    for (const quint32 handle : m_supervisor.ServedHandles()) {
        auto endpoint = Endpoint(handle);
        QString error;
        if (endpoint->Listen(&error))
            m_inheritedEndpoints.push_back(std::move(endpoint));
        else
            m_log(U("无法接收发往旧控制器句柄 %1 的消息: %2").arg(handle).arg(error));
    }
    m_supervisor.SetRunStateSink([this](const RunState& state) { return RunStateChanged(state); },
                                 [this] { return RunStateFilePresent(); });
    return m_adopted;
}

bool TreeControl::RunStateChanged(const RunState& published)
{
    RunState state = published;
    state.controllerStartTime = m_startTime;
    state.controllerSocket = m_endpointPath;
    QString error;
    const bool written = WriteRunStateAt(StateDirectory(), StateName(), state, &error);
    m_written = {};
    if (struct stat st{}; written && ::fstatat(StateDirectory(), QFile::encodeName(StateName()).constData(), &st,
                                               AT_SYMLINK_NOFOLLOW) == 0)
        m_written = {st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (!written) {
        // Said once, not at every tick; the servers run on whatever the file says.
        if (error != m_runStateError)
            m_log(U("无法写入运行状态文件 %1: %2").arg(RunStateFile(), error));
    }
    m_runStateError = error;
    if (m_observer)
        m_observer(state);
    return written;
}

bool TreeControl::RunStateFilePresent()
{
    struct stat st {};
    // The file as it was written: overwritten by something else (another tree's copy, a
    // damaged one), it no longer says what this controller runs.
    if (::fstatat(StateDirectory(), QFile::encodeName(StateName()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) &&
        (m_written.inode == 0 ||
         WrittenFile{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec} == m_written)) {
        m_runStateMissingSaid = false;
        return true;
    }
    // Deleted (or replaced) under the controller: helmhouse-cli would find neither the
    // controller's servers nor, without its lock file, the controller.
    if (!m_runStateMissingSaid)
        m_log(U("运行状态文件 %1 不见了（被删除或替换）：重新写入").arg(RunStateFile()));
    m_runStateMissingSaid = true;
    return false;
}

void TreeControl::SetRunStateObserver(std::function<void(const RunState&)> observer)
{
    m_observer = std::move(observer);
    if (m_observer)
        m_observer(m_supervisor.Snapshot());
}

pid_t LiveControllerOfTree(ProcessControl& processes, const QString& treeDirectory)
{
    const std::optional<RunState> state = ReadRunState(RunStatePath(treeDirectory));
    const pid_t pid = state ? pid_t(state->controllerPid) : 0;
    if (pid <= 0 || pid == getpid())
        return 0;
    const ProcessFacts theirs = processes.Inspect(pid);
    if (!theirs.exists || theirs.executable.isEmpty() || theirs.executable != processes.Inspect(getpid()).executable)
        return 0;
    if (state->controllerStartTime != 0 && theirs.startTime != state->controllerStartTime)
        return 0;
    const QString tree = QFileInfo(treeDirectory).canonicalFilePath();
    return !tree.isEmpty() && QFileInfo(QFile::decodeName(theirs.workDir)).canonicalFilePath() == tree ? pid : 0;
}
