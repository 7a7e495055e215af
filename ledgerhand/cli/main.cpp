// ledgerhand-cli: the editor's engine without windows (open, demo, export, import, renumber,
// extid, suite-import, diff, copy-rows, history, undo, redo). Each command and its options
// are listed once, in kUsage (what --help prints) and CommandUsage (COMMAND --help).
#include "ledgerhand/compare/DatabaseCompare.h"
#include "ledgerhand/compare/RowCopy.h"
#include "ledgerhand/database/DemoDatabase.h"
#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/editor/RowOperations.h"
#include "ledgerhand/history/HistoryCommands.h"
#include "ledgerhand/transfer/DelimitedText.h"
#include "platform/CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
const char* const kUsage =
    "usage: ledgerhand-cli [--yes|--no] [--no-backup] open FILE\n"
    "       ledgerhand-cli demo FILE [--rows N]\n"
    "       ledgerhand-cli [--yes|--no] export FILE TABLE OUT [--sep ';'|','|tab|C] [--titles]\n"
    "                      [--filter EXPR]\n"
    "       ledgerhand-cli [--yes|--no] import FILE TABLE IN [--sep ';'|','|tab|C]\n"
    "                      [--fields f1,f2,...] [--encoding utf-8|gbk]\n"
    "       ledgerhand-cli [--yes|--no] renumber FILE\n"
    "       ledgerhand-cli [--yes|--no] extid FILE [--csv CSV] [--start N] [--no-sequence]\n"
    "       ledgerhand-cli [--yes|--no] suite-import FILE SCHEME\n"
    "       ledgerhand-cli diff A B [--table T] [--json] [--titles]\n"
    "       ledgerhand-cli [--no-backup] [--no-history] copy-rows FROM TO --table T (--keys K1,K2,... | --all)\n"
    "                      [--delete]\n"
    "       ledgerhand-cli history FILE [--json] [--limit N]\n"
    "       ledgerhand-cli undo FILE [--steps N] [--skip-conflicts]\n"
    "       ledgerhand-cli redo FILE [--steps N] [--skip-conflicts]\n"
    "       ledgerhand-cli COMMAND --help | --help | --version\n"
    "Every question of the editor is printed as \"[caption] text -> answer\": --yes\n"
    "(the default) answers OK/Yes, --no answers Cancel/No, and the command then\n"
    "changes nothing and exits 0. Before the first change of FILE a copy is\n"
    "written beside it (FILE.bak-YYYYMMDD-HHMMSSZ, UTC, the last 5 kept) unless\n"
    "--no-backup is given. COMMAND --help prints that command's usage. Every\n"
    "writing command records its change in FILE.history, which undo and redo use,\n"
    "unless --no-history is given (undo cannot then take that change back).\n";

// --no-history: the writing commands' changes are not recorded in FILE.history.
bool recordHistory = true;

// Output that could not be written, said once on stderr: a command that found it itself
// says it there, not again at the end.
bool outputErrorSaid = false;
void SayOutputError(int error)
{
    if (outputErrorSaid)
        return;
    outputErrorSaid = true;
    std::fprintf(stderr, "error: cannot write to standard output: %s\n", std::strerror(error));
}

// The options that come before the command.
bool IsLeadingOption(const char* arg)
{
    for (const char* option : {"--yes", "--no", "--no-backup", "--no-history"})
        if (std::strcmp(arg, option) == 0)
            return true;
    return false;
}

