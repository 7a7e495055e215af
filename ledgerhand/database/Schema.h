#pragma once
// The current columns of every table the editor knows, the names of their upgrade copies
// and the default rows of the tables it creates.
#include <QString>
#include <QStringList>
#include <vector>

struct ColumnDef {
    QString name;
    QString type; // the declared type, written into the database as it stands
};

struct TableSchema {
    std::vector<ColumnDef> columns;
    QString constraint; // e.g. "PRIMARY KEY (Lv)"; empty when none
    [[nodiscard]] QStringList Names() const;
};

const TableSchema& StdItemsSchema();
const TableSchema& MonsterSchema();
const TableSchema& MagicSchema();
const TableSchema& TaoistPetSchema();
const TableSchema& SuiteSchema();
const TableSchema& LevelTemplate();
const TableSchema& GoblinYaoDanSchema();
const TableSchema& DragonSchema();
const TableSchema& MentalSchema();
const TableSchema& XMentalSchema();

// "CREATE TABLE "T" (...)" with quoted names.
QString CreateTableSql(const QString& table, const TableSchema& schema);
QString QuoteId(const QString& identifier);
// A string literal: 'it''s'.
QString QuoteLiteral(const QString& text);

struct KnownTable {
    QString name;
    const TableSchema* schema;
};
// Every table the editor defines, with its current schema (the level tables last).
const std::vector<KnownTable>& DefinedTables();

// The thirteen level tables in their fixed order.
const QStringList& LevelTables();

// Every upgrade copy whose name contains "_old": the text conversion removes exactly these.
const QStringList& LeftoverUpgradeCopies();

// Default experience of the demon pill at a level, 1..368.
qint64 GoblinYaoDanExp(int level);
// The 100 INSERT statements of the immortal mental-art tables into "JobTable".
const QString& XMentalDefaultScript();
// One INSERT per default row of "Dragon".
QStringList DragonDefaultRows();

// The values an INTEGER column of a known table takes. The definition tables' integers are
// the game's 32-bit fields (the flag columns are 32-bit bit sets); a monster's name colour
// is a palette index. Other tables (the level tables hold experience above 2^31) take any
// 64-bit value.
struct IntegerRange {
    qint64 min;
    qint64 max;
};
IntegerRange ColumnIntegerRange(const QString& table, const QString& column);
