// CutField, SplitHead, TextToInt64Def and the dotted-quad check on any text.
#include "common/TextHelpers.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the separator, which may be any Latin-1 character; the rest is
    // decoded as UTF-8.
    const QString separator{QChar(data[0])};
    const QString text = QString::fromUtf8(Bytes(data + 1, size - 1));
    int position = 1;
    int guard = 0;
    // Every CutField call must move the cursor forward, so at most one call per character is made,
    // and the guard and the check after the loop hold that.
    while (position <= text.size() && guard++ <= text.size() + 1) {
        const int before = position;
        const QString field = CutField(text, separator, position);
        FUZZ_CHECK(position > before);
        FUZZ_CHECK(field.size() <= text.size());
    }
    FUZZ_CHECK(guard <= text.size() + 1);
    QString head, rest = text;
    // Each SplitHead call must shorten the rest; 64 rounds bound the work.
    for (int i = 0; i < 64 && !rest.isEmpty(); ++i) {
        const qsizetype length = rest.size();
        rest = SplitHead(rest, {u'\t', u',', separator[0]}, head);
        FUZZ_CHECK(rest.size() < length);
    }
    // Text that does not parse yields -7, which must round-trip as well.
    const qint64 value = TextToInt64Def(text, -7);
    // A number written in decimal reads back as itself.
    FUZZ_CHECK(TextToInt64Def(QString::number(value), 0) == value);
    (void)IsDottedQuad(text);
    (void)IsSignedDigits(Bytes(data, size));
    return 0;
}
