// helmhouse-cli settings             prints ./Config.ini as the controller loads it
// helmhouse-cli send HANDLE CODE [TEXT] [--sender N]   sends one message to a window
// helmhouse-cli setup [--game-name S] ...   the one-key save without a window
// helmhouse-cli status|start|stop|detach     the running controller of the tree
// helmhouse-cli logs | web-token             the day's log, the web console's token
// (each command's options: kUsage below, and COMMAND --help)
#include "helmhouse/cli/ControlCommands.h"
#include "helmhouse/cli/WebCommands.h"
#include "helmhouse/serverconfig/OneKeySetup.h"
#include "helmhouse/settings/ControllerSettings.h"
#include "helmhouse/supervision/InstanceLock.h"
#include "helmhouse/web/WebSettings.h"
#include "platform/CodePage.h"
#include "platform/CommandLine.h"
#include "platform/MessageTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {
// The general usage, written to stderr by Usage and by UsageError's default, and handed to
// InfoOption.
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
                           "       helmhouse-cli COMMAND --help | --help | --version\n"
                           "An option that takes a value may be given as --option=value.\n";

// Printed by "settings --help" through CommandUsage, and after an unexpected settings argument.
const char* const kSettingsUsage =
    "usage: helmhouse-cli settings\n"
    "  Prints ./Config.ini of the working directory as a controller started there loads it:\n"
    "  one \"[Section] Key=value\" line per key it reads, in the order it reads them, with the\n"
    "  default where the file has no value, the web console's [Web] keys among them (its\n"
    "  token is in helmhouse.web-token and never printed); then VaulthostGateAddr, which the controller\n"
    "  derives from [Playport] Count. As the controller does, it moves an old-style\n"
    "  [GameConf] BaseProt of 1 to 9 into SubServerProt, in the file too; nothing else is\n"
    "  written. Exit 0.\n";
const char* const kSendUsage =
    "usage: helmhouse-cli send HANDLE CODE [TEXT] [--sender N]\n"
    "  Sends one message to a window, as a server program does, and waits up to 5 s until\n"
    "  it has been handled.\n"
    "  HANDLE      the receiving window's handle, a decimal number: the controller's is the\n"
    "              first of [Controller] Handles= in helmhouse.state (and the first argument\n"
    "              on the servers' command lines, ps -o args); a server's is its Handle= there\n"
    "  CODE        the message code, 0 to 65535: 1001 a log line, 1002 ready, 1007 start the\n"
    "              servers, 2000 ask a server to close (docs/server-protocol.md)\n"
    "  TEXT        the text the message carries, sent in the servers' code page (GBK);\n"
    "              empty when left out\n"
    "  --sender N  the sender id, 0 to 65535 (default 0): 0 database server, 1 login server,\n"
    "              2 log server, 3 engine server, 4 login gate, 6 selection gate, 8 game gate\n"
    "  The window is found in $XDG_RUNTIME_DIR/helmhouse, or /tmp/helmhouse-UID without it:\n"
    "  run it as the receiver's user, with the receiver's XDG_RUNTIME_DIR.\n"
    "  Exit 0 handled, 1 not delivered (no such window, no answer), 2 usage.\n";