// Each command's own usage, for "CMD --help".
const char* CommandUsage(const char* command)
{
    static const std::pair<const char*, const char*> usages[] = {
        {"open", "usage: ledgerhand-cli [--yes|--no] [--no-backup] open FILE\n"
                 "Opens FILE as the editor does: removes obsolete work tables, converts old text\n"
                 "storage and upgrades the schema, printing every question and message.\n"},
        {"demo", "usage: ledgerhand-cli demo FILE [--rows N]\n"
                 "Writes an old-format demo database with N items (2000) to FILE, which must not exist.\n"},
        {"export", "usage: ledgerhand-cli [--yes|--no] [--no-backup] export FILE TABLE OUT [--sep ';'|','|tab|C]\n"
                   "                      [--titles] [--filter EXPR]\n"
                   "Writes the rows of TABLE (those EXPR selects) to OUT as delimited text. A value\n"
                   "holding the separator or a line end is an error (exit 1, OUT untouched): the import\n"
                   "would cut it apart. A blob field's value that is not a blob is warned of: it comes\n"
                   "back from an import as a blob.\n"},
        {"import",
         "usage: ledgerhand-cli [--yes|--no] [--no-backup] [--no-history] import FILE TABLE IN [--sep ';'|','|tab|C]\n"
         "                      [--fields f1,f2,...] [--encoding utf-8|gbk]\n"
         "Appends the lines of IN to TABLE in one transaction, all or nothing; --fields names\n"
         "every field of the table in the order of the values. IN is UTF-8 or UTF-16 with a\n"
         "byte-order mark, else UTF-8 when valid (unless only code page 936 can store what it\n"
         "reads: a warning says when both fit), else code page 936 (GBK); --encoding decides\n"
         "for a file without a mark. IN may be a pipe (/dev/stdin). A blob value that is not\n"
         "Base64 is an error. A copy of FILE is written before its first change.\n"},
        {"renumber", "usage: ledgerhand-cli [--yes|--no] [--no-backup] [--no-history] renumber FILE\n"
                     "Gives the items new consecutive numbers from 0 in table order. A copy of FILE is\n"
                     "written before its first change.\n"},
        {"extid",
         "usage: ledgerhand-cli [--yes|--no] [--no-backup] [--no-history] extid FILE [--csv CSV] [--start N] [--no-sequence]\n"
         "Assigns ExtID numbers as the editor's ExtID ordering does. A copy of FILE is written\n"
         "before its first change.\n"},
        {"suite-import", "usage: ledgerhand-cli [--yes|--no] [--no-backup] [--no-history] suite-import FILE SCHEME\n"
                         "Inserts a Suite row for every suite of the scheme file SCHEME. A copy of FILE is\n"
                         "written before its first change.\n"},
        {"diff", "usage: ledgerhand-cli diff A B [--table T] [--json] [--titles]\n"
                 "Compares every table of two SQLite files read-only, by each table's key (the rowid\n"
                 "where a table has none), and their schemas (types, generated columns, indexes,\n"
                 "triggers, views). Exit 0 without differences, 1 with, 2 on an error.\n"},
        {"copy-rows",
         "usage: ledgerhand-cli [--no-backup] [--no-history] copy-rows FROM TO --table T (--keys K1,K2,... | --all)\n"
         "                      [--delete]\n"
         "Makes TO's rows of the given keys (a composite key's parts joined by ':') equal to\n"
         "FROM's, in one transaction after a copy of TO; --delete also removes TO's rows of\n"
         "those keys that FROM lacks. Exit 1 when none of the keys is found, when FROM or TO\n"
         "holds a chosen key twice, or when FROM and TO are one file; then nothing is written.\n"},
    };
    for (const auto& [name, usage] : usages)
        if (std::strcmp(name, command) == 0)
            return usage;
    return nullptr;
}

