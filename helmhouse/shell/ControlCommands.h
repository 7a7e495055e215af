#pragma once
// helmhouse-cli status | start | stop | detach: the running controller of a server tree,
// reached through the handle in its run state, or the run state and /proc without one.
#include <QStringList>

// Exit codes: 0 done, 1 failed, 2 usage, 3 no controller running (start, stop, detach).
int RunControlCommand(const QString& command, QStringList args);
bool IsControlCommand(const QString& command);
const char* ControlUsage(const QString& command);
