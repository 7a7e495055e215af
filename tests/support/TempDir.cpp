/*
 * ReadAll gives an empty array when the file cannot be opened, so a missing file and an empty one
 * look alike. WriteAll throws when opening fails or fewer bytes are written than given.
 */
#include "tests/support/TempDir.h"

#include <QFile>
#include <stdexcept>

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
}
