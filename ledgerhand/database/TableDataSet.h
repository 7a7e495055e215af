#pragma once
// An editable table of the game database, keyed by SQLite's rowid.
//
// Design: the data set holds the rowids of the rows that pass the filter, in rowid order
// (8 bytes a row), so the row count is known at once and any row is reached through the
// table's b-tree. Values are read on demand, a page of rows at a time (one bound rowid
// range, or one lookup per rowid where the filter leaves the page's rowids sparse), and a
// few pages are kept in a small cache. A million-row table therefore costs about 8 MB,
// whatever the grid shows. Edits write one row by rowid and update the cache; deletes of
// many rows run in one transaction and one pass over the rowids.
//
// The filter is a condition over the table made of a column, an operator and a bound
// value; its text is kept for display and for the menu rules (present even while the
// filter is switched off). What a user typed never becomes SQL text.
//
// A read that fails while opening leaves the data set closed and empty; every failure
// raises DbError with the engine's message.
#include "ledgerhand/database/Connection.h"

#include <QHash>
#include <QVariant>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

enum class FieldType { Integer, Text, Float, Blob, Other };

struct sqlite3_stmt;

struct FieldDef {
    QString name;
    QString declared;
    FieldType type = FieldType::Other;
    int size = 0; // width of a text field, in characters
    // The values an integer field takes (ColumnIntegerRange of its table).
    qint64 min = std::numeric_limits<qint64>::min();
    qint64 max = std::numeric_limits<qint64>::max();
};

FieldDef FieldFromDeclaration(const QString& name, const QString& declared);

// One comparison of a column with a bound value.
struct FilterCondition {
    enum class Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Like };
    QString column;
    Op op = Op::Equal;
    QVariant value;
    bool operator==(const FilterCondition&) const = default;
};

// Reads the filter forms the editor writes: Column=value (and <>, <, <=, >, >=) with a
// number or a quoted string ('' inside for a quote), and "Column like 'text'". Anything
// else gives nothing.
std::optional<FilterCondition> ParseFilterText(const QString& text);

// One row of a scan, read straight from the statement (no copies): storage class, number,
// UTF-8 text or bytes of a column.
class RowView {
public:
    explicit RowView(sqlite3_stmt* st) : m_st(st) {}
    [[nodiscard]] int Type(int k) const; // SQLITE_INTEGER, _FLOAT, _TEXT, _BLOB, _NULL
    [[nodiscard]] qint64 Integer(int k) const;
    [[nodiscard]] double Float(int k) const;
    [[nodiscard]] QByteArray Utf8(int k) const; // text, or the text form of a number
    [[nodiscard]] QByteArray Bytes(int k) const;

private:
    sqlite3_stmt* m_st;
};

class TableDataSet final {
public:
    TableDataSet() = default;
    TableDataSet(const TableDataSet&) = delete;
    TableDataSet& operator=(const TableDataSet&) = delete;

    void SetConnection(Connection* db) { m_db = db; }
    [[nodiscard]] Connection* Database() const { return m_db; }
    void SetTableName(const QString& name) { m_table = name; }
    [[nodiscard]] const QString& TableName() const { return m_table; }

    // The filter text and its condition. Setting a text alone parses it (ParseFilterText);
    // a non-empty text that is no filter form raises DbError and changes nothing. While
    // the data set is open and filtered, a new filter applies at once.
    void SetFilter(const QString& text);
    void SetFilter(const QString& text, const FilterCondition& condition);
    [[nodiscard]] const QString& Filter() const { return m_filter; }
    [[nodiscard]] const std::optional<FilterCondition>& Condition() const { return m_condition; }
    void SetFiltered(bool on);
    [[nodiscard]] bool Filtered() const { return m_filtered; }
    // Off, new filter, on: one read of the rowids instead of three.
    void ApplyFilter(const QString& text, const FilterCondition& condition);
    // An empty filter, on: every row, in one read.
    void ApplyNoFilter();

    // Reads the fields and the rowids of the rows passing the filter when it is on.
    void Open();
    void Close();
    // Reads the rowids again, keeping the current row where it can.
    void Refresh();
    [[nodiscard]] bool Active() const { return m_active; }

    [[nodiscard]] const std::vector<FieldDef>& Fields() const { return m_fields; }
    [[nodiscard]] QStringList FieldNames() const;
    [[nodiscard]] int FieldIndex(const QString& name) const; // -1 when none; names compare without case
    [[nodiscard]] int RecordCount() const { return static_cast<int>(m_rowids.size()); }
    [[nodiscard]] qint64 RowId(int row) const { return m_rowids[size_t(row)]; }

