/*
 * Implements the rowid-keyed table view. Open turns the column declarations into FieldDefs and
 * reads the rowids passing the filter. Values are fetched later, kPageRows rows at a time, into a
 * cache of up to kCachedPages pages that evicts the least recently used one. SelectInFilter builds
 * the filtered SELECT for both the rowid reads and ForEachRow, and ParseFilterText turns the
 * editor's text into a column, operator and value that is bound. Every reread of the rowids
 * empties the cache, so cached pages always match the current rowid list.
 */
#include "ledgerhand/database/TableDataSet.h"

#include "ledgerhand/database/Schema.h"

#include <QRegularExpression>
#include <algorithm>
#include <sqlite3.h>

// Tests substrings in the engine's order, so INT wins: FLOATING POINT counts as Integer, BIGINT as
// Integer, VARCHAR(20) as Text, DOUBLE as Float and an empty declaration as Blob. NUMERIC or DATE
// stay Other.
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
    // The width is the first parenthesised number, e.g. CHAR( 15 ) gives 15. Only Text fields take
    // it, and a text type without one keeps size 0.
    static const QRegularExpression width(QStringLiteral("\\(\\s*(\\d+)"));
    const QRegularExpressionMatch m = width.match(declared);
    if (f.type == FieldType::Text && m.hasMatch())
        f.size = m.captured(1).toInt();
    return f;
}

namespace {
// Each operator's SQL carries one placeholder, which SelectInFilter binds at index 1; an
// out-of-range enum value falls back to equality.
const char* OpSql(FilterCondition::Op op)
{
    switch (op) {
    case FilterCondition::Op::Equal:
        return " = ?";
    case FilterCondition::Op::NotEqual:
        return " <> ?";
    case FilterCondition::Op::Less:
        return " < ?";
    case FilterCondition::Op::LessEqual:
        return " <= ?";
    case FilterCondition::Op::Greater:
        return " > ?";
    case FilterCondition::Op::GreaterEqual:
        return " >= ?";
    case FilterCondition::Op::Like:
        return " LIKE ?";
    }
    return " = ?";
}

// A quoted string literal starting at pos ('' inside for one quote); the position after it.
std::optional<QString> ReadQuoted(const QString& text, qsizetype& pos)
{
    if (pos >= text.size() || text[pos] != u'\'')
        return std::nullopt;
    QString out;
    // A doubled quote adds one quote and skips its partner, and a single quote ends the literal.
    // E.g. for 'it''s' x at pos 0, out is it's and pos becomes 7. With no closing quote pos is
    // unchanged.
    for (qsizetype i = pos + 1; i < text.size(); ++i) {
        if (text[i] != u'\'') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == u'\'') {
            out += u'\'';
            ++i;
            continue;
        }
        pos = i + 1;
        return out;
    }
    return std::nullopt;
}
} // namespace

