/*
 * Stateless text routines, apart from the 1-based cursor that CutField advances. IsDottedQuad
 * chains four CutField calls on one cursor and tests each field with IsSignedDigits.
 * TextToInt64Def accepts a number only when the whole text parses, and otherwise returns the
 * default. CombinePath resolves "." and ".." on the text alone, without the file system.
 */
#include "common/TextHelpers.h"

#include <limits>

// Example: with text "a.b" and position 1, the scan stops at the '.' (position 2), the field is
// "a" and position becomes 3. The next call gives "b" and position 5, and any call after that
// returns empty.
QString CutField(const QString& text, const QString& separator, int& position)
{
    const int length = static_cast<int>(text.size());
    // A position past the end returns empty and leaves the position unchanged.
    if (position > length)
        return {};
    if (position < 1)
        position = 1;
    const int start = position;
    while (position <= length && QString(text.at(position - 1)) != separator)
        ++position;
    QString field = text.mid(start - 1, position - start);
    ++position;
    return field;
}

QString SplitHead(const QString& text, const QList<QChar>& separators, QString& head)
{
    head.clear();
    if (text.isEmpty())
        return {};
    // Example: ",,ab,,c" with ',' gives head "ab" and rest ",c": leading separators are skipped,
    // but only the one separator after the token is dropped.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && separators.contains(text.at(i)))
        ++i;
    const qsizetype tokenStart = i;
    while (i < n && !separators.contains(text.at(i)))
        ++i;
    if (i == tokenStart)
        return {};
    head = text.mid(tokenStart, i - tokenStart);
    if (i < n)
        return text.mid(i + 1);
    return {};
}

namespace {
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Leading spaces and one sign may come before a $, x, X or 0x hex prefix; any other character,
// including a trailing space, fails the whole text.
bool ConvertInt64(const QString& text, qint64& out)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text.at(i) == u'$' || text.at(i) == u'x' || text.at(i) == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return false;
    if (hex) {
        uint64_t value = 0;
        int digits = 0;
        for (; i < n; ++i) {
            const int d = HexValue(text.at(i));
            // Up to 16 hex digits fill the 64 bits as a bit pattern, so "$FFFFFFFFFFFFFFFF" reads
            // as -1, and a minus then negates modulo 2^64.
            if (d < 0 || ++digits > 16)
                return false;
            value = (value << 4) | static_cast<uint64_t>(d);
        }
        out = static_cast<qint64>(value);
        if (negative)
            out = static_cast<qint64>(0 - value);
        return true;
    }
    // Accumulate the magnitude unsigned so that the smallest 64-bit value fits.
    const uint64_t limit =
        negative ? uint64_t(std::numeric_limits<qint64>::max()) + 1 : uint64_t(std::numeric_limits<qint64>::max());
    uint64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < '0' || u > '9')
            return false;
        const uint64_t d = u - '0';
        // Tests value*10+d <= limit without overflowing. After 922337203685477580, a positive
        // number's last digit may be at most 7, while a negative one may reach 8, which gives the
        // smallest 64-bit value.
        if (value > (limit - d) / 10)
            return false;
        value = value * 10 + d;
    }
    out = negative ? static_cast<qint64>(0 - value) : static_cast<qint64>(value);
    return true;
}
} // namespace

qint64 TextToInt64Def(const QString& text, qint64 defaultValue)
{
    if (text.isEmpty())
        return defaultValue;
    qint64 value = 0;
    return ConvertInt64(text, value) ? value : defaultValue;
}

bool SameHeadNoCase(const QString& a, const QString& b, int count)
{
    // Only ASCII a-z are folded; a count below 1, or either text shorter than count, gives false.
    if (count <= 0 || a.size() < count || b.size() < count)
        return false;
    auto fold = [](char16_t c) -> char16_t { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
    for (int i = 0; i < count; ++i) {
        if (fold(a.at(i).unicode()) != fold(b.at(i).unicode()))
            return false;
    }
    return true;
}

bool IsSignedDigits(const QByteArray& text)
{
    if (text.isEmpty() || text == "-")
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (i == 0 && c == '-')
            continue;
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool IsDottedQuad(const QString& text)
{
    // All four fields share one cursor. A missing field comes back empty and fails IsSignedDigits,
    // and no field's numeric range is checked.
    int position = 1;
    for (int field = 0; field < 4; ++field) {
        if (!IsSignedDigits(CutField(text, QStringLiteral("."), position).toLatin1()))
            return false;
    }
    return true;
}

QByteArray CombinePath(const QByteArray& directory, const QByteArray& name)
{
    if (directory.isEmpty() && name.isEmpty())
        return {};
    QByteArray joined;
    if (name.startsWith('/') || directory.isEmpty())
        joined = name;
    else if (name.isEmpty())
        joined = directory;
    else
        joined = directory.endsWith('/') ? directory + name : directory + '/' + name;

    const bool absolute = joined.startsWith('/');
    const bool trailing =
        joined.endsWith('/') || joined.endsWith("/.") || joined.endsWith("/..") || joined == "." || joined == "..";
    QList<QByteArray> parts;
    for (const QByteArray& part : joined.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." cancels the previous part. At the root of an absolute path it is dropped; in
            // a relative path it is kept, so "a" + "../../c" gives "../c".
            if (!parts.isEmpty() && parts.last() != "..")
                parts.removeLast();
            else if (!absolute)
                parts.append(part);
            continue;
        }
        parts.append(part);
    }
    QByteArray result = absolute ? QByteArray("/") : QByteArray();
    result += parts.join('/');
    if (trailing && !parts.isEmpty())
        result += '/';
    // A path that resolves to nothing becomes ".", and one longer than 259 bytes becomes empty.
    if (result.isEmpty())
        result = ".";
    if (result.size() > 259)
        return {};
    return result;
}

uint32_t ElapsedTicks(uint32_t now, uint32_t earlier)
{
    // Example: now 5 and earlier 0xFFFFFFFE give 7 across the wrap.
    return now - earlier; // unsigned arithmetic wraps modulo 2^32
}

QString BoolToText(bool value)
{
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}
