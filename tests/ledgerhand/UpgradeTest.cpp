#include "ledgerhand/database/DemoDatabase.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/database/SchemaUpgrade.h"
#include "ledgerhand/database/TextConversion.h"
#include "ledgerhand/history/ChangeHistory.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>
#include <ctime>
#include <sqlite3.h>
#include <sys/stat.h>

class UpgradeTest : public DbFixture {
protected:
    // Each call opens a fresh Connection, so every run sees the file as the preceding SQL left it.
    void Upgrade()
    {
        Connection db;
        db.Open(path);
        RunSchemaUpgrade(db, prompt);
    }
    QStringList Columns(const QString& table)
    {
        return Query(QStringLiteral("SELECT name || ' ' || type FROM pragma_table_info('%1')").arg(table));
    }
    // Each clause cuts the type at its first occurrence. "INTEGER NOT NULL DEFAULT 0" loses "
    // DEFAULT 0", then " NOT NULL", leaving "INTEGER".
    QStringList Expected(const TableSchema& schema)
    {
        QStringList out;
        // The declared type as the table_info pragma reports it, without default and null clause.
        for (const ColumnDef& c : schema.columns) {
            QString type = c.type;
            for (const char* clause : {" DEFAULT", " NOT NULL", " NULL"})
                if (const qsizetype at = type.indexOf(QLatin1String(clause)); at >= 0)
                    type = type.left(at);
            out.append(c.name + u' ' + type);
        }
        return out;
    }
};

TEST_F(UpgradeTest, CurrentDatabaseIsLeftAlone)
{
    Sql(CurrentSchemaSql());
    const QString before = One("SELECT group_concat(sql, ';') FROM sqlite_master");
    Sql("PRAGMA user_version = 7");
    // A current layout, with user_version set, brings no question and no message, and the
    // definition text in sqlite_master is unchanged.
    Upgrade();
    EXPECT_TRUE(prompt.Records().isEmpty());
    EXPECT_EQ(One("SELECT group_concat(sql, ';') FROM sqlite_master"), before);
    EXPECT_EQ(One("SELECT count(*) FROM Dragon"), "0"); // existing tables are not refilled
}

TEST_F(UpgradeTest, DetectionColumnsAndQuestions)
{
    // Each definition table lacks one of its detection columns; the rest is current.
    struct Case {
        const char* table;
        const TableSchema& (*schema)();
        QStringList detect;
        const char* question;
        const char* done;
    } cases[] = {
        {"StdItems",
         &StdItemsSchema,
         {"Gc", "Feature", "Hole", "CLian1Attrib", "Color", "ExtID", "DnLooks", "CurIng", "Star"},
         "当前(物品)数据库版本太低，是否需要升级？",
         "(物品)数据库升级成功。"},
        {"Monster",
         &MonsterSchema,
         {"AI", "ViewRange", "SDCMAX", "MilitaryExp", "Thump", "RepressDemonExp", "SacredDamReducelv", "PomoAtk",
          "TaijiExp"},
         "当前(怪物)数据库版本太低，是否需要升级？",
         "(怪物)数据库升级成功。"},
        {"Magic",
         &MagicSchema,
         {"SPCode", "NewSpell"},
         "当前(技能)数据库版本太低，是否需要升级？",
         "(技能)数据库升级成功。"},
        {"TaoistPet",
         &TaoistPetSchema,
         {"HitSpeed", "Tenacity", "Thump"},
         "当前宝宝属性数据库版本太低，是否需要升级？",
         "宝宝属性数据库升级成功。"},
        {"Suite",
         &SuiteSchema,
         {"DefenceRate", "HpRate", "SacredRate"},
         "当前套装属性方案数据库版本太低，是否需要升级？",
         "套装属性方案数据库升级成功。"},
    };
    // Each detection column is dropped on its own from a fresh current file. A single missing
    // column is enough to bring the question for that table alone, then its done message, and the
    // table ends with the schema's exact columns.
    for (const Case& c : cases) {
        for (const QString& column : c.detect) {
            const std::string label = std::string(c.table) + "." + column.toStdString();
            QFile::remove(path);
            prompt.Clear();
            Sql(CurrentSchemaSql());
            Sql(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(c.table, column));
            prompt.Plan({PromptAnswer::Ok});
            Upgrade();
            EXPECT_EQ(prompt.Texts(), QStringList({U(c.question), U(c.done)})) << label;
            EXPECT_EQ(Columns(c.table), Expected(c.schema())) << label;
        }
    }
}

