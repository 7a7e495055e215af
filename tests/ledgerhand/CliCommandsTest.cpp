// The writing commands of ledgerhand-cli on current-format files made in the test: the copy
// before the first change, errors that exit 1, each command's --help, the questions' texts.
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/transfer/DelimitedText.h"
#include "platform/CodePage.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
// What the sqlite3 command line prints for SQL on a file (trimmed).
QString RunSqlite3(const QString& file, const QString& sql)
{
    QProcess p;
    p.start("sqlite3", {file, sql});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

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
        QByteArray bytes; // stdout as written
    };
    Run Cli(const QStringList& args)
    {
        QProcess cli;
        cli.start(LEDGERHAND_CLI, args);
        cli.waitForFinished(120000);
        const QByteArray out = cli.readAllStandardOutput();
        return {cli.exitCode(), QString::fromUtf8(out), QString::fromUtf8(cli.readAllStandardError()), out};
    }
    // Every line of TEXT with as many values as TABLE has fields, the missing ones empty: the
    // command line refuses a line with fewer (the window reads them as empty).
    QByteArray Full(const QByteArray& text, const QString& table = "StdItems")
    {
        const int fields = One("SELECT count(*) FROM pragma_table_info('" + table + "')").toInt();
        QByteArray out;
        for (qsizetype at = 0; at < text.size();) {
            qsizetype end = text.indexOf('\n', at);
            end = end < 0 ? text.size() : end + 1;
            QByteArray line = text.mid(at, end - at);
            const qsizetype ends = line.endsWith("\r\n") ? 2 : line.endsWith('\n') ? 1 : 0;
            const qsizetype given = line.count(';') + 1;
            if (line.size() > ends && given < fields)
                line.insert(line.size() - ends, QByteArray(fields - given, ';'));
            out += line;
            at = end;
        }
        return out;
    }
    QString FullText(const QString& text) { return QString::fromUtf8(Full(text.toUtf8())); }
    QStringList Copies() { return QDir(dir.path()).entryList({"Lorebook.DB.bak-*"}, QDir::Files); }
};
} // namespace

TEST_F(CliCommandsTest, EveryWritingCommandCopiesTheFileBeforeItsFirstChange)
{
    const QString lines = dir.filePath("in.txt"), scheme = dir.filePath("suite.ini");
    const int fieldCount = One("SELECT count(*) FROM pragma_table_info('StdItems')").toInt();
    WriteAll(lines, "20;abc" + QByteArray(fieldCount - 2, ';') + "\r\n");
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
    WriteAll(lines, Full("30;a\r\n31;b\r\nxyz;c\r\n"));
    const Run fewer = Cli({"--no-backup", "import", path, "StdItems", lines, "--fields", "Idx,Name"});
    EXPECT_EQ(fewer.code, 1);
    EXPECT_TRUE(fewer.err.contains("error: --fields names 2 fields, StdItems has 65: nothing imported"))
        << fewer.err.toStdString();
    EXPECT_FALSE(fewer.err.contains(U("数据库字段列表获取异常")));
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "2");
    // A value that does not convert: its line is named, and the import is all or nothing.
    const Run bad = Cli({"--no-backup", "import", path, "StdItems", lines});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.contains(U("error: 第 3 行: "))) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains("(nothing was imported: the import is one transaction)")) << bad.err.toStdString();
    EXPECT_EQ(RunSqlite3(path, "SELECT count(*) FROM StdItems WHERE Idx IN (30, 31)"), "0");
    EXPECT_EQ(RunSqlite3(path, "SELECT count(*) FROM StdItems"), "2");
    // Known from the data alone: refused before the copy of the file, which stays as it was.
    const QByteArray before = ReadAll(path);
    const QStringList listing = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    const Run copied = Cli({"import", path, "StdItems", lines});
    EXPECT_EQ(copied.code, 1);
    EXPECT_TRUE(copied.err.contains(U("error: 第 3 行: “xyz”不是整数：字段 Idx 只接受"))) << copied.err.toStdString();
    EXPECT_TRUE(copied.err.contains("(nothing was imported: the import is one transaction)"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), listing);
    EXPECT_EQ(ReadAll(path), before);
}

TEST_F(CliCommandsTest, ALineWithoutEndIsRefusedWithItsNumberAndNothingIsImported)
{
    // A 17 MB third line: read once, refused, and the rows before it are not kept.
    QByteArray text = Full("40;a\r\n41;b\r\n");
    text += QByteArray(17 << 20, '7');
    const QString lines = dir.filePath("long.txt");
    WriteAll(lines, text);
    const Run run = Cli({"--no-backup", "import", path, "StdItems", lines});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(U("error: 第 3 行超过 16 MB，不是一行数据；没有导入任何数据。")))
        << run.err.toStdString();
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
        {{"copy-rows", "a", "b", "-h"},
         "usage: ledgerhand-cli [--no-backup] [--no-history] copy-rows FROM TO --table T"},
        {{"--no-backup", "import", "--help"},
         "usage: ledgerhand-cli [--yes|--no] [--no-backup] [--no-history] import FILE TABLE IN"},
        {{"extid", "--help"}, "usage: ledgerhand-cli [--yes|--no] [--no-backup] [--no-history] extid FILE"},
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

TEST_F(CliCommandsTest, TheEncodingOfAFileIsDecidedSoundlyNeverGarbled)
{
    const QByteArray utf8 = U("50;木剑\r\n51;铁剑\r\n").toUtf8();
    const struct Case {
        const char* what;
        QByteArray file;
        int code;
        const char* names; // in the table afterwards, as sqlite3 reads them; or the error
    } cases[] = {
        {"UTF-8 without a mark", utf8, 0, "木剑,铁剑"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + utf8, 0, "木剑,铁剑"},
        {"code page 936", ToAnsi(U("50;木剑\r\n51;铁剑\r\n")), 0, "木剑,铁剑"},
        {"plain ASCII", "50;abc\r\n51;def\r\n", 0, "abc,def"},
        // 木 in code page 936 is valid UTF-8 by chance ("ľ"): still read as code page 936.
        {"code page 936 that is valid UTF-8", ToAnsi(U("50;木\r\n51;中文\r\n")), 0, "木,中文"},
        // Marked UTF-8 with a line in another code page: refused by its number, nothing imported.
        {"a bad UTF-8 line", "\xEF\xBB\xBF" + utf8 + "52;" + ToAnsi(U("木剑")) + "\r\n", 1,
         "第 3 行不是有效的UTF-8文字（文件按UTF-8读取）；没有导入任何数据。"},
        // Code page 936 with a lead byte and no second byte of a character.
        {"a cut code page 936 character", ToAnsi(U("50;木剑\r\n")) + "51;\xC4\r\n", 1,
         "第 2 行不是有效的中文代码页(936)文字（文件按中文代码页(936)读取）；没有导入任何数据。"},
        // Mixed: a code page 936 line makes the file code page 936; a UTF-8 line beside it is
        // refused by its number, not imported garbled (武器 read as code page 936: 姝﹀櫒).
        {"code page 936 then UTF-8", ToAnsi(U("50;中文名\r\n")) + U("51;武器\r\n").toUtf8(), 1,
         "第 2 行是 UTF-8 文字，而文件按中文代码页(936)读取：编码混用 (mixed encodings)；没有导入任何数据。"},
        {"UTF-8 then one Latin-1 line", U("50;武器\r\n51;木剑\r\n").toUtf8() + "99;\xE9\x61\r\n", 1, // é, a
         "第 1 行是 UTF-8 文字，而文件按中文代码页(936)读取：编码混用 (mixed encodings)；没有导入任何数据。"},
    };
    for (const Case& c : cases) {
        Sql("DELETE FROM StdItems WHERE Idx >= 50");
        const QString in = dir.filePath("in.txt");
        WriteAll(in, Full(c.file));
        const Run run = Cli({"--no-backup", "import", path, "StdItems", in});
        EXPECT_EQ(run.code, c.code) << c.what << ": " << run.err.toStdString();
        if (c.code == 0) {
            EXPECT_EQ(
                RunSqlite3(path,
                           "SELECT group_concat(Name) FROM (SELECT Name FROM StdItems WHERE Idx >= 50 ORDER BY Idx)"),
                U(c.names))
                << c.what;
        } else {
            EXPECT_TRUE(run.err.contains(U(c.names))) << c.what << ": " << run.err.toStdString();
            EXPECT_EQ(RunSqlite3(path, "SELECT count(*) FROM StdItems WHERE Idx >= 50"), "0") << c.what;
        }
    }
    // Read both ways cleanly: code page 936 with a warning, and --encoding decides.
    const QString in = dir.filePath("in.txt");
    WriteAll(in, Full(ToAnsi(U("52;木\r\n"))));
    ASSERT_EQ(QString::fromUtf8(ToAnsi(U("木"))), U("ľ"));
    Run run = Cli({"--no-backup", "import", path, "StdItems", in});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.err.contains("reads cleanly both as UTF-8 and as code page 936 (GBK); read as GBK"))
        << run.err.toStdString();
    run = Cli({"--no-backup", "import", path, "StdItems", in, "--encoding", "utf-8"});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.err.contains(U("第 1 行的字符“ľ”不在游戏使用的中文代码页(936)里"))) << run.err.toStdString();
    EXPECT_EQ(
        RunSqlite3(path, "SELECT group_concat(Name) FROM (SELECT Name FROM StdItems WHERE Idx = 52 ORDER BY rowid)"),
        U("木,?"));
    EXPECT_EQ(Cli({"--no-backup", "import", path, "StdItems", in, "--encoding", "latin1"}).code, 1);
    // Without a mark the whole file decides, not its first block: non-ASCII far down.
    QByteArray late;
    for (int i = 0; i < 50; ++i)
        late += QByteArray::number(i) + ";abc\n";
    late += U("99;木剑\n").toUtf8();
    QBuffer buffer(&late);
    buffer.open(QIODevice::ReadOnly);
    ImportLineReader reader(buffer, 16);
    EXPECT_EQ(reader.EncodingName(), "UTF-8");
    QStringList lines;
    QString line;
    while (reader.Next(line))
        lines.append(line);
    ASSERT_EQ(lines.size(), 51);
    EXPECT_EQ(lines.last(), U("99;木剑"));
}

