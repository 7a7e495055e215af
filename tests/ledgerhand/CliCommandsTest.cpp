// The writing commands of ledgerhand-cli on current-format files made in the test: the copy
// before the first change, errors that exit 1, each command's --help, the questions' texts.
#include "ledgerhand/transfer/DelimitedText.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>

namespace {
class CliCommandsTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql(CurrentSchemaSql());
        Sql(U("INSERT INTO StdItems (Idx, Name, ExtID) VALUES (5, '木剑', 0), (9, '铁剑', 0)"));
    }
    struct Run {
        int code;
        QString out, err;
    };
    Run Cli(const QStringList& args)
    {
        QProcess cli;
        cli.start(LEDGERHAND_CLI, args);
        cli.waitForFinished(120000);
        return {cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()),
                QString::fromUtf8(cli.readAllStandardError())};
    }
    QStringList Copies() { return QDir(dir.path()).entryList({"Lorebook.DB.bak-*"}, QDir::Files); }
};
} // namespace

TEST_F(CliCommandsTest, EveryWritingCommandCopiesTheFileBeforeItsFirstChange)
{
    const QString lines = dir.filePath("in.txt"), scheme = dir.filePath("suite.ini");
    WriteAll(lines, "20;abc\r\n");
    WriteAll(scheme, "[SuiteItems]\r\nCount=1\r\n[0]\r\nAttribute=100,50\r\n");
    struct Case {
        QStringList args;
        const char* done;        // on stdout
        QString check, expected; // the change, as sqlite3 reads it
    } cases[] = {
        {{"renumber", path}, "2 items renumbered", "SELECT group_concat(Idx) FROM StdItems", "0,1"},
        {{"extid", path}, "ExtID ordered for 2 items", "SELECT group_concat(ExtID) FROM StdItems", "1000,1001"},
        {{"suite-import", path, scheme}, "1 suites imported", "SELECT HP FROM Suite WHERE idx = 1", "100"},
        {{"import", path, "StdItems", lines}, "1 rows imported", "SELECT Name FROM StdItems WHERE Idx = 20", "abc"},
    };
    for (const Case& c : cases) {
        for (const QString& copy : Copies())
            QFile::remove(dir.filePath(copy));
        const QByteArray before = ReadAll(path);
        const Run run = Cli(c.args);
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.done))) << run.out.toStdString();
        ASSERT_EQ(Copies().size(), 1) << c.args.join(' ').toStdString();
        // The copy is the file as it was before the command.
        EXPECT_EQ(ReadAll(dir.filePath(Copies()[0])).size(), before.size());
        EXPECT_TRUE(run.out.contains("backup of " + path + ": " + dir.filePath(Copies()[0])));
        EXPECT_EQ(One(c.check), c.expected) << c.args.join(' ').toStdString();
        Connection copy;
        copy.Open(dir.filePath(Copies()[0]));
        Statement st(copy, c.check);
        EXPECT_TRUE(sqlite3_step(st.get()) != SQLITE_ROW || st.Value(0).toString() != c.expected)
            << "the copy already holds the change";
    }
    // Answered No, or written nothing: no copy; --no-backup: no copy.
    for (const QString& copy : Copies())
        QFile::remove(dir.filePath(copy));
    EXPECT_EQ(Cli({"--no", "renumber", path}).code, 0);
    EXPECT_EQ(Cli({"export", path, "StdItems", dir.filePath("out.txt")}).code, 0);
    EXPECT_EQ(Cli({"--no-backup", "renumber", path}).code, 0);
    EXPECT_TRUE(Copies().isEmpty());
}

