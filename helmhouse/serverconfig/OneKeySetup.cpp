/*
 * Checks the operator's one-key entries. Only when all of them pass and the operator confirms does
 * it copy them into ControllerSettings, derive every server port from a single shift, and write
 * the configuration file and all server files as one group. Outcomes are shown through the Prompt
 * and returned as an OneKeyOutcome, together with the object name of the control to focus after a
 * warning. A failed write is thrown as FileWriteError rather than returned. EntriesFromSettings
 * maps the other way, from settings to entries.
 */
#include "helmhouse/serverconfig/OneKeySetup.h"

#include "common/TextHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

const QString kCaption = QString::fromUtf8("提示信息");

QString Joined(const QString& programDir, const QString& entry)
{
    // The entry is trimmed before joining. Both sides go through the file-name encoding so that
    // CombinePath works on bytes, and the result is decoded back.
    return QFile::decodeName(CombinePath(QFile::encodeName(programDir), QFile::encodeName(entry.trimmed())));
}

bool HasControlCharacter(const QString& text)
{
    // Code points below 0x20, such as tab, CR and LF, count, as does DEL; every other character
    // passes.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// IsDottedQuad passes '999.1.1.1' and '-1.2.3.4', which no server can listen on or send to:
// the address check is meant to tell a usable address.
bool UsableAddress(const QString& address)
{
    if (!IsDottedQuad(address))
        return false;
    const QStringList parts = address.split(u'.');
    for (qsizetype i = 0; i < 4; ++i) {
        bool ok = false;
        const int n = parts[i].toInt(&ok);
        if (!ok || n < 0 || n > 255)
            return false;
    }
    return true;
}

bool IsDirectory(const QString& path)
{
    // An empty path is refused before it reaches QFileInfo.
    return !path.isEmpty() && QFileInfo(path).isDir();
}
} // namespace

// Uses the same mapping as OneKeyPage::Entries, starting from the settings instead of the
// controls.
OneKeyEntries EntriesFromSettings(const ControllerSettings& s)
{
    OneKeyEntries e;
    e.GameName = s.GameName;
    e.GameDir = s.GameDirectory;
    e.LorebookDir = s.LorebookDir;
    e.PassrollDir = s.PassrollDir;
    e.ChronbookDir = s.ChronbookDir;
    e.ExtIP = s.ExtIPaddr;
    e.ExtIP2 = s.ExtIPaddr2;
    e.TaskBarName = s.TaskBarName;
    e.MultiIP = s.MultiIPMode;
    e.Cloud = s.CloudServer;
    e.BasePort = s.BaseProt;
    e.PortId = s.SubServerProt;
    e.GameGates = s.Playport.Count;
    return e;
}

void ApplyPortPlan(ControllerSettings& s, int shift, int gameGates)
{
    // Each port is the shift plus a fixed offset. With base port 10000 and port ID 5, the shift is
    // 10005, so Keyhall.GatePort is 15505 and Tallyhost.Port is 20005.
    s.Keyhall.GatePort = shift + 5500;
    s.Keyhall.ServerPort = shift + 5600;
    s.Keyhall.MonPort = shift + 3000;
    s.Vaulthost.GatePort = shift + 5100;
    s.Vaulthost.ServerPort = shift + 6000;
    s.Tallyhost.Port = shift + 10000;
    s.Realmcore.GatePort = shift + 5000;
    s.Realmcore.MsgSrvPort = shift + 4900;
    s.Keyport.Count = 1;
    s.Keyport.GatePort[0] = shift + 7000;
    s.Keyport.ServerPort1 = shift + 5500;
    s.Pickport.Count = 1;
    s.Pickport.GatePort[0] = shift + 7100;
    s.Pickport.ServerPort1 = shift + 5100;
    s.Playport.Count = gameGates;
    // All eight game-gate slots get ports whatever gameGates is; only Count follows it. Slot 2
    // with shift 10005 gets gate port 17405 and server port 15005.
    for (int i = 0; i < 8; ++i) {
        s.Playport.GatePort[size_t(i)] = shift + 7200 + 100 * i;
        s.Playport.ServerPort[size_t(i)] = shift + 5000;
    }
    s.DynamicIPMode = false;
}

