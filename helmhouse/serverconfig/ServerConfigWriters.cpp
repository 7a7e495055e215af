/*
 * Turns the controller settings into the seven server programs' files. Each writer works in its
 * own program directory under GameDirectory and sets its INI keys inside one IniFile batch that it
 * commits. Where it has text files or data directories, it writes them after that commit, so an
 * error there leaves the INI already changed. The two address tables get their public column from
 * PublicAddress, which in cloud mode calls the lookup once per line; by default that lookup is
 * LocalHostAddress, which tries the resolver first and the interfaces second. The three gate files
 * share WriteGate, fed by a GateEntries of up to eight port pairs.
 */
#include "helmhouse/serverconfig/ServerConfigWriters.h"

#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

#include <QDir>
#include <arpa/inet.h>
#include <cstdio>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

namespace {
// Loopback address written wherever one server reaches another on this machine, and the loopback
// column of the server list and both address tables.
const QString kLocal = QStringLiteral("127.0.0.1");

// The program directory, created when missing (one level; a failure shows at the first write).
QString ProgramDirectory(const ControllerSettings& s, const char* name)
{
    // GameDirectory is expected to end with "/", so a name like "Vaulthost/" is appended directly;
    // the mkdir result is ignored, and a missing parent makes it fail.
    const QString dir = s.GameDirectory + QString::fromLatin1(name);
    QDir().mkdir(dir);
    return dir;
}

// Whole text files: one value a line, CR LF after every line, code page 936.
void WriteLines(const QString& path, const QStringList& lines)
{
    // Every line, the last one included, gets CR LF, so {"a", "b"} becomes a CR LF b CR LF; an
    // empty list gives zero bytes, which is what an address table with an out-of-range count
    // writes.
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += ToAnsi(line) + "\r\n";
    WriteTextFile(path, bytes);
}

// Data directories: single-level creates; one that exists or cannot be made is passed over.
void MakeDirectories(const QString& base, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        QDir().mkdir(base + QString::fromLatin1(name));
}

// Loopback, then the first external address, then the second one only in multi-IP mode: two lines
// normally, three with MultiIPMode.
QStringList ServerAddresses(const ControllerSettings& s)
{
    QStringList lines{kLocal, s.ExtIPaddr};
    if (s.MultiIPMode)
        lines.append(s.ExtIPaddr2);
    return lines;
}

// Entries by index 0..7; count goes to the Count key as given, whatever number of entries is
// written.
struct GateEntries {
    int count;
    std::array<int, 8> serverPort;
    std::array<int, 8> gatePort;
};

// full adds the fixed Switch, Integer and Method keys that the login and selection gates carry.
// entries must stay within 0..8 because entry i reads index i-1 of both arrays; the callers clamp
// it or pass 8.
void WriteGate(const QString& file, const ControllerSettings& s, const GateEntries& g, bool full, int entries)
{
    IniFile ini(file);
    IniFile::Batch batch(ini); // one replacement per file: all its keys or none
    ini.WriteString("Strings", "Title", s.GameName);
    if (full) {
        ini.WriteInteger("Switch", "CheckNullSession", 1);
        ini.WriteInteger("Switch", "OverSpeedSendBack", 0);
        ini.WriteInteger("Switch", "DefenceCCPacket", 0);
        ini.WriteInteger("Switch", "KickOverSpeed", 0);
        ini.WriteInteger("Switch", "KickOverPacketSize", 1);
        ini.WriteInteger("Integer", "ShowLogLevel", 3);
        ini.WriteInteger("Integer", "MaxConnOfIPaddr", 20);
        ini.WriteInteger("Integer", "ClientTimeOutTime", 60000);
        ini.WriteInteger("Method", "BlockMethod", 0);
    }
    ini.WriteInteger("GameGate", "Count", g.count);
    for (int i = 1; i <= entries; ++i) {
        ini.WriteString("GameGate", QStringLiteral("ServerAddr%1").arg(i), kLocal);
        ini.WriteInteger("GameGate", QStringLiteral("ServerPort%1").arg(i), g.serverPort[size_t(i - 1)]);
        ini.WriteInteger("GameGate", QStringLiteral("GatePort%1").arg(i), g.gatePort[size_t(i - 1)]);
    }
    batch.Commit();
}

// Login and selection gates: entries 1 to min(count, 8). Their server ports 2 to 8 are not
// kept apart: every entry connects to the same server as entry 1.
GateEntries FromGate(const ControllerSettings::Gate& gate)
{
    // The first aggregate slot is count and the third is gatePort; serverPort starts zeroed and is
    // then filled, so a ServerPort1 of 5500 gives eight entries of 5500.
    GateEntries g{gate.Count, {}, gate.GatePort};
    g.serverPort.fill(gate.ServerPort1);
    return g;
}
} // namespace

