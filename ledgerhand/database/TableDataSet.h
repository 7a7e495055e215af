#pragma once
// An editable table of the game database with all its rows in memory, keyed by SQLite's
// rowid: a current row, single-column edit and post, append, delete, and a filter (an SQL
// condition over the table) that can be switched on and off. Values are kept per column
// so that a 100,000-row item table stays small.
#include "ledgerhand/database/Connection.h"

#include <QVariant>
#include <vector>

enum class FieldType { Integer, Text, Float, Blob, Other };

struct FieldDef {
    QString name;
    QString declared;
    FieldType type = FieldType::Other;
    int size = 0; // width of a text field
};

FieldDef FieldFromDeclaration(const QString& name, const QString& declared);

class TableDataSet final {
public:
    TableDataSet() = default;
    TableDataSet(const TableDataSet&) = delete;
    TableDataSet& operator=(const TableDataSet&) = delete;

    void SetConnection(Connection* db) { m_db = db; }
    void SetTableName(const QString& name) { m_table = name; }
    [[nodiscard]] const QString& TableName() const { return m_table; }
    void SetFilter(const QString& filter) { m_filter = filter; }
    [[nodiscard]] const QString& Filter() const { return m_filter; }
    void SetFiltered(bool on) { m_filtered = on; }
    [[nodiscard]] bool Filtered() const { return m_filtered; }

    // Reads the fields and all rows (those passing the filter when it is on).
    void Open();
    void Close();
    [[nodiscard]] bool Active() const { return m_active; }

    [[nodiscard]] const std::vector<FieldDef>& Fields() const { return m_fields; }
    [[nodiscard]] QStringList FieldNames() const;
    [[nodiscard]] int FieldIndex(const QString& name) const; // -1 when none; names compare without case
    [[nodiscard]] int RecordCount() const { return static_cast<int>(m_rowids.size()); }
    [[nodiscard]] qint64 RowId(int row) const { return m_rowids[size_t(row)]; }

    [[nodiscard]] int RecNo() const { return m_current; } // -1 when there is no row
    void MoveTo(int row);
    void First() { MoveTo(0); }
    void Next() { MoveTo(m_current + 1); }

    [[nodiscard]] QVariant Value(int row, int field) const;
    [[nodiscard]] QVariant FieldValue(const QString& name) const; // of the current row

    // Edit / set / post of one column of the current row. A value that does not convert to
    // the field's type raises DbError; the database and the row stay unchanged.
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

    // Writes one cell at once (edit, set, post).
    void SetValue(int row, int field, const QVariant& value);

private:
    struct Column {
        std::vector<qint64> num;   // integer value, or the bits of a double
        std::vector<quint8> kind;  // 0 null, 1 integer, 2 float, 3 text, 4 blob
        std::vector<QString> text; // only when the column holds text
        std::vector<QByteArray> blob;
    };
    [[nodiscard]] QVariant Convert(const FieldDef& field, const QVariant& value) const;
    void Store(int row, int field, const QVariant& value);
    void RemoveRow(int row);

    Connection* m_db = nullptr;
    QString m_table;
    QString m_filter;
    bool m_filtered = false;
    bool m_active = false;
    bool m_editing = false;
    std::vector<FieldDef> m_fields;
    std::vector<Column> m_columns;
    std::vector<qint64> m_rowids;
    int m_current = -1;
    QList<QPair<int, QVariant>> m_pending;
};
