#include "ledgerhand/database/Connection.h"

#include "ledgerhand/database/FileBackup.h"

#include "ledgerhand/database/Schema.h"

#include <QFile>
#include <QFileInfo>
#include <QVariant>
#include <cstring>
#include <sqlite3.h>

Connection::~Connection()
{
    Close();
}

void Connection::Open(const QString& path)
{
    Close();
    sqlite3* db = nullptr;
    // URIs are on for ATTACH.
    const QByteArray name = SqliteFileName(path);
    const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        throw DbError(message);
    }
    m_db = db;
    m_path = path;
    sqlite3_busy_timeout(m_db, 5000);
    m_changesAtEnd = 0;
    m_schemaWritten = false;
    sqlite3_commit_hook(m_db, OnCommit, this);
    sqlite3_rollback_hook(m_db, OnRollback, this);
}

namespace {
// A change of journal mode (the history's switch to a rollback journal and back) commits
// the file's header, not its data.
bool SwitchesJournalMode(sqlite3* db)
{
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
        if (sqlite3_stmt_busy(st) && QByteArray(sqlite3_sql(st)).toLower().contains("journal_mode"))
            return true;
    return false;
}
} // namespace

int Connection::OnCommit(void* connection)
{
    auto* c = static_cast<Connection*>(connection);
    // Holding the file for writing is not changing it (a transaction that only wrote the
    // history, a statement that a trigger aborted): rows changed or a schema statement is.
    const qint64 changes = sqlite3_total_changes64(c->m_db);
    if (c->m_guard && sqlite3_txn_state(c->m_db, "main") == SQLITE_TXN_WRITE && !SwitchesJournalMode(c->m_db) &&
        (changes != c->m_changesAtEnd || c->m_schemaWritten))
        c->m_guard->NoteCommit();
    c->m_changesAtEnd = changes;
    if (c->m_transactionEnd)
        c->m_transactionEnd();
    return 0;
}

void Connection::OnRollback(void* connection)
{
    auto* c = static_cast<Connection*>(connection);
    c->m_changesAtEnd = sqlite3_total_changes64(c->m_db);
    if (c->m_transactionEnd)
        c->m_transactionEnd();
}

void Connection::Close()
{
    if (m_db && !m_journalOnClose.isEmpty()) {
        // A statement left stepping (a reader's cursor) is a read transaction, which keeps
        // the mode; none of them is used after the close.
        for (sqlite3_stmt* st = sqlite3_next_stmt(m_db, nullptr); st; st = sqlite3_next_stmt(m_db, st))
            sqlite3_reset(st);
        sqlite3_exec(m_db, ("PRAGMA main.journal_mode=" + m_journalOnClose).constData(), nullptr, nullptr, nullptr);
    }
    m_journalOnClose.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void Connection::Fail() const
{
    Raise(QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "database not open"));
}

void Connection::Raise(const QString& message) const
{
    if (m_guard && m_guard->Failed())
        throw BackupError(m_guard->Error());
    throw DbError(message);
}

namespace {
// Runs when a statement is prepared, before it can change anything. Only the file itself
// ("main") is copied: temporary tables and attached files (the change history) are not it.
int GuardWrites(void* connection, int action, const char*, const char*, const char* database, const char*)
{
    if (database && std::strcmp(database, "main") != 0)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return static_cast<Connection*>(connection)->EnsureBackup(false);
    case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
        return static_cast<Connection*>(connection)->EnsureBackup(true);
    default:
        return SQLITE_OK;
    }
}
} // namespace

void Connection::SetWriteGuard(FileBackup* backup)
{
    if (m_guard && m_guard != backup)
        m_guard->Unwatch();
    m_guard = backup;
    if (backup)
        backup->Watch();
    if (m_db)
        sqlite3_set_authorizer(m_db, backup && backup->Enabled() ? GuardWrites : nullptr, this);
}

int Connection::EnsureBackup(bool schema)
{
    m_schemaWritten = m_schemaWritten || schema;
    return m_guard && m_guard->Ensure() ? SQLITE_OK : SQLITE_DENY;
}

void Connection::Exec(const QString& sql)
{
    if (!m_db)
        Fail();
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(m_db));
        sqlite3_free(error);
        Raise(message);
    }
}

QStringList Connection::TableNames()
{
    if (!m_db)
        Fail();
    QStringList names;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(
            m_db,
            "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid",
            -1, &st, nullptr) != SQLITE_OK)
        Fail();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        names.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    // A locked or damaged file stops the listing: never hand back part of it as the whole.
    if (rc != SQLITE_DONE) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        Raise(message);
    }
    sqlite3_finalize(st);
    return names;
}

