/*
 * Loading and saving of the controller's settings from Config.ini in a fresh temporary directory,
 * plus the command-line tool that prints them. The fixture's Load writes the given content, or
 * leaves the file as it is for a null array, then reads it with a fixed program path and
 * "/opt/game" as the fallback game directory. The cases cover the defaults when no file exists and
 * values read from the file. They also cover moving a small BaseProt into SubServerProt with the
 * file rewritten, the derived database gate address, the order of the sections on save, and the
 * tool's full listing run from the working directory.
 */
#include "helmhouse/settings/ControllerSettings.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Ini() const { return dir.filePath("Config.ini"); }
    ControllerSettings Load(const QByteArray& content)
    {
        // Only a null array skips the write, so QByteArray() reuses whatever the previous Load or
        // a save left behind, and an empty literal would still overwrite the file.
        if (!content.isNull())
            WriteAll(Ini(), content);
        IniFile file(Ini());
        ControllerSettings s;
        LoadSettings(s, file, "/usr/bin/Helmhouse", nullptr, "/opt/game");
        return s;
    }
};

TEST_F(SettingsTest, MissingFileGivesDefaults)
{
    const ControllerSettings s = Load(QByteArray());
    // Reading a missing file must not create it.
    EXPECT_FALSE(QFile::exists(Ini()));
    EXPECT_EQ(s.StopTimeOut, 10000);
    // The fallback "/opt/game" gains a trailing slash, and the three data directories below are
    // built from that value.
    EXPECT_EQ(s.GameDirectory, "/opt/game/");
    EXPECT_EQ(s.ChronbookDir, "/opt/game/Vaulthost/FDB/");
    EXPECT_EQ(s.LorebookDir, "/opt/game/DB/");
    EXPECT_EQ(s.PassrollDir, "/opt/game/Keyhost/Passroll/");
    EXPECT_EQ(s.GameName, "LumarinCorvale");
    EXPECT_EQ(s.TaskBarName, "Helmhouse");
    EXPECT_TRUE(s.ShowHideForm);
    EXPECT_TRUE(s.ShowMinForm);
    EXPECT_FALSE(s.CloudServer);
    EXPECT_EQ(s.Vaulthost.MainFormY, 326);
    EXPECT_EQ(s.Realmcore.MainFormX, 663);
    EXPECT_EQ(s.Keyport.GatePort[7], 7007);
    EXPECT_EQ(s.Pickport.GatePort[0], 7100);
    EXPECT_EQ(s.Pickport.MainFormY, 187);
    EXPECT_EQ(s.Playport.GatePort[3], 7203);
    EXPECT_EQ(s.Keyhall.MainFormX, 329);
    EXPECT_EQ(s.Keyhall.MonPort, 3000);
    EXPECT_EQ(s.Tallyhost.Port, 10000);
    EXPECT_EQ(s.Tallyhost.MainFormY, 204);
    EXPECT_EQ(s.VaulthostGateAddr, "127.0.0.1");
}

TEST_F(SettingsTest, ValuesMigrationAndDerivedAddress)
{
    struct Case {
        const char* ini;
        int sub, base;
        const char* gateAddr;
        bool rewritten;
    } cases[] = {
        {"[GameConf]\r\nBaseProt=3\r\nSubServerProt=0\r\n", 3, 0, "127.0.0.1", true},
        {"[GameConf]\r\nBaseProt=10000\r\n", 0, 10000, "127.0.0.1", false},
        {"[GameConf]\r\nBaseProt=9\r\n[Playport]\r\nCount=4\r\n", 9, 0, "0.0.0.0", true},
        {"[Playport]\r\nCount=3\r\n", 0, 0, "127.0.0.1", false},
    };
    // Every case overwrites the same Config.ini, so a rewrite by one case never leaks into the
    // next.
    for (const Case& c : cases) {
        const ControllerSettings s = Load(c.ini);
        EXPECT_EQ(s.SubServerProt, c.sub) << c.ini;
        EXPECT_EQ(s.BaseProt, c.base) << c.ini;
        EXPECT_EQ(s.VaulthostGateAddr, c.gateAddr) << c.ini;
        IniFile file(Ini());
        if (c.rewritten) {
            EXPECT_EQ(file.ReadInteger("GameConf", "SubServerProt", -1), c.sub) << c.ini;
            EXPECT_EQ(file.ReadInteger("GameConf", "BaseProt", -1), 0) << c.ini;
        } else {
            // A case that needs no migration must leave the file untouched, so the key written by
            // a migration is absent.
            EXPECT_EQ(file.ReadString("GameConf", "SubServerProt", "absent"), "absent") << c.ini;
        }
    }
    const ControllerSettings s = Load("[GameConf]\r\nShowHideForm=2\r\nGameDirectory=/srv/S/\r\n"
                                      "[Keyport]\r\nCount=0\r\n");
    EXPECT_TRUE(s.ShowHideForm);                        // "2" is true
    EXPECT_EQ(s.ChronbookDir, "/srv/S/Vaulthost/FDB/"); // follows the directory read
    // The file says 0, but Load does not take this key from the file, so the default of 1 stays.
    EXPECT_EQ(s.Keyport.Count, 1);                      // never read
}

