/*
 * Writes whole text files through ReplaceFileContents and turns its failure reason into a
 * FileWriteError.
 */
#include "platform/TextFile.h"

#include "platform/AtomicFile.h"

void WriteTextFile(const QString& path, const QByteArray& bytes)
{
    QString reason;
    if (!ReplaceFileContents(path, bytes, &reason))
        throw FileWriteError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
}
