#include "ledgerhand/editor/EditorRules.h"

namespace {
// A string literal in single quotes with every quote inside doubled, for display.
QString Quoted(const QString& text)
{
    QString inner = text;
    inner.replace(u'\'', QStringLiteral("''"));
    return u'\'' + inner + u'\'';
}
} // namespace

QString TrimControls(const QString& text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && text[from].unicode() <= 32)
        ++from;
    while (to > from && text[to - 1].unicode() <= 32)
        --to;
    return text.mid(from, to - from);
}

TabFilter NameFilter(const QString& column, const QString& likePrefix, const QString& typed, bool exact)
{
    if (exact)
        return {column + u'=' + Quoted(typed), {column, FilterCondition::Op::Equal, typed}};
    const QString pattern = u'%' + TrimControls(typed) + u'%';
    return {likePrefix + QStringLiteral(" like ") + Quoted(pattern), {column, FilterCondition::Op::Like, pattern}};
}

TabFilter CategoryFilter(const QString& column, int code)
{
    return {column + u'=' + QString::number(code), {column, FilterCondition::Op::Equal, QVariant(qint64(code))}};
}

QString CategoryEntryText(const TItemCheck& entry)
{
    return QString::number(entry.Code) + u'-' + QString::fromUtf8(entry.Name);
}

QString LevelTableName(LevelDataType type, LevelClass cls)
{
    static const char* const prefixes[] = {"", "fly", "pfly", "xMental", "Mental"};
    static const char* const words[] = {"Warr", "Wizard", "Taos", "Goblin", "Spear"};
    return QString::fromLatin1(prefixes[int(type)]) + QString::fromLatin1(words[int(cls)]);
}

bool ApplyClassRule(LevelDataType type, LevelClass& cls)
{
    if (type == LevelDataType::PFly || type == LevelDataType::Mental || type == LevelDataType::XMental) {
        if (cls == LevelClass::Goblin || cls == LevelClass::Spear)
            cls = LevelClass::Warr;
        return false;
    }
    return true;
}

qint32 FlagValue(const std::vector<TItemCheck>& table, const std::vector<bool>& marks, int first, int last)
{
    quint32 value = 0;
    for (int i = first; i <= last && i < int(table.size()) && i < int(marks.size()); ++i)
        if (marks[size_t(i)] && table[size_t(i)].Code <= 2007)
            value += quint32(1) << (table[size_t(i)].Code % 32);
    return qint32(value);
}

void LoadMarks(const std::vector<TItemCheck>& table, std::vector<bool>& marks, int first, int last, qint32 value)
{
    for (int i = first; i <= last && i < int(table.size()) && i < int(marks.size()); ++i)
        if (table[size_t(i)].Code <= 2007)
            marks[size_t(i)] = (quint32(value) >> (table[size_t(i)].Code % 32)) & 1;
}

QRgb NameColorPreview(int position)
{
    return PaletteColor(position == 0 ? 255 : position);
}