TEST_F(UpgradeTest, OldItemsAndMonstersKeepTheirValues)
{
    Sql(CurrentSchemaSql());
    Sql("DROP TABLE StdItems; CREATE TABLE StdItems (Idx INTEGER, Name NCHAR(14), Stdmode INTEGER, Price INTEGER);"
        "INSERT INTO StdItems VALUES (1, '木剑', 5, 100), (2, '铁剑', 5, 200);"
        "DROP TABLE Monster; CREATE TABLE Monster (Name NCHAR(14), Race INTEGER, RepressDemonExp INTEGER);"
        "INSERT INTO Monster VALUES ('鹿', 1, 77);");
    // The item question is answered OK and the monster question Cancel.
    prompt.Plan({PromptAnswer::Ok, PromptAnswer::Cancel});
    Upgrade();
    EXPECT_EQ(Columns("StdItems"), Expected(StdItemsSchema()));
    // Old values stay in their columns, and new columns come in as NULL or 0.
    EXPECT_EQ(
        Query(
            "SELECT Idx, Name, Stdmode, Price, quote(Gc), quote(Gc2), quote(NeedRace), NeedAmbit, Star FROM StdItems"),
        QStringList({U("1|木剑|5|100|NULL|NULL|NULL|0|0"), U("2|铁剑|5|200|NULL|NULL|NULL|0|0")}));
    // Cancel on the monsters leaves them; the later questions are not affected.
    EXPECT_EQ(Columns("Monster").size(), 3);
    // With the prompt cleared and one OK planned, the next run asks the monster question again.
    // This time it upgrades, keeping Race and RepressDemonExp and filling in ViewRange 5 and
    // NAMECOLOR 255.
    prompt.Clear();
    prompt.Plan({PromptAnswer::Ok});
    Upgrade();
    EXPECT_EQ(Query("SELECT Name, Race, RepressDemonExp, ViewRange, NAMECOLOR, quote(AI) FROM Monster"),
              QStringList({U("鹿|1|77|5|255|NULL")}));
}

TEST_F(UpgradeTest, NarrowItemNameIsWidened)
{
    Sql(CurrentSchemaSql());
    // StdItems is rebuilt from its current definition with Name narrowed to NCHAR(14), so the name
    // width is the only difference.
    Sql("ALTER TABLE StdItems RENAME TO x; " +
        CreateTableSql("StdItems", StdItemsSchema()).replace("NCHAR(15)", "NCHAR(14)") +
        "; DROP TABLE x; INSERT INTO StdItems (Idx, Name, SPCode) VALUES (9, '名字', 3)");
    prompt.Plan({PromptAnswer::Ok});
    Upgrade();
    EXPECT_EQ(prompt.Texts().first(), U("当前(物品)数据库版本太低，是否需要升级？"));
    // The upgrade widens Name back to NCHAR(15) and keeps the row's values.
    EXPECT_EQ(One("SELECT type FROM pragma_table_info('StdItems') WHERE name='Name'"), "NCHAR(15)");
    EXPECT_EQ(One("SELECT Idx || Name || SPCode FROM StdItems"), U("9名字3"));
}