TEST_F(CliCommandsTest, CharactersOutsideTheCodePageAreToldByLine)
{
    // UTF-8 with and without a mark: what code page 936 cannot carry becomes '?', and says so.
    for (const QByteArray& mark : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
        Sql("DELETE FROM StdItems WHERE Idx >= 50");
        const QString in = dir.filePath("in.txt");
        WriteAll(in, mark + Full(U("50;木剑😀\r\n51;铁剑\r\n52;กข€\r\n53;a\uFEFFb\r\n").toUtf8()));
        const Run run = Cli({"--no-backup", "import", path, "StdItems", in});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("4 rows imported")) << run.out.toStdString();
        // An invisible character is stored as the "?" the warning names, not dropped.
        EXPECT_TRUE(run.err.contains(U("warning: 第 4 行的字符“\uFEFF”不在游戏使用的中文代码页(936)里，导入为“?”。")))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(U("warning: 第 1 行的字符“😀”不在游戏使用的中文代码页(936)里，导入为“?”。")))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(U("warning: 第 3 行的字符“กข”不在游戏使用的中文代码页(936)里，导入为“?”。")))
            << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(U("第 2 行")));
        EXPECT_EQ(
            RunSqlite3(path,
                       "SELECT group_concat(Name, '|') FROM (SELECT Name FROM StdItems WHERE Idx >= 50 ORDER BY Idx)"),
            U("木剑?|铁剑|??€|a?b"));
    }
}

TEST_F(CliCommandsTest, AnExportImportsBackLosslesslyAlsoWithAnEmptyFirstField)
{
    // A NULL first field is written as an empty one: with ";" the row starts with ";", as a
    // comment does. Only the title line (and lines of no row's shape) are comments.
    // Blobs longer than 57 bytes take more than one line (Base64 broken after 76 characters).
    Sql(U("CREATE TABLE Mine (k INTEGER, name NCHAR(10), pic BLOB, n INTEGER, r FLOAT);"
          "INSERT INTO Mine VALUES (NULL, 'b', NULL, 200, 0.5), (1, 'a', randomblob(100), NULL, NULL),"
          "(NULL, 'k', x'0102', NULL, 1.5), (2, '木', randomblob(57), 3, NULL), (3, '', randomblob(114), -4, 2.25),"
          "(4, 'z', randomblob(200), 5, 123456789012.34567), (5, 'e', x'', 6, 0.30000000000000004)"));
    const QString dump = RunSqlite3(path, ".dump Mine");
    ASSERT_TRUE(dump.contains("INSERT INTO Mine VALUES(NULL,'b',NULL,200,0.5);")) << dump.toStdString();
    const QString out = dir.filePath("mine.txt");
    for (const QString& sep : {QStringLiteral(";"), QStringLiteral(","), QStringLiteral("tab")}) {
        for (const bool titles : {true, false}) {
            QStringList args{"export", path, "Mine", out, "--sep", sep};
            if (titles)
                args.append("--titles");
            ASSERT_EQ(Cli(args).code, 0);
            Sql("DELETE FROM Mine");
            const Run run = Cli({"--no-backup", "import", path, "Mine", out, "--sep", sep});
            EXPECT_EQ(run.code, 0) << run.err.toStdString();
            EXPECT_TRUE(run.out.startsWith("7 rows imported")) << sep.toStdString() << ": " << run.out.toStdString();
            EXPECT_EQ(RunSqlite3(path, ".dump Mine"), dump) << sep.toStdString() << (titles ? " with titles" : "");
            EXPECT_EQ(run.err.contains("note: 1 lines starting with ';' read as comments, not rows (line 1)"), titles)
                << run.err.toStdString();
        }
    }
    // A comment of the designer's own (no row's shape) is still a comment.
    WriteAll(out, U(";以下是新加的\r\n;k;name;pic;n;r\r\n;c;;7;1.0\r\n").toUtf8());
    Sql("DELETE FROM Mine");
    const Run run = Cli({"--no-backup", "import", path, "Mine", out});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(RunSqlite3(path, "SELECT quote(k), name, n, r FROM Mine"), "NULL|c|7|1.0");
    EXPECT_TRUE(run.err.contains("note: 2 lines starting with ';' read as comments, not rows (line 1, 2)"))
        << run.err.toStdString();
}

TEST_F(CliCommandsTest, ABlobBrokenOverLinesImportsBackWhereverItStands)
{
    // A table of its own (the open sequence upgrades the game's tables). Name NULL and a 58-byte AI (80 Base64
    // characters: two lines), the blob last or before other values (then the first line starts with ";" and has fewer
    // separators than a row).
    for (const char* table : {"Mob (Name NCHAR(14), Race INTEGER, HP INTEGER, AI BLOB)",
                              "Mob (Name NCHAR(14), AI BLOB, Race INTEGER, HP INTEGER)"}) {
        Sql(QString("DROP TABLE IF EXISTS Mob; CREATE TABLE ") + table +
            "; INSERT INTO Mob (Name, Race, HP, AI) VALUES (NULL, 1, 10, randomblob(58)),"
            "('b', 2, 20, randomblob(57)), (NULL, NULL, 30, randomblob(200)), ('d', 4, 40, NULL)");
        const QString dump = RunSqlite3(path, ".dump Mob");
        const QString out = dir.filePath("mob.txt");
        ASSERT_EQ(Cli({"export", path, "Mob", out}).code, 0);
        Sql("DELETE FROM Mob");
        const Run run = Cli({"--no-backup", "import", path, "Mob", out});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith("4 rows imported")) << table << ": " << run.out.toStdString();
        EXPECT_FALSE(run.err.contains("comments")) << run.err.toStdString();
        // An empty text value comes back as '' (the file cannot tell NULL from empty text).
        EXPECT_EQ(RunSqlite3(path, ".dump Mob"), QString(dump).replace("VALUES(NULL,", "VALUES('',")) << table;
    }
    // A short row (fewer values than fields) ending in a 76-character blob value is a row of
    // its own: the next row is not taken as the rest of its blob. The command line refuses
    // it by its line; the window reads its missing values as empty.
    Sql("DROP TABLE IF EXISTS Mob; CREATE TABLE Mob (Name NCHAR(14), AI BLOB, Race INTEGER, HP INTEGER)");
    const QByteArray piece(76, 'A');
    const QString in = dir.filePath("short.txt");
    const QByteArray text = "a;" + piece + "\r\nb;QUJD;2;20\r\nc;" + piece + "\r\nAAAA;3;30\r\n";
    WriteAll(in, text);
    const Run run = Cli({"--no-backup", "import", path, "Mob", in});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(U("error: 第 1 行有 2 个值，而导入的字段有 4 个（分隔符“;”）；没有导入任何数据。")))
        << run.err.toStdString();
    EXPECT_EQ(RunSqlite3(path, "SELECT count(*) FROM Mob"), "0");
    {
        Connection db;
        db.Open(path);
        TableDataSet table;
        table.SetConnection(&db);
        table.SetTableName("Mob");
        table.Open();
        ImportLines(table, QString::fromLatin1(text).split("\r\n", Qt::SkipEmptyParts), u';', table.FieldNames(),
                    prompt);
    }
    // Rows a and b apart; c goes on in the next line (a Base64 piece): one row.
    EXPECT_EQ(RunSqlite3(path, "SELECT Name, length(AI), quote(Race), quote(HP) FROM Mob ORDER BY rowid"),
              "a|57|NULL|NULL\nb|3|2|20\nc|60|3|30");
}

