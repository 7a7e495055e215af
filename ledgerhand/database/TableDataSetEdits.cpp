// Changes of the table through the data set: conversion of a value to its field's type,
// edit/set/post of one cell, appends (one and many), deletes. Each statement is bound,
// and whole-table work runs in one transaction.
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/database/TableDataSet.h"
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <sqlite3.h>

namespace {
// Reads a UTF-8 literal into a QString, so the messages below keep their non-ASCII characters.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

QVariant InRange(const FieldDef& field, qint64 v)
{
    // Both bounds are inclusive. With min 0 and max 100, both 0 and 100 pass, and 101 throws
    // DbError naming the field, the value and the range.
    if (v < field.min || v > field.max)
        throw DbError(U("字段 %1 的值 %2 超出范围：只接受 %3 到 %4 的整数。")
                          .arg(field.name)
                          .arg(v)
                          .arg(field.min)
                          .arg(field.max));
    return QVariant(v);
}

QVariant FitsWidth(const FieldDef& field, const QString& text)
{
    // The width counts characters; UTF-16 units are never fewer, so most texts pass at once.
    if (field.size > 0 && text.size() > field.size) {
        // Each surrogate pair adds one low surrogate, so subtracting those counts characters. With
        // size 4, three characters outside the BMP take six UTF-16 units; minus three low
        // surrogates gives 3, and the text is accepted.
        const qsizetype characters =
            text.size() - std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
        if (characters > field.size)
            throw DbError(
                U("字段 %1 最多 %2 个字符，输入的文字有 %3 个字符。").arg(field.name).arg(field.size).arg(characters));
    }
    return QVariant(text);
}
} // namespace

// Returns the value to bind for the field, or throws DbError with a message for the user. A null
// value passes as SQL NULL, whatever the field's limits.
QVariant TableDataSet::Convert(const FieldDef& field, const QVariant& value) const
{
    if (value.isNull())
        return {};
    // The import hands over numbers and texts already in their field's type: no detour
    // through text for them.
    if (field.type == FieldType::Integer && value.typeId() == QMetaType::LongLong)
        return InRange(field, value.toLongLong());
    if (field.type == FieldType::Text && value.typeId() == QMetaType::QString)
        return FitsWidth(field, value.toString());
    // From here the value goes through its text form, which also serves the error messages.
    const bool isText = value.typeId() == QMetaType::QString;
    const QString text = value.toString();
    if (isText && text.isEmpty() && field.type != FieldType::Text)
        return {}; // an emptied number cell means "no value"
    switch (field.type) {
    case FieldType::Integer: {
        bool ok = false;
        // Text is trimmed first, so " 42 " gives 42. Other types, such as an int or a double, use
        // QVariant's own conversion.
        const qint64 v = isText ? text.trimmed().toLongLong(&ok) : value.toLongLong(&ok);
        // A field whose minimum is the smallest qint64 is reported without its range.
        if (!ok && field.min == std::numeric_limits<qint64>::min())
            throw DbError(U("“%1”不是整数：字段 %2 只接受整数。").arg(text, field.name));
        if (!ok)
            throw DbError(U("“%1”不是整数：字段 %2 只接受 %3 到 %4 的整数。")
                              .arg(text, field.name)
                              .arg(field.min)
                              .arg(field.max));
        return InRange(field, v);
    }
    case FieldType::Float: {
        bool ok = false;
        const double v = isText ? text.trimmed().toDouble(&ok) : value.toDouble(&ok);
        // "nan" would be stored as NULL, "inf" as no value the game can read.
        if (!ok || !std::isfinite(v))
            throw DbError(U("“%1”不是数字：字段 %2 只接受数字。").arg(text, field.name));
        return QVariant(v);
    }
    case FieldType::Text:
        return FitsWidth(field, text);
    case FieldType::Blob:
        // Bytes stay bytes, and anything else is stored as its text.
        return value.typeId() == QMetaType::QByteArray ? value : QVariant(text);
    default:
        return value;
    }
}

void TableDataSet::Edit()
{
    // Starts an edit of the current row and drops any values left by an earlier edit that was
    // never posted.
    if (m_current < 0)
        throw DbError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    m_editing = true;
    m_pending.clear();
}

void TableDataSet::SetFieldValue(const QString& name, const QVariant& value)
{
    const int field = FieldIndex(name);
    if (field < 0)
        throw DbError(QStringLiteral("Field '%1' not found").arg(name));
    if (!m_editing)
        Edit();
    // The value is converted now, so a refused value throws here and never reaches Post. The first
    // call on a row opens the edit itself.
    m_pending.append({field, Convert(m_fields[size_t(field)], value)});
}

void TableDataSet::Post()
{
    if (!m_editing)
        return;
    // The edit state is cleared before the statement runs, so a failing write still leaves the
    // data set out of edit mode with nothing pending.
    const QList<QPair<int, QVariant>> pending = m_pending;
    m_pending.clear();
    m_editing = false;
    if (pending.isEmpty())
        return;
    QStringList sets;
    for (const auto& p : pending)
        sets.append(QuoteId(m_fields[size_t(p.first)].name) + QStringLiteral(" = ?"));
    Statement st(
        *m_db,
        QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(QuoteId(m_table), sets.join(QStringLiteral(", "))));
    // The SET values take placeholders 1 to n and the rowid takes n + 1. Two pending values bind 1
    // and 2, and the rowid binds 3.
    int i = 1;
    for (const auto& p : pending)
        st.Bind(i++, p.second);
    const qint64 rowid = m_rowids[size_t(m_current)];
    st.Bind(i, QVariant(rowid));
    st.Run();
    // The cached row takes what the database now holds (its affinity may have changed a value).
    const auto it = m_cache.find(m_current / kPageRows);
    if (it != m_cache.end())
        it->rows[size_t(m_current % kPageRows)] = ReadRow(rowid);
}