TEST_F(UpgradeTest, LevelTablesSpearAndCreatedTables)
{
    // Warr, Spear and Wizard are old level tables, and the Mental tables hold only Idx and Exp.
    // The four definition tables are current, so only the level, Mental and created-table steps
    // have work.
    Sql("CREATE TABLE Warr (idx INTEGER, Exp INTEGER, HP INTEGER); INSERT INTO Warr VALUES (1, 100, 10), (2, 200, 20);"
        "CREATE TABLE Spear (idx INTEGER, HP INTEGER); INSERT INTO Spear VALUES (1, 55);"
        "CREATE TABLE Wizard (idx INTEGER, HP INTEGER); INSERT INTO Wizard VALUES (1, 33);");
    for (const char* m : {"MentalWarr", "MentalWizard", "MentalTaos"})
        Sql(QStringLiteral("CREATE TABLE %1 (Idx INTEGER, Exp INTEGER); INSERT INTO %1 VALUES (1, 10)").arg(m));
    Sql(CreateTableSql("StdItems", StdItemsSchema()) + ";" + CreateTableSql("Monster", MonsterSchema()) + ";" +
        CreateTableSql("Magic", MagicSchema()) + ";" + CreateTableSql("TaoistPet", TaoistPetSchema()));
    prompt.AnswerAll(true);
    Upgrade();
    // The order is the level question and its done message, then three created tables, the three
    // Mental upgrades and three more created tables.
    EXPECT_EQ(prompt.Texts(),
              QStringList({U("当前(等级属性)数据库版本太低，是否需要升级？"), U("(等级属性)数据库升级成功。"),
                           U("创建妖士妖丹属性表成功。"), U("创建套装属性方案表成功。"), U("创建龙王属性方案表成功。"),
                           U("战士天元心法数据库升级成功。"), U("法师天元心法数据库升级成功。"),
                           U("道士天元心法数据库升级成功。"), U("创建战士仙元心法数据表成功。"),
                           U("创建法师仙元心法数据表成功。"), U("创建道士仙元心法数据表成功。")}));
    for (const QString& t : LevelTables())
        EXPECT_EQ(Columns(t), Expected(LevelTemplate())) << t.toStdString();
    // Exp reads back as 100.0, so the new level layout stores it as a float.
    EXPECT_EQ(Query("SELECT idx || ':' || Exp || ':' || HP FROM Goblin"),
              QStringList({"1:100.0:10", "2:200.0:20"})); // from old Warr
    EXPECT_EQ(One("SELECT HP FROM Wizard"), "33");        // its own copy
    EXPECT_EQ(One("SELECT HP FROM pflyTaos"), "55");      // from old Spear
    EXPECT_EQ(One("SELECT HP FROM flyWarr"), "55");
    // No table with "old" in its name remains, so the temporary copies were dropped.
    EXPECT_EQ(One("SELECT count(*) FROM sqlite_master WHERE name LIKE '%old%'"), "0");
    // The created tables come filled with fixed data: Goblin_YaoDan has 368 rows with a highest Lv
    // of 368. The checks below read single rows of it, Dragon and the xMental tables.
    EXPECT_EQ(One("SELECT count(*) || '|' || max(Lv) FROM Goblin_YaoDan"), "368|368");
    EXPECT_EQ(One("SELECT Exp || '|' || HP || '|' || MP FROM Goblin_YaoDan WHERE Lv = 368"), "4000000000.0|0|0");
    EXPECT_EQ(One("SELECT Exp FROM Goblin_YaoDan WHERE Lv = 48"), "3000000000.0");
    EXPECT_EQ(One("SELECT Exp || '|' || HP || '|' || Felement FROM Dragon WHERE Lv = 1"), "20000.0|10050|100");
    EXPECT_EQ(One("SELECT Exp || '|' || HP || '|' || Felement FROM Dragon WHERE Lv = 100"), "1010000.0|31830|595");
    EXPECT_EQ(One("SELECT DC || '|' || DC2 FROM xMentalWizard WHERE Idx = 20"), "336|333");
    EXPECT_EQ(One("SELECT DC || '|' || AC FROM xMentalTaos WHERE Idx = 88"), "2375|2376");
    EXPECT_EQ(One("SELECT Exp || '|' || EF || '|' || SacredDamage || '|' || SacredThump || '|' || SacredExempt "
                  "FROM xMentalWarr WHERE Idx = 94"),
              "43300|564000|16500|720|390");
    EXPECT_EQ(One("SELECT Exp || '|' || SacredDamage || '|' || SacredThump FROM xMentalWarr WHERE Idx = 100"),
              "68700|21900|840");
    // MentalTaos gets the current Mental columns and keeps its row, with new columns such as
    // Tenacity NULL.
    EXPECT_EQ(Columns("MentalTaos"), Expected(MentalSchema()));
    EXPECT_EQ(One("SELECT Idx || '|' || Exp || '|' || quote(Tenacity) FROM MentalTaos"), "1|10|NULL");

    // Spear present, flySpear missing: only flySpear is made, from flyGoblin.
    Sql("DROP TABLE flySpear; INSERT INTO flyGoblin (idx, HP) VALUES (7, 70)");
    prompt.Clear();
    Upgrade();
    EXPECT_EQ(prompt.Texts(),
              QStringList({U("当前(灵枪)数据库版本太低，是否需要升级？"), U("(灵枪)数据库升级成功。")}));
    // Row 7, added to flyGoblin just before the run, is in the new flySpear, so the copy takes
    // flyGoblin's current content.
    EXPECT_EQ(One("SELECT idx || ':' || HP FROM flySpear WHERE idx = 7"), "7:70");
}