// "CMD --help" anywhere after a command: that command's usage.
std::optional<int> CommandHelp(int argc, char** argv)
{
    int i = 1;
    while (i < argc && IsLeadingOption(argv[i]))
        ++i;
    if (i >= argc)
        return std::nullopt;
    const char* usage = CommandUsage(argv[i]);
    if (!usage)
        return std::nullopt;
    for (int j = i + 1; j < argc; ++j)
        if (std::strcmp(argv[j], "--help") == 0 || std::strcmp(argv[j], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    return std::nullopt;
}

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// ";", ",", "tab" or one ASCII character, counted as the user typed it (an emoji is one
// character, not two UTF-16 units). ASCII only: the file is code page 936, where another
// character is two bytes of the kind Chinese text is made of; an ASCII sign is safe even in
// the range of the code page's second bytes, since lines are cut after decoding. No control
// character: CR and LF end lines, and tab has its name. Empty when usable, else why not.
QString SeparatorProblem(const QString& text, QChar& separator)
{
    if (text == QLatin1String("tab")) {
        separator = u'\t';
        return {};
    }
    const QList<uint> characters = text.toUcs4();
    const QString choices = QStringLiteral("use ';', ',', tab or one ASCII sign such as | or #");
    if (characters.size() != 1)
        return QStringLiteral("--sep: \"%1\" is %2 characters, the separator is one: %3")
            .arg(text)
            .arg(characters.size())
            .arg(choices);
    const uint c = characters[0];
    if (c > 0x7F)
        return QStringLiteral("--sep: \"%1\" is not an ASCII character (code page 936 writes it as bytes that "
                              "Chinese text holds too): %2")
            .arg(text, choices);
    if (c < 0x20 || c == 0x7F)
        return QStringLiteral("--sep: a control character cannot separate values (CR and LF end lines): %1")
            .arg(choices);
    separator = QChar(char16_t(c));
    return {};
}

// A SQLite file without the items table is not a game database: the open sequence would
// ask its upgrade questions of it (and then fail). Empty when it is one, or when the file
// cannot be read here (the open says why).
QString NotAGameDatabase(const QString& file)
{
    sqlite3* db = nullptr;
    bool items = true;
    if (sqlite3_open_v2(SqliteFileName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'StdItems' "
                               "COLLATE NOCASE",
                               -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            items = sqlite3_column_int(st, 0) > 0;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return items ? QString()
                 : QStringLiteral("%1 is not a game database (it has no StdItems table): nothing was asked or "
                                  "changed; ledgerhand-cli diff compares any SQLite file")
                       .arg(file);
}

// Opens FILE as the editor does (every box printed) with TABLE in the data set. The
// backup stays on guard: the command's own first change makes the copy, if the open did not.
// With a CAPTION, what the command writes is one entry of FILE's history.
void OpenTable(const QString& file, const QString& tableName, Connection& db, TableDataSet& table, Prompt& prompt,
               FileBackup& backup, bool writes, ChangeHistory& history, const QString& caption = QString())
{
    if (const QString why = NotAGameDatabase(file); !why.isEmpty())
        throw DbError(why);
    // A refused conversion leaves the old code page's text: writing UTF-8 among it would
    // garble it at the next conversion, so only reading commands go on.
    if (!OpenDatabaseFile(file, db, table, prompt, &backup) && writes)
        throw DbError(QStringLiteral("%1 still holds text in code page 936 (the conversion was not made): "
                                     "nothing changed; open it with --yes to convert it first")
                          .arg(file));
    if (!caption.isEmpty() && recordHistory)
        AttachHistory(history, db, caption);
    table.Close();
    table.SetTableName(tableName);
    table.Open();
    db.SetWriteGuard(&backup);
}

// Says where the copy is when the command's own change made it, on every way out of the
// command, once the copy is settled: a run that changed nothing (an error) leaves none.
class BackupTeller {
public:
    BackupTeller(const QString& file, FileBackup& backup) : m_file(file), m_backup(backup), m_atOpen(backup.CopyPath())
    {
    }
    ~BackupTeller()
    {
        m_backup.Settle();
        if (!m_backup.CopyPath().isEmpty() && m_backup.CopyPath() != m_atOpen)
            std::printf("backup of %s: %s\n", m_file.toUtf8().constData(), m_backup.CopyPath().toUtf8().constData());
    }
    BackupTeller(const BackupTeller&) = delete;
    BackupTeller& operator=(const BackupTeller&) = delete;

private:
    const QString& m_file;
    FileBackup& m_backup;
    const QString m_atOpen;
};

int Fail(const QString& text)
{
    std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
    return 1;
}

// diff A B: exit 0 without differences, 1 with, 2 on an error (as diff(1) does).
int Diff(QStringList args)
{
    if (args.size() < 2)
        return Usage();
    const QString a = args.takeFirst(), b = args.takeFirst();
    QString table;
    bool json = false, titles = false;
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == "--json")
            json = true;
        else if (option == "--titles")
            titles = true;
        else if (option == "--table" && !args.isEmpty())
            table = args.takeFirst();
        else
            return Usage();
    }
    try {
        // The report waits in a temporary file: an error part-way prints nothing but itself.
        QTemporaryFile report;
        if (!report.open())
            throw CompareError(QStringLiteral("cannot write a temporary file: %1").arg(report.errorString()));
        DiffWriter writer(report, json, titles);
        CompareDatabases(a, b, table, writer);
        writer.Finish();
        report.flush();
        report.seek(0);
        while (!report.atEnd()) {
            const QByteArray block = report.read(1 << 20);
            if (block.isEmpty())
                throw CompareError(QStringLiteral("cannot read the report back: %1").arg(report.errorString()));
            if (std::fwrite(block.constData(), 1, size_t(block.size()), stdout) != size_t(block.size())) {
                SayOutputError(errno);
                return 2;
            }
        }
        if (std::fflush(stdout) != 0) {
            SayOutputError(errno);
            return 2;
        }
        return writer.Differs() ? 1 : 0;
    } catch (const TextError& e) {
        std::fprintf(stderr, "error: %s\n", e.Message().toUtf8().constData());
        return 2;
    }
}

int CopyRowsCommand(QStringList args, bool backup)
{
    if (args.size() < 2)
        return Usage();
    const QString from = args.takeFirst(), to = args.takeFirst();
    CopyRequest request;
    request.backup = backup;
    request.history = recordHistory;
    bool keysGiven = false;
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == "--table" && !args.isEmpty())
            request.table = args.takeFirst();
        else if (option == "--keys" && !args.isEmpty()) {
            request.keys = args.takeFirst().split(u',', Qt::SkipEmptyParts);
            keysGiven = true;
        } else if (option == "--all")
            request.all = true;
        else if (option == "--delete")
            request.deleteMissing = true;
        else
            return Usage();
    }
    if (request.table.isEmpty() || keysGiven == request.all || (keysGiven && request.keys.isEmpty()))
        return Usage();
    try {
        const CopyOutcome outcome = CopyRows(from, to, request);
        if (!outcome.historyNote.isEmpty())
            std::fprintf(stderr, "warning: %s\n", outcome.historyNote.toUtf8().constData());
        if (!outcome.notFound.isEmpty())
            std::fprintf(stderr, "note: keys not found in %s: %s\n", from.toUtf8().constData(),
                         outcome.notFound.join(QStringLiteral(", ")).toUtf8().constData());
        for (const QString& c : outcome.columnsOnlyInFrom)
            std::fprintf(stderr, "note: column %s of %s is not in %s: not copied\n", c.toUtf8().constData(),
                         from.toUtf8().constData(), to.toUtf8().constData());
        for (const QString& c : outcome.columnsOnlyInTo)
            std::fprintf(stderr, "note: column %s of %s is not in %s: left as it is\n", c.toUtf8().constData(),
                         to.toUtf8().constData(), from.toUtf8().constData());
        if (!outcome.backup.isEmpty())
            std::printf("backup of %s: %s\n", to.toUtf8().constData(), outcome.backup.toUtf8().constData());
        std::printf("%s: %d rows updated, %d inserted, %d deleted\n", request.table.toUtf8().constData(),
                    outcome.updated, outcome.inserted, outcome.deleted);
        return 0;
    } catch (const TextError& e) {
        return Fail(e.Message());
    }
}

