#pragma once
// The controller's hold on its server tree, without a window. At start it takes over the
// servers that the tree's run state (helmhouse.state) records from an earlier controller and
// listens on the message handles those servers still send to; on every handle it answers the
// servers' messages and helmhouse-cli's commands; after every change it rewrites the state
// file. docs/operating.md says what the takeover trusts.
#include "helmhouse/settings/ControllerSettings.h"
#include "helmhouse/supervision/RunState.h"
#include "helmhouse/supervision/Supervisor.h"
#include "platform/DirectoryHandle.h"
#include "platform/MessageTransport.h"
#include "platform/Processes.h"

#include <QString>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

class TreeControl final {
public:
    using LogSink = std::function<void(const QString&)>;
    // TreeDirectory holds helmhouse.state; Handle is the controller's own message handle.
    TreeControl(Supervisor& supervisor, ProcessControl& processes, const ControllerSettings& settings,
                const QString& treeDirectory, quint32 handle, LogSink log);
    ~TreeControl();
    TreeControl(const TreeControl&) = delete;
    TreeControl& operator=(const TreeControl&) = delete;

    // Listens on the controller's own handle; false (and Error set) when it cannot.
    bool Listen(QString* error = nullptr);
    // Holds the tree by its handle from here on (its state file is read and written through
    // it, whatever its path names later), reads the run state and takes over the running servers it records, unless the
    // controller it records still runs on this game directory (its servers are its own); then
    // serves the handles that the taken-over servers send to, and from here on writes the
    // state file on every change. Returns how many servers were taken over.
    int TakeOver();
    [[nodiscard]] int Adopted() const { return m_adopted; }

    // A message on any of the handles: helmhouse-cli's commands (answered 0 done, 1 refused,
    // 2 nothing to do), the rest for the supervisor.
    quint32 HandleMessage(quint32 wParam, const QByteArray& payload);
    // helmhouse-cli detach: called while the command is being answered, so the caller must
    // end the controller only after it returns.
    void SetDetachHandler(std::function<void()> detach) { m_detach = std::move(detach); }
    // Called with the run state after every change, besides the state file.
    void SetRunStateObserver(std::function<void(const RunState&)> observer);

    // The endpoints to serve while the controller waits for an answer of its own: its own,
    // and those of earlier controllers that taken-over servers still send to.
    [[nodiscard]] ServedEndpoints Endpoints() const;
    // Where the state file is now.
    [[nodiscard]] QString RunStateFile() const;

private:
    // The run state's controller still runs this program, as the same process, on this
    // tree's game directory.
    [[nodiscard]] bool RecordedControllerLives(const RunState& state);
    bool RunStateChanged(const RunState& published);
    // The state file is still there as a file; said once when it is not.
    bool RunStateFilePresent();
    // The state file relative to the tree's handle, or by its path when the tree could not be opened.
    [[nodiscard]] int StateDirectory() const;
    [[nodiscard]] QString StateName() const;
    std::unique_ptr<MessageEndpoint> Endpoint(quint32 handle);

    Supervisor& m_supervisor;
    ProcessControl& m_processes;
    const ControllerSettings& m_settings;
    quint32 m_handle;
    LogSink m_log;
    std::function<void()> m_detach;
    std::function<void(const RunState&)> m_observer;
    std::unique_ptr<MessageEndpoint> m_endpoint;
    // Endpoints of earlier controllers' handles, where taken-over servers still send.
    std::vector<std::unique_ptr<MessageEndpoint>> m_inheritedEndpoints;
    QString m_runStatePath;
    bool m_runStateMissingSaid = false;
    // The state file as this controller last wrote it: another file in its place is written over.
    struct WrittenFile {
        ino_t inode = 0;
        off_t size = 0;
        time_t seconds = 0;
        long nanoseconds = 0;
        bool operator==(const WrittenFile&) const = default;
    } m_written;
    DirectoryHandle m_tree;
    QString m_endpointPath; // where helmhouse-cli reaches this controller
    QString m_runStateError;
    quint64 m_startTime = 0; // this controller's, recorded beside its process id
    int m_adopted = 0;
};

// The game directory of a controller that works in Tree, as its settings resolve it: the
// GameDirectory of Tree's Config.ini (the tree itself when none), a relative one taken from
// the tree; links resolved where it exists.
QString GameDirectoryOfTree(const QString& tree);
// The game directory of Settings for a controller working in Tree, resolved the same way.
QString ResolvedGameDirectory(const ControllerSettings& settings, const QString& tree);

// The controller that the tree's state file names, when it still runs this program in this
// very tree (its lock file deleted under it); 0 otherwise.
pid_t LiveControllerOfTree(ProcessControl& processes, const QString& treeDirectory);
