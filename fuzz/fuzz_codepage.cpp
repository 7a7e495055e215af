// The code page 936 decoder and encoder: what decodes cleanly encodes back to a text that
// decodes to the same characters.
#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FromAnsi(Bytes(data, size));
    if (!text.contains(QChar(0xFFFD)))
        FUZZ_CHECK(FromAnsi(ToAnsi(text)) == text);
    // Any wide text encodes; characters the code page lacks become '?'.
    const QString wide = QString::fromUtf8(Bytes(data, size));
    const QByteArray ansi = ToAnsi(wide);
    FUZZ_CHECK(!FromAnsi(ansi).contains(QChar(0xFFFD)) || wide.contains(QChar(0xFFFD)));
    return 0;
}