// The page shows the wait cursor around the whole generation, this lookup included.
namespace {
bool IsLoopback(const QString& address)
{
    return address.startsWith(QLatin1String("127."));
}

QString Text(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    // When inet_ntop fails it returns null, and an empty string comes back, which
    // ChooseHostAddress passes over.
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? QString::fromLatin1(text) : QString();
}
} // namespace

QString ChooseHostAddress(const QStringList& resolved, const QStringList& interfaces, QString* how)
{
    for (const QString& a : resolved)
        if (!a.isEmpty() && !IsLoopback(a)) {
            if (how)
                *how = QStringLiteral("address of the host name");
            return a;
        }
    for (const QString& a : interfaces)
        if (!a.isEmpty() && !IsLoopback(a)) {
            if (how)
                *how = QStringLiteral("first interface address (the host name resolves to loopback only)");
            return a;
        }
    if (how)
        *how = QStringLiteral("no address that is not loopback");
    return QStringLiteral("0.0.0.0");
}

QString LocalHostAddress()
{
    QStringList resolved, interfaces;
    // The buffer is one byte larger than gethostname may fill, so the name stays terminated even
    // when it is cut at 64.
    char name[65] = {};
    if (::gethostname(name, 64) == 0) {
        addrinfo hints{};
        // Only IPv4 is asked for, which is what lets each ai_addr be read as a sockaddr_in below;
        // an address may come back once per socket type, which does no harm because only the first
        // usable one is taken.
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &result) == 0)
            for (const addrinfo* a = result; a; a = a->ai_next)
                resolved.append(Text(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr));
        // result is freed only when it was set, since a failed call can leave it null.
        if (result)
            ::freeaddrinfo(result);
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        // Only entries that have an address, are of the IPv4 family and are flagged up are kept,
        // in the list's order.
        for (const ifaddrs* i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP))
                interfaces.append(Text(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr));
        ::freeifaddrs(list);
    }
    QString how;
    const QString address = ChooseHostAddress(resolved, interfaces, &how);
    // The note is printed on every call, so cloud mode prints one per address-table line.
    std::fprintf(stderr, "cloud server address: %s (%s)\n", address.toLatin1().constData(), how.toLatin1().constData());
    return address;
}

QString PublicAddress(const ControllerSettings& s, int line, const AddressLookup& lookup)
{
    // lookup runs anew on each call and is not cached; any line other than 1 takes ExtIPaddr2.
    if (s.CloudServer)
        return lookup();
    return line == 1 ? s.ExtIPaddr : s.ExtIPaddr2;
}

QStringList DatabaseAddressTable(const ControllerSettings& s, const AddressLookup& lookup)
{
    // The game gate count decides the table's width; outside 1..8 the table is empty.
    const int n = s.Playport.Count;
    if (n < 1 || n > 8)
        return {};
    QStringList lines;
    for (int line = 1; line <= (s.MultiIPMode ? 2 : 1); ++line) {
        const QString ext = line == 1 ? s.ExtIPaddr : s.ExtIPaddr2;
        QStringList fields{kLocal, PublicAddress(s, line, lookup)};
        for (int i = 1; i <= n; ++i)
            fields << ext << QString::number(s.Playport.GatePort[size_t(i - 1)]);
        lines.append(fields.join(u' '));
    }
    return lines;
}

QStringList LoginAddressTable(const ControllerSettings& s, const AddressLookup& lookup)
{
    // The selection gate (Pickport) count sizes this table, with the same 1..8 bound.
    const int m = s.Pickport.Count;
    if (m < 1 || m > 8)
        return {};
    QStringList lines;
    for (int line = 1; line <= (s.MultiIPMode ? 2 : 1); ++line) {
        const QString ext = line == 1 ? s.ExtIPaddr : s.ExtIPaddr2;
        QStringList fields{s.GameName, line == 1 ? QStringLiteral("Title1") : QStringLiteral("Title2"), kLocal,
                           PublicAddress(s, line, lookup)};
        for (int i = 1; i <= m; ++i)
            fields << ext + u':' + QString::number(s.Pickport.GatePort[size_t(i - 1)]);
        lines.append(fields.join(u' '));
    }
    return lines;
}