TEST_F(SettingsTest, SaveWritesTheSavedKeysInOrder)
{
    ControllerSettings s = Load(QByteArray());
    s.Playport.Count = 2;
    IniFile file(Ini());
    SaveSettings(s, file);
    // Only these eight sections are written, in this order.
    EXPECT_EQ(file.ReadSections(), QStringList({"GameConf", "Vaulthost", "Realmcore", "Playport", "Keyport", "Pickport",
                                                "Keyhall", "Tallyhost"}));
    // The eighth port is written although Count is 2.
    EXPECT_EQ(file.ReadInteger("Playport", "ServerPort8", 0), 5000);
    EXPECT_EQ(file.ReadString("Realmcore", "TestLevel", "absent"), "absent"); // read, not saved
    EXPECT_EQ(file.ReadString("Keyport", "GatePort2", "absent"), "absent");
    // Reloading the saved file gives back the changed count, so the value makes the round trip.
    ControllerSettings again = Load(QByteArray());
    EXPECT_EQ(again.Playport.Count, 2);
}

TEST_F(SettingsTest, CliReadsConfigOfTheWorkingDirectory)
{
    WriteAll(Ini(), "[GameConf]\r\nBaseProt=5\r\n[Playport]\r\nCount=6\r\n[Web]\r\nListen=127.0.0.1:8730\r\n"
                    "PublicOrigin=https://game.example.org/\r\nOpenMetrics=1\r\n");
    // The 64-character token sits beside the config so that the listing can be checked for not
    // leaking it.
    const QByteArray token(64, 'c');
    WriteAll(dir.filePath("helmhouse.web-token"), token + "\n");
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    // HELMHOUSE_CLI is the tool's path, fixed at build time; the tool finds Config.ini only
    // through the working directory set above.
    cli.start(HELMHOUSE_CLI, {"settings"});
    ASSERT_TRUE(cli.waitForFinished(20000));
    const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // 78 keys read (two of the crash-loop guard, two of the task page), the six of the web
    // console and the derived address
    ASSERT_EQ(lines.size(), 85);
    const QStringList web = {
        "[Web] Listen=127.0.0.1:8730", "[Web] Certificate=",  "[Web] Key=",
        "[Web] AllowPlainRemote=0",    "[Web] OpenMetrics=1", "[Web] PublicOrigin=https://game.example.org"};
    // The six web keys follow the 78 read keys, at indices 78 to 83. PublicOrigin is listed
    // without the trailing slash it has in the file.
    EXPECT_EQ(lines.mid(78, 6), web);
    EXPECT_FALSE(lines.join('\n').contains(token)); // the token is no setting
    EXPECT_TRUE(lines.contains("[Watchdog] RestartLimitCount=0"));
    EXPECT_TRUE(lines.contains("[Tasks] AutoAddDays=0"));
    EXPECT_TRUE(lines.contains("[GameConf] TaskBarName=helmhouse")); // the controller's name, not this tool's
    EXPECT_EQ(lines.first(), "[GameConf] StopTimeOut=10000");
    EXPECT_TRUE(lines.contains("[GameConf] SubServerProt=5")); // listed as migrated ...
    EXPECT_TRUE(lines.contains("[Playport] Count=6"));
    // Without a setting the game is the tree the program runs in, not where it is installed.
    EXPECT_TRUE(lines.contains("[GameConf] GameDirectory=" + QDir(dir.path()).canonicalPath() + "/") ||
                lines.contains("[GameConf] GameDirectory=" + dir.path() + "/"))
        << lines.join('\n').toStdString();
    // The derived address comes last. With BaseProt=5 and Playport Count=6 it is 0.0.0.0.
    EXPECT_EQ(lines.last(), "VaulthostGateAddr=0.0.0.0");
    IniFile file(Ini());
    EXPECT_EQ(file.ReadInteger("GameConf", "SubServerProt", 0), 5); // ... and migrated in the file
}