    [[nodiscard]] int RecNo() const { return m_current; } // -1 when there is no row
    void MoveTo(int row);
    void First() { MoveTo(0); }
    // Past the last row Eof() turns true and the current row stays the last one.
    void Next();
    [[nodiscard]] bool Eof() const { return m_eof || m_rowids.empty(); }

    // Reads through the page cache; a row that another program removed reads as nulls.
    [[nodiscard]] QVariant Value(int row, int field) const;
    [[nodiscard]] QVariant FieldValue(const QString& name) const; // of the current row
    // Every value of one row, in field order.
    [[nodiscard]] std::vector<QVariant> Row(int row) const;

    // Edit / set / post of one column of the current row. A value that does not convert to
    // the field's type, a text longer than the field's width or a number outside its range
    // raises DbError with a message that names the column and the limit; the database and
    // the row stay unchanged.
    void Edit();
    void SetFieldValue(const QString& name, const QVariant& value);
    void Post();
    void Cancel()
    {
        m_pending.clear();
        m_editing = false;
    }

    // Appends a row with the given values (field index -> value); it becomes current.
    void Append(const QList<QPair<int, QVariant>>& values = {});
    void Delete();
    // Deletes the given rows (positions in this data set) in one transaction; positions out
    // of range are passed over. Returns how many rows were deleted.
    int DeleteRows(std::vector<int> rows);

    // Writes one cell at once (edit, set, post).
    void SetValue(int row, int field, const QVariant& value);

    // Visits every row of the data set in order with one statement, as the rows are read:
    // the rows passing the filter when it is on, in rowid order. Rows appended since the open
    // and rows another program added are visited as the table now holds them.
    void ForEachRow(const std::function<void(const RowView&)>& visit) const;

    // Appends many rows through one prepared statement (fields by index), in the caller's
    // transaction; the rows join the data set at the next Refresh. Each value is converted as
    // an edit converts it; a value that does not convert raises DbError.
    class Appender {
    public:
        Appender(TableDataSet& table, const std::vector<int>& fields);
        ~Appender();
        Appender(const Appender&) = delete;
        Appender& operator=(const Appender&) = delete;
        // Returns the new row's rowid.
        qint64 Append(const std::vector<QVariant>& values);

    private:
        TableDataSet& m_table;
        std::vector<int> m_fields;
        std::unique_ptr<Statement> m_insert;
    };
    // The value as the field's type takes it (DbError when it does not convert).
    [[nodiscard]] QVariant ConvertFor(int field, const QVariant& value) const
    {
        return Convert(m_fields[size_t(field)], value);
    }
    // Moves to the row with this rowid, if the data set holds it.
    void MoveToRowId(qint64 rowid);

    // Rows read from the database since the last open (for tests and benchmarks).
    [[nodiscard]] qint64 RowsRead() const { return m_rowsRead; }
    // Reads of the rowids since the data set was made (for tests).
    [[nodiscard]] qint64 RowIdReads() const { return m_rowIdReads; }

    static constexpr int kPageRows = 128;
    static constexpr int kCachedPages = 32;

private:
    using RowValues = std::vector<QVariant>;
    struct Page {
        std::vector<RowValues> rows;
        quint64 used = 0;
    };
    [[nodiscard]] QVariant Convert(const FieldDef& field, const QVariant& value) const;
    void ReadRowIds();
    // SELECT columns FROM the table WHERE the filter in force, in rowid order, bound.
    [[nodiscard]] std::unique_ptr<Statement> SelectInFilter(const QString& columns) const;
    const Page& PageOf(int row) const;
    void ReadPage(int page, Page& into) const;
    RowValues ReadRow(qint64 rowid) const;
    void DropCache() const;
    void CheckRow(int row) const;

    Connection* m_db = nullptr;
    QString m_table;
    QString m_filter;
    std::optional<FilterCondition> m_condition;
    bool m_filtered = false;
    bool m_active = false;
    bool m_editing = false;
    bool m_eof = false;
    std::vector<FieldDef> m_fields;
    std::vector<qint64> m_rowids;
    int m_current = -1;
    QList<QPair<int, QVariant>> m_pending;

    mutable QHash<int, Page> m_cache;
    mutable quint64 m_clock = 0;
    mutable qint64 m_rowsRead = 0;
    qint64 m_rowIdReads = 0;
};
