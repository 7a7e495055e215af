// helmhouse-cli settings             prints ./Config.ini as the controller loads it
// helmhouse-cli send HANDLE CODE [TEXT] [--sender N]   sends one message to a window
#include "helmhouse/settings/ControllerSettings.h"
#include "platform/CodePage.h"
#include "platform/MessageTransport.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
int Usage()
{
    std::fprintf(stderr, "usage: helmhouse-cli settings\n"
                         "       helmhouse-cli send HANDLE CODE [TEXT] [--sender N]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Usage();
    const QString command = args.takeFirst();
    if (command == "settings") {
        ControllerSettings settings;
        IniFile file(QStringLiteral("./Config.ini"));
        QStringList listing;
        LoadSettings(settings, file, QCoreApplication::applicationFilePath(), &listing);
        for (const QString& line : listing)
            std::printf("%s\n", line.toUtf8().constData());
        std::printf("VaulthostGateAddr=%s\n", settings.VaulthostGateAddr.toUtf8().constData());
        return 0;
    }
    if (command == "send") {
        quint16 sender = 0;
        const qsizetype at = args.indexOf(QStringLiteral("--sender"));
        if (at >= 0) {
            if (at + 1 >= args.size())
                return Usage();
            bool ok = false;
            sender = args.at(at + 1).toUShort(&ok);
            if (!ok)
                return Usage();
            args.remove(at, 2);
        }
        if (args.size() < 2 || args.size() > 3)
            return Usage();
        bool okHandle = false, okCode = false;
        const quint32 handle = args[0].toUInt(&okHandle);
        const quint16 code = args[1].toUShort(&okCode);
        if (!okHandle || !okCode)
            return Usage();
        const QByteArray text = args.size() == 3 ? ToAnsi(args[2]) : QByteArray();
        QString error;
        if (!SendCopyData(handle, MakeWParam(code, sender), 0, MakePayload(text), 5000, &error)) {
            std::fprintf(stderr, "error: %s\n", error.toUtf8().constData());
            return 1;
        }
        return 0;
    }
    return Usage();
}