OneKeyResult SaveOneKeySetup(const OneKeyEntries& e, ControllerSettings& s, IniFile& configFile,
                             const QString& programDir, Prompt& prompt, const std::function<void()>& refresh,
                             const AddressLookup& lookup)
{
    // Shows the warning and builds the result in one step, so each failed check is a single
    // return; focus may be null.
    auto warn = [&](const QString& text, const char* focus) {
        prompt.Show(kCaption, text, PromptIcon::Warning, PromptButtons::Ok);
        return OneKeyResult{OneKeyOutcome::Warning, focus};
    };
    // Every entry ends up as a value in a configuration file: a line break in it would add
    // keys or sections of its own to every server's file.
    const struct {
        const QString& value;
        const char* title;
        const char* focus;
    } fields[] = {
        {e.GameName, "游戏服务器名称", "gameName"},
        {e.GameDir, "游戏目录", "gameDir"},
        {e.LorebookDir, "Lorebook目录", "lorebookDir"},
        {e.PassrollDir, "GamePassroll目录", "passrollDir"},
        {e.ChronbookDir, "Chronbook目录", "chronbookDir"},
        {e.ExtIP, "外部IP地址", "extIp"},
        {e.ExtIP2, "外部IP2地址", "extIp2"},
        {e.TaskBarName, "任务栏显示名称", "taskBarName"},
    };
    // This scan runs on the untrimmed entries, before anything in s changes.
    for (const auto& field : fields)
        if (HasControlCharacter(field.value))
            return warn(U("“%1”含有换行或其它控制字符，不能写入配置文件。").arg(U(field.title)), field.focus);
    // 1. Directories joined to the program directory; two settings change at once.
    const QString gameDir = Joined(programDir, e.GameDir);
    const QString chronbookDir = Joined(programDir, e.ChronbookDir);
    const QString lorebookDir = Joined(programDir, e.LorebookDir);
    const QString passrollDir = Joined(programDir, e.PassrollDir);
    // The trimmed values are the ones that are checked and stored.
    const QString gameName = e.GameName.trimmed();
    const QString extIp = e.ExtIP.trimmed();
    s.CloudServer = e.Cloud;
    s.TaskBarName = e.TaskBarName.trimmed();
    // 2. to 6.
    if (gameName.isEmpty())
        return warn(U("游戏服务器名称输入不正确！！！"), "gameName");
    if (extIp.isEmpty() || !UsableAddress(extIp))
        return warn(U("游戏服务器外部IP地址输入不正确！！！"), "extIp");
    s.MultiIPMode = e.MultiIP;
    QString extIp2;
    // With multi-IP off, the second address is stored empty, whatever the entry holds.
    if (e.MultiIP) {
        extIp2 = e.ExtIP2.trimmed();
        if (extIp2.isEmpty() || !UsableAddress(extIp2))
            return warn(U("游戏服务器外部IP2地址输入不正确！！！"), "extIp2");
    }
    if (!IsDirectory(gameDir))
        return warn(U("游戏目录输入不正确！！！") + gameDir, "gameDir");
    // The page's folder picker always adds the '/', but a typed entry needs it too.
    if (!gameDir.endsWith(u'/'))
        return warn(U("游戏目录名称最后一个字符必须为\"/\"！！！"), "gameDir");
    // 7.
    if (!prompt.AskYesNo(kCaption, U("是否确定生成新的游戏服务器配置文件...")))
        return {OneKeyOutcome::Declined, nullptr};
    // 8.
    if (!IsDirectory(chronbookDir))
        return warn(U("数据库目录输入不正确！！！"), nullptr);
    // These two checks come after the confirmation and name no control to focus.
    if (!chronbookDir.endsWith(u'/'))
        return warn(U("数据库目录名称最后一个字符必须为\"/\"！！！"), nullptr);
    // 9.
    s.GameDirectory = gameDir;
    s.ChronbookDir = chronbookDir;
    s.LorebookDir = lorebookDir;
    s.PassrollDir = passrollDir;
    s.GameName = gameName;
    s.ExtIPaddr = extIp;
    s.ExtIPaddr2 = extIp2;
    s.SubServerProt = e.PortId;
    s.BaseProt = e.BasePort;
    // The shift adds both numbers; for example, 20000 + 3 gives 20003.
    ApplyPortPlan(s, e.BasePort + e.PortId, e.GameGates);
    // 10. and 12.; the task-bar title (11.) is the page's.
    {
        // All the files or none: a file that cannot be written leaves the others as they were.
        ReplacementGroup group;
        SaveSettings(s, configFile);
        WriteAllServerConfigs(s, lookup);
        QString path, reason;
        // On failure, Commit reports the file and the reason. The throw leaves this function
        // before the refresh and the completion prompt.
        if (!group.Commit(&path, &reason))
            throw FileWriteError(QStringLiteral("Unable to write to %1: %2").arg(path, reason));
    }
    // 13. and 14.
    if (refresh)
        refresh();
    prompt.Show(kCaption, U("游戏配置文件已经生成完毕..."), PromptIcon::Information, PromptButtons::Ok);
    return {OneKeyOutcome::Saved, nullptr};
}
