/*
 * Describes the columns whose values are bit flags, and converts between a check list's marks and
 * such a value. One static list of column descriptions is built on first use. The lookups by
 * table, by column or by check-list line return pointers into that list, so the pointers stay
 * valid for the life of the program. Captions and change texts are read off a column's line range.
 * Marks and values convert over any line range, and header and placeholder lines never count.
 */
#include "ledgerhand/gamedata/FlagColumns.h"

const std::vector<FlagColumn>& FlagColumns()
{
    static const std::vector<FlagColumn> columns = [] {
        const int items = int(StdItemChecks().size());
        // The item list keeps two columns: its first group the Reserved bits, the rest SPCode.
        return std::vector<FlagColumn>{
            {QStringLiteral("StdItems"), QStringLiteral("Reserved"), &StdItemChecks(), 0, 14},
            {QStringLiteral("StdItems"), QStringLiteral("SPCode"), &StdItemChecks(), 15, items - 1},
            {QStringLiteral("Monster"), QStringLiteral("SPCode"), &MonsterChecks(), 0, int(MonsterChecks().size()) - 1},
            {QStringLiteral("Magic"), QStringLiteral("SPCode"), &SkillChecks(), 0, int(SkillChecks().size()) - 1},
            {QStringLiteral("Suite"), QStringLiteral("Special"), &SuiteChecks(), 0, int(SuiteChecks().size()) - 1},
        };
    }();
    return columns;
}

std::vector<const FlagColumn*> FlagColumnsOf(const QString& table)
{
    std::vector<const FlagColumn*> out;
    for (const FlagColumn& c : FlagColumns())
        if (c.table.compare(table, Qt::CaseInsensitive) == 0)
            out.push_back(&c);
    return out;
}

const FlagColumn* FindFlagColumn(const QString& table, const QString& column)
{
    for (const FlagColumn* c : FlagColumnsOf(table))
        if (c->column.compare(column, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

const FlagColumn* FlagColumnAt(const QString& table, int line)
{
    for (const FlagColumn* c : FlagColumnsOf(table))
        if (line >= c->first && line <= c->last)
            return c;
    return nullptr;
}

std::map<int, QString> FlagCaptions(const FlagColumn& column)
{
    std::map<int, QString> names;
    for (int i = column.first; i <= column.last; ++i) {
        const TItemCheck& check = (*column.lines)[size_t(i)];
        // Header (2008) and placeholder (2009) lines name no bit; when two lines share a code, the
        // later caption wins.
        if (check.Code < kGroupHeader)
            names[check.Code] = QString::fromUtf8(check.Name);
    }
    return names;
}

QStringList FlagChanges(const FlagColumn& column, qint64 before, qint64 after)
{
    const auto yesNo = [](qint64 value, int bit) { return QString::fromUtf8((value >> bit) & 1 ? "是" : "否"); };
    QStringList changes;
    // Bits come in ascending order from the map; e.g. a named bit 3 with before 8 and after 0
    // gives one text ending in "是 → 否".
    for (const auto& [bit, name] : FlagCaptions(column))
        if (((before >> bit) & 1) != ((after >> bit) & 1))
            changes.append(QStringLiteral("%1: %2 → %3").arg(name, yesNo(before, bit), yesNo(after, bit)));
    return changes;
}

qint32 FlagValue(const std::vector<TItemCheck>& table, const std::vector<bool>& marks, int first, int last)
{
    quint32 value = 0;
    // E.g. marks on lines with codes 0 and 3 give 1 + 8 = 9; the loop also stops at the end of the
    // shorter of the list and the marks.
    for (int i = first; i <= last && i < int(table.size()) && i < int(marks.size()); ++i)
        if (marks[size_t(i)] && table[size_t(i)].Code < kGroupHeader)
            value += quint32(1) << (table[size_t(i)].Code % 32);
    return qint32(value);
}

void LoadMarks(const std::vector<TItemCheck>& table, std::vector<bool>& marks, int first, int last, qint32 value)
{
    for (int i = first; i <= last && i < int(table.size()) && i < int(marks.size()); ++i)
        if (table[size_t(i)].Code < kGroupHeader)
            marks[size_t(i)] = (quint32(value) >> (table[size_t(i)].Code % 32)) & 1;
}
