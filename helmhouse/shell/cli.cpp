// helmhouse-cli settings             prints ./Config.ini as the controller loads it
// helmhouse-cli send HANDLE CODE [TEXT] [--sender N]   sends one message to a window
// helmhouse-cli setup [--game-name S] ...   the one-key save without a window
// helmhouse-cli status|start|stop|detach     the running controller of the tree
#include "helmhouse/serverconfig/OneKeySetup.h"
#include "helmhouse/shell/ControlCommands.h"
#include "helmhouse/shell/WebCommands.h"
#include "helmhouse/supervision/InstanceLock.h"
#include "helmhouse/settings/ControllerSettings.h"
#include "platform/CodePage.h"
#include "platform/CommandLine.h"
#include "platform/MessageTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

namespace {
// The same text serves for the usage error and for --help through InfoOption.
const char* const kUsage = "usage: helmhouse-cli status [--json] [--dir DIR]\n"
                           "       helmhouse-cli start [--wait] [--dir DIR]\n"
                           "       helmhouse-cli stop [--wait] [--dir DIR]\n"
                           "       helmhouse-cli detach [--dir DIR]\n"
                           "       helmhouse-cli logs [-f] [--server NAME] [--lines N] [--dir DIR]\n"
                           "       helmhouse-cli web-token [--renew] [--dir DIR]\n"
                           "       helmhouse-cli settings\n"
                           "       helmhouse-cli send HANDLE CODE [TEXT] [--sender N]\n"
                           "       helmhouse-cli setup [--game-name S] [--game-dir D] [--lorebook-dir D]\n"
                           "             [--passroll-dir D] [--chronbook-dir D] [--ext-ip A] [--multi-ip on|off]\n"
                           "             [--ext-ip2 A] [--cloud on|off] [--base-port N] [--port-id N]\n"
                           "             [--game-gates N] [--taskbar-name S]\n"
                           "       helmhouse-cli --help | --version\n";

// Every malformed argument ends here, with exit code 2 and the text on standard error.
int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// The one-key save of the page, with the entries of ./Config.ini and the options over them.
int Setup(QStringList args)
{
    // Setup starts from the values a controller in the current directory would load, and the
    // options change only the entries they name.
    ControllerSettings settings;
    IniFile file(QStringLiteral("./Config.ini"));
    // The defaults that a controller started in this tree would show.
    LoadSettings(settings, file, QCoreApplication::applicationDirPath() + QStringLiteral("/helmhouse"));
    OneKeyEntries e = EntriesFromSettings(settings);
    // Options come in pairs. An option without a value is a usage error, and a repeated option
    // keeps its last value.
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return Usage();
        const QString value = args.takeFirst();
        bool ok = true;
        // A value other than on or off clears ok, which turns the call into a usage error.
        auto onOff = [&] {
            ok = value == "on" || value == "off";
            return value == "on";
        };
        if (option == "--game-name")
            e.GameName = value;
        else if (option == "--game-dir")
            e.GameDir = value;
        else if (option == "--lorebook-dir")
            e.LorebookDir = value;
        else if (option == "--passroll-dir")
            e.PassrollDir = value;
        else if (option == "--chronbook-dir")
            e.ChronbookDir = value;
        else if (option == "--ext-ip")
            e.ExtIP = value;
        else if (option == "--ext-ip2")
            e.ExtIP2 = value;
        else if (option == "--taskbar-name")
            e.TaskBarName = value;
        else if (option == "--multi-ip")
            e.MultiIP = onOff();
        else if (option == "--cloud")
            e.Cloud = onOff();
        else if (option == "--base-port")
            e.BasePort = value.toInt(&ok);
        else if (option == "--port-id")
            e.PortId = value.toInt(&ok);
        else if (option == "--game-gates")
            e.GameGates = value.toInt(&ok);
        else
            ok = false;
        // An unknown option, a bad on/off value or a number that does not parse all end here.
        if (!ok)
            return Usage();
    }
    // The page's controls hold these ranges; a value outside is no entry the page can make.
    if (e.BasePort < 0 || e.BasePort > 30000 || e.BasePort % 10000 != 0 || e.PortId < 0 || e.PortId > 99 ||
        e.GameGates < 1 || e.GameGates > 8) {
        // The check also covers values that come unchanged from Config.ini. For example, BasePort
        // 25000 fails because 25000 % 10000 is 5000, and GameGates 0 fails the lower bound.
        std::fprintf(stderr, "error: --base-port takes 0, 10000, 20000 or 30000, --port-id 0 to 99, "
                             "--game-gates 1 to 8\n");
        return 2;
    }
    // A running controller would write its own settings back over ours at its next save.
    InstanceLock lock(QDir::currentPath());
    // The lock is held until Setup returns, so no controller can start in the tree while the save
    // runs.
    if (!lock.Held()) {
        std::fprintf(stderr, "%s\n", lock.Refusal("helmhouse-cli").toLocal8Bit().constData());
        return 1;
    }
    ConsolePrompt prompt(stdout, true);
    // The program directory is passed with a trailing slash.
    QString programDir = QDir::currentPath();
    if (!programDir.endsWith(u'/'))
        programDir += u'/';
    try {
        // Saved gives exit code 0, any other outcome 1, and a TextError 2.
        const OneKeyResult result = SaveOneKeySetup(e, settings, file, programDir, prompt);
        return result.outcome == OneKeyOutcome::Saved ? 0 : 1;
    } catch (const TextError& error) {
        // Standard output is flushed first, so the prompt's earlier lines come before the error on
        // a shared terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", error.Message().toUtf8().constData());
        return 2;
    }
}
} // namespace

