// Two small databases made in the test with every kind of difference; the compare, the CLI's
// exit codes and JSON, and carrying rows across.
#include "ledgerhand/compare/DatabaseCompare.h"
#include "ledgerhand/compare/RowCopy.h"
#include "ledgerhand/editor/TransformRecord.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {
class CompareTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString a = dir.filePath("test.DB"), b = dir.filePath("live.DB");

    static void Make(const QString& path, const QString& extra)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.close();
        Connection db;
        db.Open(path);
        db.Exec(CurrentSchemaSql());
        db.Exec(U("INSERT INTO StdItems (Idx, Name, Reserved, SPCode, Weight) VALUES (1, '木剑', 0, 0, 5), (2, '铁剑', 0, 0, 9),"
                  "(3, '金创药', 0, 0, 1)"));
        db.Exec(U("INSERT INTO Monster (Name, Race, SPCode) VALUES ('鹿', 1, 0), ('鸡', 2, 0)"));
        if (!extra.isEmpty())
            db.Exec(extra);
    }
    static QString One(const QString& path, const QString& sql)
    {
        Connection db;
        db.Open(path);
        Statement st(db, sql);
        return sqlite3_step(st.get()) == SQLITE_ROW ? st.Value(0).toString() : QString();
    }
    struct Run {
        int code;
        QByteArray out, err;
    };
    Run Cli(const QStringList& args)
    {
        QProcess cli;
        cli.start(LEDGERHAND_CLI, args);
        cli.waitForFinished(60000);
        return {cli.exitCode(), cli.readAllStandardOutput(), cli.readAllStandardError()};
    }
};

QString Ai(int effect)
{
    TransformRecord r;
    r.SetKind(2);
    r.SetAmount(30);
    r.SetNextMonster(U("鹿"));
    r.SetEffect(effect);
    return QString::fromLatin1(r.Bytes().toBase64());
}
} // namespace

TEST_F(CompareTest, EveryKindOfDifferenceIsFoundAndNamed)
{
    Make(a, U("UPDATE Monster SET AI = CAST('%1' AS BLOB) WHERE Name = '鹿'").arg(Ai(1)));
    Make(b, U("DELETE FROM StdItems WHERE Idx = 3; INSERT INTO StdItems (Idx, Name) VALUES (4, '新剑');"
              "UPDATE StdItems SET Name = '钢剑', SPCode = 2 WHERE Idx = 2;"
              "UPDATE Monster SET AI = CAST('%1' AS BLOB) WHERE Name = '鹿';"
              "ALTER TABLE Suite ADD COLUMN Extra INTEGER").arg(Ai(2)));
    const std::vector<TableComparison> tables = CompareDatabases(a, b);
    auto find = [&](const char* name) {
        for (const TableComparison& t : tables)
            if (t.table == QLatin1String(name))
                return t;
        return TableComparison{};
    };
    const TableComparison items = find("StdItems");
    EXPECT_EQ(items.keyColumns, QStringList{"Idx"});
    EXPECT_EQ(items.onlyInA, QStringList{"Idx=3"});
    EXPECT_EQ(items.onlyInB, QStringList{"Idx=4"});
    ASSERT_EQ(items.changed.size(), 1u);
    EXPECT_EQ(items.changed[0].key, "Idx=2");
    ASSERT_EQ(items.changed[0].fields.size(), 2u);
    EXPECT_EQ(items.changed[0].fields[0].column, "Name");
    EXPECT_EQ(items.changed[0].fields[0].a, U("铁剑"));
    EXPECT_EQ(items.changed[0].fields[0].b, U("钢剑"));
    EXPECT_EQ(items.changed[0].fields[0].title, U("名称"));
    EXPECT_EQ(items.changed[0].fields[1].column, "SPCode");
    ASSERT_EQ(items.changed[0].fields[1].details.size(), 1);
    EXPECT_TRUE(items.changed[0].fields[1].details[0].endsWith(U(": 否 → 是"))) << items.changed[0].fields[1].details[0].toStdString();

    const TableComparison monsters = find("Monster");
    EXPECT_EQ(monsters.keyColumns, QStringList{"Name"});
    ASSERT_EQ(monsters.changed.size(), 1u);
    EXPECT_EQ(monsters.changed[0].key, U("Name=鹿"));
    ASSERT_EQ(monsters.changed[0].fields[0].details.size(), 1);
    EXPECT_TRUE(monsters.changed[0].fields[0].details[0].contains(U("麻痹")));
    EXPECT_TRUE(monsters.changed[0].fields[0].details[0].contains(U("冰冻")));
    EXPECT_TRUE(monsters.changed[0].fields[0].details[0].contains(U("鹿")));

    EXPECT_EQ(find("Suite").columnsOnlyInB, QStringList{"Extra"});
    EXPECT_FALSE(find("Magic").Differs());
    // A file is never changed by a compare.
    EXPECT_EQ(One(a, "SELECT count(*) FROM StdItems"), "3");
    EXPECT_EQ(QDir(dir.path()).entryList({"*.bak-*"}).size(), 0);
}

