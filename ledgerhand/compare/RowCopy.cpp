#include "ledgerhand/compare/RowCopy.h"

#include "ledgerhand/compare/DatabaseCompare.h"
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/gamedata/TableKeys.h"
#include "ledgerhand/history/ChangeHistory.h"

#include <QFile>
#include <QFileInfo>
#include <QVariant>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {
void Run(Connection& db, const QString& sql, const QVariant& bound = {})
{
    Statement st(db, sql);
    if (bound.isValid())
        st.Bind(1, bound);
    st.Run();
}

int RunCounted(Connection& db, const QString& sql)
{
    Run(db, sql);
    return sqlite3_changes(db.Handle());
}

// The same file under two names (a link, "./", a hard link): one file, whatever the paths say.
bool SameFile(const QString& x, const QString& y)
{
    struct stat a = {}, b = {};
    return ::stat(QFile::encodeName(x).constData(), &a) == 0 && ::stat(QFile::encodeName(y).constData(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

CopyOutcome CopyRows(const QString& from, const QString& to, const CopyRequest& r)
{
    for (const QString& path : {from, to})
        if (!QFileInfo(path).isFile())
            throw CompareError(QStringLiteral("no such file: %1").arg(path));
    if (SameFile(from, to))
        throw CompareError(
            QStringLiteral("%1 and %2 are the same file: there is nothing to copy; nothing was changed").arg(from, to));
    // Text written into an older-format file would be converted again at its next open.
    CheckCurrentFormat(from);
    CheckCurrentFormat(to);
    QString table;
    for (const KnownTable& known : DefinedTables())
        if (known.name.compare(r.table, Qt::CaseInsensitive) == 0)
            table = known.name;
    const QStringList keyColumns = KeyColumns(table);
    if (keyColumns.isEmpty())
        throw CompareError(QStringLiteral("no table %1 in the catalogue").arg(r.table));
    CopyOutcome outcome;
    Connection db;
    db.Open(to);
    // FROM is only read: opened so, by a URI that keeps its name a name, leaving no -wal or
    // -shm beside it.
    const QuietRead quiet(from);
    if (quiet.HeldByAnother())
        throw CompareError(QStringLiteral("%1: another program has the file open (its write-ahead log has no -shm); "
                                          "copy again when it has closed the file; nothing was changed")
                               .arg(from));
    // Its shared index in memory: exclusive mode is taken from the connection's default when
    // attached, and kept once the index is in memory; TO and later files go back to normal.
    if (quiet.IndexInMemory())
        db.Exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
    Run(db, QStringLiteral("ATTACH DATABASE ? AS src"), QVariant(SqliteUri(from, quiet.UriQuery())));
    if (quiet.IndexInMemory())
        db.Exec(QStringLiteral("PRAGMA locking_mode = NORMAL"));
    const auto toColumns = db.Columns(table, QStringLiteral("main")),
               fromColumns = db.Columns(table, QStringLiteral("src"));
    if (toColumns.empty() || fromColumns.empty())
        throw CompareError(QStringLiteral("table %1 is missing in %2").arg(table, toColumns.empty() ? to : from));
    // Names compare as SQLite compares them, without regard to case.
    QStringList common;
    for (const ColumnInfo& c : fromColumns)
        (IndexOfColumn(toColumns, c.name) >= 0 ? common : outcome.columnsOnlyInFrom).append(c.name);
    for (const ColumnInfo& c : toColumns)
        if (IndexOfColumn(fromColumns, c.name) < 0)
            outcome.columnsOnlyInTo.append(c.name);
    QStringList keys, keyDefs;
    for (const QString& k : keyColumns) {
        const int inTo = IndexOfColumn(toColumns, k);
        if (inTo < 0 || IndexOfColumn(fromColumns, k) < 0)
            throw CompareError(QStringLiteral("key column %1 is missing in %2").arg(k, inTo < 0 ? to : from));
        keys.append(QuoteId(k));
        keyDefs.append(QuoteId(k) + u' ' + toColumns[size_t(inTo)].type); // the key's affinity, so "2" is 2
    }
    const QString t = QuoteId(table);
    const QString k = u'(' + keys.join(u',') + u')';
    auto qualified = [&](const char* alias) {
        QStringList out;
        for (const QString& key : keys)
            out.append(QLatin1String(alias) + u'.' + key);
        return u'(' + out.join(u',') + u')';
    };
    auto matches = [&](const char* x, const char* y) {
        QStringList out;
        for (const QString& key : keys)
            out.append(QStringLiteral("%1.%2 = %3.%2").arg(QLatin1String(x), key, QLatin1String(y)));
        return out.join(QStringLiteral(" AND "));
    };
    QStringList notNull;
    for (const QString& key : keys)
        notNull.append(key + QStringLiteral(" IS NOT NULL"));
    const QString keysOf = QStringLiteral("SELECT %1 FROM %2.%3 WHERE %4")
                               .arg(keys.join(u','), QStringLiteral("%1"), t, notNull.join(QStringLiteral(" AND ")));

    // The chosen keys, indexed: every statement below joins on them.
    Run(db, QStringLiteral("CREATE TEMP TABLE copy_keys (%1, UNIQUE (%2))").arg(keyDefs.join(u','), keys.join(u',')));
    struct DropKeys {
        Connection& db;
        ~DropKeys() { sqlite3_exec(db.Handle(), "DROP TABLE IF EXISTS temp.copy_keys", nullptr, nullptr, nullptr); }
    } dropKeys{db};
    if (r.all) {
        Run(db, QStringLiteral("INSERT OR IGNORE INTO temp.copy_keys SELECT %1 FROM src.%2").arg(keys.join(u','), t));
    } else {
        QStringList marks;
        for (int i = 0; i < keys.size(); ++i)
            marks.append(QStringLiteral("?"));
        Statement insert(db, QStringLiteral("INSERT OR IGNORE INTO temp.copy_keys VALUES (%1)").arg(marks.join(u',')));
        for (const QString& key : r.keys) {
            const QStringList parts = key.split(u':');
            if (parts.size() != keys.size())
                throw CompareError(QStringLiteral("key %1 has %2 parts, %3 wants %4")
                                       .arg(key)
                                       .arg(parts.size())
                                       .arg(table)
                                       .arg(keys.size()));
            sqlite3_reset(insert.get());
            for (int i = 0; i < parts.size(); ++i)
                insert.Bind(i + 1, parts[i]);
            insert.Run();
        }
        // Keys that name no row of FROM (nor, when deleting, of TO) are told, not passed over.
        QString missing = QStringLiteral("SELECT * FROM temp.copy_keys WHERE %1 NOT IN (%2)").arg(k, keysOf.arg("src"));
        if (r.deleteMissing)
            missing += QStringLiteral(" AND %1 NOT IN (%2)").arg(k, keysOf.arg("main"));
        Statement st(db, missing);
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            QStringList parts;
            for (int i = 0; i < keys.size(); ++i)
                parts.append(st.Value(i).toString());
            outcome.notFound.append(parts.join(u':'));
        }
        if (rc != SQLITE_DONE)
            db.Fail();
        Statement count(db, QStringLiteral("SELECT count(*) FROM temp.copy_keys"));
        if (sqlite3_step(count.get()) != SQLITE_ROW)
            db.Fail();
        if (outcome.notFound.size() == count.Value(0).toLongLong())
            throw CompareError(QStringLiteral("none of the keys was found in %1: %2; nothing was changed")
                                   .arg(from, outcome.notFound.join(QStringLiteral(", "))));
    }

    // A key held by more than one row of FROM has no one row to copy: refused, not picked.
    // (With --all, only when FROM has more keyed rows than distinct keys.)
    auto countOf = [&](const QString& sql) {
        Statement st(db, sql);
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            db.Fail();
        return st.Value(0).toLongLong();
    };
    // So is a chosen key held by more than one row of TO: each would be overwritten.
    auto refuseDuplicates = [&](const char* schema, const QString& path) {
        QStringList counted;
        for (const QString& key : keys)
            counted.append(QStringLiteral("k.") + key);
        Statement st(db, QStringLiteral("SELECT %1, count(*) FROM %2.%3 AS s, temp.copy_keys AS k WHERE %4 GROUP BY %1 "
                                        "HAVING count(*) > 1 ORDER BY %1 LIMIT 20")
                             .arg(counted.join(u','), QLatin1String(schema), t, matches("s", "k")));
        QStringList duplicates;
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            QStringList parts;
            for (int i = 0; i < keys.size(); ++i)
                parts.append(st.Value(i).toString());
            duplicates.append(
                QStringLiteral("%1 (%2 rows)").arg(parts.join(u':')).arg(st.Value(int(keys.size())).toLongLong()));
        }
        if (rc != SQLITE_DONE)
            db.Fail();
        if (!duplicates.isEmpty())
            throw CompareError(
                QStringLiteral("%1 holds more than one row of %2 for the key %3: %4; nothing was changed")
                    .arg(path, table, keyColumns.join(u','), duplicates.join(QStringLiteral(", "))));
    };
    if (!r.all || countOf(QStringLiteral("SELECT count(*) FROM temp.copy_keys")) !=
                      countOf(QStringLiteral("SELECT count(*) FROM (%1)").arg(keysOf.arg("src"))))
        refuseDuplicates("src", from);
    refuseDuplicates("main", to);

    // Everything is checked: only now is anything written beside TO (its history, its copy).
    ChangeHistory history; // the copy is one entry of TO's history
    outcome.historyNote = history.Attach(db, QString());
    history.HoldEntry(QString::fromUtf8("复制到当前数据库"));

    // The backup of TO comes before its first change; it cannot see the attached file.
    if (r.backup) {
        FileBackup backup(to);
        if (!backup.Ensure())
            throw BackupError(backup.Error());
        outcome.backup = backup.CopyPath();
    }
    Transaction tx(db);
    QStringList sources;
    for (const QString& c : common)
        sources.append(QStringLiteral("s.") + QuoteId(c));
    QStringList targets;
    for (const QString& c : common)
        targets.append(QuoteId(c));
    // Rows of both: updated in place, so they keep their place in the table.
    outcome.updated =
        RunCounted(db, QStringLiteral("UPDATE main.%1 AS t SET (%2) = (%3) FROM src.%1 AS s, temp.copy_keys "
                                      "AS k WHERE %4 AND %5")
                           .arg(t, targets.join(u','), sources.join(u','), matches("s", "k"), matches("t", "k")));
    // Rows of FROM only: appended.
    outcome.inserted = RunCounted(
        db, QStringLiteral("INSERT INTO main.%1 (%2) SELECT %3 FROM src.%1 AS s, temp.copy_keys "
                           "AS k WHERE %4 AND %5 NOT IN (%6)")
                .arg(t, targets.join(u','), sources.join(u','), matches("s", "k"), qualified("s"), keysOf.arg("main")));
    if (r.deleteMissing) {
        QString gone = QStringLiteral("%1 NOT IN (%2)").arg(k, keysOf.arg("src"));
        if (!r.all)
            gone += QStringLiteral(" AND %1 IN (SELECT * FROM temp.copy_keys)").arg(k);
        outcome.deleted = RunCounted(db, QStringLiteral("DELETE FROM main.%1 WHERE %2").arg(t, gone));
    }
    // Read without locks, FROM must not have been written meanwhile.
    if (quiet.Changed())
        throw CompareError(
            QStringLiteral("%1: another program wrote to the file while rows were copied from it; nothing was changed")
                .arg(from));
    tx.Commit();
    return outcome;
}
