#pragma once
// The default error box: an error that reached the edge of a command is shown with its
// text, and the wait cursor is taken back so that the window stays usable.
#include "platform/Prompt.h"

#include <QString>
#include <exception>

void ReportUncaught(Prompt& prompt, const std::exception& error, const QString& caption = QStringLiteral("Ledgerhand"));
