#pragma once
// Writes a game database in an old format of the package, for the demo and the tests:
// CHAR columns holding code page 936 text, tables lacking the newer columns, leftover work
// tables, and Rows synthetic items with monsters, skills and pets.
#include <QString>

void WriteDemoDatabase(const QString& path, int rows);