// The head takes an identifier and an operator, and LIKE needs whitespace on both sides. A value
// that starts with a quote must be a full literal followed only by whitespace. Otherwise the
// trimmed rest is read as a 64-bit integer, then as a double. E.g. Lv>=10 gives GreaterEqual with
// 10, Exp<>1.5 gives NotEqual with 1.5, and Name like 'a%' gives Like with a%. Name like a% gives
// nothing.
std::optional<FilterCondition> ParseFilterText(const QString& text)
{
    static const QRegularExpression head(
        QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*(<>|!=|<=|>=|=|<|>|\\s[Ll][Ii][Kk][Ee]\\s)\\s*"));
    const QRegularExpressionMatch m = head.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    FilterCondition c;
    c.column = m.captured(1);
    // Trimming drops the spaces around like, so every spelling maps to one token.
    const QString op = m.captured(2).trimmed().toLower();
    using Op = FilterCondition::Op;
    c.op = op == "="                    ? Op::Equal
           : (op == "<>" || op == "!=") ? Op::NotEqual
           : op == "<"                  ? Op::Less
           : op == "<="                 ? Op::LessEqual
           : op == ">"                  ? Op::Greater
           : op == ">="                 ? Op::GreaterEqual
                                        : Op::Like;
    qsizetype pos = m.capturedEnd(0);
    if (pos < text.size() && text[pos] == u'\'') {
        const std::optional<QString> s = ReadQuoted(text, pos);
        if (!s || !text.mid(pos).trimmed().isEmpty())
            return std::nullopt;
        c.value = *s;
        return c;
    }
    if (c.op == Op::Like)
        return std::nullopt;
    // An empty rest fails both conversions, so Lv= gives nothing.
    const QString number = text.mid(pos).trimmed();
    bool ok = false;
    const qint64 i = number.toLongLong(&ok);
    if (ok) {
        c.value = QVariant(i);
        return c;
    }
    const double d = number.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    c.value = QVariant(d);
    return c;
}

// A blank text clears the condition but keeps the text as given. A non-blank text is stored only
// once it parses, so the throw leaves text and condition unchanged. While the filter is switched
// off the rows do not change, so there is no refresh.
void TableDataSet::SetFilter(const QString& text)
{
    if (text.trimmed().isEmpty()) {
        m_filter = text;
        m_condition.reset();
    } else {
        const std::optional<FilterCondition> c = ParseFilterText(text);
        if (!c)
            throw DbError(QStringLiteral("Invalid filter: %1").arg(text));
        m_filter = text;
        m_condition = c;
    }
    if (m_active && m_filtered)
        Refresh();
}

// Stores the condition as given without parsing the text, which serves display only.
void TableDataSet::SetFilter(const QString& text, const FilterCondition& condition)
{
    m_filter = text;
    m_condition = condition;
    if (m_active && m_filtered)
        Refresh();
}

// Setting the current state again does nothing, so there is no reread.
void TableDataSet::SetFiltered(bool on)
{
    if (on == m_filtered)
        return;
    m_filtered = on;
    if (m_active)
        Refresh();
}

void TableDataSet::ApplyFilter(const QString& text, const FilterCondition& condition)
{
    m_filter = text;
    m_condition = condition;
    m_filtered = true;
    if (m_active)
        Refresh();
}

// SelectInFilter ignores an empty text, so with the switch on every row passes.
void TableDataSet::ApplyNoFilter()
{
    m_filter.clear();
    m_condition.reset();
    m_filtered = true;
    if (m_active)
        Refresh();
}

// Each accessor reads column k of whatever row the statement currently holds.
int RowView::Type(int k) const
{
    return sqlite3_column_type(m_st, k);
}

qint64 RowView::Integer(int k) const
{
    return sqlite3_column_int64(m_st, k);
}

double RowView::Float(int k) const
{
    return sqlite3_column_double(m_st, k);
}

QByteArray RowView::Utf8(int k) const
{
    // sqlite3_column_text gives a number in its text form; the byte count is taken after that
    // call, and the QByteArray copies the bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_st, k));
    return QByteArray(text, sqlite3_column_bytes(m_st, k));
}

QByteArray RowView::Bytes(int k) const
{
    // A NULL or zero-length blob gives a null pointer with length 0, and so an empty array.
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_st, k)), sqlite3_column_bytes(m_st, k));
}

// One RowView serves every row, since it reads whatever row the statement is on. A step error
// after some visits ends with Fail, and the rows already visited stay visited.
void TableDataSet::ForEachRow(const std::function<void(const RowView&)>& visit) const
{
    const std::unique_ptr<Statement> st = SelectInFilter(QStringLiteral("*"));
    const RowView row(st->get());
    int rc;
    while ((rc = sqlite3_step(st->get())) == SQLITE_ROW)
        visit(row);
    if (rc != SQLITE_DONE)
        m_db->Fail();
}

std::unique_ptr<Statement> TableDataSet::SelectInFilter(const QString& columns) const
{
    // The one place the filter becomes SQL: its column quoted, its value bound.
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns, QuoteId(m_table));
    // Filters only when switched on, parsed and with non-blank text; after ApplyNoFilter every row
    // is selected.
    const bool filter = m_filtered && m_condition && !m_filter.trimmed().isEmpty();
    if (filter)
        sql += QStringLiteral(" WHERE ") + QuoteId(m_condition->column) + QLatin1String(OpSql(m_condition->op));
    // Rows always come in rowid order, so positions in m_rowids follow the table's order.
    sql += QStringLiteral(" ORDER BY rowid");
    auto st = std::make_unique<Statement>(*m_db, sql);
    if (filter)
        st->Bind(1, m_condition->value);
    return st;
}

// Linear search; an absent rowid leaves the position unchanged.
void TableDataSet::MoveToRowId(qint64 rowid)
{
    const auto it = std::find(m_rowids.begin(), m_rowids.end(), rowid);
    if (it != m_rowids.end())
        MoveTo(int(it - m_rowids.begin()));
}