bool SameInode(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The name a write to path reaches, as the kernel resolves it: links followed, also one
// that points at no file yet, and "." and ".." taken after the links before them.
QString ResolvedName(const QString& path)
{
    QByteArray p = QFile::encodeName(path);
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.constData(), target, sizeof target - 1);
        if (n <= 0)
            break;
        QByteArray next(target, int(n));
        if (!next.startsWith('/')) {
            const qsizetype slash = p.lastIndexOf('/');
            next.prepend(slash >= 0 ? p.left(slash + 1) : QByteArray());
        }
        p = next;
    }
    const qsizetype slash = p.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? p.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    char real[PATH_MAX];
    if (::realpath(folder.constData(), real) == nullptr)
        return QFileInfo(path).absoluteFilePath();
    const QByteArray resolved(real);
    return QFile::decodeName(resolved + (resolved.endsWith('/') ? "" : "/") + p.mid(slash + 1));
}

// The database file itself or one of its own files (journal, WAL, history, copies) when
// path names it, by name or by being the same file: empty when it is none of them.
QString OwnFileOfDatabase(const QString& path, const QString& database)
{
    const QString target = ResolvedName(path);
    const QFileInfo info(database);
    for (const QString& base : {info.absoluteFilePath(), ResolvedName(database)}) {
        const QFileInfo b(base);
        for (const char* suffix :
             {"", "-journal", "-wal", "-shm", ".history", ".history-journal", ".history-wal", ".history-shm"}) {
            const QString own = base + QLatin1String(suffix);
            if (ResolvedName(own) == target || SameInode(own, path))
                return own;
        }
        // Its copies, and its history files that were put aside.
        for (const char* prefix : {".bak-", ".history.bad-"}) {
            const QString copies = b.fileName() + QLatin1String(prefix);
            const QFileInfo t(target);
            if (t.fileName().startsWith(copies) && t.absolutePath() == ResolvedName(b.absolutePath()))
                return target;
            for (const QString& copy : b.absoluteDir().entryList({copies + u'*'}, QDir::Files | QDir::Hidden))
                if (SameInode(b.absoluteDir().filePath(copy), path))
                    return b.absoluteDir().filePath(copy);
        }
    }
    return {};
}