void WriteVaulthostConfig(const ControllerSettings& s, const AddressLookup& lookup)
{
    // dbsrc.ini is committed before the two text files and the directories, so a failed
    // !serverinfo.txt write leaves the INI already replaced.
    const QString d = ProgramDirectory(s, "Vaulthost/");
    IniFile ini(d + "dbsrc.ini");
    IniFile::Batch batch(ini); // one replacement per file: all its keys or none
    ini.WriteString("Server", "ServerName", s.GameName);
    ini.WriteString("Server", "IDSAddr", s.Keyhall.ServerAddr);
    ini.WriteInteger("Server", "IDSPort", s.Keyhall.ServerPort);
    // A value the database server reads, not a path of this machine.
    ini.WriteString("Setup", "MapFile", QStringLiteral("D:\\Realmhost\\Realmbase\\Envir\\MapInfo.txt"));
    ini.WriteInteger("Setup", "ViewHackMsg", 0);
    ini.WriteBool("Setup", "DynamicIPMode", s.DynamicIPMode);
    ini.WriteString("Setup", "GateAddr", s.VaulthostGateAddr);
    ini.WriteInteger("Setup", "GatePort", s.Vaulthost.GatePort);
    ini.WriteString("Setup", "ServerAddr", kLocal);
    ini.WriteInteger("Setup", "ServerPort", s.Vaulthost.ServerPort);
    ini.WriteBool("Setup", "ShowItemName", s.Vaulthost.ShowItemName);
    ini.WriteString("Setup", "ServerName", s.GameName);
    // The database paths sit under this program's directory, not under ChronbookDir; LorebookDir
    // is taken from the settings unchanged.
    ini.WriteString("DB", "DBFile", d + "FDB/" + "Chronbook.DB");
    ini.WriteString("DB", "FeeDir", d + "FDB/");
    ini.WriteString("DB", "BackupDir", d + "Backup/");
    ini.WriteString("DB", "ConnectDir", d + "Connection/");
    ini.WriteString("DB", "LogDir", d + "Log/");
    ini.WriteString("DB", "ClearLogDir", d + "ClearLog/");
    ini.WriteString("DB", "LorebookDir", s.LorebookDir);
    batch.Commit();
    WriteLines(d + "!addrtable.txt", ServerAddresses(s));
    WriteLines(d + "!serverinfo.txt", DatabaseAddressTable(s, lookup));
    MakeDirectories(d, {"FDB/", "Backup/", "Connection/", "Log/", "ClearLog/"});
}

void WriteKeyhostConfig(const ControllerSettings& s, const AddressLookup& lookup)
{
    const QString d = ProgramDirectory(s, "Keyhost/");
    IniFile ini(d + "Keysvc.ini");
    IniFile::Batch batch(ini); // one replacement per file: all its keys or none
    ini.WriteString("Server", "GateAddr", s.Keyhall.GateAddr);
    ini.WriteInteger("Server", "GatePort", s.Keyhall.GatePort);
    ini.WriteString("Server", "ServerAddr", s.Keyhall.ServerAddr);
    ini.WriteInteger("Server", "ServerPort", s.Keyhall.ServerPort);
    ini.WriteString("Server", "MonAddr", s.Keyhall.MonAddr);
    ini.WriteInteger("Server", "MonPort", s.Keyhall.MonPort);
    ini.WriteInteger("Server", "ReadyServers", s.Keyhall.ReadyServers);
    ini.WriteBool("Server", "DynamicIPMode", s.DynamicIPMode);
    ini.WriteString("Server", "ServerName", s.GameName);
    ini.WriteBool("Server", "AutoClear", s.Keyhall.AutoClear);
    ini.WriteInteger("Server", "AutoClearTime", s.Keyhall.AutoClearTime);
    // The account database is PassrollDir followed directly by the file name, so PassrollDir needs
    // its trailing "/".
    ini.WriteString("DB", "DBFile", s.PassrollDir + "Passroll.DB");
    ini.WriteString("DB", "FeedIDList", d + "FeedIDList.txt");
    ini.WriteString("DB", "FeedIPList", d + "FeedIPList.txt");
    ini.WriteString("DB", "CountLogDir", d + "CountLog/");
    ini.WriteString("DB", "WebLogDir", d + "GameWFolder/");
    ini.WriteString("DB", "ChrLogDir", d + "ChrLog/");
    ini.WriteString("DB", "IdLogDir", d + "IdLog/");
    batch.Commit();
    // Here !addrtable.txt holds the login table, while in Vaulthost a file of the same name holds
    // the server list.
    WriteLines(d + "!addrtable.txt", LoginAddressTable(s, lookup));
    WriteLines(d + "!serveraddr.txt", ServerAddresses(s));
    // The game name fills both %1 slots, giving for example "LumarinCorvale LumarinCorvale 2000".
    WriteLines(d + "!UserLimit.txt", {QStringLiteral("%1 %1 %2").arg(s.GameName).arg(2000)});
    MakeDirectories(d, {"Passroll/", "CountLog/", "GameWFolder/", "ChrLog/", "IdLog/"});
}

