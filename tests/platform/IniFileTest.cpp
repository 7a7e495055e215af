#include "platform/IniFile.h"
#include "platform/CodePage.h"
#include "platform/TextFile.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path() const { return dir.filePath("Config.ini"); }
};

TEST_F(IniFileTest, ReadsWithProfileRules)
{
    WriteAll(Path(), "; comment=1\r\n[GameConf]\r\n  StopTimeOut = 5000 \r\nGameName=\"Quoted\"\r\n"
                     "Flag=2\r\nBad=12x\r\nHex=$10\r\n[gameconf]\r\nGameName=Second\r\n"
                     "[Other]\r\nName=" +
                         ToAnsi(QString::fromUtf8("中文")) + "\r\n");
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("GAMECONF", "stoptimeout", 1), 5000);
    EXPECT_EQ(ini.ReadString("GameConf", "GameName", ""), "Quoted"); // first section counts
    EXPECT_TRUE(ini.ReadBool("GameConf", "Flag", false));            // any non-zero is true
    EXPECT_EQ(ini.ReadInteger("GameConf", "Bad", 9), 9);             // does not convert
    EXPECT_EQ(ini.ReadInteger("GameConf", "Hex", 9), 16);
    EXPECT_EQ(ini.ReadInteger("GameConf", "Missing", 3), 3);
    EXPECT_EQ(ini.ReadString("Nope", "x", "def"), "def");
    EXPECT_EQ(ini.ReadString("Other", "Name", ""), QString::fromUtf8("中文"));
    EXPECT_EQ(ini.ReadString("", "; comment", "none"), "none");
    EXPECT_EQ(IniFile(dir.filePath("absent.ini")).ReadInteger("a", "b", 4), 4);
}

TEST_F(IniFileTest, WriteKeepsOtherLinesByteForByte)
{
    const QByteArray original = "; hand-written note\r\n[GameConf]\r\nZeta=1\r\nStopTimeOut=100\r\n"
                                "Alpha=2\r\n\r\n[Tail]\n  odd   =  spacing  \n";
    WriteAll(Path(), original);
    IniFile ini(Path());
    ini.WriteInteger("gameconf", "STOPTIMEOUT", 9000);                  // in place, file's own key spelling lost
    ini.WriteString("GameConf", "GameName", QString::fromUtf8("测试")); // appended to its section
    ini.WriteBool("NewSection", "Flag", true);                          // new section at the end
    const QByteArray expected = "; hand-written note\r\n[GameConf]\r\nZeta=1\r\nSTOPTIMEOUT=9000\r\n"
                                "Alpha=2\r\nGameName=" +
                                ToAnsi(QString::fromUtf8("测试")) +
                                "\r\n\r\n[Tail]\n  odd   =  spacing  \n[NewSection]\r\nFlag=1\r\n";
    EXPECT_EQ(ReadAll(Path()), expected);
    EXPECT_EQ(ini.ReadInteger("GameConf", "StopTimeOut", 0), 9000);
}

TEST_F(IniFileTest, CreatesFileAndReportsWriteFailure)
{
    IniFile ini(Path());
    ini.WriteString("A", "k", "v");
    EXPECT_EQ(ReadAll(Path()), QByteArray("[A]\r\nk=v\r\n"));

    // A path below a plain file cannot be written, also for root.
    IniFile bad(Path() + "/x.ini");
    try {
        bad.WriteString("A", "k", "v");
        FAIL() << "write should fail";
    } catch (const FileWriteError& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + bad.FileName());
    }
    EXPECT_EQ(ReadAll(Path()), QByteArray("[A]\r\nk=v\r\n")); // nothing half-written
}

TEST_F(IniFileTest, AFileThatExistsButCannotBeReadIsNeverRewritten)
{
    // A socket in the file's place: it exists, and opening it fails, also for root. Taken
    // for an empty file, the write would replace it by the one new key.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(Path());
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    IniFile ini(Path());
    try {
        ini.WriteString("A", "k", "v");
        FAIL() << "write should fail";
    } catch (const FileWriteError& e) {
        EXPECT_TRUE(e.Message().startsWith("Unable to write to " + Path() + ": ")) << e.Message().toStdString();
    }
    EXPECT_FALSE(QFileInfo(Path()).isFile()); // still the socket, untouched
    ::close(sock);

    // Without the right to read (not testable as root, who may read anything).
    if (::geteuid() != 0) {
        const QString locked = dir.filePath("locked.ini");
        WriteAll(locked, "[A]\r\nhand=made\r\n");
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        EXPECT_THROW(IniFile(locked).WriteString("A", "k", "v"), FileWriteError);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(ReadAll(locked), "[A]\r\nhand=made\r\n");
    }
    // A missing file is empty and is created.
    IniFile fresh(dir.filePath("new.ini"));
    fresh.WriteString("A", "k", "v");
    EXPECT_EQ(ReadAll(dir.filePath("new.ini")), QByteArray("[A]\r\nk=v\r\n"));
}

TEST_F(IniFileTest, TextFilesAreWholeOrUntouched)
{
    const QString path = dir.filePath("TaskList.txt");
    WriteTextFile(path, "a\r\nb\r\n");
    EXPECT_EQ(ReadAll(path), QByteArray("a\r\nb\r\n"));
    const QString bad = path + "/inner.txt"; // below a plain file
    try {
        WriteTextFile(bad, "x");
        FAIL() << "write should fail";
    } catch (const FileWriteError& e) {
        EXPECT_TRUE(e.Message().startsWith("Cannot create file \"" + bad + "\". ")) << e.what();
    }
    EXPECT_EQ(ReadAll(path), QByteArray("a\r\nb\r\n"));
}
