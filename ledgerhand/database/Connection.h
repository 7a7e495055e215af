#pragma once
// One SQLite connection of an editor window, with the metadata the upgrade asks for.
// Errors of the engine travel as DbError with the engine's message.
#include "platform/Errors.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class QVariant;

// An error of the database engine, with the engine's message.
class DbError : public TextError {
public:
    using TextError::TextError;
};

struct ColumnInfo {
    QString name;
    QString type;
    int pk = 0;        // the position in the primary key from 1; 0 when not part of it
    int generated = 0; // 2 virtual, 3 stored (table_xinfo's hidden); read only WITH_GENERATED
};

// The columns of a table as SQLite's table_info reports them, from the one reader of them:
// SCHEMA names the database ("main", an attached one), empty searches them as an unqualified
// name does. Empty for a table that does not exist. False when the read failed, the
// handle's message telling why. WITH_GENERATED adds the generated columns (table_xinfo),
// which table_info leaves out and nothing can write.
[[nodiscard]] bool ReadColumns(sqlite3* db, const QString& table, const QString& schema, std::vector<ColumnInfo>& out,
                               bool withGenerated = false);
// The position of the column NAME, compared as SQLite compares names (without regard to
// case); -1 when there is none.
int IndexOfColumn(const std::vector<ColumnInfo>& columns, const QString& name);

class Connection final {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens an existing file for reading and writing. Its name is a name, never a URI.
    void Open(const QString& path);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_db != nullptr; }
    [[nodiscard]] sqlite3* Handle() const { return m_db; }
    [[nodiscard]] const QString& Path() const { return m_path; }

    void Exec(const QString& sql);
    [[nodiscard]] QStringList TableNames();
    // Empty for a table that does not exist.
    [[nodiscard]] QStringList FieldNames(const QString& table);
    [[nodiscard]] std::vector<ColumnInfo> Columns(const QString& table, const QString& schema = {});
    [[nodiscard]] bool HasTable(const QString& table);

    // Raises DbError with the connection's current message.
    [[noreturn]] void Fail() const;
    // Raises DbError(Message), or the backup's error when a change was refused for want of
    // a backup copy.
    [[noreturn]] void Raise(const QString& message) const;

    // While set, the first statement that would change the file makes the backup write its
    // copy first; when it cannot, the statement is refused and BackupError raised. Null
    // removes the guard.
    // The guard also hears of each commit that wrote the file itself (see FileBackup::Settle).
    void SetWriteGuard(class FileBackup* backup);
    // Called at the end of each transaction, committed or rolled back (the change history).
    void SetTransactionEnd(std::function<void()> ended) { m_transactionEnd = std::move(ended); }
    // The guard's part of the authorizer: the copy before a change (of the schema or rows).
    int EnsureBackup(bool schema);

    // A journal mode (e.g. "WAL") set on the file just before it closes, when no statement
    // of its readers can hold it any more.
    void SetJournalModeOnClose(const QByteArray& mode) { m_journalOnClose = mode; }

private:
    sqlite3* m_db = nullptr;
    QString m_path;
    QByteArray m_journalOnClose;
    class FileBackup* m_guard = nullptr;
    std::function<void()> m_transactionEnd;
    qint64 m_changesAtEnd = 0;    // sqlite3_total_changes64 when the last transaction ended
    bool m_schemaWritten = false; // a statement that changes the file's schema was prepared

    static int OnCommit(void* connection);
    static void OnRollback(void* connection);
};

// A prepared statement of a connection; values are bound, never spliced into the text.
class Statement final {
public:
    Statement(Connection& db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    [[nodiscard]] sqlite3_stmt* get() const { return m_st; }
    // Binds by the value's type: null, integer, double, bytes (BLOB) or text.
    void Bind(int index, const QVariant& value);
    // Runs a statement that returns no rows; raises DbError on failure.
    void Run();
    // Column K of the current row by its storage class: null, qint64, double, QString or bytes.
    [[nodiscard]] QVariant Value(int k) const;

private:
    Connection& m_db;
    sqlite3_stmt* m_st = nullptr;
};

// Rolls back unless committed: work that must be whole.
class Transaction final {
public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Connection& m_db;
    bool m_done = false;
    bool m_nested = false;
};

// A backup on guard for a scope: the first change within it makes the copy (once per
// backup), and a change is refused when the copy cannot be written.
class GuardedWrites final {
public:
    GuardedWrites(Connection& db, class FileBackup* backup) : m_db(db) { m_db.SetWriteGuard(backup); }
    ~GuardedWrites() { m_db.SetWriteGuard(nullptr); }
    GuardedWrites(const GuardedWrites&) = delete;
    GuardedWrites& operator=(const GuardedWrites&) = delete;

private:
    Connection& m_db;
};

bool ContainsNoCase(const QStringList& names, const QString& name);

// PATH as an SQLite URI ("file:" and the absolute path, every byte but letters, digits and
// "-._~/" percent-encoded, so that "?", "#", "%" and a name such as "file:x.db" stay part of
// the name), with QUERY ("mode=ro") when given. Connections take URIs in ATTACH.
QString SqliteUri(const QString& path, const QString& query = {});
// PATH as a file name for sqlite3_open and VACUUM INTO, which read URIs: a relative name
// that reads as one ("file:x.db") is made a path ("./file:x.db").
QByteArray SqliteFileName(const QString& path);
