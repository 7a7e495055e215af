#include "ledgerhand/database/TableDataSet.h"

#include "ledgerhand/database/Schema.h"

#include <QRegularExpression>
#include <cstring>
#include <sqlite3.h>

FieldDef FieldFromDeclaration(const QString& name, const QString& declared)
{
    FieldDef f{name, declared, FieldType::Other, 0};
    const QString upper = declared.toUpper();
    if (upper.contains(QLatin1String("INT"))) // the engine's own affinity rule
        f.type = FieldType::Integer;
    else if (upper.contains(QLatin1String("CHAR")) || upper.contains(QLatin1String("TEXT")) ||
             upper.contains(QLatin1String("CLOB")))
        f.type = FieldType::Text;
    else if (upper.contains(QLatin1String("FLOA")) || upper.contains(QLatin1String("REAL")) ||
             upper.contains(QLatin1String("DOUB")))
        f.type = FieldType::Float;
    else if (upper.startsWith(QLatin1String("BLOB")) || upper.isEmpty())
        f.type = FieldType::Blob;
    static const QRegularExpression width(QStringLiteral("\\(\\s*(\\d+)"));
    const QRegularExpressionMatch m = width.match(declared);
    if (f.type == FieldType::Text && m.hasMatch())
        f.size = m.captured(1).toInt();
    return f;
}

void TableDataSet::Open()
{
    Close();
    if (!m_db)
        throw DbError(QStringLiteral("no connection"));
    for (const ColumnInfo& c : m_db->Columns(m_table))
        m_fields.push_back(FieldFromDeclaration(c.name, c.type));
    if (m_fields.empty())
        throw DbError(QStringLiteral("no such table: %1").arg(m_table));
    QString sql = QStringLiteral("SELECT rowid, * FROM %1").arg(QuoteId(m_table));
    if (m_filtered && !m_filter.trimmed().isEmpty())
        sql += QStringLiteral(" WHERE ") + m_filter;
    sql += QStringLiteral(" ORDER BY rowid");
    Statement st(*m_db, sql);
    const int n = static_cast<int>(m_fields.size());
    m_columns.assign(size_t(n), Column{});
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        m_rowids.push_back(sqlite3_column_int64(st.get(), 0));
        const size_t row = m_rowids.size() - 1;
        for (int k = 0; k < n; ++k) {
            Column& col = m_columns[size_t(k)];
            const int type = sqlite3_column_type(st.get(), k + 1);
            qint64 num = 0;
            quint8 kind = 0;
            switch (type) {
            case SQLITE_INTEGER:
                num = sqlite3_column_int64(st.get(), k + 1);
                kind = 1;
                break;
            case SQLITE_FLOAT: {
                const double d = sqlite3_column_double(st.get(), k + 1);
                std::memcpy(&num, &d, sizeof d);
                kind = 2;
                break;
            }
            case SQLITE_TEXT:
                kind = 3;
                if (col.text.size() <= row)
                    col.text.resize(row + 1);
                col.text[row] = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), k + 1)),
                                                  sqlite3_column_bytes(st.get(), k + 1));
                break;
            case SQLITE_BLOB:
                kind = 4;
                if (col.blob.size() <= row)
                    col.blob.resize(row + 1);
                col.blob[row] = QByteArray(static_cast<const char*>(sqlite3_column_blob(st.get(), k + 1)),
                                           sqlite3_column_bytes(st.get(), k + 1));
                break;
            default:
                break;
            }
            col.num.push_back(num);
            col.kind.push_back(kind);
        }
    }
    if (rc != SQLITE_DONE)
        m_db->Fail();
    m_active = true;
    m_current = m_rowids.empty() ? -1 : 0;
}

void TableDataSet::Close()
{
    m_active = false;
    m_editing = false;
    m_pending.clear();
    m_fields.clear();
    m_columns.clear();
    m_rowids.clear();
    m_current = -1;
}

QStringList TableDataSet::FieldNames() const
{
    QStringList names;
    for (const FieldDef& f : m_fields)
        names.append(f.name);
    return names;
}