const char* const kSetupUsage =
    "usage: helmhouse-cli setup [OPTION VALUE]...\n"
    "  The save of the 一键设置 page without a window, in the server tree of the working\n"
    "  directory. The entries start as the page would show them (./Config.ini, defaults\n"
    "  where it has none), the options replace single entries, and the page's checks run in\n"
    "  its order: the first that fails prints its warning and nothing is written. Then the\n"
    "  confirmation is answered Yes, Config.ini and the configuration files of all seven\n"
    "  servers are written, and the completion note is printed. Relative directories are\n"
    "  taken from the working directory; directories end with /.\n"
    "  --game-name S      游戏服务器名称: the server name; must not be empty\n"
    "  --game-dir D       游戏服务端所在目录: the game directory; must exist\n"
    "  --lorebook-dir D   Lorebook目录: the directory of the game database Lorebook.DB\n"
    "                     (by default GAME/DB/)\n"
    "  --passroll-dir D   GamePassroll目录: the login server's Passroll directory (by default\n"
    "                     GAME/Keyhost/Passroll/)\n"
    "  --chronbook-dir D  Chronbook目录: the database server's data directory (by default\n"
    "                     GAME/Vaulthost/FDB/); must exist\n"
    "  --ext-ip A         游戏服务器IP地址: the external address the players connect to, four\n"
    "                     numbers 0 to 255 (a.b.c.d)\n"
    "  --multi-ip on|off  多线路设置: a second line with its own external address\n"
    "  --ext-ip2 A        the second external address; needed with --multi-ip on\n"
    "  --cloud on|off     云服务器: the address tables get this machine's own address\n"
    "  --base-port N      基础通讯端口调整: 0, 10000, 20000 or 30000, added to every port\n"
    "  --port-id N        端口ID: 0 to 99, added to every port (two trees on one machine\n"
    "                     need different port IDs or base adjustments)\n"
    "  --game-gates N     开启游戏网关线程: the number of game gates, 1 to 8\n"
    "  --taskbar-name S   控制器任务栏名称: the name the controller shows in its title\n"
    "  A controller running in the tree would write its own settings back at its next save:\n"
    "  while one runs, setup refuses; end the controller first (helmhouse-cli detach leaves\n"
    "  the servers running; systemctl stop for a service stops them), or use its page.\n"
    "  Exit 0 saved, 1 a warning or refused, 2 a usage error or a file that cannot be written.\n";

// Called when no command is given at all: the general usage goes to stderr and the exit code is 2.
int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// A bad argument is named before the usage.
int UsageError(const char* command, const QString& what, const char* usage = kUsage)
{
    // An empty Command, as used for an unknown command, leaves out the space, giving
    // "helmhouse-cli: ...".
    std::fprintf(stderr, "helmhouse-cli%s%s: %s\n%s", *command ? " " : "", command, what.toLocal8Bit().constData(),
                 usage);
    return 2;
}

// Returns null for web-token, logs and unknown commands. main looks up the web commands' help
// through WebCommandUsage itself.
const char* CommandUsage(const QString& command)
{
    if (IsControlCommand(command))
        return ControlUsage(command);
    if (command == "settings")
        return kSettingsUsage;
    if (command == "send")
        return kSendUsage;
    if (command == "setup")
        return kSetupUsage;
    return nullptr;
}

// setup's options, each the entry of the one-key page that it sets.
struct TextOption {
    const char* name;
    QString OneKeyEntries::*field;
};
// Each table pairs an option with a pointer to the OneKeyEntries member it sets, so Setup assigns
// through e.*field. The three tables differ only in how the value is parsed.
const TextOption kTextOptions[] = {
    {"--game-name", &OneKeyEntries::GameName},
    {"--game-dir", &OneKeyEntries::GameDir},
    {"--lorebook-dir", &OneKeyEntries::LorebookDir},
    {"--passroll-dir", &OneKeyEntries::PassrollDir},
    {"--chronbook-dir", &OneKeyEntries::ChronbookDir},
    {"--ext-ip", &OneKeyEntries::ExtIP},
    {"--ext-ip2", &OneKeyEntries::ExtIP2},
    {"--taskbar-name", &OneKeyEntries::TaskBarName},
};
struct OnOffOption {
    const char* name;
    bool OneKeyEntries::*field;
};
const OnOffOption kOnOffOptions[] = {{"--multi-ip", &OneKeyEntries::MultiIP}, {"--cloud", &OneKeyEntries::Cloud}};
struct NumberOption {
    const char* name;
    int OneKeyEntries::*field;
};
const NumberOption kNumberOptions[] = {{"--base-port", &OneKeyEntries::BasePort},
                                       {"--port-id", &OneKeyEntries::PortId},
                                       {"--game-gates", &OneKeyEntries::GameGates}};