// Help for a single control or web command is handled before InfoOption, which would otherwise
// answer with the general usage text. This check only runs when there is an argument after the
// command.
int main(int argc, char** argv)
{
    // "helmhouse-cli stop --help" explains that command.
    if (argc > 2 && IsControlCommand(QString::fromLocal8Bit(argv[1])))
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(ControlUsage(QString::fromLocal8Bit(argv[1])), stdout);
                return 0;
            }
    if (argc > 2 && IsWebCommand(QString::fromLocal8Bit(argv[1])))
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(WebCommandUsage(QString::fromLocal8Bit(argv[1])), stdout);
                return 0;
            }
    // When InfoOption returns a value, it has handled --help or --version, and that value is the
    // exit code.
    if (const std::optional<int> done = InfoOption(argc, argv, "helmhouse-cli", kUsage))
        return *done;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Usage();
    const QString command = args.takeFirst();
    if (command == "settings") {
        ControllerSettings settings;
        IniFile file(QStringLiteral("./Config.ini"));
        QStringList listing;
        // Unlike Setup, the default here is the executable's own path, and a listing of what was
        // loaded is collected and printed line by line.
        LoadSettings(settings, file, QCoreApplication::applicationFilePath(), &listing);
        for (const QString& line : listing)
            std::printf("%s\n", line.toUtf8().constData());
        std::printf("VaulthostGateAddr=%s\n", settings.VaulthostGateAddr.toUtf8().constData());
        return 0;
    }
    if (command == "setup")
        return Setup(args);
    if (IsControlCommand(command))
        return RunControlCommand(command, args);
    if (IsWebCommand(command))
        return RunWebCommand(command, args);
    if (command == "send") {
        quint16 sender = 0;
        // --sender and its value are removed wherever they appear, before the positional arguments
        // are counted. Without the option, the sender is 0.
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
        // HANDLE and CODE are required and TEXT is optional, so exactly 2 or 3 arguments must
        // remain.
        if (args.size() < 2 || args.size() > 3)
            return Usage();
        bool okHandle = false, okCode = false;
        const quint32 handle = args[0].toUInt(&okHandle);
        // A code that does not fit 16 bits, such as 70000, fails toUShort and becomes a usage
        // error.
        const quint16 code = args[1].toUShort(&okCode);
        if (!okHandle || !okCode)
            return Usage();
        const QByteArray text = args.size() == 3 ? ToAnsi(args[2]) : QByteArray();
        QString error;
        // The code and the sender are packed together by MakeWParam, and 5000 is passed as the
        // time limit.
        if (!SendCopyData(handle, MakeWParam(code, sender), 0, MakePayload(text), 5000, &error)) {
            std::fprintf(stderr, "error: %s\n", error.toUtf8().constData());
            return 1;
        }
        return 0;
    }
    // Any other command is a usage error.
    return Usage();
}
