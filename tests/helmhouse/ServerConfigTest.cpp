// The one-key save and the writers of the servers' configuration files, over real files.
#include "helmhouse/serverconfig/OneKeySetup.h"
#include "helmhouse/supervision/InstanceLock.h"
#include "platform/CodePage.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QString Cloud()
{
    return QStringLiteral("10.9.8.7");
}

// Each test gets a fresh temporary tree with only the game directory's Vaulthost/FDB in it. The
// entries start from the loaded settings and are then pointed inside that tree, so a save writes
// nowhere else.
class ServerConfigTest : public ::testing::Test {
protected:
    ServerConfigTest()
    {
        // Ends in a separator: the one-key checks refuse a game directory without a trailing "/".
        // The relative file names below are joined to it directly.
        game = dir.path() + "/game/";
        // Only the chronbook data directory exists beforehand. It is tested only after the
        // question has been answered Yes, and the save needs it to exist.
        QDir().mkpath(game + "Vaulthost/FDB");
        config = std::make_unique<IniFile>(dir.path() + "/Config.ini");
        // Config.ini does not exist yet, so the settings keep their defaults. Only what the next
        // lines override differs from them.
        LoadSettings(settings, *config, dir.path() + "/helmhouse");
        // Loads the settings before the overrides, so every entry not set below keeps the value
        // the settings gave it.
        entries = EntriesFromSettings(settings);
        entries.GameName = U("测试一区");
        entries.GameDir = game;
        entries.LorebookDir = game + "DB/";
        entries.PassrollDir = game + "Keyhost/Passroll/";
        entries.ChronbookDir = game + "Vaulthost/FDB/";
        entries.ExtIP = "1.2.3.4";
        // Three game gates: the generated Playport/Config.ini and the third gate port checked at
        // the end of EveryFileKeyByKey follow from this count.
        entries.GameGates = 3;
    }
    // The prompt's answers must be planned before each call. The outcome tells a finished save, a
    // No at the question, or a warning raised by a check.
    OneKeyResult Save() { return SaveOneKeySetup(entries, settings, *config, dir.path() + "/", prompt, {}, Cloud); }
    // A generated file as text: code page 936 decoded, CR LF as LF.
    QString Text(const QString& relative) const
    {
        // Only the line endings are folded here. The raw bytes are read separately when a test
        // must see the CR LF itself.
        return FromAnsi(ReadAll(game + relative)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    // Declared first, so it is destroyed last: config and the other members that refer to paths
    // inside it go before the directory is removed.
    QTemporaryDir dir;
    QString game;
    std::unique_ptr<IniFile> config;
    ControllerSettings settings;
    OneKeyEntries entries;
    ScriptedPrompt prompt;
};
// helmhouse-cli setup in Dir: its exit code and everything it printed. With a file size
// limit (as ulimit -f sets it: SIGXFSZ not ignored), a write past it fails with EFBIG as one
// on a full disk fails with ENOSPC.
std::pair<int, QString> RunSetup(const QString& dir, const QStringList& args, rlim_t fileSizeLimit = RLIM_INFINITY)
{
    QProcess cli;
    cli.setWorkingDirectory(dir);
    // The modifier runs in the forked child before exec, so the limit holds for the command-line
    // program only and never for the test process.
    if (fileSizeLimit != RLIM_INFINITY)
        cli.setChildProcessModifier([fileSizeLimit] {
            // Soft and hard limits are both set to the given size.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    cli.start(HELMHOUSE_CLI, QStringList{"setup"} + args);
    cli.waitForFinished(30000);
    // Standard output comes first and standard error after it. Callers search the joined text and
    // cannot tell which stream a line came from.
    return {cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError())};
}
} // namespace

TEST_F(ServerConfigTest, EveryFileKeyByKey)
{
    // One Yes answers the confirmation question. The completion note that follows is a second
    // prompt, which needs no planned answer.
    prompt.Plan({PromptAnswer::Yes});
    ASSERT_EQ(Save().outcome, OneKeyOutcome::Saved);
    EXPECT_EQ(prompt.Texts(),
              QStringList({U("是否确定生成新的游戏服务器配置文件..."), U("游戏配置文件已经生成完毕...")}));
    // Each generated file is paired with its expected copy. The copy's name is the path with "/"
    // turned into "_" and any "!" dropped.
    const struct {
        const char* file;
        const char* expected;
    } files[] = {
        {"Vaulthost/dbsrc.ini", "Vaulthost_dbsrc.ini"},
        {"Vaulthost/!addrtable.txt", "Vaulthost_addrtable.txt"},
        {"Vaulthost/!serverinfo.txt", "Vaulthost_serverinfo.txt"},
        {"Keyhost/Keysvc.ini", "Keyhost_Keysvc.ini"},
        {"Keyhost/!addrtable.txt", "Keyhost_addrtable.txt"},
        {"Keyhost/!serveraddr.txt", "Keyhost_serveraddr.txt"},
        {"Keyhost/!UserLimit.txt", "Keyhost_UserLimit.txt"},
        {"Tallyhost/LogData.ini", "Tallyhost_LogData.ini"},
        {"Realmbase/!setup.txt", "Realmbase_setup.txt"},
        {"Realmbase/!abuse.txt", "Realmbase_abuse.txt"},
        {"Realmbase/!runaddr.txt", "Realmbase_runaddr.txt"},
        {"Realmbase/!servertable.txt", "Realmbase_servertable.txt"},
        {"Keyport/Config.ini", "Keyport_Config.ini"},
        {"Pickport/Config.ini", "Pickport_Config.ini"},
        {"Playport/Config.ini", "Playport_Config.ini"},
    };
    for (const auto& f : files) {
        // The expected files hold @GAME@ where the temporary game path goes, since that path
        // differs on every run.
        const QString expected = QString::fromUtf8(ReadAll(QStringLiteral(EXPECTED_DIR "/") + f.expected))
                                     .replace(QStringLiteral("@GAME@"), game);
        EXPECT_EQ(Text(f.file), expected) << f.file;
        // Read raw, because Text folds CR LF away. This checks that the file really ends in CR LF.
        EXPECT_TRUE(ReadAll(game + f.file).endsWith("\r\n")) << f.file;
    }
    for (const char* d : {"Vaulthost/Backup", "Vaulthost/ClearLog", "Keyhost/Passroll", "Keyhost/IdLog",
                          "Tallyhost/BaseDir", "Realmbase/Share", "Realmbase/Map"})
        EXPECT_TRUE(QFileInfo(game + d).isDir()) << d;
    // Single-level creates: a directory whose parent is missing is passed over.
    EXPECT_FALSE(QFileInfo::exists(game + "Realmbase/GuildDir"));
    EXPECT_FALSE(QFileInfo::exists(game + "Realmbase/Notice"));
    // The settings file got the saved keys.
    EXPECT_EQ(config->ReadString("GameConf", "GameDirectory", ""), game);
    // With base port 0 the game gates start at 7200 and step by 100 (gate 1 is 7200, gate 8 is
    // 7900 in PortPlan), so gate 3 is 7400.
    EXPECT_EQ(config->ReadInteger("Playport", "GatePort3", 0), 7400);
}

TEST_F(ServerConfigTest, ChecksInOrderWithTheirWarnings)
{
    // focus names the entry field that the warning points to; it is left null for a case that
    // passes.
    struct Case {
        const char* what;
        std::function<void(OneKeyEntries&)> change;
        QString warning; // empty: passes every check up to the question
        const char* focus;
    };
    // Never created, so the game-directory check fails on it.
    const QString missing = dir.path() + "/nope/";
    // Each case changes a single field of an otherwise valid set, so the first prompt shown
    // belongs to that field's check. "relative game directory" passes because game/ exists under
    // the program directory that is passed in.
    std::vector<Case> cases = {
        {"empty name", [](OneKeyEntries& e) { e.GameName = "  "; }, U("游戏服务器名称输入不正确！！！"), "gameName"},
        {"three numbers", [](OneKeyEntries& e) { e.ExtIP = "1.2.3"; }, U("游戏服务器外部IP地址输入不正确！！！"),
         "extIp"},
        // No server can use an address part outside 0 to 255: refused like a malformed one.
        {"999", [](OneKeyEntries& e) { e.ExtIP = " 999.1.1.1 "; }, U("游戏服务器外部IP地址输入不正确！！！"), "extIp"},
        {"256", [](OneKeyEntries& e) { e.ExtIP = "256.0.0.1"; }, U("游戏服务器外部IP地址输入不正确！！！"), "extIp"},
        {"minus", [](OneKeyEntries& e) { e.ExtIP = "1.2.3.-4"; }, U("游戏服务器外部IP地址输入不正确！！！"), "extIp"},
        {"255 passes", [](OneKeyEntries& e) { e.ExtIP = "255.255.255.255"; }, QString(), nullptr},
        {"second address 300",
         [](OneKeyEntries& e) {
             e.MultiIP = true;
             e.ExtIP2 = "10.0.0.300";
         },
         U("游戏服务器外部IP2地址输入不正确！！！"), "extIp2"},
        {"second address missing",
         [](OneKeyEntries& e) {
             e.MultiIP = true;
             e.ExtIP2 = "";
         },
         U("游戏服务器外部IP2地址输入不正确！！！"), "extIp2"},
        {"missing game directory", [&](OneKeyEntries& e) { e.GameDir = missing; },
         U("游戏目录输入不正确！！！") + missing, "gameDir"},
        {"no trailing separator", [&](OneKeyEntries& e) { e.GameDir = game.chopped(1); },
         U("游戏目录名称最后一个字符必须为\"/\"！！！"), "gameDir"},
        {"relative game directory", [](OneKeyEntries& e) { e.GameDir = "game/"; }, QString(), nullptr},
    };
    for (const Case& c : cases) {
        // A copy, so one case's change does not carry into the next.
        OneKeyEntries e = entries;
        c.change(e);
        // A fresh prompt per case, so the first record is always this case's first prompt.
        ScriptedPrompt p;
        p.Plan({PromptAnswer::No}); // a question, if one comes, is answered No
        const OneKeyResult result = SaveOneKeySetup(e, settings, *config, dir.path() + "/", p, {}, Cloud);
        // Every case must raise a prompt: either a warning, or the question when all earlier
        // checks pass.
        ASSERT_FALSE(p.Records().isEmpty()) << c.what;
        // All checks before the question passed: the planned No gives the Declined outcome.
        if (c.warning.isEmpty()) {
            EXPECT_EQ(result.outcome, OneKeyOutcome::Declined) << c.what;
            EXPECT_EQ(p.Records()[0].text, U("是否确定生成新的游戏服务器配置文件...")) << c.what;
        } else {
            EXPECT_EQ(result.outcome, OneKeyOutcome::Warning) << c.what;
            EXPECT_EQ(p.Records()[0].text, c.warning) << c.what;
            EXPECT_EQ(p.Records()[0].caption, U("提示信息"));
            EXPECT_EQ(p.Records()[0].icon, PromptIcon::Warning);
            EXPECT_STREQ(result.focus, c.focus) << c.what;
        }
        // No at the question, or a warning: nothing is written, the data directory is not
        // even tested (it is missing here).
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Config.ini")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(game + "Keyhost")) << c.what;
    }
    // After the question: the data directory.
    entries.ChronbookDir = game + "Vaulthost/FDB";
    prompt.Plan({PromptAnswer::Yes});
    EXPECT_EQ(Save().outcome, OneKeyOutcome::Warning);
    // The last record is taken because the first one is the question.
    EXPECT_EQ(prompt.Records().last().text, U("数据库目录名称最后一个字符必须为\"/\"！！！"));
    // Resolved against the program directory, where nowhere/ does not exist.
    entries.ChronbookDir = "nowhere/";
    prompt.Plan({PromptAnswer::Yes});
    EXPECT_EQ(Save().outcome, OneKeyOutcome::Warning);
    EXPECT_EQ(prompt.Records().last().text, U("数据库目录输入不正确！！！"));
    // A warning after the Yes still leaves the settings file unwritten.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Config.ini"));

    // A relative entry is stored joined with the program directory.
    entries.ChronbookDir = "game/Vaulthost/FDB/";
    // game/ joined with the program directory gives the fixture's game path, which the next checks
    // expect.
    entries.GameDir = "game/";
    prompt.Plan({PromptAnswer::Yes});
    EXPECT_EQ(Save().outcome, OneKeyOutcome::Saved);
    EXPECT_EQ(settings.GameDirectory, game);
    EXPECT_EQ(settings.ChronbookDir, game + "Vaulthost/FDB/");
}

TEST_F(ServerConfigTest, PortPlan)
{
    struct Case {
        // ApplyPortPlan is given base plus id. Every port in the second row is the first row's
        // port plus 10005, e.g. login gate 5500 + 10005 = 15505 and log 10000 + 10005 = 20005.
        int base, id;
        int loginGate, loginServer, monitor, dbGate, dbServer, log, engineGate, engineMsg, keyport, pickport, game1,
            game8;
    } cases[] = {
        {0, 0, 5500, 5600, 3000, 5100, 6000, 10000, 5000, 4900, 7000, 7100, 7200, 7900},
        {10000, 5, 15505, 15605, 13005, 15105, 16005, 20005, 15005, 14905, 17005, 17105, 17205, 17905},
    };
    for (const Case& c : cases) {
        ControllerSettings s;
        // The 2 is the game gate count, which comes back as Playport.Count.
        ApplyPortPlan(s, c.base + c.id, 2);
        EXPECT_EQ(s.Keyhall.GatePort, c.loginGate);
        EXPECT_EQ(s.Keyhall.ServerPort, c.loginServer);
        EXPECT_EQ(s.Keyhall.MonPort, c.monitor);
        EXPECT_EQ(s.Vaulthost.GatePort, c.dbGate);
        EXPECT_EQ(s.Vaulthost.ServerPort, c.dbServer);
        EXPECT_EQ(s.Tallyhost.Port, c.log);
        EXPECT_EQ(s.Realmcore.GatePort, c.engineGate);
        EXPECT_EQ(s.Realmcore.MsgSrvPort, c.engineMsg);
        EXPECT_EQ(s.Keyport.GatePort[0], c.keyport);
        EXPECT_EQ(s.Pickport.GatePort[0], c.pickport);
        EXPECT_EQ(s.Playport.GatePort[0], c.game1);
        // Index 7 is the eighth gate: 7200 + 7 × 100 = 7900.
        EXPECT_EQ(s.Playport.GatePort[7], c.game8);
        // Each gate's server port is the port its server listens on.
        EXPECT_EQ(s.Keyport.ServerPort1, s.Keyhall.GatePort);
        EXPECT_EQ(s.Pickport.ServerPort1, s.Vaulthost.GatePort);
        // Index 5 lies beyond the count of 2: all eight gate entries are filled whatever the
        // count.
        EXPECT_EQ(s.Playport.ServerPort[5], s.Realmcore.GatePort);
        EXPECT_EQ(s.Playport.Count, 2);
    }
}

TEST(AddressTables, GatesMultiIpAndCloud)
{
    // database and login are the expected lines of the two tables for one combination of gate
    // count, multi-address mode and cloud mode.
    struct Case {
        int gates;
        bool multi, cloud;
        QStringList database, login;
    } cases[] = {
        {1, false, false, {"127.0.0.1 1.2.3.4 1.2.3.4 7200"}, {"S1 Title1 127.0.0.1 1.2.3.4 1.2.3.4:7100"}},
        {2,
         true,
         false,
         {"127.0.0.1 1.2.3.4 1.2.3.4 7200 1.2.3.4 7300", "127.0.0.1 5.6.7.8 5.6.7.8 7200 5.6.7.8 7300"},
         {"S1 Title1 127.0.0.1 1.2.3.4 1.2.3.4:7100", "S1 Title2 127.0.0.1 5.6.7.8 5.6.7.8:7100"}},
        {1,
         true,
         true,
         {"127.0.0.1 10.9.8.7 1.2.3.4 7200", "127.0.0.1 10.9.8.7 5.6.7.8 7200"},
         {"S1 Title1 127.0.0.1 10.9.8.7 1.2.3.4:7100", "S1 Title2 127.0.0.1 10.9.8.7 5.6.7.8:7100"}},
        {0, false, false, {}, {"S1 Title1 127.0.0.1 1.2.3.4 1.2.3.4:7100"}},
        {9, true, false, {}, {"S1 Title1 127.0.0.1 1.2.3.4 1.2.3.4:7100", "S1 Title2 127.0.0.1 5.6.7.8 5.6.7.8:7100"}},
    };
    for (const Case& c : cases) {
        ControllerSettings s;
        // Base port 0: game gates 1 and 2 take 7200 and 7300, the ports that appear in the
        // expected database lines.
        ApplyPortPlan(s, 0, c.gates);
        s.GameName = "S1";
        s.ExtIPaddr = "1.2.3.4";
        s.ExtIPaddr2 = "5.6.7.8";
        s.MultiIPMode = c.multi;
        // In cloud mode the second column of each line becomes Cloud()'s address, while the
        // external address stays in the third.
        s.CloudServer = c.cloud;
        // A gate count of 0 or 9 gives an empty database table while the login table is unchanged.
        // Two external addresses give one line per address in both tables.
        EXPECT_EQ(DatabaseAddressTable(s, Cloud), c.database) << c.gates << c.multi << c.cloud;
        EXPECT_EQ(LoginAddressTable(s, Cloud), c.login) << c.gates << c.multi << c.cloud;
    }
}

TEST_F(ServerConfigTest, HandMadeKeysSurviveTablesAreRewritten)
{
    QDir().mkpath(game + "Vaulthost");
    // MyOwnKey is not a key the generator writes. GatePort=1 is, and it is replaced by the planned
    // 5100.
    WriteAll(game + "Vaulthost/dbsrc.ini", "[Setup]\r\nMyOwnKey=42\r\nGatePort=1\r\n");
    // A table is rewritten whole: the hand-made lines are gone afterwards, not merged.
    WriteAll(game + "Vaulthost/!addrtable.txt", "10.0.0.1\r\nhand made\r\n");
    // The database gate address comes from the count at load: 4 gates then, 2 now.
    WriteAll(dir.path() + "/Config.ini", "[Playport]\r\nCount=4\r\n");
    LoadSettings(settings, *config, dir.path() + "/helmhouse");
    // With four gates in the loaded settings the database gate address is 0.0.0.0. It keeps that
    // value after the count drops to 2, because the address was fixed at load.
    EXPECT_EQ(settings.VaulthostGateAddr, "0.0.0.0");
    entries.GameGates = 2;
    prompt.Plan({PromptAnswer::Yes});
    ASSERT_EQ(Save().outcome, OneKeyOutcome::Saved);
    IniFile db(game + "Vaulthost/dbsrc.ini");
    EXPECT_EQ(db.ReadInteger("Setup", "MyOwnKey", 0), 42);
    EXPECT_EQ(db.ReadInteger("Setup", "GatePort", 0), 5100);
    EXPECT_EQ(db.ReadString("Setup", "GateAddr", ""), "0.0.0.0");
    // Exactly two lines: loopback first, then the external address.
    EXPECT_EQ(Text("Vaulthost/!addrtable.txt"), "127.0.0.1\n1.2.3.4\n");
    // The game gate lists eight entries whatever its count.
    IniFile gate(game + "Playport/Config.ini");
    EXPECT_EQ(gate.ReadInteger("GameGate", "Count", 0), 2);
    EXPECT_EQ(gate.ReadInteger("GameGate", "GatePort8", 0), 7900);
}

TEST_F(ServerConfigTest, AWriteErrorEndsTheGeneration)
{
    // The login server's directory is a file: its configuration cannot be written.
    WriteAll(game + "Keyhost", "not a directory");
    prompt.Plan({PromptAnswer::Yes});
    // A write failure comes back as a thrown FileWriteError, not as an outcome.
    try {
        Save();
        FAIL() << "the generation must fail";
    } catch (const FileWriteError& e) {
        // The message holds the full path and the system's reason text.
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to %1Keyhost/Keysvc.ini: Not a directory").arg(game));
    }
    EXPECT_FALSE(QFileInfo::exists(game + "Vaulthost/dbsrc.ini"));                      // all the files or none
    EXPECT_FALSE(QFileInfo::exists(game + "Tallyhost/LogData.ini"));                    // never reached
    EXPECT_EQ(prompt.Texts(), QStringList{U("是否确定生成新的游戏服务器配置文件...")}); // no completion note
}

TEST(SetupCli, OneCommandOnAnEmptyTree)
{
    // Used as the working directory, so the settings file lands there as ./Config.ini.
    QTemporaryDir dir;
    const QString game = dir.path() + "/srv/";
    QDir().mkpath(game + "Vaulthost/FDB");
    auto run = [&](const QStringList& args) { return RunSetup(dir.path(), args); };
    // An empty name is refused with exit code 1. The warning is printed as its caption in
    // brackets, then its text.
    const auto [warned, warning] = run({"--game-name", "", "--game-dir", game});
    EXPECT_EQ(warned, 1);
    EXPECT_EQ(warning, U("[提示信息] 游戏服务器名称输入不正确！！！\n"));
    // Base 10000 and port id 5 give the login server gate 15505, checked below.
    const auto [saved, output] =
        run({"--game-name", U("一区"), "--game-dir", game, "--chronbook-dir", game + "Vaulthost/FDB/", "--ext-ip",
             "1.2.3.4", "--base-port", "10000", "--port-id", "5", "--game-gates", "2"});
    EXPECT_EQ(saved, 0) << output.toStdString();
    EXPECT_TRUE(output.endsWith(U("[提示信息] 游戏配置文件已经生成完毕...\n"))) << output.toStdString();
    // Every gate's server port is the listening port of the server it connects to.
    IniFile keyhost(game + "Keyhost/Keysvc.ini"), vault(game + "Vaulthost/dbsrc.ini"),
        realm(game + "Realmbase/!setup.txt"), login(game + "Keyport/Config.ini"), pick(game + "Pickport/Config.ini"),
        play(game + "Playport/Config.ini");
    // Each gate's server port, as written to its file, must equal the listening port in the target
    // server's own file.
    EXPECT_EQ(login.ReadInteger("GameGate", "ServerPort1", 0), keyhost.ReadInteger("Server", "GatePort", -1));
    EXPECT_EQ(pick.ReadInteger("GameGate", "ServerPort1", 0), vault.ReadInteger("Setup", "GatePort", -1));
    EXPECT_EQ(play.ReadInteger("GameGate", "ServerPort2", 0), realm.ReadInteger("Server", "GatePort", -1));
    EXPECT_EQ(realm.ReadInteger("Server", "DBPort", 0), vault.ReadInteger("Setup", "ServerPort", -1));
    EXPECT_EQ(realm.ReadInteger("Server", "IDSPort", 0), keyhost.ReadInteger("Server", "ServerPort", -1));
    EXPECT_EQ(keyhost.ReadInteger("Server", "GatePort", 0), 15505);
    // A write error: exit 2 with its text.
    QFile::remove(game + "Pickport/Config.ini");
    // A directory with the file's name makes its write fail.
    QDir().mkpath(game + "Pickport/Config.ini");
    // No name or address is given this time. The run passes the checks and reaches the writes, so
    // it ends with 2, the write-error code, rather than 1.
    const auto [failed, error] = run({"--game-dir", game, "--chronbook-dir", game + "Vaulthost/FDB/"});
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(error.contains("helmhouse-cli: Unable to write to " + game + "Pickport/Config.ini"))
        << error.toStdString();
}

// Every file below DIR with its bytes, but for the lock (it holds the process id of the last
// holder).
std::map<QString, QByteArray> FilesBelow(const QString& dir)
{
    std::map<QString, QByteArray> files;
    // Hidden files are listed too, so one left beside the targets counts as a new file.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Excluded because it holds the process id of its last holder, which differs between runs.
        if (it.fileName() != QLatin1String("helmhouse.lock"))
            files[path] = ReadAll(path);
    }
    return files;
}

// A full disk (here a file size limit below the size of Config.ini): the save fails naming
// the file and the reason, and replaces no file by an empty or shortened one.
TEST(SetupCli, AWriteThatDoesNotFitLeavesEveryFileAsItWas)
{
    QTemporaryDir dir;
    const QString game = dir.path() + "/srv/";
    QDir().mkpath(game + "Vaulthost/FDB");
    const QStringList where{"--game-dir", game, "--chronbook-dir", game + "Vaulthost/FDB/"};
    // A first, unlimited save supplies the files and the name that the failing save must leave
    // alone.
    ASSERT_EQ(RunSetup(dir.path(), where + QStringList{"--game-name", U("一区")}).first, 0);
    const qint64 configSize = QFileInfo(dir.filePath("Config.ini")).size();
    // The 1000-byte limit below only fails if the settings file is larger than that.
    ASSERT_GT(configSize, 1000);
    const auto before = FilesBelow(dir.path());
    const auto [code, said] = RunSetup(dir.path(), where + QStringList{"--game-name", U("测试")}, 1000);
    EXPECT_EQ(code, 2);
    // Config.ini is named by the relative path the program was given. "File too large" is the
    // system's text for EFBIG.
    EXPECT_TRUE(said.contains("helmhouse-cli: Unable to write to ./Config.ini: File too large")) << said.toStdString();
    EXPECT_FALSE(said.contains(U("游戏配置文件已经生成完毕"))) << said.toStdString();
    const auto after = FilesBelow(dir.path());
    for (const auto& [path, bytes] : before) // byte for byte
        EXPECT_TRUE(after.count(path) && after.at(path) == bytes) << path.toStdString();
    for (const auto& [path, bytes] : after) // and no file left beside them
        EXPECT_TRUE(before.count(path)) << path.toStdString();
    // The old name survives: the settings file was not partly rewritten.
    EXPECT_EQ(IniFile(dir.filePath("Config.ini")).ReadString("GameConf", "GameName", ""), U("一区"));

    // A file late in the save that cannot be written (a directory in its place): the files
    // before it are not changed either.
    const QString abuse = game + "Realmbase/!abuse.txt";
    ASSERT_TRUE(QFile::remove(abuse));
    // A directory in place of a file late in the save, so the earlier files would be written first
    // if the save went file by file.
    ASSERT_TRUE(QDir().mkdir(abuse));
    const auto kept = FilesBelow(dir.path());
    const auto [late, lateSaid] = RunSetup(dir.path(), where + QStringList{"--game-name", U("测试")});
    EXPECT_EQ(late, 2);
    // This message differs from the EFBIG one: it comes from creating a file over a path that is
    // not a regular file.
    EXPECT_TRUE(lateSaid.contains("helmhouse-cli: Cannot create file \"" + abuse + "\". not a regular file"))
        << lateSaid.toStdString();
    // The whole tree compares equal to its state before the run, the settings file included.
    EXPECT_EQ(FilesBelow(dir.path()), kept);
    EXPECT_EQ(IniFile(dir.filePath("Config.ini")).ReadString("GameConf", "GameName", ""), U("一区"));
}

TEST(SetupCli, ControlCharactersAreRefusedAndARunningControllerIsRespected)
{
    QTemporaryDir dir;
    const QString game = dir.path() + "/srv/";
    QDir().mkpath(game + "Vaulthost/FDB");
    auto run = [&](const QStringList& args) {
        return RunSetup(
            dir.path(),
            QStringList{"--game-dir", game, "--chronbook-dir", game + "Vaulthost/FDB/", "--ext-ip", "1.2.3.4"} + args);
    };
    // field is the label that the refusal message quotes.
    struct Case {
        const char* option;
        QString value;
        const char* field;
    } cases[] = {
        {"--game-name", "x\r\n[Setup]\r\nGatePort=1", "游戏服务器名称"},
        {"--game-name", "x\ty", "游戏服务器名称"},
        {"--taskbar-name", "a\nb", "任务栏显示名称"},
        {"--lorebook-dir", game + "DB\n/", "Lorebook目录"},
        {"--ext-ip", "1.2.3.4\r\n", "外部IP地址"},
    };
    for (const Case& c : cases) {
        const auto [code, output] = run({c.option, c.value});
        // Exit code 1, as for the other entry warnings, and nothing reaches the disk.
        EXPECT_EQ(code, 1) << c.option;
        EXPECT_TRUE(output.contains(U("“%1”含有换行或其它控制字符").arg(U(c.field)))) << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(game + "Vaulthost/dbsrc.ini")) << c.option; // nothing written
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("Config.ini"))) << c.option;
    }
    // A controller holds the tree: its next save would undo ours, so nothing is written.
    {
        // Holding the tree's lock from this test process makes it the running controller, so the
        // expected message carries this process's id.
        InstanceLock held(dir.path());
        ASSERT_TRUE(held.Held());
        const auto [code, output] = run({"--game-name", "ok"});
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(output.contains(QStringLiteral("already running in %1 (process %2)").arg(dir.path()).arg(getpid())))
            << output.toStdString();
        // How to end it: helmhouse-cli stop leaves the controller, and the refusal, in place.
        EXPECT_TRUE(output.contains("End the controller first: helmhouse-cli detach (the servers keep running), or "
                                    "stop its service"))
            << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(game + "Vaulthost/dbsrc.ini"));
    }
    // The lock went when its scope ended, and the same run now succeeds.
    EXPECT_EQ(run({"--game-name", "ok"}).first, 0);
}

