#include "ledgerhand/compare/RowCopy.h"

#include "ledgerhand/compare/DatabaseCompare.h"
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/history/ChangeHistory.h"

#include <QFileInfo>
#include <QVariant>
#include <sqlite3.h>

namespace {
qint64 Count(Connection& db, const QString& sql)
{
    Statement st(db, sql);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        db.Fail();
    return sqlite3_column_int64(st.get(), 0);
}

void Run(Connection& db, const QString& sql, const QVariant& bound = {})
{
    Statement st(db, sql);
    if (bound.isValid())
        st.Bind(1, bound);
    st.Run();
}
} // namespace

CopyOutcome CopyRows(const QString& from, const QString& to, const CopyRequest& r)
{
    for (const QString& path : {from, to})
        if (!QFileInfo(path).isFile())
            throw CompareError(QStringLiteral("no such file: %1").arg(path));
    const QStringList keyColumns = KeyColumns(r.table);
    if (keyColumns.isEmpty())
        throw CompareError(QStringLiteral("no table %1 in the catalogue").arg(r.table));
    CopyOutcome outcome;
    Connection db;
    db.Open(to);
    ChangeHistory history; // the copy is one entry of TO's history
    outcome.historyNote = history.Attach(db, QString());
    history.HoldEntry(QString::fromUtf8("复制到当前数据库"));
    Run(db, QStringLiteral("ATTACH DATABASE ? AS src"), QVariant(from));
    auto columnsOf = [&](const char* schema) {
        QStringList names;
        Statement st(db, QStringLiteral("SELECT name FROM pragma_table_info(?, '%1')").arg(QLatin1String(schema)));
        st.Bind(1, r.table);
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            names.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0))));
        return names;
    };
    const QStringList toColumns = columnsOf("main"), fromColumns = columnsOf("src");
    if (toColumns.isEmpty() || fromColumns.isEmpty())
        throw CompareError(QStringLiteral("table %1 is missing in %2").arg(r.table, toColumns.isEmpty() ? to : from));
    QStringList common;
    for (const QString& c : fromColumns)
        if (toColumns.contains(c))
            common.append(QuoteId(c));
    QStringList keys, keysOfS;
    for (const QString& k : keyColumns) {
        if (!common.contains(QuoteId(k)))
            throw CompareError(QStringLiteral("key column %1 is missing").arg(k));
        keys.append(QuoteId(k));
        keysOfS.append(QStringLiteral("s.") + QuoteId(k));
    }
    const QString t = QuoteId(r.table);
    const QString k = u'(' + keys.join(u',') + u')';

    // The backup of TO comes before its first change; it cannot see the attached file.
    if (r.backup) {
        FileBackup backup(to);
        if (!backup.Ensure())
            throw BackupError(backup.Error());
        outcome.backup = backup.CopyPath();
    }
    Transaction tx(db);
    Run(db, QStringLiteral("CREATE TEMP TABLE copy_keys (%1)").arg(keys.join(u',')));
    if (r.all) {
        Run(db, QStringLiteral("INSERT INTO temp.copy_keys SELECT %1 FROM src.%2").arg(keys.join(u','), t));
    } else {
        QStringList marks;
        for (int i = 0; i < keys.size(); ++i)
            marks.append(QStringLiteral("?"));
        Statement insert(db, QStringLiteral("INSERT INTO temp.copy_keys VALUES (%1)").arg(marks.join(u',')));
        for (const QString& key : r.keys) {
            const QStringList parts = key.split(u':');
            if (parts.size() != keys.size())
                throw CompareError(QStringLiteral("key %1 has %2 parts, %3 wants %4")
                                       .arg(key)
                                       .arg(parts.size())
                                       .arg(r.table)
                                       .arg(keys.size()));
            sqlite3_reset(insert.get());
            for (int i = 0; i < parts.size(); ++i)
                insert.Bind(i + 1, parts[i]);
            insert.Run();
        }
    }
    const QString inKeys = QStringLiteral("%1 IN (SELECT * FROM temp.copy_keys)").arg(k);
    const QString inFrom = QStringLiteral("%1 IN (SELECT %2 FROM src.%3)").arg(k, keys.join(u','), t);
    const QString inTo = QStringLiteral("%1 IN (SELECT %2 FROM main.%3)").arg(k, keys.join(u','), t);
    // Rows of both: updated in place, so they keep their place in the table.
    QStringList matches;
    for (int i = 0; i < keys.size(); ++i)
        matches.append(QStringLiteral("%1 = main.%2.%3").arg(keysOfS[i], t, keys[i]));
    outcome.updated = int(Count(db, QStringLiteral("SELECT count(*) FROM main.%1 WHERE %2 AND %3").arg(t, inKeys, inFrom)));
    Run(db, QStringLiteral("UPDATE main.%1 SET (%2) = (SELECT %3 FROM src.%1 s WHERE %4) WHERE %5 AND %6")
                .arg(t, common.join(u','), [&] {
                    QStringList c;
                    for (const QString& name : common)
                        c.append(QStringLiteral("s.") + name);
                    return c.join(u',');
                }(), matches.join(QStringLiteral(" AND ")), inKeys, inFrom));
    // Rows of FROM only: appended.
    const QString newRows = QStringLiteral("SELECT %1 FROM src.%2 WHERE %3 AND NOT %4").arg(common.join(u','), t, inKeys, inTo);
    outcome.inserted = int(Count(db, QStringLiteral("SELECT count(*) FROM (%1)").arg(newRows)));
    Run(db, QStringLiteral("INSERT INTO main.%1 (%2) %3").arg(t, common.join(u','), newRows));
    if (r.deleteMissing) {
        const QString gone = QStringLiteral("NOT %1%2").arg(inFrom, r.all ? QString() : QStringLiteral(" AND ") + inKeys);
        outcome.deleted = int(Count(db, QStringLiteral("SELECT count(*) FROM main.%1 WHERE %2").arg(t, gone)));
        Run(db, QStringLiteral("DELETE FROM main.%1 WHERE %2").arg(t, gone));
    }
    Run(db, QStringLiteral("DROP TABLE temp.copy_keys"));
    tx.Commit();
    return outcome;
}
