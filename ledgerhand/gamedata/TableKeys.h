#pragma once
// What identifies a record of each table of the catalogue, and how the editor titles its
// columns, for the readers that see a table by its name (the compare, the row copy, the
// history).
#include <QString>
#include <QStringList>

// The column(s) that identify a record of a table of the catalogue; empty for other tables.
QStringList KeyColumns(const QString& table);
// The editor's title of a column of a table that has a tab of its own; empty when none.
QString ColumnTitle(const QString& table, const QString& column);
