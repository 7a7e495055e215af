#pragma once
// The rules of the editor window, apart from its widgets: filter texts and their bound
// conditions and the name-colour preview. The game's own knowledge (tabs, level tables, flag
// columns, captions) is in ledgerhand/gamedata.
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/gamedata/Captions.h"
#include "ledgerhand/gamedata/FlagColumns.h"
#include "ledgerhand/gamedata/Tabs.h"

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

// The colour the name label previews for a slider position (0 previews white).
QRgb NameColorPreview(int position);