void WriteTallyhostConfig(const ControllerSettings& s)
{
    const QString d = ProgramDirectory(s, "Tallyhost/");
    IniFile ini(d + "LogData.ini");
    IniFile::Batch batch(ini); // one replacement per file: all its keys or none
    ini.WriteString("Setup", "ServerName", s.GameName);
    ini.WriteInteger("Setup", "Port", s.Tallyhost.Port);
    ini.WriteString("Setup", "BaseDir", d + "BaseDir/");
    batch.Commit();
    MakeDirectories(d, {"BaseDir/"});
}

void WriteRealmhostConfig(const ControllerSettings& s)
{
    // This program's directory is Realmbase/; DBPort points at Vaulthost.ServerPort, the same
    // value dbsrc.ini is given as its ServerPort.
    const QString d = ProgramDirectory(s, "Realmbase/");
    IniFile ini(d + "!setup.txt");
    IniFile::Batch batch(ini); // one replacement per file: all its keys or none
    ini.WriteString("Server", "ServerName", s.GameName);
    ini.WriteInteger("Server", "ServerNumber", 0);
    ini.WriteString("Server", "VentureServer", QStringLiteral("FALSE"));
    ini.WriteString("Server", "ServiceMode", QStringLiteral("FALSE"));
    ini.WriteString("Server", "NonPKServer", QStringLiteral("FALSE"));
    ini.WriteString("Server", "DBAddr", kLocal);
    ini.WriteInteger("Server", "DBPort", s.Vaulthost.ServerPort);
    ini.WriteString("Server", "IDSAddr", s.Keyhall.ServerAddr);
    ini.WriteInteger("Server", "IDSPort", s.Keyhall.ServerPort);
    ini.WriteString("Server", "MsgSrvAddr", kLocal);
    ini.WriteInteger("Server", "MsgSrvPort", s.Realmcore.MsgSrvPort);
    ini.WriteString("Server", "TallyhostAddr", kLocal);
    ini.WriteInteger("Server", "TallyhostPort", s.Tallyhost.Port);
    ini.WriteString("Server", "GateAddr", kLocal);
    ini.WriteInteger("Server", "GatePort", s.Realmcore.GatePort);
    ini.WriteInteger("Server", "UserFull", 2000);
    ini.WriteString("Share", "LorebookDir", s.LorebookDir);
    ini.WriteString("Share", "BaseDir", d + "Share/");
    ini.WriteString("Share", "VentureDir", d + "ShareV/");
    ini.WriteString("Share", "ConLogDir", d + "ConLog/");
    ini.WriteString("Share", "LogDir", d + "Log/");
    ini.WriteString("Share", "EnvirDir", d + "Envir/");
    ini.WriteString("Share", "MapDir", d + "Map/");
    ini.WriteString("Share", "NoticeDir", d + "Notice/");
    ini.WriteString("Share", "ConfigDir", d + "Config/");
    batch.Commit();
    // The directories are made after the commit and before the three one-line text files.
    MakeDirectories(d, {"Share/", "GuildDir/Guilds/", "ShareV/", "ConLog/", "Log/", "Castle/", "Envir/", "Map/"});
    WriteLines(d + "!abuse.txt", {QStringLiteral("GM")});
    WriteLines(d + "!runaddr.txt", {kLocal});
    WriteLines(d + "!servertable.txt", {kLocal});
}

void WriteKeyportConfig(const ControllerSettings& s)
{
    const QString d = ProgramDirectory(s, "Keyport/");
    // Clamping keeps WriteGate inside the eight-slot arrays: a count of 12 writes 8 entries and 0
    // or below writes none, while the Count key keeps the raw value.
    WriteGate(d + "Config.ini", s, FromGate(s.Keyport), true, std::clamp(s.Keyport.Count, 0, 8));
}

void WritePickportConfig(const ControllerSettings& s)
{
    const QString d = ProgramDirectory(s, "Pickport/");
    WriteGate(d + "Config.ini", s, FromGate(s.Pickport), true, std::clamp(s.Pickport.Count, 0, 8));
}

void WritePlayportConfig(const ControllerSettings& s)
{
    // Unlike the other two gates, each entry has its own server port here, and the fixed keys are
    // left out because full is false.
    const QString d = ProgramDirectory(s, "Playport/");
    // The game gate lists all eight entries, whatever its count.
    WriteGate(d + "Config.ini", s, {s.Playport.Count, s.Playport.ServerPort, s.Playport.GatePort}, false, 8);
}

void WriteAllServerConfigs(const ControllerSettings& s, const AddressLookup& lookup)
{
    // A FileWriteError stops the rest, so a failure in Keyhost leaves Vaulthost's files written
    // and Tallyhost onward untouched.
    WriteVaulthostConfig(s, lookup);
    WriteKeyhostConfig(s, lookup);
    WriteTallyhostConfig(s);
    WriteRealmhostConfig(s);
    WriteKeyportConfig(s);
    WritePickportConfig(s);
    WritePlayportConfig(s);
}
