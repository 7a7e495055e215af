#pragma once
// The first step of every open: removes leftover work tables and rebuilds every table
// that still declares CHAR columns, decoding its code page 936 text to Unicode. Reports
// its own errors and always returns; each table converts whole or not at all.
#include "platform/Prompt.h"

#include <QString>

// Returns the number of tables converted (for the callers' curiosity; the messages have
// already been shown).
int ConvertToUnicode(const QString& sDatabase, Prompt& prompt);
