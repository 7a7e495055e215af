#pragma once
// The game's captions: the item categories and monster races of the category filters, the
// four flag lists, the column titles of each tab and the 256-colour palette of monster names.
#include "ledgerhand/gamedata/Tabs.h"

#include <QColor>
#include <QStringList>
#include <vector>

// A caption and a code: 0 to 2007 a bit number, 2008 a group header, 2009 a greyed placeholder.
struct TItemCheck {
    const char* Name; // UTF-8 here; the game keeps it in code page 936
    quint16 Code;
};
constexpr quint16 kGroupHeader = 2008;
constexpr quint16 kPlaceholder = 2009;

const std::vector<TItemCheck>& ItemCategories(); // 100 entries, StdMode
const std::vector<TItemCheck>& MonsterRaces();   // 96 entries, Race
const std::vector<TItemCheck>& StdItemChecks();  // 46 lines: Reserved (0-14), SPCode (15-45)
const std::vector<TItemCheck>& MonsterChecks();  // 18 lines
const std::vector<TItemCheck>& SkillChecks();    // 15 lines
const std::vector<TItemCheck>& SuiteChecks();    // 18 lines

// The display titles of a tab's columns, in column order (the level tab's by its data type).
QStringList ColumnTitles(EditorTab tab, LevelDataType type = LevelDataType::Plain);

// Palette entry 0 to 255 as red, green, blue.
QRgb PaletteColor(int index);
