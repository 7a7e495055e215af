/*
 * Backs the history, undo and redo commands of the command-line tool, and the attaching of history
 * for its other writing commands. RunHistoryCommand parses the arguments, opens the database and
 * attaches a ChangeHistory. It then either lists the entries through HistoryText or HistoryJson,
 * or calls Undo or Redo and reports the outcome. Usage errors end with exit code 2 and other
 * failures with 1, with the text on stderr.
 */
#include "ledgerhand/history/HistoryCommands.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstring>

namespace {
// These texts go to stdout when asked for with --help, and to stderr with exit code 2 when the
// arguments are wrong.
const char* const kHistoryUsage =
    "usage: ledgerhand-cli history FILE [--json] [--limit N]\n"
    "Lists the changes recorded in FILE.history, newest first: number, time (UTC), state\n"
    "(done, undone, dropped), table, rows inserted/changed/deleted, what, who, where and with\n"
    "which program. --json prints them as a JSON array; --limit N prints the newest N.\n";
const char* const kUndoUsage =
    "usage: ledgerhand-cli undo FILE [--steps N] [--skip-conflicts]\n"
    "Takes back the newest N changes (1) of FILE recorded in FILE.history, in one transaction.\n"
    "When a row was changed since by someone else, nothing is changed: the rows are named on\n"
    "stderr and the exit code is 1. --skip-conflicts leaves those rows as they are and takes\n"
    "back the rest.\n";
const char* const kRedoUsage =
    "usage: ledgerhand-cli redo FILE [--steps N] [--skip-conflicts]\n"
    "Applies again the oldest N changes (1) that undo took back, in one transaction, with the\n"
    "same rule for rows changed since. A new change after an undo drops what could be redone.\n";

int Usage(const char* usage)
{
    std::fputs(usage, stderr);
    return 2;
}

int Fail(const QString& text)
{
    std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
    return 1;
}
} // namespace

// HoldEntry's entry lasts until Detach, so it is set after Attach. A nonempty text from Attach is
// only a warning, and the command goes on.
void AttachHistory(ChangeHistory& history, Connection& db, const QString& caption)
{
    const QString said = history.Attach(db, QStringLiteral("ledgerhand-cli"));
    if (!said.isEmpty())
        std::fprintf(stderr, "warning: %s\n", said.toUtf8().constData());
    history.HoldEntry(caption);
}

std::optional<int> HistoryCommandHelp(int argc, char** argv)
{
    int i = 1;
    // Skips the leading global options. A bare --help stops the scan, is not a command name and so
    // yields nullopt.
    while (i < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--help") != 0)
        ++i; // the global options
    if (i >= argc)
        return std::nullopt;
    const char* usage = std::strcmp(argv[i], "history") == 0 ? kHistoryUsage
                        : std::strcmp(argv[i], "undo") == 0  ? kUndoUsage
                        : std::strcmp(argv[i], "redo") == 0  ? kRedoUsage
                                                             : nullptr;
    if (!usage)
        return std::nullopt;
    // Only arguments after the command name count. "ledgerhand-cli undo --help" prints the undo
    // usage and returns 0; without --help the caller decides.
    for (int k = i + 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    return std::nullopt;
}

QString HistoryText(const std::vector<HistoryEntry>& entries)
{
    QString out;
    // Each arg call fills the lowest placeholders still left, so the chain fills %1 to %11 in
    // order: id, time, state, table, the three counts, caption, user, host, program.
    for (const HistoryEntry& e : entries)
        out += QStringLiteral("#%1  %2  %3  %4  +%5 ~%6 -%7  %8  %9@%10 (%11)\n")
                   .arg(e.id)
                   .arg(e.at, e.state, e.table)
                   .arg(e.inserted)
                   .arg(e.changed)
                   .arg(e.deleted)
                   .arg(e.caption, e.user, e.host, e.program);
    return out;
}

QByteArray HistoryJson(const std::vector<HistoryEntry>& entries)
{
    QJsonArray array;
    for (const HistoryEntry& e : entries)
        array.append(QJsonObject{{"id", e.id},
                                 {"at", e.at},
                                 {"state", e.state},
                                 {"table", e.table},
                                 {"inserted", e.inserted},
                                 {"changed", e.changed},
                                 {"deleted", e.deleted},
                                 {"caption", e.caption},
                                 {"user", e.user},
                                 {"host", e.host},
                                 {"program", e.program}});
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

int RunHistoryCommand(const QString& command, QStringList args)
{
    // Any command other than history or undo gets the redo usage here.
    const char* usage = command == "history" ? kHistoryUsage : command == "undo" ? kUndoUsage : kRedoUsage;
    if (args.isEmpty())
        return Usage(usage);
    const QString file = args.takeFirst();
    bool json = false, skip = false;
    // For history the count is a limit, with -1 as Entries' own default. For undo and redo it is a
    // number of steps, 1 when not given.
    int count = command == "history" ? -1 : 1;
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == "--json" && command == "history") {
            json = true;
        } else if (option == "--skip-conflicts" && command != "history") {
            skip = true;
        } else if ((option == (command == "history" ? "--limit" : "--steps")) && !args.isEmpty()) {
            bool ok = false;
            count = args.takeFirst().toInt(&ok);
            if (!ok || count < 1)
                return Usage(usage);
        } else {
            return Usage(usage);
        }
    }
    if (!QFileInfo(file).isFile())
        return Fail(QStringLiteral("no such file: %1").arg(file));
    try {
        Connection db;
        db.Open(file);
        ChangeHistory history;
        const QString said = history.Attach(db, QStringLiteral("ledgerhand-cli"));
        if (!said.isEmpty())
            std::fprintf(stderr, "warning: %s\n", said.toUtf8().constData());
        // Attach leaves recording off only when no history file can be written, and the command
        // then ends with exit code 1.
        if (!history.Recording())
            return Fail(QStringLiteral("no change history can be read for %1").arg(file));
        if (command == "history") {
            const std::vector<HistoryEntry> entries = history.Entries(count);
            const QByteArray text = json ? HistoryJson(entries) : HistoryText(entries).toUtf8();
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            return 0;
        }
        const bool undo = command == "undo";
        const HistoryOutcome o = undo ? history.Undo(count, skip) : history.Redo(count, skip);
        // Without --skip-conflicts, any conflict means nothing was changed, so each conflicting
        // row is named and the exit code is 1.
        if (!o.conflicts.empty() && !skip) {
            std::fprintf(stderr, "error: %zu row(s) changed since by someone else; nothing was %s:\n",
                         o.conflicts.size(), undo ? "taken back" : "applied again");
            for (const HistoryConflict& c : o.conflicts)
                std::fprintf(stderr, "  %s\n", c.Text().toUtf8().constData());
            return 1;
        }
        // With --skip-conflicts the rest was applied and the conflicting rows left as they are.
        // They are still named, and the command succeeds.
        for (const HistoryConflict& c : o.conflicts)
            std::fprintf(stderr, "left as it is (changed since): %s\n", c.Text().toUtf8().constData());
        // Zero entries means nothing was left to take back or apply again, which is not an error.
        if (o.entries == 0)
            std::printf("nothing to %s\n", undo ? "undo" : "redo");
        else
            std::printf("%d change(s) %s\n", o.entries, undo ? "taken back" : "applied again");
        return 0;
    } catch (const TextError& e) {
        return Fail(e.Message());
    }
}