void TableDataSet::ReadRowIds()
{
    const std::unique_ptr<Statement> st = SelectInFilter(QStringLiteral("rowid"));
    // Counts every attempt, including one that fails.
    ++m_rowIdReads;
    std::vector<qint64> rowids;
    int rc;
    while ((rc = sqlite3_step(st->get())) == SQLITE_ROW)
        rowids.push_back(sqlite3_column_int64(st->get(), 0));
    if (rc != SQLITE_DONE)
        m_db->Fail();
    rowids.shrink_to_fit();
    // m_rowids is replaced only after the scan completes. The cache is dropped because page
    // positions follow rowid positions, which may have shifted.
    m_rowids.swap(rowids);
    DropCache();
}

// Starting with Close discards any earlier state. Integer fields take their allowed range from
// ColumnIntegerRange, and a column list with no entries means the table does not exist. Any
// failure closes again before rethrowing, so the set is never left half open. The current row
// becomes the first row, or -1 on an empty result.
void TableDataSet::Open()
{
    Close();
    if (!m_db)
        throw DbError(QStringLiteral("no connection"));
    try {
        for (const ColumnInfo& c : m_db->Columns(m_table)) {
            FieldDef f = FieldFromDeclaration(c.name, c.type);
            if (f.type == FieldType::Integer) {
                const IntegerRange range = ColumnIntegerRange(m_table, c.name);
                f.min = range.min;
                f.max = range.max;
            }
            m_fields.push_back(f);
        }
        if (m_fields.empty())
            throw DbError(QStringLiteral("no such table: %1").arg(m_table));
        ReadRowIds();
    } catch (...) {
        Close();
        throw;
    }
    m_rowsRead = 0;
    m_active = true;
    m_current = m_rowids.empty() ? -1 : 0;
}

// shrink_to_fit releases the rowid memory, the bulk of what the set holds. The filter text,
// condition and switch survive a close.
void TableDataSet::Close()
{
    m_active = false;
    m_editing = false;
    m_eof = false;
    m_pending.clear();
    m_fields.clear();
    m_rowids.clear();
    m_rowids.shrink_to_fit();
    m_current = -1;
    DropCache();
}

// Remembers the current rowid first. If that row still passes, the position follows it; otherwise
// the old index is kept, clamped to the new count. E.g. at row 5, with that row gone and 8 rows
// left, the position stays 5; with 3 left it becomes 2. Pending edits are discarded.
void TableDataSet::Refresh()
{
    if (!m_active)
        return;
    const qint64 current = m_current >= 0 ? m_rowids[size_t(m_current)] : -1;
    const int old = m_current;
    try {
        ReadRowIds();
    } catch (...) {
        Close();
        throw;
    }
    m_editing = false;
    m_pending.clear();
    const auto it = std::find(m_rowids.begin(), m_rowids.end(), current);
    if (it != m_rowids.end())
        m_current = int(it - m_rowids.begin());
    else
        MoveTo(std::max(old, 0));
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

// Out-of-range rows clamp to the nearest end, e.g. MoveTo(500) on 10 rows lands on 9. Moving also
// clears Eof.
void TableDataSet::MoveTo(int row)
{
    m_eof = false;
    if (m_rowids.empty()) {
        m_current = -1;
        return;
    }
    m_current = std::clamp(row, 0, RecordCount() - 1);
}

// On an empty set 0 >= 0, so Eof turns true at once.
void TableDataSet::Next()
{
    if (m_current + 1 >= RecordCount()) {
        m_eof = true;
        return;
    }
    ++m_current;
}

void TableDataSet::DropCache() const
{
    m_cache.clear();
}

// A vanished row gives nulls, one per field. Columns beyond m_fields, as when another program
// added one, are dropped.
TableDataSet::RowValues TableDataSet::ReadRow(qint64 rowid) const
{
    Statement st(*m_db, QStringLiteral("SELECT * FROM %1 WHERE rowid = ?").arg(QuoteId(m_table)));
    st.Bind(1, QVariant(rowid));
    RowValues values(m_fields.size());
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) {
        const int n = std::min<int>(sqlite3_column_count(st.get()), int(values.size()));
        for (int k = 0; k < n; ++k)
            values[size_t(k)] = st.Value(k);
        ++m_rowsRead;
    } else if (rc != SQLITE_DONE) {
        m_db->Fail();
    }
    return values;
}

