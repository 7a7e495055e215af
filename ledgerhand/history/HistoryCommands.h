#pragma once
// The command-line side of the change history: history, undo and redo, and the recording of
// the other writing commands.
#include "ledgerhand/history/ChangeHistory.h"

#include <QStringList>
#include <optional>

// Attaches FILE's history to DB (a note on stderr when it had to be started anew) and makes
// everything the command writes from now on one entry named CAPTION.
void AttachHistory(ChangeHistory& history, Connection& db, const QString& caption);

// "ledgerhand-cli history|undo|redo ... --help": the command's own usage on stdout.
std::optional<int> HistoryCommandHelp(int argc, char** argv);

// history FILE [--json] [--limit N]; undo|redo FILE [--steps N] [--skip-conflicts].
// Exit 0 done, 1 on an error or a conflict (the rows named on stderr, nothing changed), 2 usage.
int RunHistoryCommand(const QString& command, QStringList args);

// The entries as the history command prints them, newest first.
QString HistoryText(const std::vector<HistoryEntry>& entries);
QByteArray HistoryJson(const std::vector<HistoryEntry>& entries);
