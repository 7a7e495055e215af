#pragma once
// Two SQLite files compared table by table, read-only: the rows only in the first, only in
// the second, keys held by more than one row, and the rows whose fields differ, matched by
// each table's key (the game tables' own keys, a declared primary key, else the rowid).
// Each side's table is read once by one SELECT ordered by that key (COLLATE BINARY), and the
// two ordered reads are merged like sorted lists: a key on one side only is a row only
// there, a key read more than once is a duplicate, a key on both sides is compared field by
// field. Every difference is handed on as it is found, so memory does not follow the
// number of differences. Values keep their type (NULL, number, text, blob). Bit-flag columns
// are told flag by flag by name, AI records as the transform editor shows them. Any read
// that fails ends the compare with CompareError: never a partial result.
#include "platform/Errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QIODevice;

// A file that cannot be compared as it is (not a database, damaged, locked, older format).
class CompareError : public TextError {
public:
    using TextError::TextError;
};

// A stored value with its storage class.
struct DiffValue {
    enum Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes; // UTF-8 text or the blob's bytes
    // null, 5, 1.5, "text" (quoted), base64:AAEC
    [[nodiscard]] QString Display() const;
    // null, a JSON number, a JSON string, {"base64":"…"}
    [[nodiscard]] QByteArray Json() const;
    // As a key part or in the compare window: text unquoted unless it could be read as
    // something else.
    [[nodiscard]] QString KeyText() const;
    [[nodiscard]] QString ToString() const; // the plain text of the value ("" for null)
};

struct FieldDifference {
    QString column;
    QString title; // the editor's column title; empty when it has none
    DiffValue a, b;
    QStringList details; // flag by flag ("禁止交易: 否 → 是"), or the decoded AI records
};

struct RowDifference {
    QString key; // "Idx=5", "PetType=1, Level=3"
    std::vector<FieldDifference> fields;
};

// A key held by more than one row on at least one side.
struct DuplicateKey {
    QString key;
    qint64 inA = 0, inB = 0;
};

struct TableComparison {
    QString table;
    bool view = false;      // a view: its definition is compared, its rows are its tables'
    bool database = false;  // the file itself: user_version, application_id (table is empty)
    QStringList keyColumns; // {"rowid"} when the table has no key
    bool inA = false, inB = false;
    QStringList columnsOnlyInA, columnsOnlyInB;
    // Declared types, generated columns, the table's definition, its indexes and triggers
    // (a view's definition), each told in a line.
    QStringList schemaDifferences;
    QStringList onlyInA, onlyInB; // keys
    std::vector<DuplicateKey> duplicates;
    std::vector<RowDifference> changed;
    [[nodiscard]] bool Differs() const
    {
        return inA != inB || !columnsOnlyInA.isEmpty() || !columnsOnlyInB.isEmpty() || !schemaDifferences.isEmpty() ||
               !onlyInA.isEmpty() || !onlyInB.isEmpty() || !duplicates.empty() || !changed.empty();
    }
};

// Receives the differences of each table as they are found, in key order.
class CompareSink {
public:
    virtual ~CompareSink() = default;
    // The table's name, key, sides and columns (its lists of rows still empty).
    virtual void BeginTable(const TableComparison& table) = 0;
    virtual void OnlyIn(bool inA, const QString& key) = 0;
    virtual void Duplicate(const DuplicateKey& duplicate) = 0;
    virtual void Changed(const RowDifference& row) = 0;
    virtual void EndTable() = 0;
};

// Compares every table present in either file (the catalogue's first, in its order, then
// the others by name, sqlite_sequence among them), then the views, or only Table when
// given. Raises CompareError.
void CompareDatabases(const QString& pathA, const QString& pathB, const QString& table, CompareSink& sink);
// The same, every difference held in memory (for the compare window and tests).
std::vector<TableComparison> CompareDatabases(const QString& pathA, const QString& pathB, const QString& table = {});

// How a SQLite file is read without leaving a -wal or -shm beside it. A WAL file with no
// -wal is read immutable; one with a -wal but no -shm (left by a program that ended) is read
// without locks and with its shared index in memory, which takes exclusive locking mode
// before its first read; any other file by the ordinary read-only open. Taking no locks is
// safe only while no other program has the file open: HeldByAnother tells, and Changed tells
// afterwards whether another program wrote to it meanwhile.
class QuietRead {
public:
    explicit QuietRead(const QString& path);
    [[nodiscard]] QString UriQuery() const; // "immutable=1", "mode=ro&vfs=unix-none" or "mode=ro"
    [[nodiscard]] bool IndexInMemory() const { return m_unlocked; }
    [[nodiscard]] bool HeldByAnother() const { return m_held; }
    [[nodiscard]] bool Changed() const;

private:
    QString m_path, m_wal, m_shm;
    QDateTime m_modified, m_walModified;
    qint64 m_size = 0, m_walSize = 0;
    bool m_immutable = false, m_unlocked = false, m_held = false;
};

// Empty when path names a regular file; else why it cannot be a database file ("no such
// file: x", "x is a folder, not a database file", "x is not a regular file").
QString NotAFile(const QString& path);

// Raises CompareError when a table of the catalogue in the file is in an older format (the
// next open by the editor would convert or upgrade it).
void CheckCurrentFormat(const QString& path);

// Writes the readable report (a summary line per table, then its rows) or the JSON form to
// a device as the differences come. Each table's rows wait in temporary files until its
// summary is known, so memory stays small.
class DiffWriter final : public CompareSink {
public:
    DiffWriter(QIODevice& out, bool json, bool titles);
    ~DiffWriter() override;
    void BeginTable(const TableComparison& table) override;
    void OnlyIn(bool inA, const QString& key) override;
    void Duplicate(const DuplicateKey& duplicate) override;
    void Changed(const RowDifference& row) override;
    void EndTable() override;
    // Closes the output (the JSON array); raises CompareError when a write failed.
    void Finish();
    [[nodiscard]] bool Differs() const { return m_differs; }

private:
    struct Spool;
    void Put(int part, const QByteArray& bytes);
    QIODevice& m_out;
    bool m_json, m_titles;
    bool m_differs = false;
    int m_tables = 0;
    TableComparison m_table;
    qint64 m_counts[4] = {};
    std::vector<std::unique_ptr<Spool>> m_spools;
    bool m_failed = false;
};

// The readable report and the JSON form of comparisons held in memory.
QString DiffReport(const std::vector<TableComparison>& tables, bool titles);
QByteArray DiffJson(const std::vector<TableComparison>& tables);

// One field told as the compare tells it: the editor's title, and flag by flag by name or
// the AI records decoded (for the change history's view).
FieldDifference DescribeField(const QString& table, const QString& column, const DiffValue& a, const DiffValue& b);
