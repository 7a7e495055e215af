/*
 * Holds the table of the editor's tabs and the lookups around it: by tab, by widget index and by
 * table name. It also composes the name of a level table from its data type and class.
 */
#include "ledgerhand/gamedata/Tabs.h"

#include <algorithm>

const std::vector<TabInfo>& EditorTabs()
{
    // The entries must stay in the enum's order, because TabInfoOf indexes this vector by the
    // tab's value.
    static const std::vector<TabInfo> tabs{
        {EditorTab::Items, "物品", "StdItems", "Name", "Name", "StdMode"},
        {EditorTab::Monsters, "怪物", "Monster", "Name", "Name", "Race"},
        {EditorTab::Skills, "技能", "Magic", "magname", "Magname", ""},
        {EditorTab::Evil, "心魔", "Evil", "", "", ""},
        {EditorTab::Tiger, "虎王", "Tiger", "", "", ""},
        {EditorTab::Dragon, "龙王", "Dragon", "", "", ""},
        {EditorTab::TaoistPet, "道士宝宝", "TaoistPet", "", "", ""},
        {EditorTab::Levels, "人物等级属性", "", "", "", ""},
        {EditorTab::GoblinYaoDan, "妖丹", "Goblin_YaoDan", "", "", ""},
        {EditorTab::Suite, "套装属性", "Suite", "Describe", "Describe", ""},
    };
    return tabs;
}

const TabInfo& TabInfoOf(EditorTab tab)
{
    return EditorTabs()[size_t(tab)];
}

EditorTab TabAt(int index)
{
    // E.g. index -1 gives Items and index 12 gives Suite.
    return EditorTab(std::clamp(index, 0, kEditorTabCount - 1));
}

QString TabCaption(EditorTab tab)
{
    return QString::fromUtf8(TabInfoOf(tab).caption);
}

QString TabTable(EditorTab tab)
{
    return QString::fromLatin1(TabInfoOf(tab).table);
}

std::optional<EditorTab> TabOfTable(const QString& table)
{
    // Without this check an empty name would match the Levels entry, whose table is empty.
    if (table.isEmpty())
        return std::nullopt;
    for (const TabInfo& info : EditorTabs())
        if (table == QLatin1String(info.table))
            return info.tab;
    return std::nullopt;
}

QString LevelTableName(LevelDataType type, LevelClass cls)
{
    static const char* const prefixes[] = {"", "fly", "pfly", "xMental", "Mental"};
    static const char* const words[] = {"Warr", "Wizard", "Taos", "Goblin", "Spear"};
    // Both arrays are indexed by the enums' values, so their order must match the enums; e.g. PFly
    // with Taos gives "pfly" + "Taos".
    return QString::fromLatin1(prefixes[int(type)]) + QString::fromLatin1(words[int(cls)]);
}

bool ApplyClassRule(LevelDataType type, LevelClass& cls)
{
    // Plain and Fly keep the class and return true.
    if (type == LevelDataType::PFly || type == LevelDataType::Mental || type == LevelDataType::XMental) {
        if (cls == LevelClass::Goblin || cls == LevelClass::Spear)
            cls = LevelClass::Warr;
        return false;
    }
    return true;
}
