#pragma once
// The delimited-text layout of the export and the line reading of the import, apart from
// their dialogs. Export: an optional title line ";name<sep>name…", one line per row (blobs
// as Base64 with CR LF after every 76 characters, other values in their text form, nothing
// quoted), one empty line; CR LF everywhere; code page 936. Import: one row per line, values
// cut at one separator character.
#include "ledgerhand/database/TableDataSet.h"
#include "platform/Prompt.h"

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <vector>

using Progress = std::function<void(int steps)>;

// ".txt" is appended unless the upper-cased path holds ".TXT" anywhere.
QString ExportTargetPath(const QString& chosen);
// The value as the export writes it, in code page 936; a blob field as Base64 of its bytes.
QByteArray ExportValue(const QVariant& value, bool blobField);
QByteArray TitleLine(const QStringList& names, char separator);

struct ExportOptions {
    char separator = ' ';
    bool titles = false;
};

// Writes the rows (all rows of the data set when rows is null, else those rows in the
// order given) to path, streaming as they are read; the file is replaced only once it is
// complete. Progress advances as the Part counts it. Raises FileWriteError or DbError.
void ExportRowsToFile(const TableDataSet& table, const std::vector<int>* rows, const QString& path,
                      const ExportOptions& options, const Progress& advance = {});

// A loaded file's lines: a byte-order mark selects its Unicode encoding, else code page
// 936; lines starting with ";" are removed (from the last to the first).
QStringList LoadImportText(const QByteArray& file);

// The first count values of a line cut at separator (missing ones are empty).
QStringList ImportValues(const QString& line, QChar separator, int count);

struct ImportOutcome {
    int posted = 0;
    qint64 lastRowId = -1;
    int skipped = 0;
};

// Appends the lines to the table in one transaction, committed also when a value that does
// not convert ends the import (that DbError is raised after the commit). order names the
// field of each value; when its size differs from the table's field count every line that
// would be imported gets the error box and adds nothing.
ImportOutcome ImportLines(TableDataSet& table, const QStringList& lines, QChar separator, const QStringList& order,
                          Prompt& prompt, const Progress& advance = {});