// Page p covers up to 128 positions from p*128, fewer on the last page, and needs at least one row
// there. When the rowids span less than four times the row count, one range read fills the page.
// E.g. 128 rows over rowids 1000 to 1300 (span 300 < 512) take one read, while 128 rows spread
// over 1 to 100000 take 128 lookups. Slots whose row is gone stay null.
void TableDataSet::ReadPage(int page, Page& into) const
{
    const int first = page * kPageRows;
    const int last = std::min(first + kPageRows, RecordCount()); // exclusive
    const int count = last - first;
    into.rows.assign(size_t(count), RowValues(m_fields.size()));
    qint64 lo = m_rowids[size_t(first)], hi = lo;
    for (int r = first; r < last; ++r) {
        lo = std::min(lo, m_rowids[size_t(r)]);
        hi = std::max(hi, m_rowids[size_t(r)]);
    }
    if (hi - lo < qint64(count) * 4) {
        // Dense: one range read; rows the filter left out are passed over.
        QHash<qint64, int> position;
        position.reserve(count);
        for (int r = first; r < last; ++r)
            position.insert(m_rowids[size_t(r)], r - first);
        Statement st(*m_db,
                     QStringLiteral("SELECT rowid, * FROM %1 WHERE rowid BETWEEN ? AND ?").arg(QuoteId(m_table)));
        st.Bind(1, QVariant(lo));
        st.Bind(2, QVariant(hi));
        // Column 0 is the rowid, so the table's columns are shifted by one.
        const int n = std::min<int>(sqlite3_column_count(st.get()) - 1, int(m_fields.size()));
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            const auto it = position.constFind(sqlite3_column_int64(st.get(), 0));
            if (it == position.cend())
                continue;
            RowValues& values = into.rows[size_t(*it)];
            for (int k = 0; k < n; ++k)
                values[size_t(k)] = st.Value(k + 1);
            ++m_rowsRead;
        }
        if (rc != SQLITE_DONE)
            m_db->Fail();
        return;
    }
    // Sparse: one lookup through the b-tree per row.
    Statement st(*m_db, QStringLiteral("SELECT * FROM %1 WHERE rowid = ?").arg(QuoteId(m_table)));
    const int n = std::min<int>(sqlite3_column_count(st.get()), int(m_fields.size()));
    for (int r = first; r < last; ++r) {
        // One prepared statement is reset and rebound for each rowid.
        sqlite3_reset(st.get());
        st.Bind(1, QVariant(m_rowids[size_t(r)]));
        const int rc = sqlite3_step(st.get());
        if (rc == SQLITE_ROW) {
            RowValues& values = into.rows[size_t(r - first)];
            for (int k = 0; k < n; ++k)
                values[size_t(k)] = st.Value(k);
            ++m_rowsRead;
        } else if (rc != SQLITE_DONE) {
            m_db->Fail();
        }
    }
}

// On a miss the page is read before the cache changes, so a failed read evicts nothing. With 32
// pages held, the one with the smallest use stamp goes, and every access stamps its page with the
// next m_clock value.
const TableDataSet::Page& TableDataSet::PageOf(int row) const
{
    const int page = row / kPageRows;
    auto it = m_cache.find(page);
    if (it == m_cache.end()) {
        Page fresh;
        ReadPage(page, fresh); // raises before anything is cached
        if (m_cache.size() >= kCachedPages) {
            auto oldest = m_cache.begin();
            for (auto i = m_cache.begin(); i != m_cache.end(); ++i)
                if (i->used < oldest->used)
                    oldest = i;
            m_cache.erase(oldest);
        }
        it = m_cache.insert(page, std::move(fresh));
    }
    it->used = ++m_clock;
    return *it;
}

void TableDataSet::CheckRow(int row) const
{
    if (row < 0 || row >= RecordCount())
        throw DbError(QStringLiteral("Row %1 out of range").arg(row));
}

// An out-of-range row or field gives an invalid QVariant rather than an error, so a field of -1
// from FieldIndex reads as empty.
QVariant TableDataSet::Value(int row, int field) const
{
    if (row < 0 || row >= RecordCount() || field < 0 || field >= int(m_fields.size()))
        return {};
    try {
        return PageOf(row).rows[size_t(row % kPageRows)][size_t(field)];
    } catch (const DbError&) {
        return {}; // the grid paints an empty cell; the page is read again next time
    }
}

// Unlike Value, an out-of-range row or a failed read raises DbError.
std::vector<QVariant> TableDataSet::Row(int row) const
{
    CheckRow(row);
    return PageOf(row).rows[size_t(row % kPageRows)];
}

QVariant TableDataSet::FieldValue(const QString& name) const
{
    // With no current row (-1) or an unknown name, the result is an empty QVariant.
    return Value(m_current, FieldIndex(name));
}
