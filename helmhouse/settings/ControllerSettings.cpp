/*
 * Reads the controller's Config.ini into ControllerSettings and writes it back. LoadSettings reads
 * every key through Reader, which records each value it returns when a listing is asked for.
 * Several defaults build on values read earlier, so the order of the reads matters. Loading also
 * moves an old sub-server number out of BaseProt and writes both keys straight back. SaveSettings
 * writes the saved keys inside one IniFile batch, and DeriveGateStartFlags sets the gates' start
 * flags from their counts.
 */
#include "helmhouse/settings/ControllerSettings.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Reads keys and remembers what was read, in order.
class Reader {
public:
    // listing may be null; every read then skips the record.
    Reader(IniFile& file, QStringList* listing) : m_file(file), m_listing(listing) {}
    // Each read records the value it returns, default included, so the listing shows keys missing
    // from the file as well.
    int Int(const QString& section, const QString& key, int def)
    {
        const int v = m_file.ReadInteger(section, key, def);
        Note(section, key, QString::number(v));
        return v;
    }
    bool Bool(const QString& section, const QString& key, bool def)
    {
        const bool v = m_file.ReadBool(section, key, def);
        // Booleans are listed as 1 or 0, whatever form the file holds them in.
        Note(section, key, v ? "1" : "0");
        return v;
    }
    QString Text(const QString& section, const QString& key, const QString& def)
    {
        QString v = m_file.ReadString(section, key, def);
        Note(section, key, v);
        return v;
    }

private:
    void Note(const QString& section, const QString& key, const QString& value)
    {
        if (m_listing)
            m_listing->append(QStringLiteral("[%1] %2=%3").arg(section, key, value));
    }
    IniFile& m_file;
    QStringList* m_listing;
};

// For example, Key("GatePort", 3) gives "GatePort3".
QString Key(const char* word, int n)
{
    return QString::fromLatin1(word) + QString::number(n);
}
} // namespace

