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
#include <optional>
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

namespace {
// One copy of rows from FROM (attached as src) into TO (main), by the table's key; each step
// refuses before anything is written.
class RowCopier {
public:
    RowCopier(const QString& from, const QString& to, const CopyRequest& r) : m_from(from), m_to(to), m_r(r) {}

    CopyOutcome Run()
    {
        for (const QString& path : {m_from, m_to})
            if (const QString why = NotAFile(path); !why.isEmpty())
                throw CompareError(why);
        if (SameFile(m_from, m_to))
            throw CompareError(
                QStringLiteral("%1 and %2 are the same file: there is nothing to copy; nothing was changed")
                    .arg(m_from, m_to));
        // Text written into an older-format file would be converted again at its next open.
        CheckCurrentFormat(m_from);
        CheckCurrentFormat(m_to);
        for (const KnownTable& known : DefinedTables())
            if (known.name.compare(m_r.table, Qt::CaseInsensitive) == 0)
                m_table = known.name;
        m_keyColumns = KeyColumns(m_table);
        if (m_keyColumns.isEmpty())
            throw CompareError(QStringLiteral("no table %1 in the catalogue").arg(m_r.table));
        m_db.Open(m_to);
        const QuietRead quiet(m_from);
        AttachFrom(quiet);
        ReadColumns();
        // The chosen keys, indexed: every statement below joins on them.
        ::Run(m_db, QStringLiteral("CREATE TEMP TABLE copy_keys (%1, UNIQUE (%2))")
                        .arg(m_keyDefs.join(u','), m_keys.join(u',')));
        struct DropKeys {
            Connection& db;
            ~DropKeys() { sqlite3_exec(db.Handle(), "DROP TABLE IF EXISTS temp.copy_keys", nullptr, nullptr, nullptr); }
        } dropKeys{m_db};
        ChooseKeys();
        // A key held by more than one row of FROM has no one row to copy: refused, not picked.
        // (With --all, only when FROM has more keyed rows than distinct keys.)
        if (!m_r.all || CountOf(QStringLiteral("SELECT count(*) FROM temp.copy_keys")) !=
                            CountOf(QStringLiteral("SELECT count(*) FROM (%1)").arg(KeysOf("src"))))
            RefuseDuplicates("src", m_from);
        // So is a chosen key held by more than one row of TO: each would be overwritten.
        RefuseDuplicates("main", m_to);
        Write(quiet);
        return m_outcome;
    }

private:
    // FROM is only read: opened so, by a URI that keeps its name a name, leaving no -wal or
    // -shm beside it.
    void AttachFrom(const QuietRead& quiet)
    {
        if (quiet.HeldByAnother())
            throw CompareError(
                QStringLiteral("%1: another program has the file open (its write-ahead log has no -shm); "
                               "copy again when it has closed the file; nothing was changed")
                    .arg(m_from));
        // Its shared index in memory: exclusive mode is taken from the connection's default when
        // attached, and kept once the index is in memory; TO and later files go back to normal.
        if (quiet.IndexInMemory())
            m_db.Exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
        ::Run(m_db, QStringLiteral("ATTACH DATABASE ? AS src"), QVariant(SqliteUri(m_from, quiet.UriQuery())));
        if (quiet.IndexInMemory())
            m_db.Exec(QStringLiteral("PRAGMA locking_mode = NORMAL"));
    }

    // Names compare as SQLite compares them, without regard to case.
    void ReadColumns()
    {
        const auto toColumns = m_db.Columns(m_table, QStringLiteral("main")),
                   fromColumns = m_db.Columns(m_table, QStringLiteral("src"));
        if (toColumns.empty() || fromColumns.empty())
            throw CompareError(
                QStringLiteral("table %1 is missing in %2").arg(m_table, toColumns.empty() ? m_to : m_from));
        for (const ColumnInfo& c : fromColumns)
            (IndexOfColumn(toColumns, c.name) >= 0 ? m_common : m_outcome.columnsOnlyInFrom).append(c.name);
        for (const ColumnInfo& c : toColumns)
            if (IndexOfColumn(fromColumns, c.name) < 0)
                m_outcome.columnsOnlyInTo.append(c.name);
        for (const QString& k : m_keyColumns) {
            const int inTo = IndexOfColumn(toColumns, k);
            if (inTo < 0 || IndexOfColumn(fromColumns, k) < 0)
                throw CompareError(QStringLiteral("key column %1 is missing in %2").arg(k, inTo < 0 ? m_to : m_from));
            m_keys.append(QuoteId(k));
            m_keyDefs.append(QuoteId(k) + u' ' + toColumns[size_t(inTo)].type); // the key's affinity, so "2" is 2
        }
        m_t = QuoteId(m_table);
    }

