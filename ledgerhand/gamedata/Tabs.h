#pragma once
// The editor's ten tabs and the table each shows, with the rules that compose the name of a
// level table from its data type and class. One table holds what a tab is; the editor, the
// compare and the history ask it.
#include <QString>
#include <optional>
#include <vector>

// In the order the editor shows them: the value is the tab's index.
enum class EditorTab { Items, Monsters, Skills, Evil, Tiger, Dragon, TaoistPet, Levels, GoblinYaoDan, Suite };
inline constexpr int kEditorTabCount = 10;

struct TabInfo {
    EditorTab tab;
    const char* caption;        // the tab's text (UTF-8)
    const char* table;          // empty for Levels: LevelTableName composes it
    const char* nameColumn;     // the name search's column; empty when the tab has none
    const char* nameLikePrefix; // the column as the like form of the filter text writes it
    const char* categoryColumn; // the category filter's column; empty when the tab has none
};

// Every tab, in its order.
const std::vector<TabInfo>& EditorTabs();
const TabInfo& TabInfoOf(EditorTab tab);
// The tab at a tab widget's index (clamped into range).
EditorTab TabAt(int index);
[[nodiscard]] inline int TabIndex(EditorTab tab)
{
    return int(tab);
}
QString TabCaption(EditorTab tab);
// The table of a tab; empty for Levels.
QString TabTable(EditorTab tab);
// The tab that shows a table by its own name (not the level tables); none for other tables.
std::optional<EditorTab> TabOfTable(const QString& table);

// The data types and classes of the level-attribute tab.
enum class LevelDataType { Plain, Fly, PFly, XMental, Mental };
enum class LevelClass { Warr, Wizard, Taos, Goblin, Spear };
// "Warr", "flyGoblin", "pflyTaos", "xMentalWarr", "MentalWizard".
QString LevelTableName(LevelDataType type, LevelClass cls);
// The button rule: the soul-ascension and mental-art types have no 妖士 or 枪灵 tables, so
// those two are moved to 战士 and disabled; returns whether 妖士 and 枪灵 are enabled.
bool ApplyClassRule(LevelDataType type, LevelClass& cls);