// Checked before the open sequence can change the file: the table and the named fields,
// read from the file as it is (or as the catalogue will have it after the upgrade).
QString CheckTableAndFields(const QString& file, const QString& table, const QStringList& fields)
{
    QStringList columns;
    bool found = false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(SqliteFileName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return error;
    }
    std::vector<ColumnInfo> inFile;
    (void)ReadColumns(db, table, {}, inFile); // what could not be read, the open reports
    sqlite3_close(db);
    for (const ColumnInfo& c : inFile) {
        found = true;
        columns.append(c.name);
    }
    for (const KnownTable& known : DefinedTables())
        if (known.name.compare(table, Qt::CaseInsensitive) == 0) {
            found = true;
            columns.append(known.schema->Names());
        }
    if (!found)
        return QStringLiteral("no table %1 in %2").arg(table, file);
    // Every field is named: as many as the table has now, or as the upgrade will give it.
    if (!fields.isEmpty()) {
        const qsizetype now = qsizetype(inFile.size());
        qsizetype upgraded = -1;
        for (const KnownTable& known : DefinedTables())
            if (known.name.compare(table, Qt::CaseInsensitive) == 0)
                upgraded = known.schema->Names().size();
        if (fields.size() != now && fields.size() != upgraded)
            return QStringLiteral("--fields names %1 fields, %2 has %3: nothing imported")
                .arg(fields.size())
                .arg(table)
                .arg(now > 0 ? now : upgraded);
    }
    QStringList seen;
    for (const QString& f : fields) {
        if (!columns.contains(f, Qt::CaseInsensitive))
            return QStringLiteral("--fields: no column %1 in %2").arg(f, table);
        if (seen.contains(f, Qt::CaseInsensitive))
            return QStringLiteral("--fields: %1 is named twice").arg(f);
        seen.append(f);
    }
    return {};
}
// The item and suite operations of the popup menu, after the open sequence.
int RowCommand(const QString& command, QStringList args, bool positive, bool backupFirst)
{
    const QString file = args.takeFirst();
    QString csvPath, scheme;
    qint64 start = 1000;
    bool sequential = true;
    if (command == "suite-import") {
        if (args.size() != 1)
            return Usage();
        scheme = args.takeFirst();
    }
    while (!args.isEmpty() && command == "extid") {
        const QString option = args.takeFirst();
        if (option == "--no-sequence") {
            sequential = false;
        } else if (option == "--csv" && !args.isEmpty()) {
            csvPath = args.takeFirst();
        } else if (option == "--start" && !args.isEmpty()) {
            bool ok = false;
            start = args.takeFirst().toLongLong(&ok);
            if (!ok)
                return Usage();
        } else {
            return Usage();
        }
    }
    if (!args.isEmpty())
        return Usage();
    if (!QFileInfo::exists(file))
        return Fail(QStringLiteral("no such file: %1").arg(file));
    if (command == "suite-import" && !QFileInfo::exists(scheme))
        return Fail(QStringLiteral("no such file: %1").arg(scheme));
    try {
        std::optional<ExtIdCsv> csv;
        if (!csvPath.isEmpty()) {
            QFile in(csvPath);
            if (!in.open(QIODevice::ReadOnly))
                return Fail(QStringLiteral("cannot read %1: %2").arg(csvPath, in.errorString()));
            csv = ReadExtIdCsv(in.readAll());
        }
        ConsolePrompt prompt(stderr, positive);
        FileBackup backup(file, backupFirst);
        Connection db;
        TableDataSet table;
        ChangeHistory history;
        const QString caption = QString::fromUtf8(command == "renumber" ? "所有物品重新排序"
                                                  : command == "extid"  ? "所有ExtID自动编号"
                                                                        : "导入套装属性方案");
        const bool asks = command != "suite-import";
        OpenTable(file, command == "suite-import" ? QStringLiteral("Suite") : QStringLiteral("StdItems"), db, table,
                  prompt, backup, true, history, asks ? QString() : caption);
        const BackupTeller tell(file, backup);
        // The menu's own questions, answered by --yes / --no; the history file is written only
        // after a yes, so a no leaves nothing beside the file.
        if (asks) {
            if (!prompt.AskOkCancel(QString::fromUtf8("提示"),
                                    command == "renumber" ? RenumberQuestion() : ExtIdQuestion()))
                return 0;
            if (recordHistory) {
                table.Close(); // no statement of the data set may read while the history is attached
                AttachHistory(history, db, caption);
                table.Open();
            }
        }
        if (command == "renumber") {
            RenumberItems(table);
            std::printf("%d items renumbered\n", table.RecordCount());
        } else if (command == "extid") {
            AssignExtIds(table, csv ? &*csv : nullptr, start, sequential);
            std::printf("ExtID ordered for %d items\n", table.RecordCount());
        } else {
            std::printf("%d suites imported\n", ImportSuiteScheme(table, scheme));
        }
    } catch (const TextError& e) {
        return Fail(e.Message());
    }
    return 0;
}
int OpenCommand(const QString& file, const QStringList& args, bool positive, bool backupFirst)
{
    if (!args.isEmpty())
        return Usage();
    if (!QFileInfo::exists(file))
        return Fail(QStringLiteral("no such file: %1").arg(file));
    if (const QString why = NotAGameDatabase(file); !why.isEmpty())
        return Fail(why);
    ConsolePrompt prompt(stdout, positive);
    Connection db;
    TableDataSet table;
    FileBackup backup(file, backupFirst);
    static_cast<void>(OpenDatabaseFile(file, db, table, prompt, &backup));
    return 0;
}

int DemoCommand(const QString& file, const QStringList& args)
{
    int rows = 2000;
    if (args.size() == 2 && args[0] == "--rows") {
        bool ok = false;
        rows = args[1].toInt(&ok);
        if (!ok || rows < 1)
            return Usage();
    } else if (!args.isEmpty()) {
        return Usage();
    }
    // Never over an existing file: it may be someone's real database.
    if (QFileInfo::exists(file))
        return Fail(QStringLiteral("%1 exists; the demo is written only to a new file").arg(file));
    WriteDemoDatabase(file, rows);
    return 0;
}

// export and import: TABLE, the other file, the options; everything checked before the
// open sequence may change the database.
class TransferCommand {
public:
    TransferCommand(bool import, QString file, bool positive, bool backupFirst)
        : m_import(import), m_file(std::move(file)), m_backupFirst(backupFirst), m_prompt(stderr, positive)
    {
    }

