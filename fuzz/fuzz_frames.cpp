// The message endpoint's frame reader over any byte stream.
#include "fuzz/FuzzSupport.h"
#include "platform/MessageTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray buffer = Bytes(data, size);
    qsizetype offset = 0;
    for (;;) {
        Frame frame;
        const qsizetype before = offset;
        const FrameStatus status = NextFrame(buffer, offset, frame);
        if (status != FrameStatus::Complete) {
            FUZZ_CHECK(offset == before);
            break;
        }
        FUZZ_CHECK(offset > before && offset <= buffer.size());
        FUZZ_CHECK(frame.payload.size() <= qsizetype(kMaxPayload));
        FUZZ_CHECK(offset - before == 12 + frame.payload.size());
        // The payload text stops at the first zero byte.
        const QByteArray text = PayloadText(frame.payload);
        FUZZ_CHECK(!text.contains('\0') && frame.payload.startsWith(text));
    }
    return 0;
}
