#include "platform/IniFile.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/TextFile.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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
        EXPECT_EQ(e.Message(), "Unable to write to " + bad.FileName() + ": Not a directory");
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

// WRITE run in a child process whose files may grow to LIMIT bytes only: past it write()
// fails with EFBIG, as it fails with ENOSPC on a full disk. What WRITE returned or threw comes
// back; "exited" when the child did not end by itself.
QString InChildWithFileSizeLimit(rlim_t limit, const std::function<QString()>& write)
{
    int out[2];
    if (::pipe(out) != 0)
        return QStringLiteral("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        QString said = ::setrlimit(RLIMIT_FSIZE, &small) == 0 ? QString() : QStringLiteral("no limit");
        if (said.isEmpty()) {
            try {
                said = write();
            } catch (const TextError& e) {
                said = e.Message();
            }
        }
        const QByteArray bytes = said.toUtf8();
        [[maybe_unused]] const ssize_t n = ::write(out[1], bytes.constData(), size_t(bytes.size()));
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray said;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            said.append(buffer, n);
        else if (errno != EINTR)
            break;
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? QString::fromUtf8(said) : QStringLiteral("exited");
}

// A full disk (here a file size limit) replaces no file by an empty or shortened one, and
// the error says so with the system's reason.
TEST_F(IniFileTest, AFailedWriteLeavesTheFileAsItWasAndSaysWhy)
{
    QByteArray config;
    for (int i = 0; i < 60; ++i)
        config += "[Server" + QByteArray::number(i) + "]\r\nGatePort=" + QByteArray::number(5000 + i) + "\r\n";
    ASSERT_GT(config.size(), 1000);
    const QString ini = dir.filePath("Config.ini"), text = dir.filePath("TaskList.txt"),
                  saved = dir.filePath("out.txt");
    WriteAll(ini, config);
    WriteAll(text, "old\r\n");
    WriteAll(saved, "old\r\n");
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    const struct {
        const char* what;
        std::function<QString()> write;
        QString expected;
    } cases[] = {
        {"ini",
         [&] {
             IniFile(ini).WriteString("Server0", "GatePort", "6000");
             return QString();
         },
         "Unable to write to " + ini + ": File too large"},
        {"text",
         [&] {
             WriteTextFile(text, QByteArray(3000, 'x'));
             return QString();
         },
         "Cannot create file \"" + text + "\". File too large"},
        // Buffered: the error comes only with the flush, which commit() alone would not tell.
        {"buffered",
         [&] {
             QSaveFile file(saved);
             if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(2000, 'x')) != 2000)
                 return QStringLiteral("buffer refused");
             QString reason;
             if (CommitSaveFile(file, &reason))
                 return QStringLiteral("committed");
             return file.commit() ? QStringLiteral("committed later") : reason;
         },
         "File too large"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InChildWithFileSizeLimit(1000, c.write), c.expected) << c.what;
        EXPECT_EQ(ReadAll(ini), config);
        EXPECT_EQ(ReadAll(text), "old\r\n");
        EXPECT_EQ(ReadAll(saved), "old\r\n");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files) << c.what; // no leftovers
    }
    // Below the limit the same writes go through.
    EXPECT_EQ(InChildWithFileSizeLimit(1000,
                                       [&] {
                                           WriteTextFile(text, QByteArray(900, 'y'));
                                           return QString();
                                       }),
              "");
    EXPECT_EQ(ReadAll(text), QByteArray(900, 'y'));
    QString reason;
    EXPECT_TRUE(ReplaceFileContents(saved, "new", &reason)) << reason.toStdString();
    EXPECT_EQ(ReadAll(saved), "new");
}

// The writes of a batch reach the file in one replacement or not at all: a save that does not
// fit changes no key; reads in the batch see its writes; a batch left without Commit() (an
// exception on the way) writes nothing.
TEST_F(IniFileTest, ABatchWritesAllItsKeysInOneReplacementOrNone)
{
    const QByteArray before = "[GameConf]\r\nStopTimeOut=10000\r\nGameName=Old\r\n";
    WriteAll(Path(), before);
    // The first write alone would fit; with the keys after it the file does not.
    EXPECT_EQ(InChildWithFileSizeLimit(rlim_t(before.size() + 20),
                                       [&] {
                                           IniFile file(Path());
                                           IniFile::Batch batch(file);
                                           file.WriteString("GameConf", "GameName", "New");
                                           for (int i = 0; i < 10; ++i)
                                               file.WriteInteger("Extra", QStringLiteral("Key%1").arg(i), i);
                                           batch.Commit();
                                           return QStringLiteral("committed");
                                       }),
              "Unable to write to " + Path() + ": File too large");
    EXPECT_EQ(ReadAll(Path()), before);
    {
        IniFile file(Path());
        IniFile::Batch batch(file);
        file.WriteString("GameConf", "GameName", "New");
        EXPECT_EQ(file.ReadString("GameConf", "GameName", ""), "New");
        EXPECT_EQ(ReadAll(Path()), before);
    }
    EXPECT_EQ(ReadAll(Path()), before);
    {
        IniFile file(Path());
        IniFile::Batch batch(file);
        file.WriteString("GameConf", "GameName", "New");
        file.WriteInteger("GameConf", "StopTimeOut", 5000);
        batch.Commit();
    }
    EXPECT_EQ(ReadAll(Path()), "[GameConf]\r\nStopTimeOut=5000\r\nGameName=New\r\n");
}

