// The suite scheme reader: the INI file and its attribute lists.
#include "fuzz/FuzzSupport.h"
#include "ledgerhand/editor/RowOperations.h"
#include "platform/IniFile.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Any text, even empty, must yield exactly 53 attributes, each within 0..65535, and
    // SuiteSpecial of them must fit in 17 bits.
    const std::vector<int> direct = SuiteAttributes(QString::fromUtf8(Bytes(data, size)));
    FUZZ_CHECK(direct.size() == 53);
    for (int v : direct)
        FUZZ_CHECK(v >= 0 && v <= 65535);
    FUZZ_CHECK(SuiteSpecial(direct) >= 0 && SuiteSpecial(direct) < (1 << 17));
    const QString path = ScratchFile("scheme.ini", data, size);
    if (path.isEmpty())
        return 0;
    const IniFile ini(path);
    // The count read from the file is capped at 200, and each value at 2047 characters, which
    // bounds the work done for one input; a missing Count reads as 0.
    const int count = std::min(ini.ReadInteger(QStringLiteral("SuiteItems"), QStringLiteral("Count"), 0), 200);
    for (int i = 0; i < count; ++i) {
        const std::vector<int> values =
            SuiteAttributes(ini.ReadString(QString::number(i), QStringLiteral("Attribute"), QString()).left(2047));
        FUZZ_CHECK(values.size() == 53);
    }
    return 0;
}
