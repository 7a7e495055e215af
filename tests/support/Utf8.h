#pragma once
#include <QString>

// Test texts are written in UTF-8 source; the build forbids the implicit conversion.
inline QString U(const char* s)
{
    return QString::fromUtf8(s);
}
