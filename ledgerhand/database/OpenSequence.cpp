#include "ledgerhand/database/OpenSequence.h"

#include "ledgerhand/database/SchemaUpgrade.h"
#include "ledgerhand/database/TextConversion.h"

void OpenDatabaseFile(const QString& path, Connection& db, TableDataSet& table, Prompt& prompt)
{
    ConvertToUnicode(path, prompt);
    db.Open(path);
    table.SetConnection(&db);
    RunSchemaUpgrade(db, prompt);
    table.Close();
    table.SetFilter(QString());
    table.SetFiltered(false);
    table.SetTableName(QStringLiteral("StdItems"));
    table.Open();
}