    // (key, ...)
    QString KeyTuple() const { return u'(' + m_keys.join(u',') + u')'; }
    QString Qualified(const char* alias) const
    {
        QStringList out;
        for (const QString& key : m_keys)
            out.append(QLatin1String(alias) + u'.' + key);
        return u'(' + out.join(u',') + u')';
    }
    QString Matches(const char* x, const char* y) const
    {
        QStringList out;
        for (const QString& key : m_keys)
            out.append(QStringLiteral("%1.%2 = %3.%2").arg(QLatin1String(x), key, QLatin1String(y)));
        return out.join(QStringLiteral(" AND "));
    }
    // The keys of the rows of a schema's table that have one.
    QString KeysOf(const char* schema) const
    {
        QStringList notNull;
        for (const QString& key : m_keys)
            notNull.append(key + QStringLiteral(" IS NOT NULL"));
        return QStringLiteral("SELECT %1 FROM %2.%3 WHERE %4")
            .arg(m_keys.join(u','), QLatin1String(schema), m_t, notNull.join(QStringLiteral(" AND ")));
    }
    qint64 CountOf(const QString& sql)
    {
        Statement st(m_db, sql);
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            m_db.Fail();
        return st.Value(0).toLongLong();
    }

    void ChooseKeys()
    {
        if (m_r.all) {
            ::Run(m_db, QStringLiteral("INSERT OR IGNORE INTO temp.copy_keys SELECT %1 FROM src.%2")
                            .arg(m_keys.join(u','), m_t));
            return;
        }
        QStringList marks;
        for (int i = 0; i < m_keys.size(); ++i)
            marks.append(QStringLiteral("?"));
        Statement insert(m_db,
                         QStringLiteral("INSERT OR IGNORE INTO temp.copy_keys VALUES (%1)").arg(marks.join(u',')));
        for (const QString& key : m_r.keys) {
            const QStringList parts = key.split(u':');
            if (parts.size() != m_keys.size())
                throw CompareError(QStringLiteral("key %1 has %2 parts, %3 wants %4")
                                       .arg(key)
                                       .arg(parts.size())
                                       .arg(m_table)
                                       .arg(m_keys.size()));
            sqlite3_reset(insert.get());
            for (int i = 0; i < parts.size(); ++i)
                insert.Bind(i + 1, parts[i]);
            insert.Run();
        }
        // Keys that name no row of FROM (nor, when deleting, of TO) are told, not passed over.
        QString missing =
            QStringLiteral("SELECT * FROM temp.copy_keys WHERE %1 NOT IN (%2)").arg(KeyTuple(), KeysOf("src"));
        if (m_r.deleteMissing)
            missing += QStringLiteral(" AND %1 NOT IN (%2)").arg(KeyTuple(), KeysOf("main"));
        Statement st(m_db, missing);
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            QStringList parts;
            for (int i = 0; i < m_keys.size(); ++i)
                parts.append(st.Value(i).toString());
            m_outcome.notFound.append(parts.join(u':'));
        }
        if (rc != SQLITE_DONE)
            m_db.Fail();
        if (m_outcome.notFound.size() == CountOf(QStringLiteral("SELECT count(*) FROM temp.copy_keys")))
            throw CompareError(QStringLiteral("none of the keys was found in %1: %2; nothing was changed")
                                   .arg(m_from, m_outcome.notFound.join(QStringLiteral(", "))));
    }