TEST_F(UpgradeTest, DecliningEveryQuestionChangesNothing)
{
    // A converted file of an old release: old definition and level tables, no created tables.
    WriteDemoDatabase(path, 10);
    prompt.AnswerAll(true);
    // The count above zero shows the demo file had 8-bit text to convert.
    ASSERT_GT(ConvertToUnicode(path, prompt), 0);
    prompt.Clear();
    // The dump is the sqlite3 tool's full SQL text of the file, so two equal dumps mean schema and
    // rows are unchanged.
    auto dump = [this] {
        QProcess sqlite;
        sqlite.start("sqlite3", {path, ".dump"});
        EXPECT_TRUE(sqlite.waitForFinished(60000));
        return sqlite.readAllStandardOutput();
    };
    const QByteArray before = dump();
    ASSERT_TRUE(before.contains("CREATE TABLE"));
    ASSERT_FALSE(before.contains("xMentalWarr"));

    // In the window's open sequence and in the command line's: only questions, all declined.
    {
        ScriptedPrompt no;
        no.AnswerAll(false);
        Connection db;
        TableDataSet table;
        FileBackup backup(path);
        // OpenDatabaseFile returns true with every question declined, and each prompt offered OK
        // and Cancel, so no message of a finished step was shown.
        ASSERT_TRUE(OpenDatabaseFile(path, db, table, no, &backup));
        ASSERT_FALSE(no.Records().isEmpty());
        for (const PromptRecord& r : no.Records())
            EXPECT_EQ(r.buttons, PromptButtons::OkCancel) << r.text.toStdString();
        EXPECT_EQ(no.Texts().first(), U("当前(物品)数据库版本太低，是否需要升级？"));
    }
    EXPECT_EQ(dump(), before);
    QProcess cli;
    // With "--no" the tool answers Cancel to each question, as every printed line shows.
    cli.start(LEDGERHAND_CLI, {"--no", "open", path});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0);
    for (const QString& line : QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.endsWith(" -> Cancel")) << line.toStdString();
    EXPECT_EQ(dump(), before);
    // No change was made, so no backup copy exists.
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.bak-*"}, QDir::Files).isEmpty());

    // One question answered OK: that upgrade and the steps that ask nothing run, after all
    // questions have been asked.
    prompt.Plan({PromptAnswer::Ok});
    // The planned OK goes to the first question, and AnswerAll(false) declines the rest.
    prompt.AnswerAll(false);
    Upgrade();
    const QStringList texts = prompt.Texts();
    const qsizetype done = texts.indexOf(U("(物品)数据库升级成功。"));
    ASSERT_GT(done, 0);
    for (qsizetype i = 0; i < done; ++i)
        EXPECT_TRUE(texts[i].endsWith(U("是否需要升级？"))) << texts[i].toStdString();
    EXPECT_EQ(texts.last(), U("创建道士仙元心法数据表成功。"));
    EXPECT_EQ(Columns("StdItems"), Expected(StdItemsSchema()));
    // The ten demo items survive the item upgrade, and xMentalWarr, made without a question, holds
    // 100 rows.
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "10");
    EXPECT_EQ(One("SELECT count(*) FROM xMentalWarr"), "100");
}

