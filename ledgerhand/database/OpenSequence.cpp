/*
 * Runs the open steps in a fixed order: text conversion, connection, table binding, then either a
 * read-only view or the guarded schema upgrade. On the upgrade path the backup is the connection's
 * write guard only while RunSchemaUpgrade runs. Either path ends with StdItems reopened
 * unfiltered.
 */
#include "ledgerhand/database/OpenSequence.h"

#include "ledgerhand/database/SchemaUpgrade.h"
#include "ledgerhand/database/TextConversion.h"

#include <exception>

bool OpenDatabaseFile(const QString& path, Connection& db, TableDataSet& table, Prompt& prompt, FileBackup* backup)
{
    bool unconverted = false;
    ConvertToUnicode(path, prompt, "GBK", backup, &unconverted);
    db.Open(path);
    table.SetConnection(&db);
    if (unconverted) {
        // The file still holds code page text, so SQLite refuses every write through this
        // connection; only the items table is shown.
        db.Exec(QStringLiteral("PRAGMA query_only = ON"));
        table.Close();
        table.SetFilter(QString());
        table.SetFiltered(false);
        table.SetTableName(QStringLiteral("StdItems"));
        table.Open();
        return false;
    }
    db.SetWriteGuard(backup);
    // Lifts the guard on every exit, and settles the copy when an exception leaves the upgrade,
    // before the guard is gone.
    struct Unguard {
        Connection& db;
        FileBackup* backup;
        ~Unguard()
        {
            // A failed upgrade is over here: settled while its connection still tells it.
            if (backup && std::uncaught_exceptions() > 0)
                backup->Settle();
            db.SetWriteGuard(nullptr);
        }
    } unguard{db, backup};
    RunSchemaUpgrade(db, prompt);
    // Lifted here too, so the message box runs with no guard.
    db.SetWriteGuard(nullptr);
    if (backup && !backup->CopyPath().isEmpty())
        prompt.Inform(QString::fromUtf8("提示"),
                      QString::fromUtf8("修改数据库前已备份原文件: %1").arg(backup->CopyPath()));
    table.Close();
    table.SetFilter(QString());
    table.SetFiltered(false);
    table.SetTableName(QStringLiteral("StdItems"));
    table.Open();
    return true;
}
