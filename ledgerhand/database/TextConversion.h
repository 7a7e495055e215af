#pragma once
// The first step of every open: removes leftover work tables and rebuilds every table
// that still declares CHAR columns, decoding its code page 936 text to Unicode. Reports
// its own errors and always returns; each table converts whole or not at all.
#include "platform/Prompt.h"

#include <QByteArray>
#include <QString>

// Returns the number of tables converted (for the callers' curiosity; the messages have
// already been shown).
// The code page's decoder is created when the first table needs it (codecName names it,
// so that a test can name one that does not exist); without it nothing is converted.
// With Backup, the copy is written before the first change; a copy that cannot be written
// raises BackupError with the file unchanged.
// Unconverted, when given, tells whether a table still stores code page text at the end
// (the question was declined or the conversion failed): such a file must not be edited.
int ConvertToUnicode(const QString& sDatabase, Prompt& prompt, const char* codecName = "GBK",
                     class FileBackup* backup = nullptr, bool* unconverted = nullptr);

// Standard Base64 with CR LF after every 76 characters, as the game's tools write blobs.
QByteArray Base64Lines(const QByteArray& bytes);
