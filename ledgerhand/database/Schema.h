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