TEST_F(CliCommandsTest, ImportErrorsExitOneAndNameTheLine)
{
    const QString lines = dir.filePath("in.txt");
    WriteAll(lines, "30;a\r\n31;b\r\nxyz;c\r\n");
    const Run fewer = Cli({"--no-backup", "import", path, "StdItems", lines, "--fields", "Idx,Name"});
    EXPECT_EQ(fewer.code, 1);
    EXPECT_TRUE(fewer.err.contains("error: --fields names 2 fields, StdItems has 65: nothing imported")) << fewer.err.toStdString();
    EXPECT_FALSE(fewer.err.contains(U("数据库字段列表获取异常")));
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "2");
    // A value that does not convert: its line is named; the lines before it stay, as the editor has it.
    const Run bad = Cli({"--no-backup", "import", path, "StdItems", lines});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.startsWith(U("error: 第 3 行: "))) << bad.err.toStdString();
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx IN (30, 31)"), "2");
}

TEST_F(CliCommandsTest, ALineWithoutEndIsRefusedWithItsNumberAndNothingIsImported)
{
    // A 17 MB third line: read once, refused, and the rows before it are not kept.
    QByteArray text = "40;a\r\n41;b\r\n";
    text += QByteArray(17 << 20, '7');
    const QString lines = dir.filePath("long.txt");
    WriteAll(lines, text);
    const Run run = Cli({"--no-backup", "import", path, "StdItems", lines});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(U("error: 第 3 行超过 16 MB，不是一行数据；没有导入任何数据。"))) << run.err.toStdString();
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "2");
    // The reader's own limit, at every block size; the line count goes on past ";" lines.
    for (const qint64 block : {4, 7, 64, 1 << 20}) {
        QByteArray data = ";title\nabc\r\n" + QByteArray(100, 'x') + "\nshort\n";
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        ImportLineReader reader(buffer, block, 50);
        QString line;
        ASSERT_TRUE(reader.Next(line));
        EXPECT_EQ(line, "abc");
        EXPECT_EQ(reader.LineNumber(), 2);
        try {
            reader.Next(line);
            ADD_FAILURE() << "no error at block size " << block;
        } catch (const ImportTextError& e) {
            EXPECT_TRUE(e.Message().startsWith(U("第 3 行超过"))) << e.Message().toStdString();
        }
    }
}

TEST_F(CliCommandsTest, EachCommandHasItsOwnHelp)
{
    struct Case {
        QStringList args;
        const char* first;
    } cases[] = {
        {{"diff", "--help"}, "usage: ledgerhand-cli diff A B [--table T] [--json] [--titles]\n"},
        {{"copy-rows", "a", "b", "-h"}, "usage: ledgerhand-cli [--no-backup] copy-rows FROM TO --table T"},
        {{"--no-backup", "import", "--help"}, "usage: ledgerhand-cli [--yes|--no] [--no-backup] import FILE TABLE IN"},
        {{"extid", "--help"}, "usage: ledgerhand-cli [--yes|--no] [--no-backup] extid FILE"},
        {{"open", "--help"}, "usage: ledgerhand-cli [--yes|--no] [--no-backup] open FILE\n"},
        {{"--help"}, "usage: ledgerhand-cli [--yes|--no] [--no-backup] open FILE\n       ledgerhand-cli demo"},
    };
    for (const Case& c : cases) {
        const Run run = Cli(c.args);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.out.startsWith(QString::fromUtf8(c.first))) << run.out.toStdString();
        EXPECT_EQ(run.out.count("usage:"), c.args.size() == 1 ? 1 : 1) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.isEmpty());
    }
}

TEST_F(CliCommandsTest, TheMenuQuestionsReadAsTheUserSeesThem)
{
    const Run extid = Cli({"--no", "extid", path});
    EXPECT_EQ(extid.code, 0);
    EXPECT_TRUE(extid.err.contains(U("[提示] 是否确定要把Ext_Id重新排序？ -> "))) << extid.err.toStdString();
    const Run renumber = Cli({"--no", "renumber", path});
    EXPECT_TRUE(renumber.err.contains(U("[提示] 是否确定要重新排序？ -> "))) << renumber.err.toStdString();
    EXPECT_EQ(One("SELECT group_concat(Idx) FROM StdItems"), "5,9");
}