    int Run(QStringList args)
    {
        if (const std::optional<int> refused = ReadArguments(args))
            return *refused;
        if (const std::optional<int> refused = CheckArguments())
            return *refused;
        std::optional<QStringList> checkedFields;
        if (m_import) {
            if (const std::optional<int> refused = CheckBeforeOpen(checkedFields))
                return *refused;
        }
        FileBackup backup(m_file, m_backupFirst);
        Connection db;
        TableDataSet table;
        ChangeHistory history;
        OpenTable(m_file, m_tableName, db, table, m_prompt, backup, m_import, history,
                  m_import ? QString::fromUtf8("导入数据") : QString());
        const BackupTeller tell(m_file, backup);
        return m_import ? Import(table, checkedFields) : Export(table);
    }

private:
    std::optional<int> ReadArguments(QStringList& args)
    {
        if (args.size() < 2)
            return Usage();
        m_tableName = args.takeFirst();
        m_other = args.takeFirst();
        while (!args.isEmpty()) {
            const QString option = args.takeFirst();
            if (option == "--titles" && !m_import) {
                m_titles = true;
                continue;
            }
            if (args.isEmpty())
                return Usage();
            const QString value = args.takeFirst();
            if (option == "--sep") {
                if (const QString problem = SeparatorProblem(value, m_separator); !problem.isEmpty()) {
                    std::fprintf(stderr, "error: %s\n", problem.toUtf8().constData());
                    return 2;
                }
            } else if (option == "--filter" && !m_import) {
                m_filter = value;
            } else if (option == "--fields" && m_import) {
                m_fields = value.split(u',', Qt::SkipEmptyParts);
            } else if (option == "--encoding" && m_import) {
                m_encoding = value;
            } else {
                return Usage();
            }
        }
        return std::nullopt;
    }

    std::optional<int> CheckArguments()
    {
        if (!QFileInfo::exists(m_file))
            return Fail(QStringLiteral("no such file: %1").arg(m_file));
        if (!m_encoding.isEmpty() && !ImportLineReader::KnownEncoding(m_encoding))
            return Fail(QStringLiteral("--encoding: %1 is neither utf-8 nor gbk").arg(m_encoding));
        // Writing OUT (or reading IN) must not touch the database or its own files.
        // "-" is standard input or output, whatever the shell opened it on.
        const QString named =
            m_other != QLatin1String("-") ? m_other : QStringLiteral("/proc/self/fd/%1").arg(m_import ? 0 : 1);
        if (const QString own = OwnFileOfDatabase(named, m_file); !own.isEmpty())
            return Fail(QStringLiteral("%1 is %2, the database or one of its own files: nothing %3")
                            .arg(m_other, own, m_import ? "imported" : "written"));
        if (m_import) {
            if (const std::optional<int> refused = OpenInput())
                return refused;
        }
        if (const QString bad = CheckTableAndFields(m_file, m_tableName, m_fields); !bad.isEmpty())
            return Fail(bad);
        if (!m_filter.isEmpty() && !ParseFilterText(m_filter))
            return Fail(QStringLiteral("Invalid filter: %1").arg(m_filter));
        return std::nullopt;
    }

    // A pipe (or "-", standard input) is first copied whole to a temporary file: a pipe and a
    // file are then read by one rule, and checked through before any change.
    std::optional<int> OpenInput()
    {
        if (m_other == QLatin1String("-") ? !m_in.open(stdin, QIODevice::ReadOnly)
                                          : (m_in.setFileName(m_other), !m_in.open(QIODevice::ReadOnly)))
            return Fail(QStringLiteral("cannot read %1: %2").arg(m_other, m_in.errorString()));
        if (!m_in.isSequential())
            return std::nullopt;
        if (!m_spool.open())
            return Fail(QStringLiteral("cannot write a temporary file: %1").arg(m_spool.errorString()));
        // A line longer than the import reads (endless input such as /dev/zero) ends the copy:
        // it would fill the disk before the check refused it.
        constexpr qint64 kLongestLine = 16 << 20;
        qint64 sinceLineEnd = 0, lines = 0;
        for (;;) {
            const QByteArray block = m_in.read(1 << 20);
            if (block.isEmpty())
                break;
            const qsizetype lastEnd = block.lastIndexOf('\n');
            lines += block.count('\n');
            sinceLineEnd = lastEnd < 0 ? sinceLineEnd + block.size() : block.size() - lastEnd - 1;
            if (sinceLineEnd > kLongestLine)
                return Fail(QString::fromUtf8("第 %1 行超过 %2 MB，不是一行数据；没有导入任何数据。")
                                .arg(lines + 1)
                                .arg(kLongestLine >> 20));
            if (m_spool.write(block) != block.size())
                return Fail(QStringLiteral("cannot write a temporary file: %1").arg(m_spool.errorString()));
        }
        if (!m_spool.flush() || !m_spool.seek(0))
            return Fail(QStringLiteral("cannot write a temporary file: %1").arg(m_spool.errorString()));
        return std::nullopt;
    }
    QIODevice& Source() { return m_spool.isOpen() ? static_cast<QIODevice&>(m_spool) : m_in; }
    QStringList Order(const TableDataSet& table) const { return m_fields.isEmpty() ? table.FieldNames() : m_fields; }

