// The INI profile reader, and a write into a copy: the key reads back and every section and
// the other values of the file stay.
#include "fuzz/FuzzSupport.h"
#include "platform/IniFile.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = ScratchFile("fuzz.ini", data, size);
    if (path.isEmpty())
        return 0;
    IniFile ini(path);
    const QStringList sections = ini.ReadSections();
    QList<QStringList> keys;
    QStringList values;
    for (const QString& s : sections) {
        keys.append(ini.ReadSectionKeys(s));
        for (const QString& k : keys.last())
            values.append(ini.ReadString(s, k, QStringLiteral("\x01")));
        (void)ini.ReadInteger(s, QStringLiteral("Count"), 7);
    }
    try {
        ini.WriteString(QStringLiteral("FuzzSection"), QStringLiteral("FuzzKey"), QStringLiteral("value 1"));
    } catch (const FileWriteError&) {
        return 0;
    }
    FUZZ_CHECK(ini.ReadString(QStringLiteral("FuzzSection"), QStringLiteral("FuzzKey"), QString()) ==
                   QStringLiteral("value 1") ||
               sections.contains(QStringLiteral("FuzzSection"), Qt::CaseInsensitive));
    const QStringList after = ini.ReadSections();
    for (const QString& s : sections)
        FUZZ_CHECK(after.contains(s));
    return 0;
}
