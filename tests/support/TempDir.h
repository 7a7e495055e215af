#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Reads and writes whole files in tests.
QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& data);