TEST_F(UpgradeTest, FailingStatementLeavesTheTableUntouched)
{
    Sql(CurrentSchemaSql());
    // An old demon-pill table with a level twice: the copy into the new table (Lv is its
    // key) fails after the rename and the creation have run.
    Sql("DROP TABLE Goblin_YaoDan; CREATE TABLE Goblin_YaoDan (Lv INTEGER, Exp FLOAT);"
        "INSERT INTO Goblin_YaoDan VALUES (1, 100), (1, 200)");
    Connection db;
    db.Open(path);
    try {
        RunSchemaUpgrade(db, prompt);
        FAIL() << "the upgrade should fail";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.Message().contains("UNIQUE")) << e.what();
    }
    // Goblin_YaoDan keeps its two old columns and both rows, so the rename and the creation were
    // undone. No text was recorded because this step asks nothing.
    EXPECT_EQ(Columns("Goblin_YaoDan"), QStringList({"Lv INTEGER", "Exp FLOAT"}));
    EXPECT_EQ(Query("SELECT Lv || ':' || Exp FROM Goblin_YaoDan"), QStringList({"1:100.0", "1:200.0"}));
    EXPECT_EQ(One("SELECT count(*) FROM sqlite_master WHERE name LIKE '%old%'"), "0");
    EXPECT_TRUE(prompt.Records().isEmpty()); // no success message

    // A rename that fails at once (a copy in the way) leaves the table as well.
    Sql("DROP TABLE Goblin_YaoDan;" + CreateTableSql("Goblin_YaoDan", GoblinYaoDanSchema()) +
        "; DROP TABLE Monster; CREATE TABLE Monster (Name NCHAR(14), Race INTEGER);"
        "INSERT INTO Monster VALUES ('鹿', 1); CREATE TABLE _Monster_old (blocker)");
    prompt.Plan({PromptAnswer::Ok});
    // A table already named _Monster_old makes the monster upgrade throw after the OK, and Monster
    // keeps its two columns and its row.
    EXPECT_THROW(RunSchemaUpgrade(db, prompt), DbError);
    EXPECT_EQ(One("SELECT Name || Race FROM Monster"), U("鹿1"));
    EXPECT_EQ(Columns("Monster").size(), 2);
}

TEST_F(UpgradeTest, CliOnTheDemoPrintsEveryStepThenNothing)
{
    WriteDemoDatabase(path, 30);
    QProcess cli;
    cli.start(LEDGERHAND_CLI, {"open", path});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The first of the 22 lines is the Unicode question answered OK, and the last is the backup
    // notice; each line carries the "[提示]" prefix.
    ASSERT_EQ(lines.size(), 22);
    EXPECT_EQ(lines.first(), U("[提示] 当前数据库版本需要升级Unicode字符串，是否需要升级？ -> OK"));
    EXPECT_EQ(lines[20], U("[提示] 创建道士仙元心法数据表成功。"));
    // The file as it was, copied before the first change and named in the last box.
    const QStringList copies = QDir(dir.path()).entryList({"*.bak-*"}, QDir::Files);
    // One copy is made for the whole open, though many steps change the file.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(lines.last(), U("[提示] 修改数据库前已备份原文件: ") + dir.filePath(copies[0]));
    {
        Connection old;
        old.Open(dir.filePath(copies[0]));
        // The copy still has the 8-bit CHAR Name and no Goblin_YaoDan, so it was made before the
        // conversion and before any created table.
        EXPECT_EQ(old.Columns("StdItems")[1].type.left(4).toUpper(), "CHAR"); // the old 8-bit storage
        EXPECT_FALSE(old.HasTable("Goblin_YaoDan"));
    }
    // Every table the editor knows matches the current schema column for column.
    for (const KnownTable& t : DefinedTables())
        EXPECT_EQ(Columns(t.name), Expected(*t.schema)) << t.name.toStdString();
    // The underscore in "_old" is escaped so it is not a wildcard; TBL, Demon and New prefixes
    // must not remain either.
    EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE type = 'table' AND (name LIKE '%\\_old%' ESCAPE '\\' "
                    "OR name LIKE 'TBL%' OR name LIKE 'Demon%' OR name LIKE 'New%')"),
              QStringList());
    EXPECT_EQ(One("SELECT Name FROM GoldShop"), U("元宝"));
    EXPECT_EQ(Columns("Evil").size(), 20);
    EXPECT_EQ(Columns("Tiger").size(), 14);
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "30");
    // A second open finds nothing to do and prints nothing.
    cli.start(LEDGERHAND_CLI, {"open", path});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.readAllStandardOutput(), "");
    EXPECT_EQ(QDir(dir.path()).entryList({"*.bak-*"}, QDir::Files).size(), 1); // nothing changed: no copy

    cli.start(LEDGERHAND_CLI, {"demo", path});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 1); // an existing file is never overwritten
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "30");

    cli.start(LEDGERHAND_CLI, {"--no", "open", dir.filePath("missing.DB")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_TRUE(cli.readAllStandardError().startsWith("error: "));
}

TEST_F(UpgradeTest, BackupBeforeTheFirstChange)
{
    // At most five copies are kept; --no-backup writes none.
    struct Case {
        QStringList options;
        int copiesAfter;
    } cases[] = {{{}, 5}, {{"--no-backup"}, 5}};
    // The older copies differ only in the day, so n = 0 gives the oldest name.
    for (int n = 0; n < 6; ++n) // six older copies of this file, one of another file
        WriteAll(path + QStringLiteral(".bak-2020010%1-120000").arg(n + 1), "old");
    WriteAll(dir.filePath("Other.DB.bak-20200101-120000"), "other");
    // In the first case, six old copies plus the new one are pruned to five, dropping the two
    // oldest. With "--no-backup" no copy is added, the count stays five and no backup notice is
    // printed.
    for (const Case& c : cases) {
        QFile::remove(path);
        WriteDemoDatabase(path, 10);
        QProcess cli;
        cli.start(LEDGERHAND_CLI, c.options + QStringList{"open", path});
        ASSERT_TRUE(cli.waitForFinished(60000));
        EXPECT_EQ(cli.exitCode(), 0);
        const QStringList copies =
            QDir(dir.path()).entryList({QFileInfo(path).fileName() + ".bak-*"}, QDir::Files, QDir::Name);
        EXPECT_EQ(copies.size(), c.copiesAfter) << c.options.join(' ').toStdString();
        EXPECT_FALSE(copies.contains(QFileInfo(path).fileName() + ".bak-20200101-120000"));
        EXPECT_EQ(QString::fromUtf8(cli.readAllStandardOutput()).contains(U("已备份")), c.options.isEmpty());
    }
    // Pruning leaves the other file's copy alone.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Other.DB.bak-20200101-120000")));

    // A copy that cannot be written stops the open; the file stays as it was.
    QFile::remove(path);
    WriteDemoDatabase(path, 10);
    const QByteArray before = ReadAll(path);
    // Whatever second the copy is named by: a directory in its place. The seconds count from
    // one moment (a clock read anew for each could step past a second and leave it free).
    const QDateTime now = QDateTime::currentDateTime();
    // Each ".partial/x" path makes the unfinished name a non-empty directory for every second from
    // one before now to 119 after. Whatever moment the run picks, writing the copy is expected to
    // fail and the tool to exit 1.
    for (int s = -1; s < 120; ++s)
        QDir().mkpath(FileBackup::CopyName(path, now.addSecs(s)) + ".partial/x");
    QProcess cli;
    cli.start(LEDGERHAND_CLI, {"open", path});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(cli.readAllStandardError()).contains(U("无法在修改前备份数据库文件")));
    // The file's bytes are unchanged, so the open stopped before any change.
    EXPECT_EQ(ReadAll(path), before);
}