void TableDataSet::SetValue(int row, int field, const QVariant& value)
{
    // If the conversion throws, the edit stays open with nothing pending; TableModel::setData
    // calls Cancel for that case.
    MoveTo(row);
    Edit();
    SetFieldValue(m_fields[size_t(field)].name, value);
    Post();
}

void TableDataSet::Append(const QList<QPair<int, QVariant>>& values)
{
    // Every value is converted before any SQL is built, so one refused value throws with the table
    // unchanged.
    QList<QPair<int, QVariant>> converted;
    for (const auto& v : values)
        converted.append({v.first, Convert(m_fields[size_t(v.first)], v.second)});
    QString sql;
    // With no values, the row gets only the columns' declared defaults.
    if (converted.isEmpty()) {
        sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(QuoteId(m_table));
    } else {
        QStringList names, marks;
        for (const auto& v : converted) {
            names.append(QuoteId(m_fields[size_t(v.first)].name));
            marks.append(QStringLiteral("?"));
        }
        sql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(QuoteId(m_table), names.join(u','), marks.join(u','));
    }
    Statement st(*m_db, sql);
    for (int i = 0; i < converted.size(); ++i)
        st.Bind(i + 1, converted[i].second);
    st.Run();
    // The new rowid goes last in the list and becomes the current record.
    const qint64 rowid = sqlite3_last_insert_rowid(m_db->Handle());
    m_rowids.push_back(rowid);
    m_current = RecordCount() - 1;
    m_eof = false;
    // The last page grew: read it again, so declared defaults show as the database holds them.
    m_cache.remove(m_current / kPageRows);
    const RowValues back = ReadRow(rowid);
    // A row that reads back as all NULL is looked up directly by rowid, and finding none throws.
    if (std::all_of(back.begin(), back.end(), [](const QVariant& v) { return v.isNull(); })) {
        Statement check(*m_db, QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ?").arg(QuoteId(m_table)));
        check.Bind(1, QVariant(rowid));
        if (sqlite3_step(check.get()) != SQLITE_ROW)
            throw DbError(QStringLiteral("The appended row cannot be read back"));
    }
}

void TableDataSet::Delete()
{
    if (m_current < 0)
        throw DbError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    DeleteRows({m_current});
}

// Takes record indexes, not rowids, and returns how many rows were deleted. Sorting, removing
// duplicates and dropping indexes outside 0 to RecordCount() - 1 turns {5, 2, 5, -1, 99} with 10
// records into {2, 5}.
int TableDataSet::DeleteRows(std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= RecordCount(); }),
               rows.end());
    if (rows.empty())
        return 0;
    {
        // All the deletes run in one transaction and are committed together.
        Transaction tx(*m_db);
        Statement st(*m_db, QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(QuoteId(m_table)));
        for (int r : rows) {
            // One prepared statement serves every row, so it is reset before each new rowid is
            // bound.
            sqlite3_reset(st.get());
            st.Bind(1, QVariant(m_rowids[size_t(r)]));
            st.Run();
        }
        tx.Commit();
    }
    // One pass over the rowids: keep every row not in the sorted list.
    size_t out = 0, next = 0;
    // rows is sorted, so next only moves forward and each rowid is looked at once.
    for (size_t r = 0; r < m_rowids.size(); ++r) {
        if (next < rows.size() && size_t(rows[next]) == r) {
            ++next;
            continue;
        }
        m_rowids[out++] = m_rowids[r];
    }
    m_rowids.resize(out);
    // Every cached page may have shifted, and a pending edit would name a row that moved, so both
    // are dropped.
    DropCache();
    m_editing = false;
    m_pending.clear();
    // before counts the deleted rows ahead of the current one. With current 6 and {2, 5} deleted,
    // it moves to 4, which is the same row. If the current row 5 is itself deleted, it also moves
    // to 4, which is old row 6, the row that followed it.
    const int before = int(std::lower_bound(rows.begin(), rows.end(), m_current) - rows.begin());
    MoveTo(m_current - before);
    return int(rows.size());
}

// Prepares one INSERT for the given field indexes and reuses it for every Append; no fields means
// DEFAULT VALUES.
TableDataSet::Appender::Appender(TableDataSet& table, const std::vector<int>& fields) : m_table(table), m_fields(fields)
{
    QStringList names, marks;
    for (int f : fields) {
        names.append(QuoteId(table.m_fields[size_t(f)].name));
        marks.append(QStringLiteral("?"));
    }
    const QString sql = fields.empty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(QuoteId(table.m_table))
                                       : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                             .arg(QuoteId(table.m_table), names.join(u','), marks.join(u','));
    m_insert = std::make_unique<Statement>(*table.m_db, sql);
}

TableDataSet::Appender::~Appender() = default;

// Binds values by position against the fields given at construction. Missing trailing values bind
// NULL, and extra values are ignored. Only the database changes: the data set's rowid list,
// current record and cache stay as they were. Returns the new rowid.
qint64 TableDataSet::Appender::Append(const std::vector<QVariant>& values)
{
    sqlite3_reset(m_insert->get());
    for (size_t i = 0; i < m_fields.size(); ++i)
        m_insert->Bind(int(i) + 1, i < values.size() ? m_table.ConvertFor(m_fields[i], values[i]) : QVariant());
    m_insert->Run();
    return sqlite3_last_insert_rowid(m_table.m_db->Handle());
}