    // Read as it is imported: memory stays the same whatever the file's size. The input is
    // read through twice: once to check every line (nothing written), then to import.
    void ReadFromStart(const TableDataSet& into)
    {
        if (!Source().seek(0))
            throw ImportTextError(QStringLiteral("cannot read %1 again: %2").arg(m_other, Source().errorString()));
        m_reader.emplace(Source());
        std::vector<FieldType> types;
        for (const QString& name : Order(into))
            if (const int f = into.FieldIndex(name); f >= 0)
                types.push_back(into.Fields()[size_t(f)].type);
        m_reader->SetCommentRule(TableCommentRule(m_separator, into.FieldNames(), types));
        if (!m_encoding.isEmpty())
            m_reader->ForceEncoding(m_encoding);
    }

    ImportOutcome ReadLines(TableDataSet& into, bool checkOnly)
    {
        ReadFromStart(into);
        ImportLineReader& reader = *m_reader;
        return ImportLineSource(
            into, [&reader](QString& line) { return reader.Next(line); }, reader.FromCodePage(), m_separator,
            Order(into), m_prompt, {}, {}, [&reader] { return reader.LineNumber(); },
            checkOnly ? KeepPostedRows() : KeepPostedRows([](const QString&, int) { return false; }), true, checkOnly);
    }

    // Every line read, cut and converted as the import does it, writing nothing.
    void Check(TableDataSet& into)
    {
        const ImportOutcome seen = ReadLines(into, true);
        if (seen.posted == 0)
            throw ImportTextError(QStringLiteral("%1 holds no row for %2 (%3 lines skipped: empty or without the "
                                                 "separator): nothing imported")
                                      .arg(m_other, m_tableName)
                                      .arg(seen.skipped));
    }

    // Told once the import is through (a pipe may be decided at a line far down).
    void TellEncoding()
    {
        if (!m_reader)
            return;
        std::fprintf(stderr, "note: %s is read as %s\n", m_other.toUtf8().constData(),
                     m_reader->EncodingName().toUtf8().constData());
        if (m_reader->Ambiguous()) {
            const bool gbk = m_reader->EncodingName() == QLatin1String("GBK");
            std::fprintf(stderr,
                         "warning: %s reads cleanly both as UTF-8 and as code page 936 (GBK); read as %s. "
                         "If it is %s, import it with --encoding %s\n",
                         m_other.toUtf8().constData(), gbk ? "GBK" : "UTF-8", gbk ? "UTF-8" : "GBK",
                         gbk ? "utf-8" : "gbk");
        }
    }

    // Checked against the table as the file holds it now, before the open may convert or
    // upgrade the file (and copy it first): a refused import changes nothing at all.
    std::optional<int> CheckBeforeOpen(std::optional<QStringList>& checkedFields)
    {
        Connection peek;
        TableDataSet now;
        bool readable = true;
        try {
            peek.Open(m_file);
            now.SetConnection(&peek);
            now.SetTableName(m_tableName);
            now.Open();
        } catch (const DbError&) {
            readable = false; // the open says why
        }
        readable = readable && (m_fields.isEmpty() || m_fields.size() == qsizetype(now.Fields().size()));
        for (const QString& f : m_fields)
            readable = readable && now.FieldIndex(f) >= 0;
        if (!readable)
            return std::nullopt;
        try {
            Check(now);
        } catch (const ImportTextError& e) {
            TellEncoding();
            return Fail(e.Message());
        } catch (const DbError& e) { // a value its field cannot take
            TellEncoding();
            return Fail(QStringLiteral("%1 (nothing was imported: the import is one transaction)").arg(e.Message()));
        }
        checkedFields = now.FieldNames();
        return std::nullopt;
    }

    int Export(TableDataSet& table)
    {
        // Text in a file left in the older format is code page bytes, not text: it would come
        // out as "?" (the conversion was declined).
        try {
            CheckCurrentFormat(m_file);
        } catch (const CompareError&) {
            return Fail(QStringLiteral("%1 is in the older format and was not converted (its text is stored as code "
                                       "page 936 bytes): nothing written; let the open convert it first (--yes)")
                            .arg(m_file));
        }
        if (!m_filter.isEmpty()) {
            // The editor's filter forms only (Column=value, Column like '…'): the
            // expression is read, never run as SQL.
            table.SetFilter(m_filter);
            table.SetFiltered(true);
        }
        ExportOptions options{char(m_separator.unicode()), m_titles};
        const ExportOutcome written = ExportRowsToFile(table, nullptr, m_other, options);
        for (const QString& where : written.textAsBlob)
            std::fprintf(stderr, "warning: %s\n", TextAsBlobText(where).toUtf8().constData());
        if (written.textAsBlobCount > qint64(written.textAsBlob.size()))
            std::fprintf(stderr, "warning: %lld more values of blob fields are not blobs: imported back as blobs\n",
                         static_cast<long long>(written.textAsBlobCount - qint64(written.textAsBlob.size())));
        // With the rows on standard output, the count goes to stderr.
        std::fprintf(m_other == QLatin1String("-") ? stderr : stdout, "%d rows written to %s\n", table.RecordCount(),
                     m_other.toUtf8().constData());
        return 0;
    }

