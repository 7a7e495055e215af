#pragma once
// helmhouse-cli status | start | stop | detach: the running controller of a server tree,
// found from the tree itself (the holder of its lock, the endpoint recorded in its run
// state), or the run state and /proc without one.
#include <QStringList>

// Exit codes: 0 done, 1 failed, 2 usage, 3 no controller running (start, stop, detach),
// 4 a controller holds the tree's lock but cannot be reached or did not answer.
int RunControlCommand(const QString& command, QStringList args);
bool IsControlCommand(const QString& command);
const char* ControlUsage(const QString& command);
// The controller that the run state of Dir names while its lock file is gone (deleted under
// it); 0 when none runs so.
qint64 ControllerWithoutLockFile(const QString& dir);
// "--opt=value" as "--opt value" for the options named in Valued (those that take a value).
QStringList SplitOptionValues(const QStringList& args, const QStringList& valued);
