/*
 * Answers, by table name, which columns identify a record and what title the editor gives a
 * column, from a fixed key map, the tab list and the defined schemas.
 */
#include "ledgerhand/gamedata/TableKeys.h"

#include "ledgerhand/database/Schema.h"
#include "ledgerhand/gamedata/Captions.h"

#include <map>

namespace {
const TableSchema* SchemaOf(const QString& table)
{
    // Names match case-sensitively here; a table absent from DefinedTables has no schema.
    for (const KnownTable& known : DefinedTables())
        if (known.name == table)
            return known.schema;
    return nullptr;
}
} // namespace

QStringList KeyColumns(const QString& table)
{
    static const std::map<QString, QStringList> keys{
        {"StdItems", {"Idx"}}, {"Monster", {"Name"}},     {"Magic", {"MagID"}}, {"TaoistPet", {"PetType", "Level"}},
        {"Suite", {"Idx"}},    {"Goblin_YaoDan", {"Lv"}}, {"Dragon", {"Lv"}}};
    if (const auto it = keys.find(table); it != keys.end())
        return it->second;
    // The level and mental-art tables: their first column numbers the records.
    if (const TableSchema* schema = SchemaOf(table))
        return {schema->columns.front().name};
    return {};
}

QString ColumnTitle(const QString& table, const QString& column)
{
    const std::optional<EditorTab> tab = TabOfTable(table);
    const TableSchema* schema = SchemaOf(table);
    if (!tab || !schema)
        return {};
    const QStringList titles = ColumnTitles(*tab);
    // A column takes the title at its own position in the schema, e.g. the third column gets the
    // third title; the titles are those of the Plain level type.
    const qsizetype at = schema->Names().indexOf(column);
    return at >= 0 && at < titles.size() ? titles[at] : QString();
}
