#pragma once
// helmhouse-cli web-token and logs: the web console's secret and the controller's log.
#include <QStringList>

bool IsWebCommand(const QString& command);
const char* WebCommandUsage(const QString& command);
// Exit codes: 0 done, 1 failed, 2 usage.
int RunWebCommand(const QString& command, QStringList args);