// Searches linearly by exact name and returns null when the table has no such option, so Setup can
// try the tables in turn.
template <typename Option, size_t N> const Option* Named(const Option (&options)[N], const QString& name)
{
    for (const Option& o : options)
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

// The one-key save of the page, with the entries of ./Config.ini and the options over them.
int Setup(QStringList args)
{
    // Settings and File stay in use after loading: SaveOneKeySetup receives both together with the
    // changed entries.
    ControllerSettings settings;
    IniFile file(QStringLiteral("./Config.ini"));
    // The defaults that a controller started in this tree would show.
    LoadSettings(settings, file, QCoreApplication::applicationDirPath() + QStringLiteral("/helmhouse"));
    // E starts as the page would show the loaded settings, and each option below replaces one of
    // its entries.
    OneKeyEntries e = EntriesFromSettings(settings);
    // Every setup option takes a value, so the names of all three tables go to SplitOptionValues.
    QStringList valued;
    for (const TextOption& o : kTextOptions)
        valued << QLatin1String(o.name);
    for (const OnOffOption& o : kOnOffOptions)
        valued << QLatin1String(o.name);
    for (const NumberOption& o : kNumberOptions)
        valued << QLatin1String(o.name);
    args = SplitOptionValues(args, valued);
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        // Setup takes no positional arguments.
        if (!option.startsWith(QLatin1String("--")))
            return UsageError("setup", QStringLiteral("unexpected argument '%1'").arg(option), kSetupUsage);
        // A value is demanded before the name is looked up. An unknown option that has a value is
        // then reported as unknown below.
        if (args.isEmpty())
            return UsageError("setup", QStringLiteral("%1 needs a value").arg(option), kSetupUsage);
        const QString value = args.takeFirst();
        bool ok = true;
        if (const TextOption* o = Named(kTextOptions, option)) {
            e.*o->field = value;
        } else if (const OnOffOption* o = Named(kOnOffOptions, option)) {
            // Any text other than on or off leaves ok false and ends in the error after the
            // branches.
            ok = value == "on" || value == "off";
            e.*o->field = value == "on";
        } else if (const NumberOption* o = Named(kNumberOptions, option)) {
            // A value that is not a number leaves ok false, skips the range test and gets the "a
            // number" error below.
            e.*o->field = value.toInt(&ok);
            // The page's controls hold these ranges; a value outside is no entry the page can make.
            const int n = e.*o->field;
            const char* range = o->field == &OneKeyEntries::BasePort ? "0, 10000, 20000 or 30000"
                                : o->field == &OneKeyEntries::PortId ? "0 to 99"
                                                                     : "1 to 8";
            // Example: --base-port 15000 converts fine, but 15000 % 10000 is 5000, so it is
            // refused with the range text. --base-port=20000 arrives split and passes.
            const bool inRange = o->field == &OneKeyEntries::BasePort ? n >= 0 && n <= 30000 && n % 10000 == 0
                                 : o->field == &OneKeyEntries::PortId ? n >= 0 && n <= 99
                                                                      : n >= 1 && n <= 8;
            if (ok && !inRange)
                return UsageError("setup",
                                  QStringLiteral("%1 takes %2, not '%3'").arg(option, QLatin1String(range), value),
                                  kSetupUsage);
        } else {
            return UsageError("setup", QStringLiteral("unknown option %1").arg(option), kSetupUsage);
        }
        if (!ok) {
            const QString wanted =
                Named(kOnOffOptions, option) ? QStringLiteral("on or off") : QStringLiteral("a number");
            return UsageError("setup", QStringLiteral("%1 takes %2, not '%3'").arg(option, wanted, value), kSetupUsage);
        }
    }
    // The page's controls hold these ranges; a value outside is no entry the page can make.
    // Out of range here, the value came from ./Config.ini.
    if (e.BasePort < 0 || e.BasePort > 30000 || e.BasePort % 10000 != 0 || e.PortId < 0 || e.PortId > 99 ||
        e.GameGates < 1 || e.GameGates > 8) {
        // All three values are named, whichever of them is out of range. The exit code is 2, and
        // nothing has been written.
        std::fprintf(stderr,
                     "helmhouse-cli setup: ./Config.ini gives a base port adjustment of %d, a port ID of %d and %d "
                     "game gates: the page takes 0, 10000, 20000 or 30000, 0 to 99 and 1 to 8; give them with "
                     "--base-port, --port-id and --game-gates\n",
                     e.BasePort, e.PortId, e.GameGates);
        return 2;
    }
    // A running controller would write its own settings back over ours at its next save.
    InstanceLock lock(QDir::currentPath());
    // Lock stays alive until Setup returns, so it spans the whole save.
    if (!lock.Held()) {
        std::fprintf(stderr, "%s\n", lock.Refusal("helmhouse-cli").toLocal8Bit().constData());
        // The advice on ending the controller is added to the refusal only when Holder() is
        // positive.
        if (lock.Holder() > 0)
            std::fprintf(stderr,
                         "helmhouse-cli: its next save would write its own settings back over these. End the "
                         "controller first: helmhouse-cli detach (the servers keep running), or stop its service "
                         "(systemctl stop helmhouse stops the servers too); helmhouse-cli stop stops only the "
                         "servers. Or make the change on its 一键设置 page.\n");
        return 1;
    }
    // Its lock file deleted under it, a running controller holds no lock, and would still
    // write its settings back.
    if (const qint64 controller = ControllerWithoutLockFile(QDir::currentPath()); controller > 0) {
        std::fprintf(stderr,
                     "helmhouse-cli: a controller (process %lld) runs in %s; its lock file was deleted under it. End "
                     "it first: helmhouse-cli detach (the servers keep running)\n",
                     static_cast<long long>(controller), QDir::currentPath().toLocal8Bit().constData());
        return 1;
    }
    // A closed pipe on its output (| head) or a file size limit must not end it between two
    // files of the save: the write fails and says why.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    ConsolePrompt prompt(stdout, true);
    // The tree's directory is passed with a trailing slash, since kSetupUsage has directories end
    // with /.
    QString programDir = QDir::currentPath();
    if (!programDir.endsWith(u'/'))
        programDir += u'/';
    try {
        const OneKeyResult result = SaveOneKeySetup(e, settings, file, programDir, prompt);
        // A failed check of the page, or any outcome but Saved, gives exit 1.
        return result.outcome == OneKeyOutcome::Saved ? 0 : 1;
    } catch (const TextError& error) {
        // Stdout is flushed first so that what the save has already printed comes before the error
        // on stderr.
        std::fflush(stdout);
        std::fprintf(stderr, "helmhouse-cli: %s\n", error.Message().toUtf8().constData());
        // Per kSetupUsage, exit 2 here means a file could not be written.
        return 2;
    }
}
} // namespace

