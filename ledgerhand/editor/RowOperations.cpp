/*
 * Provides the window's row operations as free functions over a TableDataSet: the menu's
 * show/enable rules, copying rows as text, deleting and emptying, rewriting one column across all
 * rows, reading an ExtID CSV, and importing suite schemes from an ini file. Bulk writes go through
 * WriteCommitted, which runs them in one committed transaction and then refreshes or reopens the
 * data set. ColumnWriter reuses one prepared UPDATE keyed by rowid. The walks cover the data set's
 * rows 0..RecordCount-1.
 */
#include "ledgerhand/editor/RowOperations.h"

#include "common/TextHelpers.h"
#include "ledgerhand/database/Schema.h"
#include "platform/CodePage.h"
#include "platform/IniFile.h"

#include <QStringDecoder>
#include <sqlite3.h>

namespace {
// Runs the writes in one transaction, committed whatever happens, then brings the data set
// up to date (also after a failure); the writes' error follows.
template <class Writes> void WriteCommitted(TableDataSet& table, Writes writes, bool reopen = false)
{
    std::exception_ptr failure;
    {
        Transaction tx(*table.Database());
        try {
            writes();
        } catch (...) {
            failure = std::current_exception();
        }
        // Commit runs even after a failure, so rows written before the error stay written.
        tx.Commit();
    }
    // reopen selects Open instead of Refresh; ImportSuiteScheme passes true.
    if (reopen)
        table.Open();
    else
        table.Refresh();
    if (failure)
        std::rethrow_exception(failure);
}

// One column of many rows by rowid, through one prepared statement.
class ColumnWriter {
public:
    ColumnWriter(TableDataSet& table, const QString& column)
        : m_st(*table.Database(),
               QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?").arg(QuoteId(table.TableName()), QuoteId(column)))
    {
    }
    void Write(qint64 rowid, const QVariant& value)
    {
        // The reset lets one statement serve every row. Binding replaces the previous row's
        // values.
        sqlite3_reset(m_st.get());
        m_st.Bind(1, value);
        m_st.Bind(2, QVariant(rowid));
        m_st.Run();
    }

private:
    Statement m_st;
};

// True when n equals an entry of kReservedExtIds. AssignExtIds never hands out such a number and
// never overwrites a row that already holds one.
bool Reserved(qint64 n)
{
    for (int r : kReservedExtIds)
        if (n == r)
            return true;
    return false;
}
} // namespace

MenuState MenuRules(const QString& tableName, const QString& filterText, int selectedRows)
{
    // Examples: StdItems with filter text "x" hides renumbering, ExtID and suite import, and
    // disables emptying. Monster shows clear-burst with or without a filter. Copy and delete need
    // only one selected row.
    MenuState m;
    const bool noFilter = filterText.isEmpty();
    m.renumberShown = m.extIdShown = tableName == QLatin1String("StdItems") && noFilter;
    m.clearBurstShown = tableName == QLatin1String("Monster");
    m.emptyEnabled = noFilter;
    m.copyEnabled = m.deleteEnabled = selectedRows > 0;
    m.suiteShown = tableName == QLatin1String("Suite") && noFilter;
    return m;
}

QByteArray CopyRowsText(const TableDataSet& table, const std::vector<int>& rows)
{
    // Index of the AI field. If two fields share that name the later one wins; -1 means no field
    // is base64-encoded.
    int ai = -1;
    for (size_t k = 0; k < table.Fields().size(); ++k)
        if (table.Fields()[k].name == QLatin1String("AI"))
            ai = int(k);
    // Fields are joined by ';' and rows by CRLF, and a null value leaves its slot empty: (1, NULL,
    // "ab") gives "1;;ab". Byte arrays are copied raw, doubles use up to 15 significant digits,
    // and the AI field is base64 of its bytes or of its text as UTF-8. Any other value is
    // converted to the code page.
    QByteArray text;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        const std::vector<QVariant> values = table.Row(rows[i]);
        for (size_t k = 0; k < values.size(); ++k) {
            if (k > 0)
                text += ';';
            const QVariant& v = values[k];
            if (v.isNull())
                continue;
            if (int(k) == ai) {
                text += (v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8()).toBase64();
            } else if (v.typeId() == QMetaType::Double) {
                text += QByteArray::number(v.toDouble(), 'g', 15);
            } else if (v.typeId() == QMetaType::QByteArray) {
                text += v.toByteArray();
            } else {
                text += ToAnsi(v.toString());
            }
        }
    }
    return text;
}