TEST(SetupCli, BadArgumentsAreNamedAndEveryCommandExplainsItself)
{
    QTemporaryDir dir;
    // Unlike RunSetup, it keeps standard output and standard error apart, so a test can check that
    // errors leave standard output empty.
    auto cli = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(HELMHOUSE_CLI, args);
        p.waitForFinished(30000);
        return std::tuple{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                          QString::fromUtf8(p.readAllStandardError())};
    };
    const struct {
        QStringList args;
        const char* said; // the first line on standard error
    } bad[] = {
        {{"bogus"}, "helmhouse-cli: unknown command 'bogus'"},
        {{"setup", "--cloud", "maybe"}, "helmhouse-cli setup: --cloud takes on or off, not 'maybe'"},
        {{"setup", "--base-port", "ten"}, "helmhouse-cli setup: --base-port takes a number, not 'ten'"},
        {{"setup", "--colour", "red"}, "helmhouse-cli setup: unknown option --colour"},
        {{"setup", "--game-name"}, "helmhouse-cli setup: --game-name needs a value"},
        {{"settings", "extra"}, "helmhouse-cli settings: unexpected argument 'extra'"},
        {{"send", "12x", "1001"}, "helmhouse-cli send: HANDLE must be a number, not '12x'"},
        {{"send", "1", "70000"}, "helmhouse-cli send: CODE takes 0 to 65535, not '70000'"},
        {{"stop", "--json"}, "helmhouse-cli stop: unknown option or argument '--json'"},
        {{"status", "--dir"}, "helmhouse-cli status: --dir needs a directory"},
    };
    for (const auto& c : bad) {
        const auto [code, out, err] = cli(c.args);
        // Bad arguments end with 2, the same code as a write error, and the usage follows the
        // first error line.
        EXPECT_EQ(code, 2) << c.said;
        EXPECT_EQ(err.section('\n', 0, 0), c.said);
        EXPECT_TRUE(err.contains("usage: helmhouse-cli")) << c.said;
        EXPECT_TRUE(out.isEmpty()) << c.said;
    }
    // Every command has its own help; setup's explains each option the usage names.
    for (const char* command : {"status", "start", "stop", "detach", "settings", "send", "setup"}) {
        // Help goes to standard output with exit code 0.
        const auto [code, out, err] = cli({command, "--help"});
        EXPECT_EQ(code, 0) << command;
        EXPECT_TRUE(out.startsWith(QStringLiteral("usage: helmhouse-cli %1").arg(command))) << out.toStdString();
    }
    const QString setupHelp = std::get<1>(cli({"setup", "--help"}));
    // Each option must start its own help line: two spaces of indent, the option and its argument,
    // then a space.
    for (const char* option : {"--game-name S", "--game-dir D", "--lorebook-dir D", "--passroll-dir D",
                               "--chronbook-dir D", "--ext-ip A", "--multi-ip on|off", "--ext-ip2 A", "--cloud on|off",
                               "--base-port N", "--port-id N", "--game-gates N", "--taskbar-name S"})
        EXPECT_TRUE(setupHelp.contains(QStringLiteral("\n  %1 ").arg(option))) << option;
    // An address no server can use is refused before anything is written.
    const QString game = dir.path() + "/srv/";
    QDir().mkpath(game + "Vaulthost/FDB");
    // 256 is outside 0 to 255, so the run ends at the check with code 1.
    const auto [refused, said] = RunSetup(dir.path(), {"--game-dir", game, "--ext-ip", "256.0.0.1"});
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(said, U("[提示信息] 游戏服务器外部IP地址输入不正确！！！\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Config.ini")));
}

TEST(AddressTables, CloudAddressSkipsLoopback)
{
    struct Case {
        QStringList resolved, interfaces;
        const char* address;
        const char* how;
    } cases[] = {
        {{"127.0.1.1"}, {"127.0.0.1", "192.168.1.20", "10.0.0.5"}, "192.168.1.20", "first interface"},
        {{"127.0.1.1", "203.0.113.9"}, {"192.168.1.20"}, "203.0.113.9", "host name"},
        {{"198.51.100.4"}, {}, "198.51.100.4", "host name"},
        {{"127.0.1.1"}, {"127.0.0.1"}, "0.0.0.0", "no address"},
        {{}, {}, "0.0.0.0", "no address"},
    };
    for (const Case& c : cases) {
        QString how;
        EXPECT_EQ(ChooseHostAddress(c.resolved, c.interfaces, &how), c.address) << c.resolved.join(',').toStdString();
        // how names the source the address was taken from.
        EXPECT_TRUE(how.contains(c.how)) << how.toStdString();
    }
    // A live lookup on the test machine, so only the loopback rule is checked, not a fixed value.
    EXPECT_FALSE(LocalHostAddress().startsWith("127.")); // on this machine, whatever its hosts file says
}
