/*
 * Builds the filter texts and bound conditions that the search pages hand to the data set, the
 * category combo's entry text and the name-colour preview, all as free functions without state.
 */
#include "ledgerhand/editor/EditorRules.h"

#include "ledgerhand/database/Schema.h"

QString TrimControls(const QString& text)
{
    qsizetype from = 0, to = text.size();
    // Both loops stop where they meet, so an all-blank text gives an empty string.
    while (from < to && text[from].unicode() <= 32)
        ++from;
    while (to > from && text[to - 1].unicode() <= 32)
        --to;
    return text.mid(from, to - from);
}

TabFilter NameFilter(const QString& column, const QString& likePrefix, const QString& typed, bool exact)
{
    if (exact)
        return {column + u'=' + QuoteLiteral(typed), {column, FilterCondition::Op::Equal, typed}};
    // Only the like form trims: "剑 " becomes "%剑%", while an exact search binds the typed text
    // unchanged.
    const QString pattern = u'%' + TrimControls(typed) + u'%';
    return {likePrefix + QStringLiteral(" like ") + QuoteLiteral(pattern),
            {column, FilterCondition::Op::Like, pattern}};
}

TabFilter CategoryFilter(const QString& column, int code)
{
    return {column + u'=' + QString::number(code), {column, FilterCondition::Op::Equal, QVariant(qint64(code))}};
}

QString CategoryEntryText(const TItemCheck& entry)
{
    return QString::number(entry.Code) + u'-' + QString::fromUtf8(entry.Name);
}

QRgb NameColorPreview(int position)
{
    return PaletteColor(position == 0 ? 255 : position);
}
