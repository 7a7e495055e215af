#pragma once
#include <QTemporaryDir>
#include <QString>
#include <QByteArray>

// Reads and writes whole files in tests.
QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& data);
