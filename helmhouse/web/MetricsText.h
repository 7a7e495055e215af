#pragma once
// /metrics: the published state in the Prometheus text exposition format (version 0.0.4).
#include "helmhouse/web/ConsoleFeed.h"

#include <QByteArray>

QByteArray MetricsText(const ConsoleSnapshot& snapshot, quint64 logLinesTotal);
// "exit 3" → 3, "signal 9" → 137 (as a shell reports it), "unknown" → -1; nullopt when the
// server never ended.
std::optional<int> ExitCodeOf(const QString& lastExit);