TEST_F(CompareTest, CliExitCodesReportAndJson)
{
    Make(a, {});
    Make(b, U("UPDATE StdItems SET Weight = 6 WHERE Idx = 1"));
    Run same = Cli({"diff", a, a});
    EXPECT_EQ(same.code, 0);
    EXPECT_TRUE(same.out.contains("== StdItems (key Idx): 0 only in A, 0 only in B, 0 changed"));
    Run differs = Cli({"diff", a, b, "--titles"});
    EXPECT_EQ(differs.code, 1);
    EXPECT_TRUE(QString::fromUtf8(differs.out).contains(U("Weight (重量): 5 → 6"))) << differs.out.constData();
    Run json = Cli({"diff", a, b, "--json", "--table", "StdItems"});
    EXPECT_EQ(json.code, 1);
    const QJsonArray tables = QJsonDocument::fromJson(json.out).array();
    ASSERT_EQ(tables.size(), 1);
    const QJsonObject change = tables[0].toObject()["changed"].toArray()[0].toObject();
    EXPECT_EQ(change["key"].toString(), "Idx=1");
    EXPECT_EQ(change["field"].toString(), "Weight");
    EXPECT_EQ(change["a"].toString(), "5");
    EXPECT_EQ(change["b"].toString(), "6");
    EXPECT_TRUE(tables[0].toObject()["only_in_a"].toArray().isEmpty());
    // Errors: a missing file, an older-format file (with the advice), a bad option.
    EXPECT_EQ(Cli({"diff", a, dir.filePath("none.DB")}).code, 2);
    const QString old = dir.filePath("old.DB");
    {
        QFile f(old);
        f.open(QIODevice::WriteOnly);
        f.close();
        Connection db;
        db.Open(old);
        db.Exec("CREATE TABLE StdItems (Idx INTEGER, Name CHAR(15))");
    }
    Run older = Cli({"diff", a, old});
    EXPECT_EQ(older.code, 2);
    EXPECT_TRUE(QString::fromUtf8(older.err).contains(U("请先用 Ledgerhand 打开一次"))) << older.err.constData();
    EXPECT_EQ(Cli({"diff", a, b, "--bogus"}).code, 2);
}

TEST_F(CompareTest, CopyRowsByKeysAllAndDeleteInOneTransactionAfterABackup)
{
    Make(a, U("UPDATE StdItems SET Name = '钢剑' WHERE Idx = 2; INSERT INTO StdItems (Idx, Name) VALUES (7, '新剑')"));
    Make(b, U("INSERT INTO StdItems (Idx, Name) VALUES (8, '旧剑')"));
    const QString rowid2 = One(b, "SELECT rowid FROM StdItems WHERE Idx = 2");
    // Chosen keys: 2 updated in place, 7 inserted; 8 (missing in FROM) stays without --delete.
    Run copied = Cli({"copy-rows", a, b, "--table", "StdItems", "--keys", "2,7,8"});
    ASSERT_EQ(copied.code, 0) << copied.err.constData();
    EXPECT_TRUE(copied.out.contains("StdItems: 1 rows updated, 1 inserted, 0 deleted")) << copied.out.constData();
    EXPECT_TRUE(copied.out.contains("backup of"));
    EXPECT_EQ(One(b, "SELECT Name FROM StdItems WHERE Idx = 2"), U("钢剑"));
    EXPECT_EQ(One(b, "SELECT rowid FROM StdItems WHERE Idx = 2"), rowid2);
    EXPECT_EQ(One(b, "SELECT Name FROM StdItems WHERE Idx = 7"), U("新剑"));
    EXPECT_EQ(One(b, "SELECT count(*) FROM StdItems WHERE Idx = 8"), "1");
    EXPECT_EQ(QDir(dir.path()).entryList({"live.DB.bak-*"}).size(), 1);
    // --all --delete: TO becomes FROM's table.
    copied = Cli({"--no-backup", "copy-rows", a, b, "--table", "StdItems", "--all", "--delete"});
    ASSERT_EQ(copied.code, 0);
    EXPECT_TRUE(copied.out.contains("4 rows updated, 0 inserted, 1 deleted")) << copied.out.constData();
    EXPECT_EQ(Cli({"diff", a, b, "--table", "StdItems"}).code, 0);
    EXPECT_EQ(QDir(dir.path()).entryList({"live.DB.bak-*"}).size(), 1);
    // Usage: keys and --all together, or neither.
    EXPECT_EQ(Cli({"copy-rows", a, b, "--table", "StdItems"}).code, 2);
    EXPECT_EQ(Cli({"copy-rows", a, b, "--table", "StdItems", "--all", "--keys", "1"}).code, 2);
}

TEST_F(CompareTest, AFailureInTheMiddleLeavesTheTargetUnchanged)
{
    Make(a, U("UPDATE StdItems SET Weight = 5000 WHERE Idx = 3; UPDATE StdItems SET Name = '钢剑' WHERE Idx = 1"));
    // TO refuses heavy items: the third row's update fails after the first one's.
    Make(b, {});
    {
        Connection db;
        db.Open(b);
        db.Exec("CREATE TRIGGER heavy BEFORE UPDATE ON StdItems WHEN NEW.Weight > 1000 "
                "BEGIN SELECT RAISE(ABORT, 'too heavy'); END");
    }
    const QByteArray before = ReadAll(b);
    CopyRequest request;
    request.table = "StdItems";
    request.all = true;
    request.backup = false;
    EXPECT_THROW(CopyRows(a, b, request), DbError);
    EXPECT_EQ(One(b, "SELECT Name FROM StdItems WHERE Idx = 1"), U("木剑"));
    EXPECT_EQ(ReadAll(b), before);
}