int DeleteSelectedRows(TableDataSet& table, const std::vector<int>& rows)
{
    const int deleted = table.DeleteRows(rows);
    table.Open(); // close and reopen: the filter stays as it was
    return deleted;
}

void EmptyTable(TableDataSet& table, ChangeHistory* history)
{
    // With a recording history the delete goes through it; otherwise a single DELETE runs on the
    // quoted table name. Either way the data set reopens afterwards.
    if (history && history->Recording())
        history->DeleteAll(table.TableName());
    else
        table.Database()->Exec(QStringLiteral("DELETE FROM %1").arg(QuoteId(table.TableName())));
    table.Open();
}

// Writes an empty string, not NULL, into BURST for every row.
void ClearBurst(TableDataSet& table)
{
    WriteCommitted(table, [&] {
        ColumnWriter writer(table, QStringLiteral("BURST"));
        for (int r = 0; r < table.RecordCount(); ++r)
            writer.Write(table.RowId(r), QString(""));
    });
}

void RenumberItems(TableDataSet& table)
{
    // With no fields there is nothing to renumber, and no transaction is opened.
    if (table.Fields().empty())
        return;
    // The first field gets the row's position: three rows get 0, 1 and 2 in data set order.
    WriteCommitted(table, [&] {
        ColumnWriter writer(table, table.Fields().front().name);
        for (int r = 0; r < table.RecordCount(); ++r)
            writer.Write(table.RowId(r), QVariant(qint64(r)));
    });
}