void LoadSettings(ControllerSettings& s, IniFile& file, const QString& exePath, QStringList* listing,
                  const QString& treeDirectory)
{
    Reader r(file, listing);
    const QFileInfo exe(exePath);
    // The tree is where the controller runs, not where its program is installed (/usr/bin/).
    QString exeDir = QDir(treeDirectory.isEmpty() ? QDir::currentPath() : treeDirectory).absolutePath();
    // The trailing slash lets the defaults below append subdirectory names directly, so /srv/tree
    // becomes /srv/tree/.
    if (!exeDir.endsWith(u'/'))
        exeDir += u'/';

    const QString gc = QStringLiteral("GameConf");
    s.StopTimeOut = r.Int(gc, "StopTimeOut", 10000);
    // GameDirectory is read before the three database directories because their defaults build on
    // it; a stored value without a trailing slash is used as it is.
    s.GameDirectory = r.Text(gc, "GameDirectory", exeDir);
    s.ChronbookDir = r.Text(gc, "ChronbookDir", s.GameDirectory + "Vaulthost/FDB/");
    s.LorebookDir = r.Text(gc, "LorebookDir", s.GameDirectory + "DB/");
    s.PassrollDir = r.Text(gc, "PassrollDir", s.GameDirectory + "Keyhost/Passroll/");
    s.GameName = r.Text(gc, "GameName", "LumarinCorvale");
    s.ExtIPaddr = r.Text(gc, "ExtIPaddr", "127.0.0.1");
    s.ExtIPaddr2 = r.Text(gc, "ExtIPaddr2", "127.0.0.1");
    s.DynamicIPMode = r.Bool(gc, "DynamicIPMode", false);
    s.MultiIPMode = r.Bool(gc, "MultiIPMode", false);
    s.ShowHideForm = r.Bool(gc, "ShowHideForm", true);
    s.ShowMinForm = r.Bool(gc, "ShowMinForm", true);
    s.CloudServer = r.Bool(gc, "CloudServer", false);
    // The default is the executable's file name without its directory and last suffix, so
    // /usr/bin/helmhouse gives helmhouse.
    s.TaskBarName = r.Text(gc, "TaskBarName", exe.completeBaseName());
    // SubServerProt is read just before BaseProt, so these two are the last listing entries; the
    // migration below relies on that when it rewrites them.
    s.SubServerProt = r.Int(gc, "SubServerProt", 0);
    s.BaseProt = r.Int(gc, "BaseProt", 0);
    // Only 1..9 counts as the old form. BaseProt=3 sets SubServerProt to 3 and BaseProt to 0,
    // replacing whatever SubServerProt held, while 0 and values of 10 or more stay as base ports.
    if (s.BaseProt > 0 && s.BaseProt < 10) {
        // An old-style sub-server number: move it where it belongs, in the file too.
        s.SubServerProt = s.BaseProt;
        s.BaseProt = 0;
        // Rewrites the two records just appended so that the listing shows the migrated values
        // rather than the ones in the file.
        if (listing && listing->size() >= 2) {
            (*listing)[listing->size() - 2] = QStringLiteral("[GameConf] SubServerProt=%1").arg(s.SubServerProt);
            listing->last() = QStringLiteral("[GameConf] BaseProt=0");
        }
        try {
            // These are written directly, outside any batch, into the same file that is being
            // read.
            file.WriteInteger(gc, "SubServerProt", s.SubServerProt);
            file.WriteInteger(gc, "BaseProt", s.BaseProt);
        } catch (const FileWriteError&) {
            // Loading never fails; the file keeps the old form until it can be written.
        }
    }

    s.Vaulthost.MainFormX = r.Int("Vaulthost", "MainFormX", 0);
    s.Vaulthost.MainFormY = r.Int("Vaulthost", "MainFormY", 326);
    s.Vaulthost.GatePort = r.Int("Vaulthost", "GatePort", 5100);
    s.Vaulthost.ServerPort = r.Int("Vaulthost", "ServerPort", 6000);
    s.Vaulthost.GetStart = r.Bool("Vaulthost", "GetStart", true);
    s.Vaulthost.ShowItemName = r.Bool("Vaulthost", "ShowItemName", false);
    s.Realmcore.MainFormX = r.Int("Realmcore", "MainFormX", 663);
    s.Realmcore.MainFormY = r.Int("Realmcore", "MainFormY", 0);
    s.Realmcore.TestLevel = r.Int("Realmcore", "TestLevel", 1);
    s.Realmcore.TestGold = r.Int("Realmcore", "TestGold", 0);
    s.Realmcore.GatePort = r.Int("Realmcore", "GatePort", 5000);
    s.Realmcore.MsgSrvPort = r.Int("Realmcore", "MsgSrvPort", 4900);
    s.Realmcore.GetStart = r.Bool("Realmcore", "GetStart", true);

    s.Keyport.MainFormX = r.Int("Keyport", "MainFormX", 0);
    s.Keyport.MainFormY = r.Int("Keyport", "MainFormY", 0);
    // The defaults count up from 7000, so entry 1 is 7000 and entry 8 is 7007; Pickport and
    // Playport do the same from 7100 and 7200.
    for (int n = 1; n <= 8; ++n)
        s.Keyport.GatePort[n - 1] = r.Int("Keyport", Key("GatePort", n), 7000 + n - 1);
    s.Pickport.MainFormX = r.Int("Pickport", "MainFormX", 0);
    s.Pickport.MainFormY = r.Int("Pickport", "MainFormY", 187);
    for (int n = 1; n <= 8; ++n)
        s.Pickport.GatePort[n - 1] = r.Int("Pickport", Key("GatePort", n), 7100 + n - 1);
    s.Playport.Count = r.Int("Playport", "Count", 1);
    for (int n = 1; n <= 8; ++n)
        s.Playport.GatePort[n - 1] = r.Int("Playport", Key("GatePort", n), 7200 + n - 1);

    s.VaulthostGateAddr = s.Playport.Count < 4 ? QStringLiteral("127.0.0.1") : QStringLiteral("0.0.0.0");

    s.Keyhall.MainFormX = r.Int("Keyhall", "MainFormX", 329);
    s.Keyhall.MainFormY = r.Int("Keyhall", "MainFormY", 0);
    s.Keyhall.GateAddr = r.Text("Keyhall", "GateAddr", "127.0.0.1");
    s.Keyhall.GatePort = r.Int("Keyhall", "GatePort", 5500);
    s.Keyhall.ServerAddr = r.Text("Keyhall", "ServerAddr", "127.0.0.1");
    s.Keyhall.ServerPort = r.Int("Keyhall", "ServerPort", 5600);
    s.Keyhall.MonAddr = r.Text("Keyhall", "MonAddr", "127.0.0.1");
    s.Keyhall.MonPort = r.Int("Keyhall", "MonPort", 3000);
    s.Keyhall.GetStart = r.Bool("Keyhall", "GetStart", true);
    s.Keyhall.AutoClear = r.Bool("Keyhall", "AutoClear", false);
    s.Keyhall.AutoClearTime = r.Int("Keyhall", "AutoClearTime", 1000);
    s.Keyhall.ReadyServers = r.Int("Keyhall", "ReadyServers", 0);
    s.Tallyhost.MainFormX = r.Int("Tallyhost", "MainFormX", 315);
    s.Tallyhost.MainFormY = r.Int("Tallyhost", "MainFormY", 204);
    s.Tallyhost.GetStart = r.Bool("Tallyhost", "GetStart", true);
    s.Tallyhost.Port = r.Int("Tallyhost", "Port", 10000);
    // Watchdog and Tasks are read here but are not among the keys SaveSettings writes.
    s.Watchdog.RestartLimitCount = r.Int("Watchdog", "RestartLimitCount", 0);
    s.Watchdog.RestartLimitSeconds = r.Int("Watchdog", "RestartLimitSeconds", 60);
    s.Tasks.AutoAddTask = r.Bool("Tasks", "AutoAddTask", false);
    s.Tasks.AutoAddDays = r.Int("Tasks", "AutoAddDays", 0);
}

