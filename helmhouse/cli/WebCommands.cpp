/*
 * Implements the web-token and logs commands. RunWebCommand picks Token or Logs by the command
 * name, and each parses its own options after SplitOptionValues has turned --opt=value into two
 * arguments. Token only hands the tree's directory to the web token functions and prints what they
 * return. Logs finds the newest day's file and prints its last lines through LastLines, which
 * reads backwards in blocks and reports the offset where its whole lines end; with -f it then
 * polls from that offset and moves to a newer file when one appears. The server filter is applied
 * once per line: inside LastLines for the tail, by Print while following.
 */
#include "helmhouse/cli/WebCommands.h"

#include "helmhouse/cli/ControlCommands.h"
#include "helmhouse/supervision/ServerTable.h"
#include "helmhouse/web/WebToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {
const char* const kTokenUsage = "usage: helmhouse-cli web-token [--renew] [--dir DIR]\n"
                                "  Prints the web console's token (helmhouse.web-token, mode 0600), made\n"
                                "  when there is none. --renew replaces it: a running controller takes the\n"
                                "  new one within a second and ends the sessions made with the old one.\n";
const char* const kLogsUsage = "usage: helmhouse-cli logs [-f] [--server NAME] [--lines N] [--dir DIR]\n"
                               "  The last N lines (default 50) of the controller's log of the day\n"
                               "  (Logs/helmhouse-YYYYMMDD.log). -f goes on printing lines as they come,\n"
                               "  into the next day's file after midnight. --server keeps the lines that\n"
                               "  name the server (Vaulthost, Keyhost, ... or its program's name).\n"
                               "  The file is read from its end back, as far as the lines printed need.\n"
                               "  Exit 0, 1 no log (or it cannot be read), 2 a usage error.\n";

// Sorted by name, so with date-stamped names the last entry is the latest day. The result is empty
// when Logs has no matching file or does not exist.
QString NewestLog(const QString& dir)
{
    const QStringList logs =
        QDir(dir + QStringLiteral("/Logs")).entryList({QStringLiteral("helmhouse-*.log")}, QDir::Files, QDir::Name);
    return logs.isEmpty() ? QString() : dir + QStringLiteral("/Logs/") + logs.last();
}

struct Filter {
    QList<QByteArray> names; // lower case; empty: every line
    // This is a substring test, so a name is also kept inside a longer word. Case is folded by
    // lowering only the line, since the names are stored lower case.
    bool Keeps(const QByteArray& line) const
    {
        if (names.isEmpty())
            return true;
        // The names are ASCII: the bytes are compared without decoding the line.
        const QByteArray text = line.toLower();
        for (const QByteArray& name : names)
            if (text.contains(name))
                return true;
        return false;
    }
};

// A bad argument is named before the usage.
int UsageError(const char* command, const QString& what, const char* usage)
{
    // Exit code 2 marks a usage error, as in kLogsUsage and kTokenUsage.
    std::fprintf(stderr, "helmhouse-cli %s: %s\n%s", command, what.toLocal8Bit().constData(), usage);
    return 2;
}