namespace {
QByteArray Utf16(const QString& text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return bytes;
}
} // namespace

TEST_F(CliCommandsTest, APipeOrAFileIsDecidedBeyondItsFirstMegabyte)
{
    Sql("CREATE TABLE Pipe (k INTEGER, name NCHAR(14))");
    // More than the first block of 1 MB of plain ASCII, then the lines that decide.
    QByteArray ascii;
    for (int i = 0; i < 100000; ++i)
        ascii += QByteArray::number(100000 + i) + ";abcdefgh\r\n";
    ASSERT_GT(ascii.size(), 1 << 20);
    const QByteArray utf8 = "9;\xE4\xBA\xBA\xE4\xBB\xAC\r\n"; // 人们, valid as code page 936 too
    const QByteArray gbk = "8;\xC4\xBE\xBD\xA3\r\n";          // 木剑 in code page 936
    const struct Case {
        const char* what;
        QByteArray tail;
        int code;
        const char* result; // the last row's name, or the error
    } cases[] = {
        {"UTF-8 after the first block", utf8, 0, "人们"},
        {"code page 936 after the first block", gbk, 0, "木剑"},
        // Code page 936 decides, and the UTF-8 line before it is refused, not read as 浜轰滑.
        {"UTF-8 then code page 936", utf8 + gbk, 1,
         "第 100001 行是 UTF-8 文字，而文件按中文代码页(936)读取：编码混用 (mixed encodings)；没有导入任何数据。"},
    };
    for (const Case& c : cases) {
        const QString in = dir.filePath("in.txt");
        WriteAll(in, ascii + c.tail);
        for (const bool pipe : {true, false}) {
            Sql("DELETE FROM Pipe");
            QProcess cli;
            if (!pipe)
                cli.setStandardInputFile(in);
            cli.start(LEDGERHAND_CLI, {"--no-backup", "import", path, "Pipe", "/dev/stdin"});
            ASSERT_TRUE(cli.waitForStarted());
            if (pipe) {
                cli.write(ascii + c.tail);
                cli.closeWriteChannel();
            }
            ASSERT_TRUE(cli.waitForFinished(120000));
            const QString err = QString::fromUtf8(cli.readAllStandardError());
            EXPECT_EQ(cli.exitCode(), c.code) << c.what << (pipe ? " (pipe): " : ": ") << err.toStdString();
            if (c.code == 0) {
                EXPECT_EQ(RunSqlite3(path, "SELECT name FROM Pipe ORDER BY rowid DESC LIMIT 1"), U(c.result)) << c.what;
            } else {
                EXPECT_TRUE(err.contains(U(c.result))) << c.what << ": " << err.toStdString();
                EXPECT_EQ(RunSqlite3(path, "SELECT count(*) FROM Pipe"), "0") << c.what;
            }
        }
    }
}

TEST_F(CliCommandsTest, ValidUtf8IsReadAsUtf8UnlessOnlyCodePage936CanStoreIt)
{
    const struct Case {
        const char* what;
        QByteArray file;
        QStringList options;
        const char* name;
        const char* warning;
    } cases[] = {
        // 人们 in UTF-8 reads as 浜轰滑 in code page 936 too: UTF-8 wins.
        {"UTF-8 人们",
         "50;\xE4\xBA\xBA\xE4\xBB\xAC\r\n",
         {},
         "人们",
         "reads cleanly both as UTF-8 and as code page 936 (GBK); read as UTF-8. If it is GBK, import it with "
         "--encoding gbk"},
        {"the same bytes with --encoding gbk", "50;\xE4\xBA\xBA\xE4\xBB\xAC\r\n", {"--encoding", "gbk"}, "浜轰滑", ""},
        // 木 in code page 936 reads as "ľ" in UTF-8, which the code page cannot store.
        {"code page 936 木",
         "50;\xC4\xBE\r\n",
         {},
         "木",
         "reads cleanly both as UTF-8 and as code page 936 (GBK); read as GBK. If it is UTF-8, import it with "
         "--encoding utf-8"},
    };
    for (const Case& c : cases) {
        Sql("DELETE FROM StdItems WHERE Idx >= 50");
        const QString in = dir.filePath("in.txt");
        WriteAll(in, Full(c.file));
        const Run run = Cli(QStringList{"--no-backup", "import", path, "StdItems", in} + c.options);
        EXPECT_EQ(run.code, 0) << c.what << ": " << run.err.toStdString();
        EXPECT_EQ(RunSqlite3(path, "SELECT Name FROM StdItems WHERE Idx = 50"), U(c.name)) << c.what;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.warning))) << c.what << ": " << run.err.toStdString();
    }
}

TEST_F(CliCommandsTest, BrokenUtf16IsRefusedByItsLine)
{
    const QByteArray good = Utf16(FullText(U("50;木剑\r\n")), false);
    const struct Case {
        const char* what;
        QByteArray file;
        const char* error;
    } cases[] = {
        {"half a surrogate pair", good + Utf16(U("51;a"), false).mid(2) + QByteArray("\x00\xD8\r\0\n\0", 6),
         "第 2 行有半个 UTF-16 代理对（U+d800），不是有效的 UTF-16 文字；没有导入任何数据。"},
        {"a low surrogate first, big-endian", Utf16(U("50;a"), true) + QByteArray("\xDC\x00", 2),
         "第 1 行有半个 UTF-16 代理对（U+dc00），不是有效的 UTF-16 文字；没有导入任何数据。"},
        {"an odd last byte", good + Utf16(U("51;b"), false).mid(2) + "c",
         "第 2 行：UTF-16 文件的字节数是奇数，最后一个字节不成字符；没有导入任何数据。"},
        {"an odd byte after the last line end", good + "c",
         "第 2 行：UTF-16 文件的字节数是奇数，最后一个字节不成字符；没有导入任何数据。"},
        {"code page 936 behind the mark", "\xFF\xFE" + ToAnsi(U("50;木剑\r\n51;铁剑\r\n")),
         "第 1 行没有一个 ASCII 字符：文件开头是 UTF-16 的字节顺序标记，内容却不像 UTF-16 文字；没有导入任何数据。"},
    };
    for (const Case& c : cases) {
        Sql("DELETE FROM StdItems WHERE Idx >= 50");
        const QString in = dir.filePath("in.txt");
        WriteAll(in, c.file);
        const Run run = Cli({"--no-backup", "import", path, "StdItems", in});
        EXPECT_EQ(run.code, 1) << c.what << ": " << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(U(c.error))) << c.what << ": " << run.err.toStdString();
        EXPECT_EQ(RunSqlite3(path, "SELECT count(*) FROM StdItems WHERE Idx >= 50"), "0") << c.what;
    }
    // Sound UTF-16 either way round still imports.
    for (const bool bigEndian : {false, true}) {
        Sql("DELETE FROM StdItems WHERE Idx >= 50");
        const QString in = dir.filePath("in.txt");
        WriteAll(in, Utf16(FullText(U("50;木剑\r\n51;铁剑")), bigEndian));
        const Run run = Cli({"--no-backup", "import", path, "StdItems", in});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(RunSqlite3(path, "SELECT group_concat(Name) FROM StdItems WHERE Idx >= 50"), U("木剑,铁剑"));
    }
}

