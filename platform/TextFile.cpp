#include "platform/TextFile.h"

#include <QSaveFile>

void WriteTextFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileWriteError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
}