    int Import(TableDataSet& table, const std::optional<QStringList>& checkedFields)
    {
        // Every field of the table is named, or nothing can be imported.
        if (!m_fields.isEmpty() && m_fields.size() != qsizetype(table.Fields().size()))
            return Fail(QStringLiteral("--fields names %1 fields, %2 has %3: nothing imported")
                            .arg(m_fields.size())
                            .arg(m_tableName)
                            .arg(table.Fields().size()));
        ImportOutcome outcome;
        try {
            if (!checkedFields || *checkedFields != table.FieldNames())
                Check(table); // the upgrade changed the table's fields
            // All or nothing: a line that fails rolls the whole import back.
            outcome = ReadLines(table, false);
        } catch (const ImportRolledBack& e) {
            TellEncoding();
            return Fail(QStringLiteral("%1 (nothing was imported: the import is one transaction)").arg(e.Message()));
        } catch (const ImportTextError& e) {
            TellEncoding();
            return Fail(e.Message());
        }
        TellEncoding();
        if (m_reader->CommentCount() > 0) {
            QStringList at;
            for (const qint64 n : m_reader->CommentLines())
                at.append(QString::number(n));
            std::fprintf(stderr, "note: %lld lines starting with ';' read as comments, not rows (line %s%s)\n",
                         static_cast<long long>(m_reader->CommentCount()),
                         at.join(QStringLiteral(", ")).toUtf8().constData(),
                         m_reader->CommentCount() > qint64(at.size()) ? ", ..." : "");
        }
        for (const NotCarried& entry : outcome.notCarried)
            std::fprintf(stderr, "warning: %s\n", NotCarriedText(entry).toUtf8().constData());
        if (outcome.notCarriedLines > qint64(outcome.notCarried.size()))
            std::fprintf(stderr, "warning: %lld more lines with characters outside code page 936, imported as '?'\n",
                         static_cast<long long>(outcome.notCarriedLines - qint64(outcome.notCarried.size())));
        std::printf("%d rows imported, %d lines skipped\n", outcome.posted, outcome.skipped);
        if (outcome.refused > 0)
            return Fail(QStringLiteral("%1 lines not imported").arg(outcome.refused));
        return 0;
    }

    bool m_import;
    QString m_file;
    bool m_backupFirst;
    // Boxes of the open go to stderr: stdout stays clean for what the command says.
    ConsolePrompt m_prompt;
    QString m_tableName, m_other;
    // The dialogs' first choice, the same both ways, so that an export imports back.
    QChar m_separator = u';';
    bool m_titles = false;
    QString m_filter;
    QStringList m_fields;
    QString m_encoding;
    QFile m_in;
    QTemporaryFile m_spool;
    std::optional<ImportLineReader> m_reader;
};

// Every command, its exit code.
int RunCommand(int argc, char** argv)
{
    if (const std::optional<int> done = HistoryCommandHelp(argc, argv))
        return *done;
    if (const std::optional<int> done = CommandHelp(argc, argv))
        return *done;
    if (const std::optional<int> done = InfoOption(argc, argv, "ledgerhand-cli", kUsage))
        return *done;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool positive = true;
    bool backupFirst = true; // --no-backup
    while (!args.isEmpty() && IsLeadingOption(args.first().toUtf8().constData())) {
        const QString option = args.takeFirst();
        if (option == "--no-backup")
            backupFirst = false;
        else if (option == "--no-history")
            recordHistory = false;
        else
            positive = option == "--yes";
    }
    if (args.size() < 2)
        return Usage();
    const QString command = args.takeFirst();
    if (command == "diff")
        return Diff(args);
    if (command == "history" || command == "undo" || command == "redo")
        return RunHistoryCommand(command, args);
    if (command == "copy-rows")
        return CopyRowsCommand(args, backupFirst);
    if (command == "renumber" || command == "extid" || command == "suite-import")
        return RowCommand(command, args, positive, backupFirst);
    const QString file = args.takeFirst();
    try {
        if (command == "open")
            return OpenCommand(file, args, positive, backupFirst);
        if (command == "export" || command == "import")
            return TransferCommand(command == "import", file, positive, backupFirst).Run(args);
        if (command == "demo")
            return DemoCommand(file, args);
    } catch (const TextError& e) {
        return Fail(e.Message());
    }
    return Usage();
}
} // namespace

int main(int argc, char** argv)
{
    const int code = RunCommand(argc, argv);
    // What a command printed is part of its result: output that could not be written (a
    // full disk, a closed pipe) is an error, never a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        SayOutputError(errno);
        int i = 1; // the command, after the leading options
        while (i < argc && IsLeadingOption(argv[i]))
            ++i;
        return i < argc && std::strcmp(argv[i], "diff") == 0 ? 2 : code != 0 ? code : 1;
    }
    return code;
}
