// The import's file loading and line cutting.
#include "fuzz/FuzzSupport.h"
#include "ledgerhand/transfer/DelimitedText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QChar separator = QChar(data[0] % 2 ? u';' : u',');
    const QStringList lines = LoadImportText(Bytes(data + 1, size - 1));
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.startsWith(u';'));
        FUZZ_CHECK(!line.contains(u'\n'));
        const int count = int(line.count(separator)) + 1;
        const QStringList values = ImportValues(line, separator, count + 2);
        FUZZ_CHECK(values.size() == count + 2);
        // Cut and joined again, the values give back the line.
        FUZZ_CHECK(values.mid(0, count).join(separator) == line);
    }
    return 0;
}
