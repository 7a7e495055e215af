#pragma once
// What `helmhouse-cli status` reports of a server tree: the run state checked against the
// running processes. The web console serves the same JSON.
#include "helmhouse/supervision/RunState.h"

#include <QJsonObject>
#include <QString>
#include <array>
#include <optional>

// What is known of a tree besides its run state: who holds its lock, and each server's
// process as the takeover judges it.
struct StatusFacts {
    qint64 holder = 0;  // the process holding the tree's lock: 0 none, -1 one of unknown id
    bool named = false; // the run state is the holder's own
    bool reachable = false;
    QString unreachable;                        // why the holder could not be reached
    std::array<qint64, ServerCount> pid{};      // 0 when none runs
    std::array<bool, ServerCount> unrecorded{}; // found running in its directory without a record
    std::array<bool, ServerCount> checked{};
    std::array<QList<qint64>, ServerCount> others{}; // further copies running in its directory
    bool lockDeleted = false; // the holder's lock file was deleted under it: found by its state file
    // The holder's own answer when asked: its phase, and whether it could write its run state
    // (a file it cannot write shows an old phase).
    std::optional<ControllerPhase> answeredPhase;
    bool runStateUnwritten = false;
    bool stateRead = true; // the run state file could be read
    // Whether a running server is the controller's own cannot be told: a controller holds the
    // tree, but its run state cannot be read, is not written, or is another's (an old file put
    // back, a controller starting). Then no copy is called one without a record.
    [[nodiscard]] bool OwnershipUnknown() const
    {
        return holder != 0 && (!stateRead || !named || (reachable && runStateUnwritten));
    }
};

// A recorded server counts as running only while the same process (id and start time) lives,
// or, once that has ended, a process of its session that the run state names.
[[nodiscard]] bool ServerAlive(const ServerRunState& server);
// The process that runs the server: the recorded one, else a living one of its session; 0.
[[nodiscard]] qint64 RunningPid(const ServerRunState& server);
// A copy running without a record, as the run state names it, still runs (its id and start time).
[[nodiscard]] bool UnrecordedCopyAlive(const ServerRunState& server);
// A server launched under earlier settings, as the run state names it, still runs.
[[nodiscard]] bool StrayAlive(const ServerRunState& server);
// The controller's own view of its run state: it holds the lock and its records are its own.
[[nodiscard]] StatusFacts OwnStatusFacts(const RunState& state);
// The state to report: "stopped" once the process is gone; without the controller's own
// records a living process is "running" whatever the file last said; a copy running without
// a record is "running" (its "recorded" is false), with or without a controller.
[[nodiscard]] ServerState LiveState(const RunState& state, const StatusFacts& facts, int server);
// {"controller": {pid, running, reachable, phase, error, lock_file_deleted}, "servers": [{name,
// program, checked, state, pid, recorded, other_copies, started, restarts, last_exit, error,
// stray}, ...]} in start order; other_copies lists the processes of further copies running
// beside pid; stray is {pid, program} of a server launched under earlier settings that still
// runs, else null.
[[nodiscard]] QJsonObject StatusJson(const RunState& state, const StatusFacts& facts);