void DeriveGateStartFlags(ControllerSettings& s)
{
    // A count of 0 or less turns a gate off and any positive count turns it on, replacing whatever
    // GetStart held.
    s.Keyport.GetStart = s.Keyport.Count > 0;
    s.Pickport.GetStart = s.Pickport.Count > 0;
    s.Playport.GetStart = s.Playport.Count > 0;
}

void SaveSettings(const ControllerSettings& s, IniFile& f)
{
    // One replacement of Config.ini: a save that cannot be written changes no key.
    IniFile::Batch batch(f);
    const QString gc = QStringLiteral("GameConf");
    f.WriteInteger(gc, "StopTimeOut", s.StopTimeOut);
    f.WriteString(gc, "GameDirectory", s.GameDirectory);
    f.WriteString(gc, "ChronbookDir", s.ChronbookDir);
    f.WriteString(gc, "LorebookDir", s.LorebookDir);
    f.WriteString(gc, "PassrollDir", s.PassrollDir);
    f.WriteString(gc, "GameName", s.GameName);
    f.WriteString(gc, "ExtIPaddr", s.ExtIPaddr);
    f.WriteString(gc, "ExtIPaddr2", s.ExtIPaddr2);
    f.WriteBool(gc, "DynamicIPMode", s.DynamicIPMode);
    f.WriteBool(gc, "MultiIPMode", s.MultiIPMode);
    f.WriteBool(gc, "ShowHideForm", s.ShowHideForm);
    f.WriteBool(gc, "ShowMinForm", s.ShowMinForm);
    f.WriteBool(gc, "CloudServer", s.CloudServer);
    f.WriteString(gc, "TaskBarName", s.TaskBarName);
    f.WriteInteger(gc, "SubServerProt", s.SubServerProt);
    f.WriteInteger(gc, "BaseProt", s.BaseProt);

    f.WriteInteger("Vaulthost", "MainFormX", s.Vaulthost.MainFormX);
    f.WriteInteger("Vaulthost", "MainFormY", s.Vaulthost.MainFormY);
    f.WriteInteger("Vaulthost", "GatePort", s.Vaulthost.GatePort);
    f.WriteInteger("Vaulthost", "ServerPort", s.Vaulthost.ServerPort);
    f.WriteBool("Vaulthost", "GetStart", s.Vaulthost.GetStart);
    f.WriteBool("Vaulthost", "ShowItemName", s.Vaulthost.ShowItemName);
    f.WriteInteger("Realmcore", "MainFormX", s.Realmcore.MainFormX);
    f.WriteInteger("Realmcore", "MainFormY", s.Realmcore.MainFormY);
    f.WriteInteger("Realmcore", "GatePort", s.Realmcore.GatePort);
    f.WriteInteger("Realmcore", "MsgSrvPort", s.Realmcore.MsgSrvPort);
    f.WriteBool("Realmcore", "GetStart", s.Realmcore.GetStart);
    // The game gate saves all eight of its GatePort and ServerPort pairs.
    for (int n = 1; n <= 8; ++n) {
        f.WriteInteger("Playport", Key("GatePort", n), s.Playport.GatePort[n - 1]);
        f.WriteInteger("Playport", Key("ServerPort", n), s.Playport.ServerPort[n - 1]);
    }
    f.WriteInteger("Keyport", "MainFormX", s.Keyport.MainFormX);
    f.WriteInteger("Keyport", "MainFormY", s.Keyport.MainFormY);
    // The login and selection gates save only entry 1's gate port and their single server port.
    f.WriteInteger("Keyport", "GatePort1", s.Keyport.GatePort[0]);
    f.WriteInteger("Keyport", "ServerPort1", s.Keyport.ServerPort1);
    f.WriteInteger("Pickport", "MainFormX", s.Pickport.MainFormX);
    f.WriteInteger("Pickport", "MainFormY", s.Pickport.MainFormY);
    f.WriteInteger("Pickport", "GatePort1", s.Pickport.GatePort[0]);
    f.WriteInteger("Pickport", "ServerPort1", s.Pickport.ServerPort1);
    // The three counts are written after all the port keys.
    f.WriteInteger("Keyport", "Count", s.Keyport.Count);
    f.WriteInteger("Pickport", "Count", s.Pickport.Count);
    f.WriteInteger("Playport", "Count", s.Playport.Count);
    f.WriteInteger("Keyhall", "MainFormX", s.Keyhall.MainFormX);
    f.WriteInteger("Keyhall", "MainFormY", s.Keyhall.MainFormY);
    f.WriteString("Keyhall", "GateAddr", s.Keyhall.GateAddr);
    f.WriteInteger("Keyhall", "GatePort", s.Keyhall.GatePort);
    f.WriteString("Keyhall", "ServerAddr", s.Keyhall.ServerAddr);
    f.WriteInteger("Keyhall", "ServerPort", s.Keyhall.ServerPort);
    f.WriteString("Keyhall", "MonAddr", s.Keyhall.MonAddr);
    f.WriteInteger("Keyhall", "MonPort", s.Keyhall.MonPort);
    f.WriteBool("Keyhall", "GetStart", s.Keyhall.GetStart);
    f.WriteBool("Keyhall", "AutoClear", s.Keyhall.AutoClear);
    f.WriteInteger("Keyhall", "AutoClearTime", s.Keyhall.AutoClearTime);
    f.WriteInteger("Keyhall", "ReadyServers", s.Keyhall.ReadyServers);
    f.WriteInteger("Tallyhost", "MainFormX", s.Tallyhost.MainFormX);
    f.WriteInteger("Tallyhost", "MainFormY", s.Tallyhost.MainFormY);
    f.WriteBool("Tallyhost", "GetStart", s.Tallyhost.GetStart);
    f.WriteInteger("Tallyhost", "Port", s.Tallyhost.Port);
    batch.Commit();
}
