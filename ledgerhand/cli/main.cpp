// ledgerhand-cli [--yes|--no] open FILE      the editor's open sequence, boxes printed
// ledgerhand-cli demo FILE [--rows N]          an old-format demo database
#include "ledgerhand/database/DemoDatabase.h"
#include "ledgerhand/database/OpenSequence.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {
int Usage()
{
    std::fprintf(stderr, "usage: ledgerhand-cli [--yes|--no] open FILE\n"
                         "       ledgerhand-cli demo FILE [--rows N]\n");
    return 2;
}

int Fail(const QString& text)
{
    std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool positive = true;
    while (!args.isEmpty() && (args.first() == "--yes" || args.first() == "--no"))
        positive = args.takeFirst() == "--yes";
    if (args.size() < 2)
        return Usage();
    const QString command = args.takeFirst();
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
    } catch (const DbError& e) {
        return Fail(e.Message());
    }
    return Usage();
}