bool ReadColumns(sqlite3* db, const QString& table, const QString& schema, std::vector<ColumnInfo>& out,
                 bool withGenerated)
{
    out.clear();
    // The pragma statement, not the table-valued pragma_table_info(): selecting from that
    // reaches the authorizer as an update of sqlite_master, which the backup guard would
    // take for a change of the file.
    const QString sql =
        QStringLiteral("PRAGMA %1%2(%3)")
            .arg(schema.isEmpty() ? QString() : QuoteId(schema) + u'.',
                 withGenerated ? QStringLiteral("table_xinfo") : QStringLiteral("table_info"), QuoteId(table));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        return false;
    const auto text = [st](int k) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, k)),
                                 sqlite3_column_bytes(st, k));
    };
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) { // cid, name, type, notnull, dflt_value, pk[, hidden]
        const int hidden = withGenerated ? sqlite3_column_int(st, 6) : 0;
        if (hidden != 1) // 1: a virtual table's hidden column, no column of the rows
            out.push_back({text(1), text(2), sqlite3_column_int(st, 5), hidden});
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

int IndexOfColumn(const std::vector<ColumnInfo>& columns, const QString& name)
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

std::vector<ColumnInfo> Connection::Columns(const QString& table, const QString& schema)
{
    if (!m_db)
        Fail();
    std::vector<ColumnInfo> columns;
    // A locked or damaged file stops the reading: never hand back part of the columns.
    if (!ReadColumns(m_db, table, schema, columns))
        Fail();
    return columns;
}

QStringList Connection::FieldNames(const QString& table)
{
    QStringList names;
    for (const ColumnInfo& c : Columns(table))
        names.append(c.name);
    return names;
}

bool Connection::HasTable(const QString& table)
{
    return ContainsNoCase(TableNames(), table);
}

bool ContainsNoCase(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// Inside a transaction that is already open, a savepoint makes the inner work whole.
Transaction::Transaction(Connection& db) : m_db(db)
{
    if (!m_db.IsOpen())
        m_db.Fail();
    m_nested = sqlite3_get_autocommit(m_db.Handle()) == 0;
    m_db.Exec(m_nested ? QStringLiteral("SAVEPOINT lh_inner") : QStringLiteral("BEGIN IMMEDIATE"));
}

Transaction::~Transaction()
{
    if (m_done || !m_db.IsOpen())
        return;
    sqlite3_exec(m_db.Handle(), m_nested ? "ROLLBACK TO lh_inner; RELEASE lh_inner" : "ROLLBACK", nullptr, nullptr,
                 nullptr);
}

void Transaction::Commit()
{
    m_db.Exec(m_nested ? QStringLiteral("RELEASE lh_inner") : QStringLiteral("COMMIT"));
    m_done = true;
}

Statement::Statement(Connection& db, const QString& sql) : m_db(db)
{
    if (!db.Handle() || sqlite3_prepare_v2(db.Handle(), sql.toUtf8().constData(), -1, &m_st, nullptr) != SQLITE_OK)
        db.Fail();
}

Statement::~Statement()
{
    sqlite3_finalize(m_st);
}

void Statement::Bind(int index, const QVariant& v)
{
    int rc;
    if (v.isNull()) {
        rc = sqlite3_bind_null(m_st, index);
    } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        rc = sqlite3_bind_int64(m_st, index, v.toLongLong());
    } else if (v.typeId() == QMetaType::Double) {
        rc = sqlite3_bind_double(m_st, index, v.toDouble());
    } else if (v.typeId() == QMetaType::QByteArray) {
        const QByteArray b = v.toByteArray();
        rc = sqlite3_bind_blob(m_st, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    } else {
        const QByteArray t = v.toString().toUtf8();
        rc = sqlite3_bind_text(m_st, index, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        m_db.Fail();
}

void Statement::Run()
{
    if (sqlite3_step(m_st) != SQLITE_DONE)
        m_db.Fail();
}

QVariant Statement::Value(int k) const
{
    switch (sqlite3_column_type(m_st, k)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_st, k)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_st, k));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_st, k)),
                                          sqlite3_column_bytes(m_st, k)));
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(m_st, k)), sqlite3_column_bytes(m_st, k)));
    default:
        return {};
    }
}

QByteArray SqliteFileName(const QString& path)
{
    QByteArray name = QFile::encodeName(path);
    if (name.startsWith("file:"))
        name.prepend("./");
    return name;
}

QString SqliteUri(const QString& path, const QString& query)
{
    const QByteArray bytes = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QString uri = QStringLiteral("file:");
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            (c != 0 && std::strchr("-._~/", c)))
            uri += QLatin1Char(c);
        else
            uri += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return query.isEmpty() ? uri : uri + u'?' + query;
}