int TableDataSet::FieldIndex(const QString& name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

void TableDataSet::MoveTo(int row)
{
    if (m_rowids.empty()) {
        m_current = -1;
        return;
    }
    m_current = std::clamp(row, 0, RecordCount() - 1);
}

QVariant TableDataSet::Value(int row, int field) const
{
    if (row < 0 || row >= RecordCount() || field < 0 || field >= int(m_fields.size()))
        return {};
    const Column& col = m_columns[size_t(field)];
    switch (col.kind[size_t(row)]) {
    case 1:
        return QVariant(col.num[size_t(row)]);
    case 2: {
        double d;
        std::memcpy(&d, &col.num[size_t(row)], sizeof d);
        return QVariant(d);
    }
    case 3:
        return QVariant(col.text[size_t(row)]);
    case 4:
        return QVariant(col.blob[size_t(row)]);
    default:
        return {};
    }
}

QVariant TableDataSet::FieldValue(const QString& name) const
{
    return Value(m_current, FieldIndex(name));
}

QVariant TableDataSet::Convert(const FieldDef& field, const QVariant& value) const
{
    if (value.isNull())
        return {};
    const bool isText = value.typeId() == QMetaType::QString;
    const QString text = value.toString();
    if (isText && text.isEmpty() && field.type != FieldType::Text)
        return {}; // an emptied number cell means "no value"
    switch (field.type) {
    case FieldType::Integer: {
        bool ok = false;
        const qint64 v = isText ? text.trimmed().toLongLong(&ok) : value.toLongLong(&ok);
        if (!ok)
            throw DbError(QStringLiteral("'%1' is not a valid integer value for field '%2'").arg(text, field.name));
        return QVariant(v);
    }
    case FieldType::Float: {
        bool ok = false;
        const double v = isText ? text.trimmed().toDouble(&ok) : value.toDouble(&ok);
        if (!ok)
            throw DbError(
                QStringLiteral("'%1' is not a valid floating point value for field '%2'").arg(text, field.name));
        return QVariant(v);
    }
    case FieldType::Text:
        return QVariant(text);
    case FieldType::Blob:
        return value.typeId() == QMetaType::QByteArray ? value : QVariant(text);
    default:
        return value;
    }
}

void TableDataSet::Store(int row, int field, const QVariant& value)
{
    Column& col = m_columns[size_t(field)];
    const size_t r = size_t(row);
    col.num[r] = 0;
    if (value.isNull()) {
        col.kind[r] = 0;
    } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        col.kind[r] = 1;
        col.num[r] = value.toLongLong();
    } else if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        std::memcpy(&col.num[r], &d, sizeof d);
        col.kind[r] = 2;
    } else if (value.typeId() == QMetaType::QByteArray) {
        if (col.blob.size() <= r)
            col.blob.resize(m_rowids.size());
        col.blob[r] = value.toByteArray();
        col.kind[r] = 4;
    } else {
        if (col.text.size() <= r)
            col.text.resize(m_rowids.size());
        col.text[r] = value.toString();
        col.kind[r] = 3;
    }
}

void TableDataSet::Edit()
{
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
    m_pending.append({field, Convert(m_fields[size_t(field)], value)});
}

void TableDataSet::Post()
{
    if (!m_editing)
        return;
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
    int i = 1;
    for (const auto& p : pending)
        st.Bind(i++, p.second);
    st.Bind(i, QVariant(m_rowids[size_t(m_current)]));
    st.Run();
    for (const auto& p : pending)
        Store(m_current, p.first, p.second);
}

void TableDataSet::SetValue(int row, int field, const QVariant& value)
{
    MoveTo(row);
    Edit();
    SetFieldValue(m_fields[size_t(field)].name, value);
    Post();
}

void TableDataSet::Append(const QList<QPair<int, QVariant>>& values)
{
    QList<QPair<int, QVariant>> converted;
    for (const auto& v : values)
        converted.append({v.first, Convert(m_fields[size_t(v.first)], v.second)});
    QString sql;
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
    const qint64 rowid = sqlite3_last_insert_rowid(m_db->Handle());
    // Read the row back so that declared defaults show as the database holds them.
    Statement back(*m_db, QStringLiteral("SELECT * FROM %1 WHERE rowid = ?").arg(QuoteId(m_table)));
    back.Bind(1, QVariant(rowid));
    m_rowids.push_back(rowid);
    for (Column& col : m_columns) {
        col.num.push_back(0);
        col.kind.push_back(0);
    }
    const int row = RecordCount() - 1;
    if (sqlite3_step(back.get()) == SQLITE_ROW) {
        for (int k = 0; k < int(m_fields.size()); ++k)
            Store(row, k, back.Value(k));
    }
    m_current = row;
}

void TableDataSet::RemoveRow(int row)
{
    const size_t r = size_t(row);
    m_rowids.erase(m_rowids.begin() + long(r));
    for (Column& col : m_columns) {
        col.num.erase(col.num.begin() + long(r));
        col.kind.erase(col.kind.begin() + long(r));
        if (col.text.size() > r)
            col.text.erase(col.text.begin() + long(r));
        if (col.blob.size() > r)
            col.blob.erase(col.blob.begin() + long(r));
    }
}

void TableDataSet::Delete()
{
    if (m_current < 0)
        throw DbError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    Statement st(*m_db, QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(QuoteId(m_table)));
    st.Bind(1, QVariant(m_rowids[size_t(m_current)]));
    st.Run();
    RemoveRow(m_current);
    MoveTo(m_current);
}
