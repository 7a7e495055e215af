#pragma once
// The whole-table operations of the grid's popup menu, apart from the menu and the panel:
// the menu rules, copying rows as text, deleting and emptying, clearing the monsters' drop
// lists, renumbering items, ExtID ordering from a CSV file and the suite scheme import.
// Each works on the window's table data set and its connection; each walk runs in one
// transaction that is committed also when it fails part-way (the error is raised after).
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/history/ChangeHistory.h"

#include <QHash>
#include <QSet>
#include <vector>

struct MenuState {
    bool copyEnabled = false;     // m_copyRows
    bool deleteEnabled = false;   // m_deleteRows
    bool emptyEnabled = false;    // m_emptyTable
    bool renumberShown = false;   // m_renumberItems
    bool extIdShown = false;      // m_orderExtIds
    bool suiteShown = false;      // m_importSuiteScheme
    bool clearBurstShown = false; // m_clearDrops
};
// PrepareRowMenu: table names compare case-sensitively; a filter text counts while switched off.
MenuState MenuRules(const QString& tableName, const QString& filterText, int selectedRows);

// The selected rows in the line form: values joined by ";", the column named exactly "AI"
// as standard Base64 of its bytes, CR LF between rows; code page 936.
QByteArray CopyRowsText(const TableDataSet& table, const std::vector<int>& rows);

// Deletes the rows (one transaction) and reopens the table, its filter kept.
int DeleteSelectedRows(TableDataSet& table, const std::vector<int>& rows);
// "DELETE FROM <table>" (recorded in one statement when a history records), then the table
// reopened.
void EmptyTable(TableDataSet& table, ChangeHistory* history = nullptr);
// Sets BURST of every row the data set holds (the filtered ones only) to empty text.
void ClearBurst(TableDataSet& table);
// The first column of every row set to 0, 1, 2… in the data set's order.
void RenumberItems(TableDataSet& table);

constexpr int kReservedExtIds[] = {2185, 2186, 15516, 15517, 16066};
struct ExtIdCsv {
    QHash<QString, qint64> byName; // item name -> ExtID, the later line winning
    QSet<QString> byNumberText;    // field 1 as written
};
// A byte-order mark selects UTF-8 or UTF-16, otherwise code page 936; two heading lines.
ExtIdCsv ReadExtIdCsv(const QByteArray& file);
// The fields of one CSV line (commas; outside quotes a blank or control character also
// ends a field; blanks after a comma skipped; "" inside quotes for one quote).
QStringList CsvFields(const QString& line);
// The ExtID ordering walk; csv may be null.
void AssignExtIds(TableDataSet& table, const ExtIdCsv* csv, qint64 start, bool sequential);

// The values of an attribute list: "," separated, empty pieces skipped, each read as a
// 64-bit integer and kept modulo 65536; 53 positions, missing ones 0.
std::vector<int> SuiteAttributes(const QString& list);
// Special from positions 30 to 46.
int SuiteSpecial(const std::vector<int>& values);
// Inserts a Suite row per section of the scheme file; returns the number inserted. The file
// is only read. A suite's number is its section's position + 1; with Renumbered given, a
// number the table already holds is replaced by the next free one (and counted there),
// otherwise the insert fails on it.
int ImportSuiteScheme(TableDataSet& table, const QString& schemeFile, int* renumbered = nullptr);

// The questions of the popup menu's renumbering commands (caption "提示", OK/Cancel); the
// CLI asks them too.
QString RenumberQuestion();
QString ExtIdQuestion();