TEST_F(UpgradeTest, AKillInTheMiddleOfAnOpenLeavesTheBackupWhole)
{
    WriteDemoDatabase(path, 200000); // long enough to be killed while converting
    QProcess cli;
    cli.start(LEDGERHAND_CLI, {"open", path});
    ASSERT_TRUE(cli.waitForStarted());
    QString copy;
    // The loop polls up to 600 times, 5 ms apart, for a copy whose name lacks ".partial", takes
    // that as finished, then kills the tool mid-open.
    for (int i = 0; i < 600 && copy.isEmpty(); ++i) {
        const QStringList copies = QDir(dir.path()).entryList({QFileInfo(path).fileName() + ".bak-*"}, QDir::Files);
        for (const QString& c : copies)
            if (!c.contains(".partial"))
                copy = dir.filePath(c);
        if (copy.isEmpty())
            QThread::msleep(5);
    }
    cli.kill();
    cli.waitForFinished();
    ASSERT_FALSE(copy.isEmpty());
    // The finished copy must be a whole SQLite file with all 200,000 rows in the old CHAR layout,
    // so a copy appears under its final name only once fully written.
    EXPECT_TRUE(ReadAll(copy).startsWith("SQLite format 3")) << copy.toStdString();
    Connection db;
    db.Open(copy);
    Statement check(db, "PRAGMA integrity_check");
    ASSERT_EQ(sqlite3_step(check.get()), SQLITE_ROW);
    EXPECT_EQ(check.Value(0).toString(), "ok");
    Statement count(db, "SELECT count(*) FROM StdItems");
    ASSERT_EQ(sqlite3_step(count.get()), SQLITE_ROW);
    EXPECT_EQ(count.Value(0).toLongLong(), 200000);
    EXPECT_EQ(db.Columns("StdItems")[1].type.left(4).toUpper(), "CHAR");
}

