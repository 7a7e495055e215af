#pragma once
// What `helmhouse-cli status` reports of a server tree: the run state checked against the
// running processes. The web console serves the same JSON.
#include "helmhouse/supervision/RunState.h"

#include <QJsonObject>
#include <QString>

// A recorded server counts as running only while the same process (id and start time) lives.
[[nodiscard]] bool ServerAlive(const ServerRunState& server);
// The state to report: "stopped" once the process is gone; without a controller a living
// process is "running" whatever the file last said.
[[nodiscard]] QString LiveState(const ServerRunState& server, bool controllerRunning);
// {"controller": {pid, running, phase}, "servers": [{name, program, checked, state, pid,
// started, restarts, last_exit}, ...]} in start order.
[[nodiscard]] QJsonObject StatusJson(const RunState& state, bool controllerRunning);