// Steps run in this order: per-command help, then InfoOption's general options, then settings,
// setup, the control commands, the web commands and send. Anything else is an unknown command.
int main(int argc, char** argv)
{
    // "helmhouse-cli stop --help" explains that command.
    if (argc > 2)
        if (const char* usage = CommandUsage(QString::fromLocal8Bit(argv[1])))
            for (int i = 2; i < argc; ++i)
                if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                    // Any later argument equal to --help or -h wins, even one meant as an option's
                    // value or as send's TEXT. The help goes to stdout with exit 0.
                    std::fputs(usage, stdout);
                    return 0;
                }
    // CommandUsage knows no web command, so their help is looked up here in the same way.
    if (argc > 2 && IsWebCommand(QString::fromLocal8Bit(argv[1])))
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(WebCommandUsage(QString::fromLocal8Bit(argv[1])), stdout);
                return 0;
            }
    OpenStandardDescriptors();
    // When InfoOption returns a value, main ends with it as the exit code.
    if (const std::optional<int> done = InfoOption(argc, argv, "helmhouse-cli", kUsage))
        return *done;
    QCoreApplication app(argc, argv);
    // The program name is dropped, so args starts with the command.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Usage();
    const QString command = args.takeFirst();
    if (command == "settings") {
        // settings takes no arguments at all.
        if (!args.isEmpty())
            return UsageError("settings", QStringLiteral("unexpected argument '%1'").arg(args.first()), kSettingsUsage);
        ControllerSettings settings;
        IniFile file(QStringLiteral("./Config.ini"));
        QStringList listing;
        // The default TaskBarName is the controller's program name, not this tool's.
        LoadSettings(settings, file, QCoreApplication::applicationDirPath() + QStringLiteral("/helmhouse"), &listing);
        // The [Web] keys come after the ones LoadSettings lists, read from the same Config.ini.
        listing += WebSettingsListing(LoadWebSettings(file));
        for (const QString& line : listing)
            std::printf("%s\n", line.toUtf8().constData());
        // Printed last because it is not read as a key of the file: per kSettingsUsage it is
        // derived from [Playport] Count.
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
        // --sender may stand anywhere among the arguments. It and its value are taken out before
        // HANDLE, CODE and TEXT are counted.
        args = SplitOptionValues(args, {QStringLiteral("--sender")});
        const qsizetype at = args.indexOf(QStringLiteral("--sender"));
        if (at >= 0) {
            if (at + 1 >= args.size())
                return UsageError("send", QStringLiteral("--sender needs a value"), kSendUsage);
            bool ok = false;
            // toUShort fails above 65535, so the conversion itself checks the range.
            sender = args.at(at + 1).toUShort(&ok);
            if (!ok)
                return UsageError("send", QStringLiteral("--sender takes 0 to 65535, not '%1'").arg(args.at(at + 1)),
                                  kSendUsage);
            args.remove(at, 2);
        }
        // With more than three arguments, args[3] is the first surplus one and is named in the
        // error.
        if (args.size() < 2 || args.size() > 3)
            return UsageError("send",
                              args.size() < 2 ? QStringLiteral("HANDLE and CODE are needed")
                                              : QStringLiteral("unexpected argument '%1'").arg(args[3]),
                              kSendUsage);
        bool okHandle = false, okCode = false;
        // HANDLE accepts any value a quint32 holds, while CODE is limited to a quint16 by its
        // conversion.
        const quint32 handle = args[0].toUInt(&okHandle);
        const quint16 code = args[1].toUShort(&okCode);
        if (!okHandle)
            return UsageError("send", QStringLiteral("HANDLE must be a number, not '%1'").arg(args[0]), kSendUsage);
        if (!okCode)
            return UsageError("send", QStringLiteral("CODE takes 0 to 65535, not '%1'").arg(args[1]), kSendUsage);
        // TEXT goes through ToAnsi, into the servers' code page per kSendUsage. When TEXT is left
        // out, the message carries an empty text.
        const QByteArray text = args.size() == 3 ? ToAnsi(args[2]) : QByteArray();
        QString error;
        // 5000 is the wait in milliseconds, the 5 s of kSendUsage. Error holds the reason when the
        // message was not delivered or got no answer.
        if (!SendCopyData(handle, MakeWParam(code, sender), 0, MakePayload(text), 5000, &error)) {
            std::fprintf(stderr, "helmhouse-cli: %s\n", error.toUtf8().constData());
            return 1;
        }
        return 0;
    }
    // With the empty command name this prints "helmhouse-cli: unknown command ..." followed by the
    // general usage, and exits 2.
    return UsageError("", QStringLiteral("unknown command '%1'").arg(command));
}
