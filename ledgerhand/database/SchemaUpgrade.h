#pragma once
// Brings the tables of an opened database up to the current schema, asking before most
// steps. Each table's upgrade runs in one transaction: a failure leaves that table as it
// was and ends the upgrade with DbError.
#include "ledgerhand/database/Connection.h"
#include "platform/Prompt.h"

void RunSchemaUpgrade(Connection& db, Prompt& prompt);

// Rename, create, copy the shared columns, drop; inside one transaction.
void UpgradeTable(Connection& db, const QString& table, const QString& renamedTo, const struct TableSchema& schema);
