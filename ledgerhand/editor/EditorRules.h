#pragma once
// The rules of the editor window, apart from its widgets: filter texts and their bound
// conditions, the composed level-table names and the class-button rule, the flag value of a
// list's marks, and the name-colour preview.
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/editor/EditorTables.h"

#include <vector>

// A filter as the tab sets it: the text shown (and read by the menu rules) and the
// condition that the data set binds.
struct TabFilter {
    QString text;
    FilterCondition condition;
};

// Name search of a tab: column is "Name", "magname" or "Describe"; likePrefix is the column
// as the like form writes it ("Name", "Magname", "Describe").
TabFilter NameFilter(const QString& column, const QString& likePrefix, const QString& typed, bool exact);
// Category filter: "StdMode=" or "Race=" and the code.
TabFilter CategoryFilter(const QString& column, int code);
// Removes characters with codes up to 32 at both ends.
QString TrimControls(const QString& text);
// "5-武器1": a category combo's entry text.
QString CategoryEntryText(const TItemCheck& entry);

enum class LevelClass { Warr, Wizard, Taos, Goblin, Spear };
QString LevelTableName(LevelDataType type, LevelClass cls);
// The button rule: the soul-ascension and mental-art types have no 妖士 or 枪灵 tables, so
// those two are moved to 战士 and disabled; returns whether 妖士 and 枪灵 are enabled.
bool ApplyClassRule(LevelDataType type, LevelClass& cls);

// The value of a list's marks over lines first..last (inclusive): the sum of 2^(code mod 32)
// of each marked line whose code is a bit number.
qint32 FlagValue(const std::vector<TItemCheck>& table, const std::vector<bool>& marks, int first, int last);
// Loads the marks of lines first..last from a value; header and placeholder lines keep theirs.
void LoadMarks(const std::vector<TItemCheck>& table, std::vector<bool>& marks, int first, int last, qint32 value);

// The colour the name label previews for a slider position (0 previews white).
QRgb NameColorPreview(int position);
