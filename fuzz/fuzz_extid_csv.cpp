// The ExtID CSV reader.
#include "fuzz/FuzzSupport.h"
#include "ledgerhand/editor/RowOperations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file = Bytes(data, size);
    const ExtIdCsv csv = ReadExtIdCsv(file);
    // A file with no newline counts as one line, so each map may hold at most one entry more than
    // the file's newline count.
    FUZZ_CHECK(csv.byName.size() <= file.count('\n') + 1);
    FUZZ_CHECK(csv.byNumberText.size() <= file.count('\n') + 1);
    const QStringList fields = CsvFields(QString::fromUtf8(file));
    for (const QString& f : fields)
        FUZZ_CHECK(f.size() <= file.size());
    return 0;
}
