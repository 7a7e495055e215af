// ledgerhand-cli [--yes|--no] open FILE      the editor's open sequence, boxes printed
// ledgerhand-cli demo FILE [--rows N]          an old-format demo database
// ledgerhand-cli export FILE TABLE OUT [--sep S] [--titles] [--filter EXPR]
// ledgerhand-cli import FILE TABLE IN [--sep S] [--fields f1,f2,...]
// ledgerhand-cli renumber FILE | extid FILE [--csv CSV] [--start N] [--no-sequence]
// ledgerhand-cli suite-import FILE SCHEME
#include "ledgerhand/database/DemoDatabase.h"
#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/editor/RowOperations.h"
#include "ledgerhand/transfer/DelimitedText.h"
#include "platform/CommandLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {
const char* const kUsage = "usage: ledgerhand-cli [--yes|--no] open FILE\n"
                           "       ledgerhand-cli demo FILE [--rows N]\n"
                           "       ledgerhand-cli [--yes|--no] export FILE TABLE OUT [--sep ';'|','|tab|C] [--titles]\n"
                           "                      [--filter EXPR]\n"
                           "       ledgerhand-cli [--yes|--no] import FILE TABLE IN [--sep ';'|','|tab|C]\n"
                           "                      [--fields f1,f2,...]\n"
                           "       ledgerhand-cli [--yes|--no] renumber FILE\n"
                           "       ledgerhand-cli [--yes|--no] extid FILE [--csv CSV] [--start N] [--no-sequence]\n"
                           "       ledgerhand-cli [--yes|--no] suite-import FILE SCHEME\n"
                           "       ledgerhand-cli --help | --version\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// ";", ",", "tab" or any one character.
bool Separator(const QString& text, QChar& separator)
{
    if (text == QLatin1String("tab")) {
        separator = u'\t';
        return true;
    }
    if (text.size() != 1)
        return false;
    separator = text[0];
    return true;
}

// Opens FILE as the editor does (every box printed) with TABLE in the data set.
void OpenTable(const QString& file, const QString& tableName, Connection& db, TableDataSet& table, Prompt& prompt)
{
    OpenDatabaseFile(file, db, table, prompt);
    table.Close();
    table.SetTableName(tableName);
    table.Open();
}

int Fail(const QString& text)
{
    std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
    return 1;
}
// The item and suite operations of the popup menu, after the open sequence.
int RowCommand(const QString& command, QStringList args, bool positive)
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
    try {
        std::optional<ExtIdCsv> csv;
        if (!csvPath.isEmpty()) {
            QFile in(csvPath);
            if (!in.open(QIODevice::ReadOnly))
                return Fail(QStringLiteral("cannot read %1: %2").arg(csvPath, in.errorString()));
            csv = ReadExtIdCsv(in.readAll());
        }
        ConsolePrompt prompt(stderr, positive);
        Connection db;
        TableDataSet table;
        OpenTable(file, command == "suite-import" ? QStringLiteral("Suite") : QStringLiteral("StdItems"), db, table,
                  prompt);
        if (command == "renumber") {
            RenumberItems(table);
            std::printf("%d items renumbered\n", table.RecordCount());
        } else if (command == "extid") {
            AssignExtIds(table, csv ? &*csv : nullptr, start, sequential);
            std::printf("ExtID ordered for %d items\n", table.RecordCount());
        } else {
            if (!QFileInfo::exists(scheme))
                return Fail(QStringLiteral("no such file: %1").arg(scheme));
            std::printf("%d suites imported\n", ImportSuiteScheme(table, scheme));
        }
    } catch (const TextError& e) {
        return Fail(e.Message());
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> done = InfoOption(argc, argv, "ledgerhand-cli", kUsage))
        return *done;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool positive = true;
    while (!args.isEmpty() && (args.first() == "--yes" || args.first() == "--no"))
        positive = args.takeFirst() == "--yes";
    if (args.size() < 2)
        return Usage();
    const QString command = args.takeFirst();
    if (command == "renumber" || command == "extid" || command == "suite-import")
        return RowCommand(command, args, positive);
    const QString file = args.takeFirst();
    try {
        if (command == "open") {
            if (!args.isEmpty())
                return Usage();
            if (!QFileInfo::exists(file))
                return Fail(QStringLiteral("no such file: %1").arg(file));
            ConsolePrompt prompt(stdout, positive);
            Connection db;
            TableDataSet table;
            OpenDatabaseFile(file, db, table, prompt);
            return 0;
        }
        if (command == "export" || command == "import") {
            if (args.size() < 2)
                return Usage();
            const QString tableName = args.takeFirst();
            const QString other = args.takeFirst();
            // The dialogs' first choice, the same both ways, so that an export imports back.
            QChar separator = u';';
            bool titles = false;
            QString filter;
            QStringList fields;
            while (!args.isEmpty()) {
                const QString option = args.takeFirst();
                if (option == "--titles" && command == "export") {
                    titles = true;
                    continue;
                }
                if (args.isEmpty())
                    return Usage();
                const QString value = args.takeFirst();
                if (option == "--sep") {
                    if (!Separator(value, separator))
                        return Usage();
                } else if (option == "--filter" && command == "export") {
                    filter = value;
                } else if (option == "--fields" && command == "import") {
                    fields = value.split(u',', Qt::SkipEmptyParts);
                } else {
                    return Usage();
                }
            }
            if (!QFileInfo::exists(file))
                return Fail(QStringLiteral("no such file: %1").arg(file));
            // Boxes of the open go to stderr: stdout stays clean for what the command says.
            ConsolePrompt prompt(stderr, positive);
            Connection db;
            TableDataSet table;
            OpenTable(file, tableName, db, table, prompt);
            if (command == "export") {
                if (!filter.isEmpty()) {
                    // The editor's filter forms only (Column=value, Column like '…'): the
                    // expression is read, never run as SQL.
                    table.SetFilter(filter);
                    table.SetFiltered(true);
                }
                if (separator.unicode() > 0x7F)
                    return Fail(QStringLiteral("the separator must be an ASCII character"));
                ExportOptions options{char(separator.unicode()), titles};
                ExportRowsToFile(table, nullptr, other, options);
                std::printf("%d rows written to %s\n", table.RecordCount(), other.toUtf8().constData());
                return 0;
            }
            QFile in(other);
            if (!in.open(QIODevice::ReadOnly))
                return Fail(QStringLiteral("cannot read %1: %2").arg(other, in.errorString()));
            const QStringList lines = LoadImportText(in.readAll());
            const ImportOutcome outcome =
                ImportLines(table, lines, separator, fields.isEmpty() ? table.FieldNames() : fields, prompt);
            std::printf("%d rows imported, %d lines skipped\n", outcome.posted, outcome.skipped);
            return 0;
        }
        if (command == "demo") {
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
    } catch (const TextError& e) {
        return Fail(e.Message());
    }
    return Usage();
}