TEST_F(UpgradeTest, PruningTouchesOnlyThisFilesOwnCopies)
{
    // Names that only look like copies of Lorebook.DB, and seven real ones.
    const QStringList others = {
        "LOREBOOK.DB.bak-19990101-000001", "Lorebook.DB.bak-0important.sqlite", "Lorebook.DB.bak-1-notes.txt",
        "Lorebook.DB.bak-20200101-120000.txt", "Lorebook.DB.bak-2020010-120000", "Lorebook.DBX.bak-19990101-000001",
        // no real date or time, a number that is not one of ours
        "Lorebook.DB.bak-00000000-000000Z", "Lorebook.DB.bak-20201301-120000", "Lorebook.DB.bak-20200132-120000Z",
        "Lorebook.DB.bak-20200230-120000", "Lorebook.DB.bak-20200101-250000", "Lorebook.DB.bak-20200101-126000Z",
        "Lorebook.DB.bak-20200101-120000-0", "Lorebook.DB.bak-20200101-120000-007", "Lorebook.DB.bak-20200101-120000Z-",
        "precious.txt"};
    // Each real name has a stamp with or without Z and an optional "-N" after it. The others
    // differ in case or base name, add text, drop a digit, hold an impossible month, day, hour or
    // minute, or carry a number that is 0, zero-padded or empty.
    const QStringList copies = {"Lorebook.DB.bak-20200101-120000",    "Lorebook.DB.bak-20200101-120000-2",
                                "Lorebook.DB.bak-20200101-120000-10", "Lorebook.DB.bak-20200101-120001",
                                "Lorebook.DB.bak-20200102-000000",    "Lorebook.DB.bak-20200102-000000-3",
                                "Lorebook.DB.bak-20210101-000000"};
    for (const QString& name : others + copies)
        WriteAll(dir.filePath(name), "x");
    // A link with the name of an old copy: neither it nor what it points to is a copy.
    ASSERT_TRUE(QFile::link(dir.filePath("precious.txt"), dir.filePath("Lorebook.DB.bak-19980101-000000")));
    // Keeping three leaves the three newest real copies; the link and precious.txt, its target,
    // both stay.
    FileBackup::Prune(path, 3);
    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QStringList expected = others + QStringList{"Lorebook.DB.bak-20200102-000000", "Lorebook.DB.bak-20200102-000000-3",
                                                "Lorebook.DB.bak-20210101-000000", "Lorebook.DB.bak-19980101-000000"};
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
    // The number orders the copies of one second: "-10" comes after "-2".
    for (const QString& name : copies)
        WriteAll(dir.filePath(name), "x");
    // Of the seven copies written again, the two removed are the first second's plain and "-2"
    // names, so "-10" ranks above "-2" as a number.
    FileBackup::Prune(path, 5);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20200101-120000")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20200101-120000-2")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20200101-120000-10")));
    // The copy just made stays, though its name looks oldest (another time zone, a clock set
    // back): it counts as the newest, and only the newest other copy is kept beside it.
    WriteAll(dir.filePath("Lorebook.DB.bak-19990101-000000"), "x");
    FileBackup::Prune(path, 2, dir.filePath("Lorebook.DB.bak-19990101-000000"));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-19990101-000000")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20210101-000000")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20200102-000000-3")));
}

TEST_F(UpgradeTest, CopiesAndHistoryHaveTheFilesPermissions)
{
    // Whatever the umask lets through: the copy and the history get the file's own bits.
    const mode_t mask = ::umask(002);
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0664)}) {
        QFile::remove(path);
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
        Sql("CREATE TABLE T (a)");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        // Ensure makes the copy before the database is opened here, and Error gives the reason
        // when it fails.
        FileBackup backup(path);
        ASSERT_TRUE(backup.Ensure()) << backup.Error().toStdString();
        Connection db;
        db.Open(path);
        ChangeHistory history;
        // Attach returns an empty string on success and writes the history file at
        // HistoryPath(path).
        EXPECT_EQ(history.Attach(db, "test"), QString());
        for (const QString& made : {backup.CopyPath(), ChangeHistory::HistoryPath(path)}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0) << made.toStdString();
            // Only the permission bits are compared. They must equal the mode set with chmod,
            // whatever the umask would have allowed.
            EXPECT_EQ(st.st_mode & 0777, mode) << made.toStdString() << " " << std::oct << mode;
        }
    }
    ::umask(mask);
}