// Splits one CSV line. A quote opens a field only at its start; inside it "" stands for one quote,
// and text after the closing quote is appended. Any character with code 32 or less ends an
// unquoted field, so "a b" gives two fields and "a,,b" gives a, an empty field and b. Tracing `  a
// , "b""c"x,` gives a, b"cx and one empty field. A blank line gives no fields.
QStringList CsvFields(const QString& line)
{
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = line.size();
    auto blank = [](QChar c) { return c.unicode() <= 32; };
    while (i < n && blank(line[i]))
        ++i;
    while (i < n) {
        QString field;
        if (line[i] == u'"') {
            ++i;
            while (i < n) {
                if (line[i] == u'"') {
                    if (i + 1 < n && line[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            // Up to the next separator.
            while (i < n && line[i] != u',' && !blank(line[i]))
                field += line[i++];
        } else {
            while (i < n && line[i] != u',' && !blank(line[i]))
                field += line[i++];
        }
        fields.append(field);
        // Blanks end the field; they and a following comma make one separator.
        while (i < n && blank(line[i]))
            ++i;
        if (i < n && line[i] == u',') {
            ++i;
            while (i < n && blank(line[i]))
                ++i;
            if (i == n)
                fields.append(QString()); // a trailing comma opens one empty field
        }
    }
    return fields;
}

ExtIdCsv ReadExtIdCsv(const QByteArray& file)
{
    QString text;
    // UTF-8 and UTF-16 byte-order marks choose the decoder and are dropped. Without a mark, the
    // bytes are read in the code page.
    if (file.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(file.mid(3));
    else if (file.startsWith("\xFF\xFE") || file.startsWith("\xFE\xFF"))
        text = QStringDecoder(file.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE)
                   .decode(file.mid(2));
    else
        text = FromAnsi(file);
    // Only CRLF pairs become LF. A lone CR stays, but CsvFields treats it as a blank.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(u'\n');
    ExtIdCsv csv;
    // Starts at index 2, so the first two lines are never read. Lines with fewer than two fields
    // are skipped.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList fields = CsvFields(lines[i]);
        if (fields.size() < 2)
            continue;
        bool ok = false;
        // A non-numeric first field maps its name to 0, yet its text still goes into byNumberText.
        // That set holds the text as written, so "0042" does not block 42 in AssignExtIds, which
        // looks numbers up through QString::number.
        qint64 number = fields[0].toLongLong(&ok);
        if (!ok)
            number = 0;
        csv.byName.insert(fields[1], number); // a later line replaces an earlier one
        csv.byNumberText.insert(fields[0]);
    }
    return csv;
}

void AssignExtIds(TableDataSet& table, const ExtIdCsv* csv, qint64 start, bool sequential)
{
    const int nameField = table.FieldIndex(QStringLiteral("Name"));
    const int extField = table.FieldIndex(QStringLiteral("ExtID"));
    // Throws before any transaction when Name or ExtID is missing.
    if (nameField < 0 || extField < 0)
        throw DbError(QStringLiteral("Field 'ExtID' not found"));
    qint64 r = start;
    WriteCommitted(table, [&] {
        ColumnWriter writer(table, table.Fields()[size_t(extField)].name);
        // Names and numbers come with one scan in storage order, not a read per row.
        std::vector<std::pair<QString, QVariant>> rows;
        rows.reserve(size_t(table.RecordCount()));
        for (int k = 0; k < table.RecordCount(); ++k) {
            const std::vector<QVariant> values = table.Row(k);
            rows.emplace_back(values[size_t(nameField)].toString(), values[size_t(extField)]);
        }
        // For each row, r first skips reserved numbers, plus CSV-listed numbers in sequential
        // mode. A row whose current ExtID is reserved is left alone; a name found in the CSV gets
        // the CSV number; otherwise only sequential mode writes r and advances it. Example: start
        // 1000, a CSV listing 1001 for another name, and two unlisted rows; if none of these
        // numbers is reserved, the first row gets 1000 and the second 1002.
        for (int k = 0; k < table.RecordCount(); ++k) {
            while (Reserved(r) || (sequential && csv && csv->byNumberText.contains(QString::number(r))))
                ++r;
            const QVariant& current = rows[size_t(k)].second;
            if (!current.isNull() && Reserved(current.toLongLong()))
                continue;
            if (csv) {
                const auto named = csv->byName.constFind(rows[size_t(k)].first);
                if (named != csv->byName.cend()) {
                    writer.Write(table.RowId(k), QVariant(*named));
                    continue;
                }
            }
            if (sequential)
                writer.Write(table.RowId(k), QVariant(r++));
        }
    });
}

std::vector<int> SuiteAttributes(const QString& list)
{
    // 53 zero-filled slots, so missing pieces read as 0. Empty pieces are dropped before counting,
    // so "5,,7" puts 7 at position 1, and pieces past the 53rd are ignored. Each value keeps its
    // low 16 bits as unsigned: a piece read as -1 stores 65535.
    std::vector<int> values(53, 0);
    size_t position = 0;
    for (const QString& piece : list.split(u',', Qt::SkipEmptyParts)) {
        if (position >= values.size())
            break;
        values[position++] = int(quint16(TextToInt64Def(piece, 0) & 0xFFFF));
    }
    return values;
}

int SuiteSpecial(const std::vector<int>& v)
{
    // Bit b is set when position 30+b is non-zero, for b = 0..16 (positions 30..46). v[30]=5 and
    // v[32]=1 give 0b101 = 5. v needs at least 47 entries; SuiteAttributes provides 53.
    int special = 0;
    for (int b = 0; b <= 16; ++b)
        if (v[size_t(30 + b)] != 0)
            special |= 1 << b;
    return special;
}

int ImportSuiteScheme(TableDataSet& table, const QString& schemeFile, int* renumbered)
{
    const IniFile ini(schemeFile);
    int inserted = 0;
    // The counter starts at 0 and stays there when no suite needs a new number.
    if (renumbered)
        *renumbered = 0;
    // Columns of the statement and the list position each takes (-1: Idx, -2: Special).
    static const std::pair<const char*, int> columns[] = {{"Idx", -1},
                                                          {"HP", 0},
                                                          {"MP", 1},
                                                          {"DC", 6},
                                                          {"DC2", 7},
                                                          {"MC", 8},
                                                          {"MC2", 9},
                                                          {"SC", 10},
                                                          {"SC2", 11},
                                                          {"AC", 2},
                                                          {"AC2", 3},
                                                          {"MAC", 4},
                                                          {"MAC2", 5},
                                                          {"HitPoint", 12},
                                                          {"SpeedPoint", 13},
                                                          {"MagicNicety", 14},
                                                          {"AntiMagic", 15},
                                                          {"PoisonNicety", 16},
                                                          {"AntiPoison", 17},
                                                          {"HealthRecover", 18},
                                                          {"SpellRecover", 19},
                                                          {"VampirePoint", 20},
                                                          {"VampireRate", 29},
                                                          {"Luck", 21},
                                                          {"ShiftDamage", 22},
                                                          {"ReflexDamage", 23},
                                                          {"Gold", 47},
                                                          {"Wood", 48},
                                                          {"Soil", 49},
                                                          {"Water", 50},
                                                          {"Fire", 51},
                                                          {"Thump", 52},
                                                          {"ReduceAC", 24},
                                                          {"ReduceMAC", 25},
                                                          {"ReduceSpeedPoint", 26},
                                                          {"ReduceAntiMagic", 27},
                                                          {"Against", 28},
                                                          {"Special", -2}};
    // Both lists come from the same table, so the k-th placeholder binds the k-th column.
    QStringList names, marks;
    for (const auto& [name, position] : columns) {
        names << QString::fromLatin1(name);
        marks << QStringLiteral("?");
    }
    WriteCommitted(
        table,
        [&] {
            // The statement always targets Suite, whatever table name the data set carries.
            Statement insert(*table.Database(), QStringLiteral("INSERT INTO Suite (%1) VALUES (%2)")
                                                    .arg(names.join(QStringLiteral(", ")), marks.join(u',')));
            // Sections are named "0" to "Count-1". A missing Count gives 0 and imports nothing.
            const int count = ini.ReadInteger(QStringLiteral("SuiteItems"), QStringLiteral("Count"), 0);
            // The numbers taken, for a suite whose own number is: it gets the next free one.
            QSet<qint64> taken;
            qint64 next = 1;
            // Only when there is a counter: existing idx values are collected, and next starts one
            // past the largest.
            if (renumbered) {
                Statement used(*table.Database(), QStringLiteral("SELECT idx FROM Suite WHERE idx IS NOT NULL"));
                while (sqlite3_step(used.get()) == SQLITE_ROW) {
                    const qint64 idx = sqlite3_column_int64(used.get(), 0);
                    taken.insert(idx);
                    next = std::max(next, idx + 1);
                }
            }
            for (int i = 0; i < count; ++i) {
                // The profile service reads at most 2047 characters of a value.
                const QString list =
                    ini.ReadString(QString::number(i), QStringLiteral("Attribute"), QString()).left(2047);
                // An empty section is skipped but keeps its number, because idx comes from i:
                // section 3 still gets 4 after a gap.
                if (list.isEmpty())
                    continue;
                const std::vector<int> values = SuiteAttributes(list);
                qint64 idx = i + 1;
                // Trace: existing idx values 1 and 2 make next 3. Section 0 wants 1, which is
                // taken, so it gets 3; section 1 wants 2 and gets 4; section 2 wants 3, now taken,
                // and gets 5. The counter ends at 3. Without a counter, idx is i + 1 and
                // collisions are left to the database.
                if (renumbered) {
                    if (taken.contains(idx)) {
                        while (taken.contains(next))
                            ++next;
                        idx = next;
                        ++*renumbered;
                    }
                    taken.insert(idx);
                    next = std::max(next, idx + 1);
                }
                sqlite3_reset(insert.get());
                int p = 1;
                // Every column binds as a 64-bit integer: Idx takes the chosen number, Special the
                // bits from SuiteSpecial, and the rest the list value at their position.
                for (const auto& [name, position] : columns)
                    insert.Bind(p++, QVariant(qint64(position == -1   ? idx
                                                     : position == -2 ? SuiteSpecial(values)
                                                                      : values[size_t(position)])));
                insert.Run();
                ++inserted;
            }
        },
        true);
    // Counts inserted rows; skipped empty sections are not counted.
    return inserted;
}

QString RenumberQuestion()
{
    return QString::fromUtf8("是否确定要重新排序？");
}

QString ExtIdQuestion()
{
    return QString::fromUtf8("是否确定要把Ext_Id重新排序？");
}