TEST_F(CliCommandsTest, ABlobValueThatIsNotBase64IsRefusedAndNothingImported)
{
    Sql("CREATE TABLE Mob (Name NCHAR(14), AI BLOB, HP INTEGER)");
    const struct Case {
        const char* what;
        QByteArray file;
        const char* error;
    } cases[] = {
        {"a character outside Base64", "a;QUJD;1\r\nb;QU*D;2\r\n",
         "第 2 行: 字段 AI 的值不是有效的 Base64 文字；没有导入任何数据。"},
        {"Chinese", U("a;QUJD;1\r\nb;QUJD;2\r\nc;人们;3\r\n").toUtf8(),
         "第 3 行: 字段 AI 的值不是有效的 Base64 文字；没有导入任何数据。"},
        {"a cut group", "a;QUJDR;1\r\n", "第 1 行: 字段 AI 的值不是有效的 Base64 文字；没有导入任何数据。"},
        // "QUJ" would read as "AB" (QUI=): its left-over bits are not 0.
        {"bits left over", "a;QUI;1\r\nb;QUJ;2\r\n", "第 2 行: 字段 AI 的值不是有效的 Base64 文字；没有导入任何数据。"},
        {"padding inside", "a;QQ==QQ==;1\r\n", "第 1 行: 字段 AI 的值不是有效的 Base64 文字；没有导入任何数据。"},
    };
    for (const Case& c : cases) {
        const QString in = dir.filePath("in.txt");
        WriteAll(in, c.file);
        const Run run = Cli({"--no-backup", "import", path, "Mob", in});
        EXPECT_EQ(run.code, 1) << c.what;
        EXPECT_TRUE(run.err.contains(U(c.error))) << c.what << ": " << run.err.toStdString();
        EXPECT_EQ(RunSqlite3(path, "SELECT count(*) FROM Mob"), "0") << c.what;
    }
    // Padding left out is read exactly; "====" is an empty blob, an empty value NULL.
    WriteAll(dir.filePath("in.txt"), "a;QUJD;1\r\nb;QUI;2\r\nc;QQ;3\r\nd;====;4\r\ne;;5\r\n");
    EXPECT_EQ(Cli({"--no-backup", "import", path, "Mob", dir.filePath("in.txt")}).code, 0);
    EXPECT_EQ(RunSqlite3(path, "SELECT group_concat(typeof(AI) || ':' || hex(AI), ' ') FROM Mob"),
              "blob:414243 blob:4142 blob:41 blob: null:");
}

// A file left in the older format (the conversion declined) holds its text as code page
// bytes: exported, every Chinese name would come out as "?".
TEST_F(CliCommandsTest, AnOldFormatFileLeftUnconvertedIsNotExported)
{
    const QString old = dir.filePath("Old.DB");
    ASSERT_EQ(Cli({"demo", old, "--rows", "5"}).code, 0);
    const QString out = dir.filePath("out.txt");
    const Run run = Cli({"--no", "--no-backup", "export", old, "StdItems", out});
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("error: " + old +
                                 " is in the older format and was not converted (its text is stored as code page 936 "
                                 "bytes): nothing written; let the open convert it first (--yes)"))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    // Converted by the open, it exports its names as they are.
    const Run converted = Cli({"--yes", "--no-backup", "export", old, "StdItems", out});
    EXPECT_EQ(converted.code, 0) << converted.err.toStdString();
    EXPECT_FALSE(ReadAll(out).contains("??")) << ReadAll(out).left(200).constData();
}