// The last Count lines that Filter keeps, read from the end of Log back in blocks: time and
// memory go with the lines printed, not with the day's file. End is where the whole lines end
// (a line being written is left to -f).
QList<QByteArray> LastLines(QFile& log, int count, const Filter& filter, qint64* end)
{
    // A line longer than one block is gathered over several reads before it is split.
    constexpr qint64 kBlock = 64 * 1024;
    QList<QByteArray> kept; // newest first
    QByteArray text;        // not yet split: from pos to the newline that ends its last line
    qint64 pos = log.size();
    *end = -1;
    const auto keep = [&](const QByteArray& line) {
        if (filter.Keeps(line))
            kept.append(line);
    };
    // With Count 0 the loop still runs until the first newline is found, so End is set and -f
    // starts after the last whole line.
    while (pos > 0 && (*end < 0 || kept.size() < count)) {
        const qint64 n = std::min(kBlock, pos);
        pos -= n;
        QByteArray block;
        // A failed seek or a short read stops the loop with what has been kept so far.
        if (!log.seek(pos) || (block = log.read(n)).size() != n)
            break;
        text.prepend(block);
        // The bytes after the file's last newline are the unfinished line: they are dropped, and
        // End is placed just past that newline.
        if (*end < 0) {
            const qsizetype last = text.lastIndexOf('\n');
            if (last < 0)
                continue;
            *end = pos + last + 1;
            text.truncate(last);
        }
        // Each piece after the last remaining newline is a whole line. The text before it may
        // still be cut by a block boundary, so it waits for the next block.
        for (qsizetype at = text.lastIndexOf('\n'); at >= 0 && kept.size() < count; at = text.lastIndexOf('\n')) {
            keep(text.mid(at + 1));
            text.truncate(at);
        }
        // At the file's start the remaining text is the first line, which has no newline before
        // it. Example: "a\nb\nc" (5 bytes) is one block with its last newline at 3, so End is 4
        // and the text is "a\nb"; the loop keeps "b", this step keeps "a", and the reversal gives
        // a, b, leaving "c" to -f.
        if (pos == 0 && *end >= 0 && kept.size() < count)
            keep(text);
    }
    *end = std::max<qint64>(*end, 0);
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// Output is flushed after each batch so that -f output reaches a pipe as it comes.
void Print(const QList<QByteArray>& lines, const Filter& filter)
{
    for (const QByteArray& line : lines)
        if (filter.Keeps(line)) {
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fputc('\n', stdout);
        }
    std::fflush(stdout);
}

int Token(QStringList args)
{
    QString dir = QDir::currentPath();
    bool renew = false;
    // Only --dir takes a value, so only --dir=DIR is split.
    args = SplitOptionValues(args, {QStringLiteral("--dir")});
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == "--renew")
            renew = true;
        else if (option == "--dir" && !args.isEmpty())
            dir = QDir(args.takeFirst()).absolutePath();
        else
            return UsageError("web-token",
                              option == "--dir" ? QStringLiteral("--dir needs a directory")
                                                : QStringLiteral("unknown option or argument '%1'").arg(option),
                              kTokenUsage);
    }
    // A directory that does not exist is a usage error (exit 2), not a failure (exit 1).
    if (!QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "helmhouse-cli: no such directory: %s\n", dir.toUtf8().constData());
        return 2;
    }
    WebTokenProblem problem;
    // An empty token means the load or renewal failed, and Problem then holds the reason.
    const QString token = renew ? RenewWebToken(dir, &problem) : LoadOrCreateWebToken(dir, &problem);
    if (token.isEmpty()) {
        std::fprintf(stderr, "helmhouse-cli: %s\n", problem.CliText().toUtf8().constData());
        return 1;
    }
    std::printf("%s\n", token.toLatin1().constData());
    return 0;
}

