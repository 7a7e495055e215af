#pragma once
// Shared by the fuzz targets: what must hold is checked with FUZZ_CHECK, which aborts (so
// the fuzzer keeps the input as a crash) instead of returning quietly.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                   \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

inline QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// One temporary directory for the whole run: fuzz inputs that are files go here.
inline const QString& ScratchDir()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

// Puts the input into a file of the scratch directory; its path, or empty when it failed.
inline QString ScratchFile(const char* name, const uint8_t* data, size_t size)
{
    const QString path = ScratchDir() + u'/' + QString::fromLatin1(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(Bytes(data, size));
    return path;
}