// A database whose relative name reads as an SQLite URI ("file:..."): the copy made before
// the change is of that very file, beside it, never of another file the URI would name.
TEST_F(CliCommandsTest, TheCopyBeforeAChangeIsOfTheFileNamedLikeAUri)
{
    const QString base = dir.path();
    ASSERT_TRUE(QDir().mkpath(base + "/file:" + base));
    const QString uriNamed = "file:" + base + "/G.DB"; // relative: ./file:<base>/G.DB
    ASSERT_TRUE(QFile::copy(path, base + "/" + uriNamed));
    Sql("INSERT INTO StdItems (Idx, Name, ExtID) VALUES (500, 'other', 0)");
    ASSERT_TRUE(QFile::copy(path, base + "/G.DB")); // what the URI would name
    const QByteArray other = ReadAll(base + "/G.DB");
    const QString in = dir.filePath("in.txt");
    WriteAll(in, Full("77;new\r\n"));
    QProcess cli;
    cli.setWorkingDirectory(base);
    cli.start(LEDGERHAND_CLI, {"import", uriNamed, "StdItems", in});
    ASSERT_TRUE(cli.waitForFinished(120000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    EXPECT_EQ(RunSqlite3(base + "/" + uriNamed, "SELECT count(*) FROM StdItems WHERE Idx = 77"), "1");
    const QStringList copies = QDir(base + "/file:" + base).entryList({"G.DB.bak-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
    const QString copy = base + "/file:" + base + "/" + copies[0];
    EXPECT_EQ(RunSqlite3(copy, "SELECT count(*) FROM StdItems"), "2"); // the state before, of this file
    EXPECT_EQ(ReadAll(base + "/G.DB"), other);
    EXPECT_TRUE(QDir(base).entryList({"G.DB.*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// Endless input through a pipe (a device such as /dev/zero) is not copied to the end: the
// copy stops at the first line longer than the import reads.
TEST_F(CliCommandsTest, AnEndlessInputIsRefusedAtItsFirstOverlongLine)
{
    const QByteArray before = ReadAll(path);
    QProcess cli;
    // Bounded by timeout(1), so that a copy that never ends fails the test instead of hanging it.
    cli.start("timeout", {"60", LEDGERHAND_CLI, "--no-backup", "import", path, "StdItems", "/dev/zero"});
    ASSERT_TRUE(cli.waitForFinished(120000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(cli.readAllStandardError())
                    .contains(U("error: 第 1 行超过 16 MB，不是一行数据；没有导入任何数据。")));
    EXPECT_EQ(ReadAll(path), before);
}

TEST_F(CliCommandsTest, RefusedImportArgumentsLeaveTheFileAndItsFolderAsTheyWere)
{
    // An old-format file: an open would convert it, upgrade it and copy it.
    const QString folder = dir.filePath("old");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString old = folder + "/Old.DB";
    ASSERT_EQ(Cli({"demo", old, "--rows", "5"}).code, 0);
    const QString in = dir.filePath("in.txt");
    WriteAll(in, "50;abc\r\n");
    const QByteArray before = ReadAll(old);
    const QStringList listing = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    const struct Case {
        QStringList options;
        const char* error;
    } cases[] = {
        {{"--encoding", "latin1"}, "error: --encoding: latin1 is neither utf-8 nor gbk"},
        {{"--fields", "Idx,Name"}, "error: --fields names 2 fields, StdItems has "},
    };
    for (const Case& c : cases) {
        const Run run = Cli(QStringList{"import", old, "StdItems", in} + c.options);
        EXPECT_EQ(run.code, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(c.error)) << run.err.toStdString();
        EXPECT_EQ(QCryptographicHash::hash(ReadAll(old), QCryptographicHash::Sha256).toHex(),
                  QCryptographicHash::hash(before, QCryptographicHash::Sha256).toHex())
            << c.options.join(' ').toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), listing) << c.options.join(' ').toStdString();
    }
}

// A full disk (here a file size limit, past which a write fails with EFBIG as it fails with
// ENOSPC on a full disk): the export fails naming OUT and the reason, OUT stays as it was,
// whether the write fails in the stream or only at its last flush.
TEST_F(CliCommandsTest, AnExportThatDoesNotFitLeavesItsFileAsItWas)
{
    Sql("CREATE TABLE Big (k INTEGER, name TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
        "INSERT INTO Big SELECT i, 'row ' || i FROM n");
    const QString out = dir.filePath("out.txt");
    for (const char* table : {"StdItems", "Big"}) {
        ASSERT_EQ(Cli({"export", path, table, out}).code, 0) << table;
        const rlim_t size = rlim_t(QFileInfo(out).size());
        WriteAll(out, "before\r\n");
        const QStringList listing = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QProcess cli;
        cli.setChildProcessModifier([size] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{size / 2, size / 2};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        cli.start(LEDGERHAND_CLI, {"export", path, table, out});
        ASSERT_TRUE(cli.waitForFinished(120000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        EXPECT_EQ(cli.exitCode(), 1) << table << ": " << err.toStdString();
        EXPECT_TRUE(err.contains("Cannot create file \"" + out + "\". File too large")) << err.toStdString();
        EXPECT_EQ(ReadAll(out), "before\r\n") << table;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), listing) << table;
    }
}

TEST_F(CliCommandsTest, AnExportThatCouldNotBeReadBackIsRefusedAndWritesNothing)
{
    Sql(U("CREATE TABLE Mine (k INTEGER, name NCHAR(20), r FLOAT);"
          "INSERT INTO Mine VALUES (1, 'plain', 0.5), (2, 'a;b', 1.5), (3, 'a,b', NULL), (4, 'x\ny', NULL),"
          "(5, 'p\tq', NULL), (6, '木丂剑', NULL)"));
    const QString out = dir.filePath("mine.txt");
    const struct Case {
        const char* filter;
        const char* sep;
        const char* error; // empty: written and read back unchanged
    } cases[] = {
        {"k=2", ";",
         "第 1 行（k=2）的字段 name 含有分隔符“;”或换行：这样的文件导入时会被切错。没有导出（换一个分隔符）。"},
        {"k=2", ",", ""},
        {"k=3", ",",
         "第 1 行（k=3）的字段 name 含有分隔符“,”或换行：这样的文件导入时会被切错。没有导出（换一个分隔符）。"},
        {"k=4", ";",
         "第 1 行（k=4）的字段 name 含有分隔符“;”或换行：这样的文件导入时会被切错。没有导出（换一个分隔符）。"},
        {"k=5", "tab",
         "第 1 行（k=5）的字段 name 含有分隔符“TAB”或换行：这样的文件导入时会被切错。没有导出（换一个分隔符）。"},
        {"k=5", ";", ""},
        {"k=1", ".",
         "第 1 行（k=1）的字段 r 含有分隔符“.”或换行：这样的文件导入时会被切错。没有导出（换一个分隔符）。"},
        // 丂 is 0x81 0x40 in code page 936: a byte "@" inside a character is no separator.
        {"k=6", "@", ""},
    };
    for (const Case& c : cases) {
        WriteAll(out, "before\r\n");
        const Run run = Cli({"export", path, "Mine", out, "--sep", c.sep, "--filter", c.filter});
        if (*c.error != '\0') {
            EXPECT_EQ(run.code, 1) << c.filter << " " << c.sep;
            EXPECT_TRUE(run.err.contains(U(c.error))) << run.err.toStdString();
            EXPECT_EQ(ReadAll(out), "before\r\n") << c.filter << " " << c.sep;
            EXPECT_EQ(QDir(dir.path()).entryList({"mine.txt*"}, QDir::Files | QDir::Hidden), QStringList{"mine.txt"});
            continue;
        }
        ASSERT_EQ(run.code, 0) << c.filter << " " << c.sep << ": " << run.err.toStdString();
        const QString row =
            RunSqlite3(path, QString("SELECT quote(k), name, quote(r) FROM Mine WHERE %1").arg(c.filter));
        Sql(QString("DELETE FROM Mine WHERE %1").arg(c.filter));
        const Run back = Cli({"--no-backup", "import", path, "Mine", out, "--sep", c.sep});
        EXPECT_EQ(back.code, 0) << back.err.toStdString();
        EXPECT_EQ(RunSqlite3(path, QString("SELECT quote(k), name, quote(r) FROM Mine WHERE %1").arg(c.filter)), row)
            << c.filter << " " << c.sep;
    }
}

TEST_F(CliCommandsTest, ABlobFieldHoldingTextIsToldOnExport)
{
    // The file carries a blob field's bytes only: text there comes back as a blob, and the
    // export says so by row and field.
    Sql("CREATE TABLE Mob (Name NCHAR(14), AI BLOB); INSERT INTO Mob VALUES ('a', 'QUJDREVGR0g='), ('b', x'0102'),"
        "('c', NULL)");
    const QString out = dir.filePath("mob.txt");
    const Run run = Cli({"export", path, "Mob", out});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.err,
              U("warning: 第 1 行（Name=a）的字段 AI存的不是 BLOB 而是文字或数字，文件只能写出它的字节（Base64）："
                "导入后它是 BLOB，字节不变。\n"));
    Sql("DELETE FROM Mob");
    ASSERT_EQ(Cli({"--no-backup", "import", path, "Mob", out}).code, 0);
    EXPECT_EQ(RunSqlite3(path, "SELECT Name, typeof(AI), quote(AI) FROM Mob ORDER BY rowid"),
              "a|blob|X'51554A44524556475230673D'\nb|blob|X'0102'\nc|null|NULL");
}

TEST_F(CliCommandsTest, ARefusedImportLeavesTheFolderExactlyAsItWas)
{
    Sql("CREATE TABLE Shop (Idx INTEGER, Name VARCHAR(20), Price INTEGER DEFAULT 7);"
        "INSERT INTO Shop VALUES (1, 'a', 100)");
    // Five copies of the file already there: a refused run must not push any of them out.
    for (const char* stamp : {"20260101", "20260201", "20260301", "20260401", "20260501"})
        ASSERT_TRUE(QFile::copy(path, path + ".bak-" + stamp + "-000001Z"));
    const struct Case {
        QByteArray input;
        const char* error; // the last line of stderr
    } cases[] = {
        {"2;long;3;4;5\r\n", "error: 第 1 行有 5 个值，而导入的字段有 3 个（分隔符“;”）；没有导入任何数据。"},
        {"2;ok;3\r\n2;x\r\n", "error: 第 2 行有 2 个值，而导入的字段有 3 个（分隔符“;”）；没有导入任何数据。"},
        {"2;ok;3\r\nno separator\r\n", "error: 第 2 行有 1 个值，而导入的字段有 3 个（分隔符“;”）；没有导入任何数据。"},
        {QByteArray("2;a\0b;3\r\n", 9), "error: 第 1 行含有 NUL 字符，不能导入；没有导入任何数据。"},
        {"\r\n\r\n", "holds no row for Shop (2 lines skipped: empty or without the separator): nothing imported"},
    };
    const QString in = dir.filePath("in.txt");
    for (const Case& c : cases) {
        WriteAll(in, c.input);
        QDir folder(dir.path());
        QStringList sums;
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            sums << name + ' ' +
                        QCryptographicHash::hash(ReadAll(folder.filePath(name)), QCryptographicHash::Sha256).toHex();
        for (int again = 0; again < 2; ++again) {
            const Run run = Cli({"import", path, "Shop", in});
            EXPECT_EQ(run.code, 1) << c.input.constData();
            EXPECT_TRUE(run.err.trimmed().endsWith(QString::fromUtf8(c.error))) << run.err.toStdString();
        }
        QStringList now;
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            now << name + ' ' +
                       QCryptographicHash::hash(ReadAll(folder.filePath(name)), QCryptographicHash::Sha256).toHex();
        EXPECT_EQ(now, sums) << c.input.constData();
    }
    EXPECT_EQ(RunSqlite3(path, "SELECT group_concat(Idx || Name || Price) FROM Shop"), "1a100");
    // A whole line imports; from a pipe ("-") as from a file.
    QProcess cli;
    cli.start(LEDGERHAND_CLI, {"--no-backup", "import", path, "Shop", "-"});
    cli.write("2;ok;3\r\n");
    cli.closeWriteChannel();
    cli.waitForFinished(60000);
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    EXPECT_EQ(RunSqlite3(path, "SELECT group_concat(Idx || Name || Price) FROM Shop"), "1a100,2ok3");
}

TEST_F(CliCommandsTest, AnExportNeverWritesOverTheDatabaseOrItsOwnFiles)
{
    const QString link = dir.filePath("link.txt"), hard = dir.filePath("hard.txt");
    ASSERT_TRUE(QFile::link(path, link));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(hard).constData()), 0);
    // Links to own files that do not exist yet, and a folder link followed by "..".
    const QString dangling = dir.filePath("dangling.txt"), toCopy = dir.filePath("copy.txt");
    ASSERT_TRUE(QFile::link(path + "-journal", dangling));
    ASSERT_TRUE(QFile::link(path + ".bak-20991231-235959Z", toCopy));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("sub/deeper")));
    ASSERT_TRUE(QFile::link(dir.filePath("sub/deeper"), dir.filePath("w")));
    const QByteArray before = ReadAll(path);
    const QString file = QFileInfo(path).fileName();
    const QString targets[] = {path,
                               dir.path() + "/./" + file,
                               link,
                               hard,
                               path + "-journal",
                               path + "-wal",
                               path + ".history",
                               path + ".history-journal",
                               path + ".bak-20260101-000001Z",
                               dangling,
                               toCopy,
                               dir.filePath("w/../../") + file + "-journal",
                               path + ".history.bad-20260101-120000"};
    for (const QString& out : targets) {
        const Run run = Cli({"export", path, "StdItems", out});
        EXPECT_EQ(run.code, 1) << out.toStdString();
        EXPECT_TRUE(run.err.startsWith("error: " + out + " is ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.trimmed().endsWith("the database or one of its own files: nothing written"))
            << run.err.toStdString();
        EXPECT_EQ(ReadAll(path), before) << out.toStdString();
    }
    EXPECT_EQ(RunSqlite3(path, "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(QFileInfo::exists(path + "-journal"));
    EXPECT_FALSE(QFileInfo::exists(path + ".bak-20991231-235959Z"));
    // "-" is standard output, here opened by the shell on the database itself.
    {
        QProcess cli;
        cli.setStandardOutputFile(path, QIODevice::Append);
        cli.start(LEDGERHAND_CLI, {"--no-backup", "export", path, "StdItems", "-"});
        ASSERT_TRUE(cli.waitForFinished(120000));
        EXPECT_EQ(cli.exitCode(), 1);
        EXPECT_TRUE(cli.readAllStandardError().contains("the database or one of its own files: nothing written"));
        EXPECT_EQ(ReadAll(path), before);
    }
    const Run run = Cli({"export", path, "StdItems", "-"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // The rows in code page 936, as in a file.
    EXPECT_TRUE(run.bytes.startsWith(ToAnsi(U("5;木剑;")))) << run.bytes.toHex().constData();
    EXPECT_TRUE(run.err.contains("2 rows written to -")) << run.err.toStdString();
}

// A value the file cannot give back as it was read is refused by table, row and field (exit
// 1, OUT as it was); every other value comes back from the import exactly, type and all.
TEST_F(CliCommandsTest, AnExportGivesBackWhatItReadOrRefusesNamingTheValue)
{
    Sql("CREATE TABLE Mine (k INTEGER, name NCHAR(20), b BLOB)");
    const QString out = dir.filePath("mine.txt");
    const struct Case {
        const char* value; // SQL
        const char* error; // empty: read back unchanged
    } cases[] = {
        {"'a' || char(0) || 'b'",
         "error: 表 Mine 第 1 行（k=1）的字段 name 含有 NUL 字符：这样的文件不能导入。没有导出。\n"},
        {"char(65279) || 'x'", "error: 表 Mine 第 1 行（k=1）的字段 name 含有游戏使用的中文代码页(936)里没有的字符 "
                               "U+FEFF（\xEF\xBB\xBF）：文件里只能写成“?”。没有导出。\n"},
        {"'剑✓😀'", "error: 表 Mine 第 1 行（k=1）的字段 name 含有游戏使用的中文代码页(936)里没有的字符 U+2713（✓）, "
                   "U+1F600（😀）：文件里只能写成“?”。没有导出。\n"},
        {"x'0102'", "error: 表 Mine 第 1 行（k=1）的字段 name 存的是 BLOB，而这个字段不是 BLOB 字段：导入后它会变成 "
                    "Base64 文字。没有导出。\n"},
        {"CAST(x'FF41' AS TEXT)",
         "error: 表 Mine 第 1 行（k=1）的字段 name 含有不是 UTF-8 文字的字节：导出的文字会和它不同。没有导出。\n"},
        {"'木剑€'", ""},
        {"'x' || char(65279)", "error: 表 Mine 第 1 行（k=1）的字段 name 含有游戏使用的中文代码页(936)里没有的字符 "
                               "U+FEFF（\xEF\xBB\xBF）：文件里只能写成“?”。没有导出。\n"},
        {"''", ""},
    };
    for (const Case& c : cases) {
        Sql("DELETE FROM Mine");
        Sql(QString("INSERT INTO Mine VALUES (1, %1, x'00ff')").arg(c.value));
        const QString row = RunSqlite3(path, "SELECT quote(k), quote(name), quote(b) FROM Mine");
        WriteAll(out, "before\r\n");
        const Run run = Cli({"export", path, "Mine", out});
        if (*c.error != '\0') {
            EXPECT_EQ(run.code, 1) << c.value;
            EXPECT_EQ(run.err, U(c.error)) << c.value;
            EXPECT_EQ(ReadAll(out), "before\r\n") << c.value;
            EXPECT_EQ(QDir(dir.path()).entryList({"mine.txt*"}, QDir::Files | QDir::Hidden), QStringList{"mine.txt"});
            continue;
        }
        ASSERT_EQ(run.code, 0) << c.value << ": " << run.err.toStdString();
        Sql("DELETE FROM Mine");
        const Run back = Cli({"--no-backup", "import", path, "Mine", out});
        EXPECT_EQ(back.code, 0) << back.err.toStdString();
        EXPECT_EQ(RunSqlite3(path, "SELECT quote(k), quote(name), quote(b) FROM Mine"), row) << c.value;
    }
}

// A value in an INTEGER field that the import of the file would refuse (the import's own check
// of the field) is refused by the export, naming it; nothing is written.
TEST_F(CliCommandsTest, AnExportRefusesANumberFieldValueTheImportWouldRefuse)
{
    const QString out = dir.filePath("items.txt");
    const char* range = "只接受 -2147483648 到 2147483647 的整数";
    const struct Case {
        const char* value; // SQL
        const char* why;
    } cases[] = {
        {"'abc'", "“abc”不是整数：字段 Stdmode %1"},
        {"1.5", "“1.5”不是整数：字段 Stdmode %1"},
        {"1e300", "“1e+300”不是整数：字段 Stdmode %1"}, // as the export writes it
        {"9223372036854775807", "字段 Stdmode 的值 9223372036854775807 超出范围：%1"},
    };
    for (const Case& c : cases) {
        Sql(QString("UPDATE StdItems SET Stdmode = %1 WHERE Idx = 5").arg(c.value));
        WriteAll(out, "before\r\n");
        const Run run = Cli({"export", path, "StdItems", out});
        EXPECT_EQ(run.code, 1) << c.value;
        EXPECT_EQ(run.err, U("error: 表 StdItems 第 1 行（Idx=5）的字段 Stdmode 导入时会被拒绝：") +
                               U(c.why).arg(U(range)) + U("。没有导出。\n"))
            << c.value;
        EXPECT_EQ(ReadAll(out), "before\r\n") << c.value;
    }
}

// OUT is replaced keeping its permission bits; one made read-only is left alone, as cp leaves
// it; a history file that was put aside is one of the database's own.
TEST_F(CliCommandsTest, AnExportKeepsTheModeOfItsTargetAndLeavesAReadOnlyOneAndOwnFilesAlone)
{
    const QString out = dir.filePath("out.txt");
    const struct Case {
        QFileDevice::Permissions mode;
        int code;
    } cases[] = {
        {QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup, 0},
        {QFileDevice::ReadOwner | QFileDevice::WriteOwner, 0},
        {QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther, 1},
    };
    for (const Case& c : cases) {
        QFile::remove(out);
        WriteAll(out, "before\r\n");
        ASSERT_TRUE(QFile::setPermissions(out, c.mode));
        const Run run = Cli({"export", path, "StdItems", out});
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        EXPECT_EQ(QFile::permissions(out) & QFileDevice::Permissions(0x7077), c.mode) << int(c.mode);
        if (c.code == 0) {
            EXPECT_TRUE(ReadAll(out).startsWith(ToAnsi(U("5;木剑;"))));
        } else {
            EXPECT_EQ(run.err, "error: " + out + " is read-only: nothing written\n");
            EXPECT_EQ(ReadAll(out), "before\r\n");
        }
    }
    const QString aside = path + ".history.bad-20260101-120000";
    WriteAll(aside, "kept");
    const Run run = Cli({"export", path, "StdItems", aside});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              "error: " + aside + " is " + aside + ", the database or one of its own files: nothing written\n");
    EXPECT_EQ(ReadAll(aside), "kept");
}

// A run that the table refuses part-way (a UNIQUE index, a trigger) changes nothing, so it
// leaves no copy and pushes none of the five copies already there out, whatever the file's
// journal mode; a run that writes makes its copy and only then lets the oldest go.
TEST_F(CliCommandsTest, ARunThatChangesNothingTakesNoBackupSlot)
{
    const QString from = dir.filePath("From.DB"), in = dir.filePath("in.txt");
    ASSERT_TRUE(QFile::copy(path, from));
    {
        Connection other;
        other.Open(from);
        other.Exec("UPDATE StdItems SET Name = 'changed' WHERE Idx = 5");
    }
    Sql("CREATE UNIQUE INDEX one_idx ON StdItems(Idx);"
        "CREATE TRIGGER kept BEFORE UPDATE ON StdItems BEGIN SELECT RAISE(ABORT, 'kept as it is'); END");
    const QStringList old = {"Lorebook.DB.bak-20260101-000001Z", "Lorebook.DB.bak-20260201-000001Z",
                             "Lorebook.DB.bak-20260301-000001Z", "Lorebook.DB.bak-20260401-000001Z",
                             "Lorebook.DB.bak-20260501-000001Z"};
    for (const QString& name : old)
        ASSERT_TRUE(QFile::copy(path, dir.filePath(name)));
    WriteAll(in, Full("5;twice\r\n"));
    const QStringList refused[] = {
        {"import", path, "StdItems", in},
        {"copy-rows", from, path, "--table", "StdItems", "--keys", "5"},
        {"renumber", path},
        {"extid", path},
    };
    const QString rows = "SELECT group_concat(Idx || ':' || Name) FROM (SELECT * FROM StdItems ORDER BY rowid)";
    const QString data = RunSqlite3(path, rows);
    // Under a rollback journal, in WAL mode (whose header keeps its change counter), and in
    // WAL mode while another program holds the file open (so it stays in WAL mode throughout).
    for (const char* mode : {"delete", "wal", "wal, held open"}) {
        ASSERT_EQ(RunSqlite3(path, QString("PRAGMA journal_mode = ") + QString(mode).section(',', 0, 0)),
                  QString(mode).section(',', 0, 0));
        QProcess holder; // killed and reaped when it goes out of scope
        if (QString(mode).contains("held")) {
            holder.start("python3", {"-c",
                                     "import sqlite3, sys, time\n"
                                     "c = sqlite3.connect(sys.argv[1])\n"
                                     "c.execute('SELECT count(*) FROM StdItems').fetchall()\n"
                                     "print('ready', flush=True)\n"
                                     "time.sleep(600)\n",
                                     path});
            // The line may come in more than one read.
            QByteArray said;
            while (!said.contains('\n') && holder.waitForReadyRead(30000))
                said += holder.readAllStandardOutput();
            ASSERT_EQ(said, "ready\n");
        }
        const QByteArray before = ReadAll(path);
        for (const QStringList& args : refused)
            for (int again = 0; again < 2; ++again) {
                const QString what = QString(mode) + ": " + args.join(' ');
                const Run run = Cli(args);
                EXPECT_EQ(run.code, 1) << what.toStdString() << ": " << run.err.toStdString();
                EXPECT_FALSE(run.out.contains("backup of")) << run.out.toStdString();
                EXPECT_EQ(Copies(), old) << what.toStdString();
                EXPECT_EQ(RunSqlite3(path, rows), data) << what.toStdString();
                if (QString(mode) == "delete") {
                    EXPECT_EQ(ReadAll(path), before) << what.toStdString();
                }
            }
    }
    WriteAll(in, Full("6;new\r\n"));
    const Run run = Cli({"import", path, "StdItems", in});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(RunSqlite3(path, "SELECT group_concat(Idx) FROM (SELECT Idx FROM StdItems ORDER BY rowid)"), "5,9,6");
    const QStringList now = Copies();
    ASSERT_EQ(now.size(), 5) << now.join(' ').toStdString();
    EXPECT_EQ(now.mid(0, 4), old.mid(1));
    EXPECT_TRUE(run.out.contains("backup of " + path + ": " + dir.filePath(now[4]))) << run.out.toStdString();
}

// Runs writing one file at once, each making its copy first: every run that says it imported
// its row has it in the file (the copy never takes the writer's lock from under it), and a
// run that failed has not.
TEST_F(CliCommandsTest, RunsWritingOneFileAtOnceLoseNoReportedChange)
{
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 6; ++i) {
            const QString in = dir.filePath(QStringLiteral("in%1-%2.txt").arg(round).arg(i));
            WriteAll(in, Full(QStringLiteral("%1;run%1\r\n").arg(1000 + round * 10 + i).toUtf8()));
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(LEDGERHAND_CLI, {"import", path, "StdItems", in});
        }
        for (int i = 0; i < 6; ++i) {
            QProcess& run = *runs[size_t(i)];
            ASSERT_TRUE(run.waitForFinished(120000));
            const QString idx = QString::number(1000 + round * 10 + i);
            const QString stored = One("SELECT count(*) FROM StdItems WHERE Idx = " + idx);
            EXPECT_EQ(stored, run.exitCode() == 0 ? "1" : "0")
                << "run " << idx.toStdString() << " exit " << run.exitCode() << ": "
                << run.readAllStandardError().toStdString();
        }
    }
}

// A relative name that reads as an SQLite URI ("file:x.DB") is a plain file to every command;
// a command refused before its first change (here: its copy cannot be written) leaves no file
// of its own beside it.
TEST_F(CliCommandsTest, ANameThatReadsAsAUriIsAPlainFileForEveryCommand)
{
    const QString base = dir.path();
    ASSERT_TRUE(QFile::copy(path, base + "/file:x.DB"));
    ASSERT_TRUE(QFile::copy(path, base + "/file:z.DB"));
    WriteAll(dir.filePath("in.txt"), Full("77;new\r\n"));
    const auto run = [&](const QStringList& args) {
        QProcess cli;
        cli.setWorkingDirectory(base);
        cli.start(LEDGERHAND_CLI, args);
        cli.waitForFinished(120000);
        return std::make_pair(cli.exitCode(), QString::fromUtf8(cli.readAllStandardError()));
    };
    const struct Case {
        QStringList args;
        int code;
    } cases[] = {
        {{"--no-backup", "open", "file:x.DB"}, 0},
        {{"--no-backup", "import", "file:x.DB", "StdItems", "in.txt"}, 0},
        {{"export", "file:x.DB", "StdItems", "file:out.txt"}, 0},
        {{"--no-backup", "renumber", "file:x.DB"}, 0},
        {{"history", "file:x.DB"}, 0},
        {{"diff", "file:x.DB", "file:z.DB"}, 1},
        {{"--no-backup", "copy-rows", "file:x.DB", "file:z.DB", "--table", "StdItems", "--all", "--delete"}, 0},
    };
    for (const Case& c : cases) {
        const auto [code, err] = run(c.args);
        EXPECT_EQ(code, c.code) << c.args.join(' ').toStdString() << ": " << err.toStdString();
    }
    // Read back by sqlite3 from the plain files: the import, the renumbering and the copy.
    EXPECT_EQ(RunSqlite3(base + "/file:x.DB", "SELECT group_concat(Idx || Name) FROM StdItems"), U("0木剑,1铁剑,2new"));
    EXPECT_EQ(RunSqlite3(base + "/file:z.DB", "SELECT group_concat(Idx || Name) FROM StdItems"), U("0木剑,1铁剑,2new"));
    EXPECT_TRUE(ReadAll(base + "/file:out.txt").startsWith(ToAnsi(U("5;木剑;"))));
    EXPECT_FALSE(QFileInfo::exists(base + "/x.DB"));

    // The copy of TO cannot be written: whatever second it is named by, a folder is in its way.
    ASSERT_TRUE(QFile::copy(path, base + "/file:y.DB"));
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = -1; s < 120; ++s)
        QDir().mkpath(FileBackup::CopyName(base + "/file:y.DB", now.addSecs(s)) + ".partial/x");
    const QByteArray before = ReadAll(base + "/file:y.DB");
    // Questions answered No change nothing and write nothing beside it either.
    for (const char* command : {"renumber", "extid"})
        EXPECT_EQ(run({"--no", command, "file:y.DB"}).first, 0) << command;
    const auto [code, err] = run({"copy-rows", "file:x.DB", "file:y.DB", "--table", "StdItems", "--all"});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains(U("无法在修改前备份数据库文件，数据库未作任何修改"))) << err.toStdString();
    EXPECT_EQ(ReadAll(base + "/file:y.DB"), before);
    for (const QString& name : QDir(base).entryList({"file:y.DB.*"}, QDir::Files | QDir::Hidden))
        ADD_FAILURE() << "left behind: " << name.toStdString();
}

// Output that cannot be written (standard output on /dev/full) is an error of every command
// that prints, said on stderr; diff's errors are exit 2.
TEST_F(CliCommandsTest, OutputThatCannotBeWrittenIsAnError)
{
    Sql("INSERT INTO StdItems (Idx, Name, ExtID) VALUES (11, 'x', 0)"); // an entry for history
    ASSERT_EQ(Cli({"--no-backup", "renumber", path}).code, 0);
    const QString other = dir.filePath("Other.DB");
    ASSERT_TRUE(QFile::copy(path, other));
    const struct Case {
        QStringList args;
        int code;
    } cases[] = {
        {{"history", path}, 1},
        {{"export", path, "StdItems", "-"}, 1},
        {{"diff", path, other}, 2},
        {{"undo", path}, 1},
        {{"--help"}, 1},
        {{"diff", "--help"}, 2},
        {{"copy-rows", "--help"}, 1},
    };
    for (const Case& c : cases) {
        QProcess cli;
        cli.setStandardOutputFile("/dev/full");
        cli.start(LEDGERHAND_CLI, c.args);
        ASSERT_TRUE(cli.waitForFinished(60000));
        EXPECT_EQ(cli.exitCode(), c.code) << c.args.join(' ').toStdString();
        const QByteArray err = cli.readAllStandardError();
        EXPECT_TRUE(err.endsWith("error: cannot write to standard output: No space left on device\n"))
            << c.args.join(' ').toStdString();
        EXPECT_EQ(err.count("error: "), 1) << err.toStdString(); // said once, in these words
    }
}

// Cases whose message was SQLite's or wrong: a journal left by a program that stopped in the
// middle of a change, a folder given as a file, a SQLite file that is no game database.
TEST_F(CliCommandsTest, UnclearCasesAreToldInTheUsersTerms)
{
    Sql("CREATE TABLE Pad (t TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO Pad SELECT printf('%0500d', i) FROM n");
    const QString hot = dir.filePath("Hot.DB");
    {
        // Copied in the middle of a change written past the cache: the copy's journal is hot.
        Connection db;
        db.Open(path);
        db.Exec("PRAGMA cache_size = 1; BEGIN; UPDATE Pad SET t = 'x' || t");
        ASSERT_TRUE(QFileInfo::exists(path + "-journal"));
        ASSERT_TRUE(QFile::copy(path, hot));
        ASSERT_TRUE(QFile::copy(path + "-journal", hot + "-journal"));
        db.Exec("ROLLBACK");
    }
    const QString plain = dir.filePath("plain.sqlite");
    ASSERT_EQ(RunSqlite3(plain, "CREATE TABLE log (at TEXT); INSERT INTO log VALUES ('1'); SELECT count(*) FROM log"),
              "1");
    const QByteArray plainBefore = ReadAll(plain);
    const struct Case {
        QStringList args;
        int code;
        QString err;
    } cases[] = {
        {{"diff", hot, path},
         2,
         "error: " + hot + ": " + hot +
             "-journal holds a change that a program stopped in the middle of writing; the compare only reads and "
             "cannot take it back. Open the file once for writing (in Ledgerhand, or ledgerhand-cli open), which "
             "takes the unfinished change back, then compare again; nothing was compared\n"},
        {{"diff", path, dir.path()}, 2, "error: " + dir.path() + " is a folder, not a database file\n"},
        {{"copy-rows", path, dir.path(), "--table", "StdItems", "--all"},
         1,
         "error: " + dir.path() + " is a folder, not a database file\n"},
        {{"export", plain, "log", dir.filePath("log.txt")},
         1,
         "error: " + plain +
             " is not a game database (it has no StdItems table): nothing was asked or changed; ledgerhand-cli diff "
             "compares any SQLite file\n"},
        {{"open", plain}, 1, ""},
    };
    for (const Case& c : cases) {
        const Run run = Cli(c.args);
        EXPECT_EQ(run.code, c.code) << c.args.join(' ').toStdString();
        if (!c.err.isEmpty()) {
            EXPECT_EQ(run.err, c.err);
        }
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    EXPECT_EQ(ReadAll(plain), plainBefore);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("log.txt")));
    // Opened for writing, the unfinished change is taken back: then the two are alike.
    ASSERT_EQ(Cli({"--no-backup", "open", hot}).code, 0);
    EXPECT_FALSE(QFileInfo::exists(hot + "-journal"));
    const Run again = Cli({"diff", hot, path});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
}

// The separator is judged by the characters typed: one character (an emoji is one, though
// two UTF-16 units), ASCII and no control character; an ASCII sign that code page 936 uses as
// a second byte ("@" in 丂) still cuts only between characters.
TEST_F(CliCommandsTest, TheSeparatorIsOneAsciiCharacterAsTyped)
{
    const QString in = dir.filePath("in.txt");
    const QString usable = "use ';', ',', tab or one ASCII sign such as | or #";
    const struct Case {
        QString sep;
        QString err; // empty: imported
    } cases[] = {
        {"ab", "error: --sep: \"ab\" is 2 characters, the separator is one: " + usable + "\n"},
        {U("😀"), U("error: --sep: \"😀\" is not an ASCII character (code page 936 writes it as bytes that Chinese text "
                   "holds too): ") +
                     usable + "\n"},
        {U("，"),
         U("error: --sep: \"，\" is not an ASCII character (code page 936 writes it as bytes that Chinese text "
           "holds too): ") +
             usable + "\n"},
        {"\x01", "error: --sep: a control character cannot separate values (CR and LF end lines): " + usable + "\n"},
        {"\n", "error: --sep: a control character cannot separate values (CR and LF end lines): " + usable + "\n"},
        {"@", ""},
        {"tab", ""},
    };
    for (const Case& c : cases) {
        const QString sep = c.sep == "tab" ? "\t" : c.sep;
        WriteAll(in, ToAnsi(FullText(U("31;丂剑\r\n")).replace(';', sep)));
        const Run run = Cli({"--no-backup", "import", path, "StdItems", in, "--sep", c.sep});
        if (!c.err.isEmpty()) {
            EXPECT_EQ(run.code, 2);
            EXPECT_EQ(run.err, c.err);
            continue;
        }
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(RunSqlite3(path, "SELECT Name FROM StdItems WHERE Idx = 31"), U("丂剑"));
        Sql("DELETE FROM StdItems WHERE Idx = 31");
    }
}
