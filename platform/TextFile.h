#pragma once
// Whole 8-bit text files (task list, export files): written beside the target first and
// then renamed over it, so a failure never leaves half a file.
#include "platform/IniFile.h"

#include <QByteArray>
#include <QString>

// Raises FileWriteError("Cannot create file "<file>". <reason>") when it cannot be written.
void WriteTextFile(const QString& path, const QByteArray& bytes);