    void RefuseDuplicates(const char* schema, const QString& path)
    {
        QStringList counted;
        for (const QString& key : m_keys)
            counted.append(QStringLiteral("k.") + key);
        Statement st(m_db,
                     QStringLiteral("SELECT %1, count(*) FROM %2.%3 AS s, temp.copy_keys AS k WHERE %4 GROUP BY %1 "
                                    "HAVING count(*) > 1 ORDER BY %1 LIMIT 20")
                         .arg(counted.join(u','), QLatin1String(schema), m_t, Matches("s", "k")));
        QStringList duplicates;
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            QStringList parts;
            for (int i = 0; i < m_keys.size(); ++i)
                parts.append(st.Value(i).toString());
            duplicates.append(
                QStringLiteral("%1 (%2 rows)").arg(parts.join(u':')).arg(st.Value(int(m_keys.size())).toLongLong()));
        }
        if (rc != SQLITE_DONE)
            m_db.Fail();
        if (!duplicates.isEmpty())
            throw CompareError(
                QStringLiteral("%1 holds more than one row of %2 for the key %3: %4; nothing was changed")
                    .arg(path, m_table, m_keyColumns.join(u','), duplicates.join(QStringLiteral(", "))));
    }

    void Write(const QuietRead& quiet)
    {
        // Everything is checked: only now is anything written beside TO (its copy, then its
        // history, so that a refused copy leaves no history file either).
        // The backup of TO comes before its first change; it cannot see the attached file.
        // Settled after the transaction: a failed copy takes no slot among TO's copies.
        std::optional<FileBackup> backup;
        if (m_r.backup) {
            backup.emplace(m_to);
            if (!backup->Ensure())
                throw BackupError(backup->Error());
        }
        // The backup hears of the commit from the connection (a WAL file keeps its change
        // counter); settled while it still listens, after the rollback on a failure.
        struct Listening {
            Connection& db;
            FileBackup* backup;
            ~Listening()
            {
                if (backup) {
                    backup->Settle();
                    db.SetWriteGuard(nullptr);
                }
            }
        } listening{m_db, backup ? &*backup : nullptr};
        ChangeHistory history; // the copy is one entry of TO's history
        if (m_r.history) {
            m_outcome.historyNote = history.Attach(m_db, QString());
            history.HoldEntry(QString::fromUtf8("复制到当前数据库"));
        }
        // Only now: setting up the history holds TO for writing without changing it.
        if (backup)
            m_db.SetWriteGuard(&*backup);
        Transaction tx(m_db);
        QStringList sources, targets, differs;
        for (const QString& c : m_common) {
            sources.append(QStringLiteral("s.") + QuoteId(c));
            targets.append(QuoteId(c));
            // Byte for byte: a column's own collation (NOCASE) would take 'a' and 'A' for one value.
            differs.append(QStringLiteral("t.%1 IS NOT s.%1 COLLATE BINARY").arg(QuoteId(c)));
        }
        // Rows of both: updated in place, so they keep their place in the table. A row already
        // equal is left alone: it is not counted, and its history gets no entry for it.
        m_outcome.updated =
            RunCounted(m_db, QStringLiteral("UPDATE main.%1 AS t SET (%2) = (%3) FROM src.%1 AS s, temp.copy_keys "
                                            "AS k WHERE %4 AND %5 AND (%6)")
                                 .arg(m_t, targets.join(u','), sources.join(u','), Matches("s", "k"), Matches("t", "k"),
                                      differs.join(QStringLiteral(" OR "))));
        // Rows of FROM only: appended.
        m_outcome.inserted =
            RunCounted(m_db, QStringLiteral("INSERT INTO main.%1 (%2) SELECT %3 FROM src.%1 AS s, temp.copy_keys "
                                            "AS k WHERE %4 AND %5 NOT IN (%6)")
                                 .arg(m_t, targets.join(u','), sources.join(u','), Matches("s", "k"), Qualified("s"),
                                      KeysOf("main")));
        if (m_r.deleteMissing) {
            QString gone = QStringLiteral("%1 NOT IN (%2)").arg(KeyTuple(), KeysOf("src"));
            if (!m_r.all)
                gone += QStringLiteral(" AND %1 IN (SELECT * FROM temp.copy_keys)").arg(KeyTuple());
            m_outcome.deleted = RunCounted(m_db, QStringLiteral("DELETE FROM main.%1 WHERE %2").arg(m_t, gone));
        }
        // Read without locks, FROM must not have been written meanwhile.
        if (quiet.Changed())
            throw CompareError(
                QStringLiteral("%1: another program wrote to the file while rows were copied from it; nothing was "
                               "changed")
                    .arg(m_from));
        tx.Commit();
        if (backup) {
            backup->Settle();
            m_outcome.backup = backup->CopyPath();
        }
    }

    const QString& m_from;
    const QString& m_to;
    const CopyRequest& m_r;
    Connection m_db;
    CopyOutcome m_outcome;
    QString m_table, m_t;
    QStringList m_keyColumns, m_keys, m_keyDefs, m_common;
};
} // namespace

CopyOutcome CopyRows(const QString& from, const QString& to, const CopyRequest& r)
{
    return RowCopier(from, to, r).Run();
}