TEST_F(UpgradeTest, StaleUnfinishedCopiesAreRemovedBeforeTheNextCopy)
{
    WriteDemoDatabase(path, 10);
    const QString stale = path + ".bak-20200101-120000.partial";
    const QString fresh = path + ".bak-20200101-120001.partial";
    const QString other = dir.filePath("Other.DB.bak-20200101-120000.partial");
    for (const QString& f : {stale, stale + "-journal", fresh, other, path + ".bak-notes.partial"})
        WriteAll(f, QByteArray(1000, 'x'));
    // stale, its journal, other and the notes file are set an hour back; fresh keeps the current
    // time.
    for (const QString& f : {stale, stale + "-journal", other, path + ".bak-notes.partial"}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    FileBackup backup(path);
    // Ensure removes only this file's stamped, old unfinished copies and their journal, then
    // writes its own copy.
    ASSERT_TRUE(backup.Ensure()) << backup.Error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(stale + "-journal"));
    EXPECT_TRUE(QFileInfo::exists(fresh)); // may be another program's copy in progress
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo::exists(path + ".bak-notes.partial"));
    EXPECT_TRUE(QFileInfo::exists(backup.CopyPath()));
}

// Another run's copy in progress (a ".partial" file of the same second) is neither removed
// nor written over: this run takes the next number, and leaves that file as it was.
TEST_F(UpgradeTest, ACopyInProgressOfAnotherRunIsLeftAloneAndTheNextNumberTaken)
{
    WriteDemoDatabase(path, 10);
    const QDateTime now = QDateTime::currentDateTime();
    QStringList others;
    // One ".partial" file exists per second from one before now to 119 after, so any second Ensure
    // names its copy by is already taken.
    for (int s = -1; s < 120; ++s) {
        others.append(FileBackup::CopyName(path, now.addSecs(s)) + ".partial");
        WriteAll(others.last(), "another run's copy");
    }
    FileBackup backup(path);
    ASSERT_TRUE(backup.Ensure()) << backup.Error().toStdString();
    // With the plain name's partial present, the copy takes the "-2" number and is a complete
    // SQLite file.
    EXPECT_TRUE(backup.CopyPath().endsWith("-2")) << backup.CopyPath().toStdString();
    EXPECT_TRUE(ReadAll(backup.CopyPath()).startsWith("SQLite format 3"));
    for (const QString& other : others)
        EXPECT_EQ(ReadAll(other), "another run's copy") << other.toStdString();
}

TEST_F(UpgradeTest, CopiesAreNamedInUtcAndPrunedByTimeAmongOlderLocalNames)
{
    // In a zone eight hours east of UTC, with copies of both kinds on disk.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Asia/Shanghai");
    // tzset makes the C library read the new TZ.
    tzset();
    WriteDemoDatabase(path, 10);
    FileBackup backup(path);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_TRUE(backup.Ensure()) << backup.Error().toStdString();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QString name = QFileInfo(backup.CopyPath()).fileName();
    // The name must end in a stamp with Z, which is parsed back as UTC and must lie within the
    // window taken around Ensure.
    const QRegularExpressionMatch m = QRegularExpression("\\ALorebook\\.DB\\.bak-(\\d{8}-\\d{6})Z\\z").match(name);
    ASSERT_TRUE(m.hasMatch()) << name.toStdString();
    QDateTime stamp = QDateTime::fromString(m.captured(1), "yyyyMMdd-HHmmss");
    stamp.setTimeZone(QTimeZone::utc());
    EXPECT_TRUE(stamp >= before.addSecs(-1) && stamp <= after) << name.toStdString();
    // The copy is removed so that pruning below sees only the three names written next.
    QFile::remove(backup.CopyPath());

    // 10:00 local (02:00 UTC) lies between 01:30Z and 03:00Z: by the names' text it would be
    // the newest, by time 03:00Z is.
    for (const char* copy :
         {"Lorebook.DB.bak-20200101-100000", "Lorebook.DB.bak-20200101-013000Z", "Lorebook.DB.bak-20200101-030000Z"})
        WriteAll(dir.filePath(copy), "x");
    // The name without Z counts as local time, 02:00 UTC here. Keeping two drops 01:30Z and
    // keeping one keeps 03:00Z, so copies are ordered by time, not by text.
    FileBackup::Prune(path, 2);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20200101-013000Z")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20200101-100000")));
    FileBackup::Prune(path, 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20200101-030000Z")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Lorebook.DB.bak-20200101-100000")));
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    // tzset again so that later code uses the restored zone.
    tzset();
}
