#pragma once
// The columns whose bits are flags, the check-list lines that name each bit, and the value
// of a list's marks. The editor's flag lists, the compare and the history read them here.
#include "ledgerhand/gamedata/Captions.h"

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

struct FlagColumn {
    QString table; // as the catalogue spells it
    QString column;
    const std::vector<TItemCheck>* lines; // the whole check list of the table's tab
    int first, last;                      // the lines, inclusive, that name this column's bits
};

// StdItems.Reserved, StdItems.SPCode, Monster.SPCode, Magic.SPCode, Suite.Special.
const std::vector<FlagColumn>& FlagColumns();
// The flag columns of a table in the order of its check list; empty when it has none.
// Names compare without regard to case, as SQLite compares them.
std::vector<const FlagColumn*> FlagColumnsOf(const QString& table);
// Null when the column holds no flags.
const FlagColumn* FindFlagColumn(const QString& table, const QString& column);
// The column that line LINE of the table's check list belongs to; null when none.
const FlagColumn* FlagColumnAt(const QString& table, int line);

// Each bit the list names, with its caption.
std::map<int, QString> FlagCaptions(const FlagColumn& column);
// One text per named bit that differs between two values: "禁止交易: 否 → 是".
QStringList FlagChanges(const FlagColumn& column, qint64 before, qint64 after);

// The value of a list's marks over lines first..last (inclusive): the sum of 2^(code mod 32)
// of each marked line whose code is a bit number.
qint32 FlagValue(const std::vector<TItemCheck>& table, const std::vector<bool>& marks, int first, int last);
// Loads the marks of lines first..last from a value; header and placeholder lines keep theirs.
void LoadMarks(const std::vector<TItemCheck>& table, std::vector<bool>& marks, int first, int last, qint32 value);