int Logs(QStringList args)
{
    QString dir = QDir::currentPath();
    bool follow = false;
    int count = 50;
    Filter filter;
    args = SplitOptionValues(args, {QStringLiteral("--dir"), QStringLiteral("--lines"), QStringLiteral("--server")});
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        // This is checked before the branches so that each valued option below can take its value
        // unconditionally.
        if ((option == "--dir" || option == "--lines" || option == "--server") && args.isEmpty())
            return UsageError("logs", QStringLiteral("%1 needs a value").arg(option), kLogsUsage);
        if (option == "-f" || option == "--follow")
            follow = true;
        else if (option == "--dir")
            dir = QDir(args.takeFirst()).absolutePath();
        else if (option == "--lines") {
            const QString value = args.takeFirst();
            bool ok = false;
            count = value.toInt(&ok);
            // 0 is accepted: nothing is printed and -f starts at the end of the whole lines.
            if (!ok || count < 0)
                return UsageError("logs", QStringLiteral("--lines takes a number, 0 or more, not '%1'").arg(value),
                                  kLogsUsage);
        } else if (option == "--server") {
            const QString name = args.takeFirst();
            // The name matches a server's caption or its program file's base name, ignoring case,
            // and the filter then keeps lines that name either one. If several entries match, the
            // names of the last match stay.
            for (const ServerInfo& info : ServerTable())
                if (name.compare(QLatin1String(info.caption), Qt::CaseInsensitive) == 0 ||
                    name.compare(QFileInfo(QLatin1String(info.programFile)).completeBaseName(), Qt::CaseInsensitive) ==
                        0)
                    filter.names = {QByteArray(info.caption).toLower(),
                                    QFileInfo(QLatin1String(info.programFile)).completeBaseName().toLower().toLatin1()};
            if (filter.names.isEmpty()) {
                QStringList known;
                for (const ServerInfo& info : ServerTable())
                    known.append(QLatin1String(info.caption));
                std::fprintf(stderr, "helmhouse-cli: no server named %s (one of: %s)\n", name.toUtf8().constData(),
                             known.join(", ").toUtf8().constData());
                return 2;
            }
        } else
            return UsageError("logs", QStringLiteral("unknown option or argument '%1'").arg(option), kLogsUsage);
    }
    // With SIGPIPE ignored, a reader that has gone away (| head) shows up as an error on stdout,
    // which ends -f with exit 1, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    QString file = NewestLog(dir);
    qint64 offset = 0;
    // Without -f a missing log is an error. With -f the loop waits for a log to appear, and
    // NewestLog then names it.
    if (file.isEmpty() && !follow) {
        std::fprintf(stderr, "helmhouse-cli: no log in %s/Logs\n", dir.toUtf8().constData());
        return 1;
    }
    if (!file.isEmpty()) {
        QFile log(file);
        if (!log.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "helmhouse-cli: cannot read %s\n", file.toUtf8().constData());
            return 1;
        }
        // Whole lines only: one being written is printed once it ends.
        Print(LastLines(log, count, filter, &offset), {});
    }
    while (follow) {
        // The file is reopened each round, every 200 ms, so a file created in the meantime is read
        // fresh.
        QThread::msleep(200);
        QFile log(file);
        if (!file.isEmpty() && log.open(QIODevice::ReadOnly) && log.size() > offset && log.seek(offset)) {
            const QByteArray bytes = log.readAll();
            // Only the bytes up to the last newline are printed and consumed. A partial last line
            // stays after Offset for the next round.
            const qsizetype end = bytes.lastIndexOf('\n') + 1;
            QList<QByteArray> lines = bytes.left(end).split('\n');
            // split leaves an empty piece after the final newline. When the bytes hold no newline,
            // End is 0 and the single empty piece is dropped in the same way.
            lines.removeLast();
            Print(lines, filter);
            offset += end;
            // New whole lines mean the file is still being written, so a switch to a newer file is
            // only considered in a round that brings none.
            if (end > 0)
                continue;
        }
        // Nothing more in this file: after midnight the controller writes the next day's.
        const QString newest = NewestLog(dir);
        if (newest != file && !newest.isEmpty()) {
            // A line the old file never finished (the controller ended within it) is printed as it is.
            if (log.isOpen() && log.size() > offset && log.seek(offset)) {
                const QByteArray rest = log.readAll();
                offset += rest.size();
                Print({rest}, filter);
            }
            // The newer file is read from offset 0, so every line it already holds is printed,
            // through the filter.
            file = newest;
            offset = 0;
        }
        // This is where a failed write, such as a closed pipe with SIGPIPE ignored, ends -f.
        if (std::ferror(stdout))
            return 1;
    }
    return 0;
}
} // namespace

bool IsWebCommand(const QString& command)
{
    return command == "web-token" || command == "logs";
}

const char* WebCommandUsage(const QString& command)
{
    return command == "web-token" ? kTokenUsage : kLogsUsage;
}

int RunWebCommand(const QString& command, QStringList args)
{
    // Callers check IsWebCommand first: any command other than web-token is run as logs, and
    // WebCommandUsage answers the same way.
    return command == "web-token" ? Token(std::move(args)) : Logs(std::move(args));
}