// A group of replacements goes in place whole or not at all: a file whose rename is refused
// late (here its directory moved away after the write; a bind mount or an append-only file
// does the same) puts back the files already replaced and removes those it created; reads in
// the group see what it will write; a group left without Commit() changes nothing.
TEST(ReplacementGroupTest, AllFilesOrNone)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.ini"), created = dir.filePath("new.txt"), b = dir.filePath("sub/b.txt");
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    WriteAll(a, "[S]\r\nK=old\r\n");
    WriteAll(b, "old b");
    QString failed, reason;
    {
        ReplacementGroup group;
        IniFile ini(a);
        ini.WriteString("S", "K", "new");
        EXPECT_EQ(ini.ReadString("S", "K", ""), "new");
        EXPECT_EQ(ReadAll(a), "[S]\r\nK=old\r\n"); // not yet in place
        WriteTextFile(created, "created");
        WriteTextFile(b, "new b");
        ASSERT_TRUE(QDir(dir.path()).rename("sub", "moved"));
        EXPECT_FALSE(group.Commit(&failed, &reason));
    }
    EXPECT_EQ(failed, b);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(ReadAll(a), "[S]\r\nK=old\r\n");
    EXPECT_FALSE(QFileInfo::exists(created));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.ini"}); // nothing left beside
    {
        ReplacementGroup group;
        WriteTextFile(a, "dropped");
    }
    EXPECT_EQ(ReadAll(a), "[S]\r\nK=old\r\n");
    {
        ReplacementGroup group;
        WriteTextFile(a, "whole");
        WriteTextFile(created, "created");
        EXPECT_TRUE(group.Commit(&failed, &reason)) << reason.toStdString();
    }
    EXPECT_EQ(ReadAll(a), "whole");
    EXPECT_EQ(ReadAll(created), "created");
}

namespace {
// Sets or clears chattr's flags; false where the file system or the user cannot.
bool SetAttributeFlags(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return set;
}
} // namespace

// An append-only directory keeps any file made in it, and neither it nor an immutable file
// lets a rename replace a file: such a file is refused before anything is written.
TEST(ReplacementGroupTest, AnAppendOnlyDirectoryOrImmutableFileIsRefusedBeforeAnythingIsWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("logs"));
    const QString logs = dir.filePath("logs"), inLogs = dir.filePath("logs/a.ini"), fixed = dir.filePath("b.ini");
    WriteAll(inLogs, "old a");
    WriteAll(fixed, "old b");
    if (!SetAttributeFlags(logs, FS_APPEND_FL))
        GTEST_SKIP() << "chattr's flags cannot be set here (not root, or a file system without them)";
    const auto clear = qScopeGuard([&] {
        SetAttributeFlags(logs, 0);
        SetAttributeFlags(fixed, 0);
    });
    ASSERT_TRUE(SetAttributeFlags(fixed, FS_IMMUTABLE_FL));
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {inLogs, QStringLiteral("its directory %1 is append-only or immutable (chattr +a or +i): no file in it can be "
                                "replaced")
                     .arg(logs)},
        {fixed, QStringLiteral("it is append-only or immutable (chattr +a or +i): it cannot be replaced")},
    };
    for (const auto& c : cases) {
        QString reason;
        EXPECT_FALSE(ReplaceFileContents(c.path, "new", &reason));
        EXPECT_EQ(reason.toStdString(), c.reason.toStdString());
        {
            ReplacementGroup group;
            EXPECT_TRUE(ReplaceFileContents(dir.filePath("c.ini"), "new c", &reason));
            EXPECT_FALSE(ReplaceFileContents(c.path, "new", &reason));
            EXPECT_EQ(reason.toStdString(), c.reason.toStdString());
        }
    }
    EXPECT_EQ(ReadAll(inLogs), "old a");
    EXPECT_EQ(ReadAll(fixed), "old b");
    EXPECT_EQ(QDir(logs).entryList(QDir::Files | QDir::Hidden), QStringList{"a.ini"});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"b.ini"});
}
