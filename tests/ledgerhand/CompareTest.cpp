// Two small databases made in the test with every kind of difference; the compare, the CLI's
// exit codes and JSON, and carrying rows across.
#include "ledgerhand/compare/DatabaseCompare.h"
#include "ledgerhand/compare/RowCopy.h"
#include "ledgerhand/gamedata/TransformRecord.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <unistd.h>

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
        db.Exec(U(
            "INSERT INTO StdItems (Idx, Name, Reserved, SPCode, Weight) VALUES (1, '木剑', 0, 0, 5), (2, '铁剑', 0, 0, 9),"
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
    // code is the exit code; out and err keep the raw bytes of stdout and stderr, so the UTF-8 and
    // escape checks see exactly what the CLI wrote.
    struct Run {
        int code;
        QByteArray out, err;
    };
    // Runs the binary named by LEDGERHAND_CLI with args, waits up to 60 seconds and returns its
    // exit code and both output streams. The tests read 0 as no difference, 1 as a difference or a
    // refused copy, and 2 as an error or bad usage.
    Run Cli(const QStringList& args)
    {
        QProcess cli;
        cli.start(LEDGERHAND_CLI, args);
        cli.waitForFinished(60000);
        return {cli.exitCode(), cli.readAllStandardOutput(), cli.readAllStandardError()};
    }
};

// Returns the base64 text of a TransformRecord whose fields are all fixed except effect. Two calls
// with different effects therefore give AI values that differ in that one field alone.
QString Ai(int effect)
{
    TransformRecord r;
    r.SetKind(2);
    r.SetAmount(30);
    r.SetNextMonster(U("鹿"));
    r.SetEffect(effect);
    // Base64 output is plain ASCII, so fromLatin1 keeps every character as it is.
    return QString::fromLatin1(r.Bytes().toBase64());
}
} // namespace

TEST_F(CompareTest, EveryKindOfDifferenceIsFoundAndNamed)
{
    // A's 鹿 row stores the base64 text for effect 1 as a blob. B below stores effect 2 the same
    // way, so the two AI values differ only in the effect.
    Make(a, U("UPDATE Monster SET AI = CAST('%1' AS BLOB) WHERE Name = '鹿'").arg(Ai(1)));
    // B differs from A in each way checked below: Idx 3 is removed, Idx 4 is added, Idx 2 is
    // renamed with SPCode going from 0 to 2, the AI effect changes, and Suite gains a column.
    Make(b, U("DELETE FROM StdItems WHERE Idx = 3; INSERT INTO StdItems (Idx, Name) VALUES (4, '新剑');"
              "UPDATE StdItems SET Name = '钢剑', SPCode = 2 WHERE Idx = 2;"
              "UPDATE Monster SET AI = CAST('%1' AS BLOB) WHERE Name = '鹿';"
              "ALTER TABLE Suite ADD COLUMN Extra INTEGER")
                .arg(Ai(2)));
    const std::vector<TableComparison> tables = CompareDatabases(a, b);
    // Returns a copy of the named table's comparison, or a default TableComparison when the table
    // is absent. A missing table then fails the expectations below instead of being skipped.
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
    // Idx 2 is the only changed key. Its two changed fields are listed with Name before SPCode.
    ASSERT_EQ(items.changed.size(), 1u);
    EXPECT_EQ(items.changed[0].key, "Idx=2");
    ASSERT_EQ(items.changed[0].fields.size(), 2u);
    EXPECT_EQ(items.changed[0].fields[0].column, "Name");
    // Display quotes text, so the names come back with their double quotes.
    EXPECT_EQ(items.changed[0].fields[0].a.Display(), U("\"铁剑\""));
    EXPECT_EQ(items.changed[0].fields[0].b.Display(), U("\"钢剑\""));
    // title is the catalogue's display name for the column, kept apart from the column name
    // itself.
    EXPECT_EQ(items.changed[0].fields[0].title, U("名称"));
    EXPECT_EQ(items.changed[0].fields[1].column, "SPCode");
    // The SPCode change from 0 to 2 yields exactly one detail line. Only its ending is checked,
    // not the part that names the flag.
    ASSERT_EQ(items.changed[0].fields[1].details.size(), 1);
    EXPECT_TRUE(items.changed[0].fields[1].details[0].endsWith(U(": 否 → 是")))
        << items.changed[0].fields[1].details[0].toStdString();

    const TableComparison monsters = find("Monster");
    // Monster has no numeric key column and is keyed by Name, so the changed row's key reads
    // Name=鹿.
    EXPECT_EQ(monsters.keyColumns, QStringList{"Name"});
    ASSERT_EQ(monsters.changed.size(), 1u);
    EXPECT_EQ(monsters.changed[0].key, U("Name=鹿"));
    // The AI difference is described in a single detail line. That line must contain both effect
    // texts and the monster name 鹿.
    ASSERT_EQ(monsters.changed[0].fields[0].details.size(), 1);
    EXPECT_TRUE(monsters.changed[0].fields[0].details[0].contains(U("麻痹")));
    EXPECT_TRUE(monsters.changed[0].fields[0].details[0].contains(U("冰冻")));
    EXPECT_TRUE(monsters.changed[0].fields[0].details[0].contains(U("鹿")));

    // Suite's extra column in B is reported by name, separately from any row difference.
    EXPECT_EQ(find("Suite").columnsOnlyInB, QStringList{"Extra"});
    // Magic has the same content on both sides, so Differs returns false.
    EXPECT_FALSE(find("Magic").Differs());
    // A file is never changed by a compare.
    EXPECT_EQ(One(a, "SELECT count(*) FROM StdItems"), "3");
    // No *.bak-* file appears in the directory, because a compare takes no backup.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.bak-*"}).size(), 0);
}

TEST_F(CompareTest, CliExitCodesReportAndJson)
{
    // A and B differ only in Idx 1's Weight, 5 against 6.
    Make(a, {});
    Make(b, U("UPDATE StdItems SET Weight = 6 WHERE Idx = 1"));
    // Comparing A with itself exits 0 and still prints the StdItems summary line, with all three
    // counts at zero.
    Run same = Cli({"diff", a, a});
    EXPECT_EQ(same.code, 0);
    EXPECT_TRUE(same.out.contains("== StdItems (key Idx): 0 only in A, 0 only in B, 0 changed"));
    // --titles adds each column's catalogue title in parentheses after its name.
    Run differs = Cli({"diff", a, b, "--titles"});
    EXPECT_EQ(differs.code, 1);
    EXPECT_TRUE(QString::fromUtf8(differs.out).contains(U("Weight (重量): 5 → 6"))) << differs.out.constData();
    // --table limits the JSON array to the one table. Each changed field there is its own entry
    // with key, field, a and b.
    Run json = Cli({"diff", a, b, "--json", "--table", "StdItems"});
    EXPECT_EQ(json.code, 1);
    const QJsonArray tables = QJsonDocument::fromJson(json.out).array();
    ASSERT_EQ(tables.size(), 1);
    const QJsonObject change = tables[0].toObject()["changed"].toArray()[0].toObject();
    EXPECT_EQ(change["key"].toString(), "Idx=1");
    EXPECT_EQ(change["field"].toString(), "Weight");
    // Numbers as JSON numbers.
    EXPECT_TRUE(change["a"].isDouble());
    EXPECT_EQ(change["a"].toInt(), 5);
    EXPECT_EQ(change["b"].toInt(), 6);
    // Both files hold the same keys, so only_in_a holds nothing.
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
    // An unknown option is a usage error, also exit 2.
    EXPECT_EQ(Cli({"diff", a, b, "--bogus"}).code, 2);
}

TEST_F(CompareTest, CopyRowsByKeysAllAndDeleteInOneTransactionAfterABackup)
{
    // A renames Idx 2 and adds Idx 7. B adds Idx 8, which A lacks.
    Make(a, U("UPDATE StdItems SET Name = '钢剑' WHERE Idx = 2; INSERT INTO StdItems (Idx, Name) VALUES (7, '新剑')"));
    Make(b, U("INSERT INTO StdItems (Idx, Name) VALUES (8, '旧剑')"));
    // B's rowid for Idx 2 is recorded first. Comparing it afterwards shows the copy updated the
    // row in place rather than deleting it and inserting it again.
    const QString rowid2 = One(b, "SELECT rowid FROM StdItems WHERE Idx = 2");
    // Chosen keys: 2 updated in place, 7 inserted; 8 (missing in FROM) stays without --delete.
    Run copied = Cli({"copy-rows", a, b, "--table", "StdItems", "--keys", "2,7,8"});
    ASSERT_EQ(copied.code, 0) << copied.err.constData();
    // The summary counts only rows actually written. stdout also names the backup taken before the
    // write.
    EXPECT_TRUE(copied.out.contains("StdItems: 1 rows updated, 1 inserted, 0 deleted")) << copied.out.constData();
    EXPECT_TRUE(copied.out.contains("backup of"));
    EXPECT_EQ(One(b, "SELECT Name FROM StdItems WHERE Idx = 2"), U("钢剑"));
    EXPECT_EQ(One(b, "SELECT rowid FROM StdItems WHERE Idx = 2"), rowid2);
    EXPECT_EQ(One(b, "SELECT Name FROM StdItems WHERE Idx = 7"), U("新剑"));
    EXPECT_EQ(One(b, "SELECT count(*) FROM StdItems WHERE Idx = 8"), "1");
    // The first copy left exactly one backup beside the target, named live.DB.bak- followed by a
    // suffix.
    EXPECT_EQ(QDir(dir.path()).entryList({"live.DB.bak-*"}).size(), 1);
    // --all --delete: TO becomes FROM's table.
    copied = Cli({"--no-backup", "copy-rows", a, b, "--table", "StdItems", "--all", "--delete"});
    ASSERT_EQ(copied.code, 0);
    // Keys 2 and 7 are equal since the first copy, and so are 1 and 3: only 8 changes.
    EXPECT_TRUE(copied.out.contains("0 rows updated, 0 inserted, 1 deleted")) << copied.out.constData();
    // After --all --delete, a diff of StdItems finds nothing and exits 0.
    EXPECT_EQ(Cli({"diff", a, b, "--table", "StdItems"}).code, 0);
    EXPECT_EQ(QDir(dir.path()).entryList({"live.DB.bak-*"}).size(), 1);
    // Usage: keys and --all together, or neither.
    EXPECT_EQ(Cli({"copy-rows", a, b, "--table", "StdItems"}).code, 2);
    EXPECT_EQ(Cli({"copy-rows", a, b, "--table", "StdItems", "--all", "--keys", "1"}).code, 2);
}

TEST_F(CompareTest, AFailureInTheMiddleLeavesTheTargetUnchanged)
{
    // A renames Idx 1 and sets Idx 3's weight to 5000. The trigger added to B aborts any update
    // that sets Weight above 1000.
    Make(a, U("UPDATE StdItems SET Weight = 5000 WHERE Idx = 3; UPDATE StdItems SET Name = '钢剑' WHERE Idx = 1"));
    // TO refuses heavy items: the third row's update fails after the first one's.
    Make(b, {});
    {
        Connection db;
        db.Open(b);
        db.Exec("CREATE TRIGGER heavy BEFORE UPDATE ON StdItems WHEN NEW.Weight > 1000 "
                "BEGIN SELECT RAISE(ABORT, 'too heavy'); END");
    }
    // The whole file is read before the copy, so the final check covers every byte and not just
    // the rows.
    const QByteArray before = ReadAll(b);
    // CopyRows is called in-process with every row and no backup. The copy itself is then the only
    // thing that could change B.
    CopyRequest request;
    request.table = "StdItems";
    request.all = true;
    request.backup = false;
    // The trigger's RAISE(ABORT) comes out as a DbError. The Name check and the byte comparison
    // then show that Idx 1's earlier update was rolled back along with the rest.
    EXPECT_THROW(CopyRows(a, b, request), DbError);
    EXPECT_EQ(One(b, "SELECT Name FROM StdItems WHERE Idx = 1"), U("木剑"));
    EXPECT_EQ(ReadAll(b), before);
}

namespace {
// The sqlite3 command line's answer on a file: its exit code and what it printed.
struct Sqlite3 {
    int code;
    QString out;
};
// Runs the sqlite3 shell on file with sql as its one argument. Merged channels put error messages
// into out, and trimming drops the final newline, so single values compare as plain strings.
Sqlite3 RunSqlite3(const QString& file, const QString& sql)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("sqlite3", {file, sql});
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAll()).trimmed()};
}
} // namespace

TEST_F(CompareTest, AReadErrorIsAnErrorNeverNoDifferences)
{
    // Idx 10 to 3000 adds 2991 rows, so StdItems fills many pages rather than sitting on a single
    // one.
    const QString many = "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                         "INSERT INTO StdItems (Idx, Name) SELECT i, 'item ' || i FROM n";
    Make(a, many);
    Make(b, many);
    // B's items table gets a damaged page; sqlite3 itself cannot read it.
    const int root = One(b, "SELECT rootpage FROM sqlite_master WHERE name = 'StdItems'").toInt();
    const int pageSize = One(b, "PRAGMA page_size").toInt();
    {
        QFile f(b);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(qint64(root - 1) * pageSize);
        // 64 bytes of 0xff overwrite the start of the table's root page.
        f.write(QByteArray(64, '\xff'));
    }
    // sqlite3 must itself fail on the damaged file before the CLI is judged, so the test cannot
    // pass on a file that is still readable.
    const Sqlite3 truth = RunSqlite3(b, "SELECT count(*) FROM StdItems");
    ASSERT_NE(truth.code, 0);
    ASSERT_TRUE(truth.out.contains("malformed")) << truth.out.toStdString();
    // Both argument orders and both output formats must fail with exit 2, print nothing on stdout,
    // and pass SQLite's message through on stderr.
    for (const QStringList& order : {QStringList{a, b}, QStringList{b, a}}) {
        for (const QStringList& format : {QStringList{}, QStringList{"--json"}}) {
            const Run damaged = Cli(QStringList{"diff"} + order + format);
            EXPECT_EQ(damaged.code, 2);
            EXPECT_TRUE(damaged.out.isEmpty()) << damaged.out.left(300).constData();
            EXPECT_TRUE(damaged.err.contains("database disk image is malformed")) << damaged.err.constData();
        }
    }
    // The library call throws CompareError instead of returning a partial result.
    EXPECT_THROW(CompareDatabases(a, b), CompareError);
}

TEST_F(CompareTest, ALockedFileIsWaitedForThenReadWholeOrTheCompareFails)
{
    Make(a, {});
    Make(b, {});
    Connection locker;
    // locker is a second connection in this process that takes an exclusive lock on B.
    locker.Open(b);
    // Held for a moment: the compare waits and reads the file whole.
    locker.Exec("BEGIN EXCLUSIVE");
    // The process is started directly rather than through Cli, because Cli blocks until the CLI
    // exits and the lock has to be released while the CLI is running.
    QProcess cli;
    cli.start(LEDGERHAND_CLI, {"diff", a, b});
    ASSERT_TRUE(cli.waitForStarted());
    QThread::msleep(700);
    locker.Exec("ROLLBACK");
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    EXPECT_TRUE(cli.readAllStandardOutput().contains("== StdItems (key Idx): 0 only in A, 0 only in B, 0 changed"));
    // Held throughout: an error, not a result.
    locker.Exec("BEGIN EXCLUSIVE");
    const Run locked = Cli({"diff", a, b});
    locker.Exec("ROLLBACK");
    EXPECT_EQ(locked.code, 2);
    EXPECT_TRUE(locked.out.isEmpty());
    EXPECT_TRUE(locked.err.contains("database is locked")) << locked.err.constData();
}

TEST_F(CompareTest, ATableOnOneSideIsListedByItsKeyBothWays)
{
    // A has no Magic table. B gives Magic the keys 7 and 3.
    Make(a, "DROP TABLE Magic");
    Make(b, "INSERT INTO Magic (MagID, MagName) VALUES (7, 'x'), (3, 'y')");
    const QString empty = dir.filePath("empty.DB");
    WriteAll(empty, {}); // an empty file is an empty database
    // Each case names the two files, the expected exit code and lines that must each appear whole
    // in stdout; the lines need not be consecutive.
    struct Case {
        QString first, second;
        int code;
        QStringList lines;
    } cases[] = {
        {a,
         b,
         1,
         {"== Magic (key MagID): 0 only in A, 2 only in B, 0 changed (table only in B)", "+  MagID=3", "+  MagID=7"}},
        {b,
         a,
         1,
         {"== Magic (key MagID): 2 only in A, 0 only in B, 0 changed (table only in A)", "-  MagID=3", "-  MagID=7"}},
        {empty,
         b,
         1,
         {"== StdItems (key Idx): 0 only in A, 3 only in B, 0 changed (table only in B)", "+  Idx=1",
          "== Monster (key Name): 0 only in A, 2 only in B, 0 changed (table only in B)"}},
        {b, empty, 1, {"== Magic (key MagID): 2 only in A, 0 only in B, 0 changed (table only in A)", "-  MagID=7"}},
    };
    for (const Case& c : cases) {
        const Run run = Cli({"diff", c.first, c.second});
        EXPECT_EQ(run.code, c.code) << run.err.constData();
        // Splitting stdout on newlines makes each expected line match a full output line, never
        // part of one.
        const QStringList lines = QString::fromUtf8(run.out).split(u'\n');
        for (const QString& line : c.lines)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << run.out.constData();
    }
}

TEST_F(CompareTest, DuplicateKeysAreReportedWithTheirCountsOnEachSide)
{
    // A gets a second Idx 2 equal to the first in every column, and a second Idx 3 with another
    // name. Both keys are therefore held twice in A and once in B.
    Make(a, U("INSERT INTO StdItems (Idx, Name, Reserved, SPCode, Weight) VALUES (2, '铁剑', 0, 0, 9);" // exact copy
              "INSERT INTO StdItems (Idx, Name) VALUES (3, '铜剑')")); // same key, other value
    Make(b, {});
    // sqlite3 confirms two rows with Idx 2, so nothing in the schema keeps Idx unique.
    ASSERT_EQ(RunSqlite3(a, "SELECT count(*) FROM StdItems WHERE Idx = 2").out, "2");
    const Run run = Cli({"diff", a, b, "--table", "StdItems"});
    EXPECT_EQ(run.code, 1);
    const QString out = QString::fromUtf8(run.out);
    // Duplicated keys are counted apart in the header, not as changed or as only in A. Each one
    // gets a line with its row count on both sides.
    EXPECT_TRUE(out.contains("== StdItems (key Idx): 0 only in A, 0 only in B, 0 changed, 2 duplicate keys"))
        << run.out.constData();
    EXPECT_TRUE(out.contains("!  Idx=2: 2 rows in A, 1 rows in B\n"));
    EXPECT_TRUE(out.contains("!  Idx=3: 2 rows in A, 1 rows in B\n"));
    // Idx 3 is not listed as only in A, even though A's second Idx 3 row has no match in B.
    EXPECT_FALSE(out.contains("-  Idx=3"));
    // The JSON form lists the same keys under duplicates, with rows_in_a and rows_in_b.
    const QJsonObject json =
        QJsonDocument::fromJson(Cli({"diff", a, b, "--json", "--table", "StdItems"}).out)[0].toObject();
    const QJsonObject first = json["duplicates"].toArray()[0].toObject();
    EXPECT_EQ(first["key"].toString(), "Idx=2");
    EXPECT_EQ(first["rows_in_a"].toInt(), 2);
    EXPECT_EQ(first["rows_in_b"].toInt(), 1);
}

TEST_F(CompareTest, NullEmptyTextNumbersAndBlobsKeepTheirTypes)
{
    // A table outside the catalogue, its value column without a type: what is stored stays.
    const QString notes = "CREATE TABLE Notes (k INTEGER PRIMARY KEY, v); INSERT INTO Notes VALUES "
                          "(1, NULL), (2, 1), (3, 1), (4, x'4142'), (5, 'text');";
    Make(a, notes + U("INSERT INTO Monster (Name) VALUES (NULL)"));
    // B's copy of the Notes script replaces four values with ones of another storage class: NULL
    // becomes '', integer 1 becomes text '1', 1 becomes real 1.0, and a blob becomes text. k=5
    // stays equal. Monster gains a row named NULL in A and '' in B, which must show up as two
    // different keys.
    Make(b,
         QString(notes).replace("(1, NULL), (2, 1), (3, 1), (4, x'4142')", "(1, ''), (2, '1'), (3, 1.0), (4, 'AB')") +
             U("INSERT INTO Monster (Name) VALUES ('')"));
    const Run text = Cli({"diff", a, b});
    EXPECT_EQ(text.code, 1);
    const QString out = QString::fromUtf8(text.out);
    // Display keeps the type visible. Null is bare, text is quoted, a real keeps its .0, and a
    // blob prints as base64: followed by its base64.
    for (const char* line :
         {"~  k=1\n     v: null → \"\"\n", "~  k=2\n     v: 1 → \"1\"\n", "~  k=3\n     v: 1 → 1.0\n",
          "~  k=4\n     v: base64:QUI= → \"AB\"\n", "-  Name=null\n", "+  Name=\"\"\n"})
        EXPECT_TRUE(out.contains(QString::fromUtf8(line))) << line << "\n" << text.out.constData();
    // k=5 holds the same text on both sides, so it is not listed.
    EXPECT_FALSE(out.contains("k=5"));
    const QJsonArray tables = QJsonDocument::fromJson(Cli({"diff", a, b, "--json", "--table", "Notes"}).out).array();
    ASSERT_EQ(tables.size(), 1);
    const QJsonArray changed = tables[0].toObject()["changed"].toArray();
    ASSERT_EQ(changed.size(), 4);
    // In JSON, NULL is null, numbers are numbers, text is a string, and a blob is an object with a
    // base64 member.
    struct Expected {
        QJsonValue a, b;
    } expected[] = {{QJsonValue::Null, QString("")},
                    {1, QString("1")},
                    {1, QJsonValue(1.0)},
                    {QJsonObject{{"base64", "QUI="}}, QString("AB")}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject c = changed[i].toObject();
        EXPECT_EQ(c["a"], expected[i].a) << i;
        EXPECT_EQ(c["b"], expected[i].b) << i;
    }
    EXPECT_TRUE(changed[0].toObject()["a"].isNull());
    EXPECT_TRUE(changed[1].toObject()["a"].isDouble());
    EXPECT_TRUE(changed[1].toObject()["b"].isString());
}

TEST_F(CompareTest, KeysAreFoundWithoutRegardToCase)
{
    // Suite's key is Idx, its column is idx; B holds the same suites in another order.
    Make(a, "INSERT INTO Suite (idx, HP) VALUES (1, 10), (2, 20), (3, 30)");
    Make(b, "INSERT INTO Suite (idx, HP) VALUES (3, 30), (2, 25), (1, 10)");
    // The table is named in lower case on the command line and is still found. The header uses the
    // stored name Suite.
    const Run run = Cli({"diff", a, b, "--table", "suite"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(
        run.out.contains("== Suite (key Idx): 0 only in A, 0 only in B, 1 changed\n~  Idx=2\n     HP: 20 → 25\n"))
        << run.out.constData();
    // Copying from B to A by key 2 also matches the key to the lower-case idx column, and sets A's
    // HP to 25.
    const Run copied = Cli({"--no-backup", "copy-rows", b, a, "--table", "Suite", "--keys", "2"});
    EXPECT_EQ(copied.code, 0) << copied.err.constData();
    EXPECT_TRUE(copied.out.contains("Suite: 1 rows updated, 0 inserted, 0 deleted")) << copied.out.constData();
    EXPECT_EQ(RunSqlite3(a, "SELECT HP FROM Suite WHERE idx = 2").out, "25");
}

TEST_F(CompareTest, EveryTableOfEitherFileIsCompared)
{
    // The 虎王 and 心魔 tables (not defined by the catalogue), a table of the designer's own.
    const QString extra = "CREATE TABLE Tiger (Lv INTEGER, Exp INTEGER); INSERT INTO Tiger VALUES (1, 100), (2, 200);"
                          "CREATE TABLE Evil (Lv INTEGER, Exp INTEGER); INSERT INTO Evil VALUES (1, 5);"
                          "CREATE TABLE Mine (id INTEGER PRIMARY KEY, t TEXT); INSERT INTO Mine VALUES (4, 'a');";
    // A and B share the three tables. B then changes one Tiger row, empties Evil, and changes
    // Mine's text.
    Make(a, extra);
    Make(b, extra + "UPDATE Tiger SET Exp = 201 WHERE Lv = 2; DELETE FROM Evil; UPDATE Mine SET t = 'b'");
    const Run run = Cli({"diff", a, b});
    EXPECT_EQ(run.code, 1);
    const QString out = QString::fromUtf8(run.out);
    // Tiger and Evil declare no key, so their rows pair by rowid. Mine's INTEGER PRIMARY KEY
    // column id is used as the key under its own name.
    EXPECT_TRUE(
        out.contains("== Tiger (key rowid): 0 only in A, 0 only in B, 1 changed\n~  rowid=2\n     Exp: 200 → 201\n"))
        << run.out.constData();
    EXPECT_TRUE(out.contains("== Evil (key rowid): 1 only in A, 0 only in B, 0 changed\n-  rowid=1\n"));
    EXPECT_TRUE(
        out.contains("== Mine (key id): 0 only in A, 0 only in B, 1 changed\n~  id=4\n     t: \"a\" → \"b\"\n"));
    // Two files that are not game databases at all.
    const QString x = dir.filePath("x.sqlite"), y = dir.filePath("y.sqlite");
    // x and y are plain SQLite files with one table each, made by sqlite3; y then gets a second
    // row.
    for (const QString& f : {x, y})
        ASSERT_EQ(RunSqlite3(f, "CREATE TABLE log (at TEXT, what TEXT); INSERT INTO log VALUES ('1', 'a')").code, 0);
    RunSqlite3(y, "INSERT INTO log VALUES ('2', 'b')");
    const Run plain = Cli({"diff", x, y});
    EXPECT_EQ(plain.code, 1);
    // The whole output is checked exactly: only the log table appears, with no catalogue tables
    // and no other entries.
    EXPECT_EQ(plain.out, "== log (key rowid): 0 only in A, 1 only in B, 0 changed\n+  rowid=2\n");
}

TEST_F(CompareTest, TheCompareLeavesNoFilesAndTakesNamesAsNames)
{
    Make(a, {});
    Make(b, {});
    // sqlite3 switches B to WAL mode. The next line checks that no -wal is left behind once the
    // shell has exited.
    ASSERT_EQ(RunSqlite3(b, "PRAGMA journal_mode = WAL").out, "wal");
    ASSERT_FALSE(QFileInfo::exists(b + "-wal"));
    const Run run = Cli({"diff", a, b});
    EXPECT_EQ(run.code, 0) << run.err.constData();
    // The diff must leave neither a -wal nor a -shm beside B.
    EXPECT_FALSE(QFileInfo::exists(b + "-wal"));
    EXPECT_FALSE(QFileInfo::exists(b + "-shm"));
    // A file literally named "file:x.db", given as it is, relative to the working directory.
    ASSERT_TRUE(QFile::copy(a, dir.filePath("file:x.db")));
    ASSERT_TRUE(QFile::copy(a, dir.filePath("x.db?mode=memory")));
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    // Both names are relative to the CLI's working directory.
    cli.start(LEDGERHAND_CLI, {"diff", "file:x.db", "x.db?mode=memory"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    EXPECT_TRUE(cli.readAllStandardOutput().contains("== StdItems (key Idx): 0 only in A, 0 only in B, 0 changed"));
}

TEST_F(CompareTest, CopyRowsRefusesOlderFormatsAndUnknownKeysBeforeTheBackup)
{
    // A renames Idx 1, old.DB is a two-column StdItems made by sqlite3, and B gains a column Extra
    // that A lacks.
    Make(a, U("UPDATE StdItems SET Name = '新名字' WHERE Idx = 1"));
    const QString old = dir.filePath("old.DB");
    ASSERT_EQ(
        RunSqlite3(old, "CREATE TABLE StdItems (Idx INTEGER, Name CHAR(14)); INSERT INTO StdItems VALUES (1, 'a')")
            .code,
        0);
    Make(b, "ALTER TABLE StdItems ADD COLUMN Extra INTEGER");
    // Each refusal case gives the source, the target, the key options, the expected exit code and
    // a message that must appear on stderr.
    struct Case {
        QString from, to;
        QStringList keys;
        int code;
        const char* message; // on stderr
    } cases[] = {
        {a, old, {"--keys", "1"}, 1, "请先用 Ledgerhand 打开一次"},
        {old, b, {"--keys", "1"}, 1, "请先用 Ledgerhand 打开一次"},
        {a, b, {"--keys", "98,99"}, 1, "none of the keys was found in"},
        {a, b, {"--keys", "1:2"}, 1, "key 1:2 has 2 parts, StdItems wants 1"},
    };
    for (const Case& c : cases) {
        // The target's bytes and the full directory listing, hidden files included, are recorded
        // before each run. No backup, history or journal file may appear afterwards.
        const QByteArray before = ReadAll(c.to);
        const QStringList listing = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const Run run = Cli(QStringList{"copy-rows", c.from, c.to, "--table", "StdItems"} + c.keys);
        EXPECT_EQ(run.code, c.code) << c.message;
        EXPECT_TRUE(QString::fromUtf8(run.err).contains(U(c.message))) << run.err.constData();
        EXPECT_EQ(ReadAll(c.to), before) << c.message;
        // Refused: no copy, no history, nothing else beside the files either.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), listing)
            << c.message;
    }
    // old.DB, the target in the first case, still holds its one row unchanged.
    EXPECT_EQ(RunSqlite3(old, "SELECT Name FROM StdItems").out, "a");
    // Some keys found: the others are named, and so are columns that are not copied.
    const Run some = Cli({"copy-rows", a, b, "--table", "StdItems", "--keys", "1,99"});
    EXPECT_EQ(some.code, 0) << some.err.constData();
    EXPECT_TRUE(some.out.contains("StdItems: 1 rows updated, 0 inserted, 0 deleted"));
    const QString err = QString::fromUtf8(some.err);
    EXPECT_TRUE(err.contains("note: keys not found in " + a + ": 99")) << some.err.constData();
    EXPECT_TRUE(err.contains("note: column Extra of " + b + " is not in " + a + ": left as it is"));
    EXPECT_EQ(RunSqlite3(b, "SELECT Name FROM StdItems WHERE Idx = 1").out, U("新名字"));
}

TEST_F(CompareTest, CopyRowsWritesOnlyRowsThatDifferByteForByte)
{
    // A case of its own, a blob beside equal text, a NULL beside 0: each differs; Idx 3 is equal.
    Make(a, "UPDATE StdItems SET Name = 'Sword' WHERE Idx = 1; UPDATE StdItems SET Name = CAST('x' AS BLOB) WHERE "
            "Idx = 2; UPDATE StdItems SET Weight = NULL WHERE Idx = 3");
    Make(b, "UPDATE StdItems SET Name = 'sword' WHERE Idx = 1; UPDATE StdItems SET Name = 'x' WHERE Idx = 2; "
            "UPDATE StdItems SET Weight = 0 WHERE Idx = 3");
    // --all is run over the three base rows. Each of rows 1, 2 and 3 must be written.
    Run run = Cli({"--no-backup", "copy-rows", a, b, "--table", "StdItems", "--all"});
    ASSERT_EQ(run.code, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("StdItems: 3 rows updated, 0 inserted, 0 deleted")) << run.out.constData();
    // typeof and quote show that B ends with A's exact values and storage classes: Sword as text,
    // x as a blob, and a NULL Weight. Weights 5 and 9 and the third name come from the base rows.
    EXPECT_EQ(RunSqlite3(b, "SELECT Idx, typeof(Name), Name, quote(Weight) FROM StdItems ORDER BY Idx").out,
              U("1|text|Sword|5\n2|blob|x|9\n3|text|金创药|NULL"));
    // Equal now: nothing is written, and nothing is counted.
    run = Cli({"--no-backup", "copy-rows", a, b, "--table", "StdItems", "--all"});
    ASSERT_EQ(run.code, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("StdItems: 0 rows updated, 0 inserted, 0 deleted")) << run.out.constData();
}

TEST_F(CompareTest, CopyRowsOfEveryRowMatchesTheSqlite3Update)
{
    // Every row changed, some new, some gone: TO ends as sqlite3's UPDATE … FROM leaves a copy.
    const QString rows = "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                         "INSERT INTO StdItems (Idx, Name, Weight) SELECT i, 'n' || i, i %1 FROM n";
    // Idx 9000 exists only in A, and 9001 only in B.
    Make(a, rows.arg("* 2") + "; INSERT INTO StdItems (Idx, Name) VALUES (9000, 'new')");
    Make(b, rows.arg("+ 0") + "; INSERT INTO StdItems (Idx, Name) VALUES (9001, 'gone')");
    const QString expected = dir.filePath("expected.DB");
    // expected starts as a copy of B. sqlite3 then brings it to A's content: it copies Weight for
    // each matching key, inserts 9000 and deletes 9001. Names already match, so Weight is the only
    // column the UPDATE sets.
    ASSERT_TRUE(QFile::copy(b, expected));
    ASSERT_EQ(
        RunSqlite3(expected, QStringLiteral("ATTACH '%1' AS s; UPDATE main.StdItems AS t SET Weight = s.Weight FROM "
                                            "s.StdItems AS s WHERE t.Idx = s.Idx; INSERT INTO main.StdItems "
                                            "(Idx, Name) SELECT Idx, Name FROM s.StdItems WHERE Idx = 9000; DELETE "
                                            "FROM main.StdItems WHERE Idx = 9001")
                                 .arg(a))
            .code,
        0);
    const Run run = Cli({"--no-backup", "copy-rows", a, b, "--table", "StdItems", "--all", "--delete"});
    EXPECT_EQ(run.code, 0) << run.err.constData();
    // 10..5000 differ in Weight; 1..3 are equal and not counted.
    EXPECT_TRUE(run.out.contains("StdItems: 4991 rows updated, 1 inserted, 1 deleted")) << run.out.constData();
    // The count, the sums and the names joined in Idx order summarise the table. Equal summaries
    // from both files show the copy matches sqlite3's result.
    const QString sum =
        "SELECT count(*), sum(Idx), sum(Weight), group_concat(Name) FROM (SELECT * FROM StdItems ORDER BY Idx)";
    EXPECT_EQ(RunSqlite3(b, sum).out, RunSqlite3(expected, sum).out);
}

TEST_F(CompareTest, CopyRowsRefusesAKeyThatFromHoldsTwice)
{
    // Idx 2 twice in FROM, with different names: neither may be picked silently.
    Make(a, U("INSERT INTO StdItems (Idx, Name) VALUES (2, '铜剑')"));
    Make(b, {});
    const QByteArray before = ReadAll(b);
    // A key list that includes 2 is refused, and so is --all. Each exits 1 with a message naming
    // the file, the key and the row count.
    for (const QStringList& keys : {QStringList{"--keys", "1,2"}, QStringList{"--all"}}) {
        const Run run = Cli(QStringList{"copy-rows", a, b, "--table", "StdItems"} + keys);
        EXPECT_EQ(run.code, 1) << keys.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(
            QStringLiteral("error: %1 holds more than one row of StdItems for the key Idx: 2 (2 rows); "
                           "nothing was changed")
                .arg(a)
                .toUtf8()))
            << run.err.constData();
        EXPECT_EQ(ReadAll(b), before);
        EXPECT_TRUE(QDir(dir.path()).entryList({"*.bak-*"}).isEmpty()); // refused before the backup
    }
    // The keys that are held once are copied.
    const Run one = Cli({"--no-backup", "copy-rows", a, b, "--table", "StdItems", "--keys", "1,3"});
    EXPECT_EQ(one.code, 0) << one.err.constData();
}

TEST_F(CompareTest, CopyRowsRefusesAKeyThatEitherFileHoldsTwice)
{
    // Idx 2 twice on one side: in TO both rows would be overwritten, in FROM one picked.
    const QString twice = U("INSERT INTO StdItems (Idx, Name) VALUES (2, '铜剑')");
    // Each case says which side holds the duplicate and which options the copy is given.
    struct Case {
        bool inFrom;
        QStringList options;
    } cases[] = {
        {false, {"--keys", "1,2"}}, {false, {"--all"}}, {false, {"--all", "--delete"}}, {true, {"--keys", "2"}}};
    for (const Case& c : cases) {
        // Both files are removed and made again, so each case starts from its own fresh pair.
        QFile::remove(a);
        QFile::remove(b);
        // When the duplicate is in TO, A renames every item so that there is something to copy.
        Make(a, c.inFrom ? twice : U("UPDATE StdItems SET Name = '新名字'"));
        Make(b, c.inFrom ? QString() : twice);
        const QByteArray before = ReadAll(b);
        const QStringList listing = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const Run run = Cli(QStringList{"copy-rows", a, b, "--table", "StdItems"} + c.options);
        const QString label = c.options.join(' ') + (c.inFrom ? " (in FROM)" : " (in TO)");
        EXPECT_EQ(run.code, 1) << label.toStdString();
        // The whole of stderr is compared, so the error is the only thing printed. It names the
        // file that holds the key twice.
        EXPECT_EQ(
            QString::fromUtf8(run.err),
            QStringLiteral("error: %1 holds more than one row of StdItems for the key Idx: 2 (2 rows); nothing was "
                           "changed\n")
                .arg(c.inFrom ? a : b))
            << label.toStdString();
        EXPECT_EQ(ReadAll(b), before) << label.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), listing)
            << label.toStdString();
    }
    // Keys held once are copied.
    const Run one = Cli({"--no-backup", "copy-rows", a, b, "--table", "StdItems", "--keys", "1,3"});
    EXPECT_EQ(one.code, 0) << one.err.constData();
}

TEST_F(CompareTest, CopyRowsReadsFromOnlyAndTakesItsNameAsAName)
{
    // FROM in WAL mode with its rows still in the -wal, which a writer would fold into the
    // file: it is read as it stands, both files keep every byte, and no -shm (nor a -wal for
    // the copies without one) appears beside it.
    Make(b, {});
    {
        Make(a, {});
        Connection writer;
        writer.Open(a);
        // With autocheckpoint off, the update stays in a-wal while writer is open. wal.db and its
        // -wal are therefore copied with the new name present only in the -wal.
        writer.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
        writer.Exec(U("UPDATE StdItems SET Name = '新名字' WHERE Idx = 2"));
        ASSERT_TRUE(QFile::copy(a, dir.filePath("wal.db")));
        ASSERT_TRUE(QFile::copy(a + "-wal", dir.filePath("wal.db-wal")));
    }
    // The other names are copied from A after writer has closed. Each name is checked for a -wal
    // of its own before it is used.
    for (const QString& name :
         {QStringLiteral("wal.db"), QStringLiteral("file:x.db"), QStringLiteral("x.db?mode=memory"),
          QStringLiteral("a#b%20c.db"), QStringLiteral("中文 名.db")}) {
        if (!QFileInfo::exists(dir.filePath(name))) {
            ASSERT_TRUE(QFile::copy(a, dir.filePath(name)));
        }
        // The bytes of the file and of its -wal are recorded, and hasWal says whether a -wal
        // exists. The run must keep both byte for byte and add no -wal where there was none.
        const QByteArray file = ReadAll(dir.filePath(name)), wal = ReadAll(dir.filePath(name + "-wal"));
        const bool hasWal = QFileInfo::exists(dir.filePath(name + "-wal"));
        ASSERT_FALSE(QFileInfo::exists(dir.filePath(name + "-shm")));
        // Each name is tried relative to the working directory and as a full path. B is made again
        // each time, so there is always one row to update.
        for (const QString& from : {name, dir.filePath(name)}) {
            QFile::remove(b);
            Make(b, {});
            QProcess cli;
            cli.setWorkingDirectory(dir.path());
            cli.start(LEDGERHAND_CLI, {"--no-backup", "copy-rows", from, b, "--table", "StdItems", "--keys", "2"});
            ASSERT_TRUE(cli.waitForFinished(60000));
            EXPECT_EQ(cli.exitCode(), 0) << from.toStdString() << cli.readAllStandardError().constData();
            EXPECT_EQ(One(b, "SELECT Name FROM StdItems WHERE Idx = 2"), U("新名字")) << from.toStdString();
            EXPECT_EQ(ReadAll(dir.filePath(name)), file) << from.toStdString();
            EXPECT_EQ(ReadAll(dir.filePath(name + "-wal")), wal) << from.toStdString();
            EXPECT_EQ(QFileInfo::exists(dir.filePath(name + "-wal")), hasWal) << from.toStdString();
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(name + "-shm"))) << from.toStdString();
        }
    }
    // TO named so too, with its history beside it.
    ASSERT_TRUE(QFile::copy(b, dir.filePath("file:to.db")));
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(LEDGERHAND_CLI,
              {"--no-backup", "copy-rows", "file:x.db", "file:to.db", "--table", "StdItems", "--keys", "3"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("file:to.db.history")));
}

TEST_F(CompareTest, CopyRowsRefusesOneFileUnderTwoNamesBeforeAnyBackup)
{
    Make(a, {});
    // A becomes reachable under a symbolic link and under a hard link. ::link from unistd.h makes
    // the hard one.
    const QString link = dir.filePath("link.DB"), hard = dir.filePath("hard.DB");
    ASSERT_TRUE(QFile::link(a, link));
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(hard).constData()), 0);
    const QByteArray before = ReadAll(a);
    // Every entry names A's own file: its path, two relative forms resolved from the working
    // directory, the symlink and the hard link.
    const QStringList others = {a, "./test.DB", dir.filePath("./test.DB"), link, hard};
    for (const QString& other : others) {
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        cli.start(LEDGERHAND_CLI, {"copy-rows", a, other, "--table", "StdItems", "--all"});
        ASSERT_TRUE(cli.waitForFinished(60000));
        EXPECT_EQ(cli.exitCode(), 1) << other.toStdString();
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        // The message repeats both names exactly as given, and the check below confirms no backup
        // was taken.
        EXPECT_EQ(err,
                  QStringLiteral("error: %1 and %2 are the same file: there is nothing to copy; nothing was changed\n")
                      .arg(a, other));
        EXPECT_EQ(ReadAll(a), before);
        EXPECT_TRUE(QDir(dir.path()).entryList({"*.bak-*"}).isEmpty()) << other.toStdString();
    }
}

TEST_F(CompareTest, TextThatIsNotUtf8IsValidJsonAndToldApart)
{
    // Two different invalid texts in a value, and as keys on one side only.
    const QString table =
        "CREATE TABLE Raw (k TEXT PRIMARY KEY, v TEXT); INSERT INTO Raw VALUES ('x', CAST(x'61%1' AS TEXT)),"
        "(CAST(x'%1' AS TEXT), 'only')";
    Make(a, table.arg("ff"));
    Make(b, table.arg("fe"));
    const Run text = Cli({"diff", a, b, "--table", "Raw"});
    EXPECT_EQ(text.code, 1);
    // The text report escapes each invalid byte as \x with two hex digits, inside quotes. The
    // plain key x stays bare.
    EXPECT_EQ(text.out, "== Raw (key k): 1 only in A, 1 only in B, 1 changed\n-  k=\"\\xff\"\n+  k=\"\\xfe\"\n~  k=x\n"
                        "     v: \"a\\xff\" → \"a\\xfe\"\n")
        << text.out.constData();
    const Run json = Cli({"diff", a, b, "--table", "Raw", "--json"});
    EXPECT_EQ(json.code, 1);
    QJsonParseError error;
    // The JSON must parse. On failure, the hex dump of the output shows what was written.
    const QJsonDocument doc = QJsonDocument::fromJson(json.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << json.out.toHex().constData();
    const QJsonObject raw = doc.array()[0].toObject();
    const QJsonObject change = raw["changed"].toArray()[0].toObject();
    // Invalid text in a value becomes an object with a text_base64 member, kept apart from a
    // blob's base64. Keys in only_in_a and only_in_b use the escaped text form instead.
    EXPECT_EQ(change["a"], QJsonValue(QJsonObject{{"text_base64", "Yf8="}}));
    EXPECT_EQ(change["b"], QJsonValue(QJsonObject{{"text_base64", "Yf4="}}));
    EXPECT_EQ(raw["only_in_a"].toArray()[0].toString(), "k=\"\\xff\"");
    EXPECT_EQ(raw["only_in_b"].toArray()[0].toString(), "k=\"\\xfe\"");
}

TEST_F(CompareTest, SchemaDifferencesAreListedNeverHidden)
{
    // Each change below leaves every row of every table as it was (or as the schema makes it).
    const QString base =
        "CREATE TABLE D (x INTEGER); CREATE TABLE G (a INTEGER, b INTEGER GENERATED ALWAYS AS (a * 2));"
        "INSERT INTO G (a) VALUES (1);"
        "CREATE TABLE S (id INTEGER PRIMARY KEY AUTOINCREMENT, x); INSERT INTO S (x) VALUES (1), (2);"
        "CREATE VIEW W AS SELECT Idx FROM StdItems;";
    // Each case gives a label, the SQL that B runs after base, and lines that must appear whole in
    // the text report.
    struct Case {
        const char* what;
        QString extraB;
        QStringList lines; // in the report of A against B
    } cases[] = {
        {"declared type",
         "DROP TABLE D; CREATE TABLE D (x TEXT)",
         {"== D (key rowid): 0 only in A, 0 only in B, 0 changed",
          "   schema: column x: declared type \"INTEGER\" in A, \"TEXT\" in B",
          "   schema: table D differs: A: CREATE TABLE D (x INTEGER) | B: CREATE TABLE D (x TEXT)"}},
        {"generated column",
         "DROP TABLE G; CREATE TABLE G (a INTEGER, b INTEGER GENERATED ALWAYS AS (a * 3)); INSERT INTO G (a) VALUES (1)",
         {"== G (key rowid): 0 only in A, 0 only in B, 1 changed", "     b: 2 → 3"}},
        {"stored and generated",
         "DROP TABLE G; CREATE TABLE G (a INTEGER, b INTEGER); INSERT INTO G VALUES (1, 2)",
         {"== G (key rowid): 0 only in A, 0 only in B, 0 changed",
          "   schema: column b: generated (virtual) in A, an ordinary column in B"}},
        {"sqlite_sequence",
         "INSERT INTO S (x) VALUES (3); DELETE FROM S WHERE id = 3",
         {"== sqlite_sequence (key name): 0 only in A, 0 only in B, 1 changed", "~  name=S", "     seq: 2 → 3"}},
        {"view only in A", "DROP VIEW W", {"== W (view): only in A"}},
        {"view changed",
         "DROP VIEW W; CREATE VIEW W AS SELECT Name FROM StdItems",
         {"== W (view): differs",
          "   schema: view W differs: A: CREATE VIEW W AS SELECT Idx FROM StdItems | B: CREATE VIEW W AS SELECT Name FROM StdItems"}},
        {"trigger",
         "CREATE TRIGGER t AFTER DELETE ON StdItems BEGIN SELECT 1; END",
         {"== StdItems (key Idx): 0 only in A, 0 only in B, 0 changed", "   schema: trigger t only in B"}},
        {"index", "CREATE INDEX ix ON StdItems (Name)", {"   schema: index ix only in B"}},
    };
    for (const Case& c : cases) {
        QFile::remove(a);
        QFile::remove(b);
        Make(a, base);
        Make(b, base + c.extraB);
        const Run run = Cli({"diff", a, b});
        EXPECT_EQ(run.code, 1) << c.what << "\n" << run.out.constData() << run.err.constData();
        const QStringList lines = QString::fromUtf8(run.out).split(u'\n');
        for (const QString& line : c.lines)
            EXPECT_TRUE(lines.contains(line)) << c.what << ": " << line.toStdString() << "\n" << run.out.constData();
        // Each case must also show in JSON. At least one entry must have schema lines, changed
        // rows, or a table present on one side only.
        const QJsonArray json = QJsonDocument::fromJson(Cli({"diff", a, b, "--json"}).out).array();
        bool told = false;
        for (const QJsonValue& t : json) {
            const QJsonObject o = t.toObject();
            told = told || !o["schema"].toArray().isEmpty() || !o["changed"].toArray().isEmpty() ||
                   o["in_a"].toBool() != o["in_b"].toBool();
        }
        EXPECT_TRUE(told) << c.what;
    }
    // The same schema, also spelt otherwise (case, blanks, quotes): exit 0, the view the same.
    QFile::remove(b);
    // B redeclares D as "d", with a lower-case type and extra blanks. The compare treats this as
    // the same schema, so the run exits 0.
    Make(b, base + "DROP TABLE D; CREATE TABLE \"d\" ( x  integer )");
    const Run same = Cli({"diff", a, b});
    EXPECT_EQ(same.code, 0) << same.out.constData();
    EXPECT_TRUE(same.out.contains("== W (view): the same\n"));
}

TEST_F(CompareTest, AiAndFlagValuesOfAnotherTypeOrEmptyNeverReadAsNoChange)
{
    // Each Monster pair differs only in type or emptiness: NULL against an empty blob, an empty
    // blob against empty text, text against a blob, and integer 1 against a one-byte blob.
    Make(
        a,
        "INSERT INTO Monster (Name, Race, SPCode, AI) VALUES ('m1', 1, 0, NULL), ('m2', 1, 0, X''), ('m3', 1, 0, 'AQ=='),"
        "('m4', 1, 1, NULL)");
    Make(
        b,
        "INSERT INTO Monster (Name, Race, SPCode, AI) VALUES ('m1', 1, 0, X''), ('m2', 1, 0, ''), ('m3', 1, 0, X'41513D3D'),"
        "('m4', 1, X'01', NULL)");
    const Run run = Cli({"diff", a, b, "--table", "Monster"});
    EXPECT_EQ(run.code, 1) << run.err.constData();
    // Each pair must print a line with both values in their typed forms. An empty blob shows as
    // base64: with nothing after it.
    for (const char* line : {"     AI: null → base64:\n", "     AI: base64: → \"\"\n",
                             "     AI: \"AQ==\" → base64:QVE9PQ==\n", "     SPCode: 1 → base64:AQ==\n"})
        EXPECT_TRUE(run.out.contains(line)) << line << "\n" << run.out.constData();
}

TEST_F(CompareTest, ControlAndBidiCharactersAreEscapedInNamesKeysAndValues)
{
    const struct {
        const char* what;
        QByteArray text, shown;
    } values[] = {
        {"newline", "a\nb", "\"a\\nb\""},
        {"escape", "x\x1b[31m", "\"x\\u001b[31m\""},
        {"delete", "a\x7f", "\"a\\u007f\""},
        {"C1 control", "a\xc2\x85", "\"a\\u0085\""},
        {"line separator", "a\xe2\x80\xa8", "\"a\\u2028\""},
        {"paragraph separator", "a\xe2\x80\xa9", "\"a\\u2029\""},
        {"right-to-left override", "a\xe2\x80\xae", "\"a\\u202e\""},
        {"left-to-right embedding", "a\xe2\x80\xaa", "\"a\\u202a\""},
        {"isolate", "a\xe2\x81\xa6", "\"a\\u2066\""},
        {"pop isolate", "a\xe2\x81\xa9", "\"a\\u2069\""},
        {"printable", "a\xc2\xa0\xe6\x9c\xa8", "\"a\xc2\xa0\xe6\x9c\xa8\""},
    };
    for (const auto& v : values) {
        DiffValue d;
        d.kind = DiffValue::Text;
        d.bytes = v.text;
        EXPECT_EQ(d.Display().toUtf8(), v.shown) << v.what;
        // KeyText is the same as Display except for the printable value, which as a key is shown
        // bare without quotes.
        EXPECT_EQ(d.KeyText().toUtf8(), v.what == std::string("printable") ? v.text : v.shown) << v.what;
    }
    // A table, its key column, a column, an index and keys whose names could forge lines.
    const QString rlo(QChar(0x202E));
    // The table, its key column and its value column all have names holding a newline or a
    // right-to-left override. The index name would otherwise start a line that looks like a ==
    // header.
    const QString table = "CREATE TABLE \"t\nx\" (\"k\ny\" TEXT PRIMARY KEY, \"v" + rlo + "\" TEXT);";
    Make(a, table +
                "INSERT INTO \"t\nx\" VALUES ('a' || char(10) || '== forged', 'same'), ('m', 'x' || char(8238) || 'y'),"
                "('d', char(127, 133))");
    Make(b, table +
                "INSERT INTO \"t\nx\" VALUES ('m', 'x' || char(8294) || 'y'), ('d', 'plain'), ('b' || char(8232), 'z');"
                "CREATE INDEX \"i\n== x\" ON \"t\nx\" (\"v" +
                rlo + "\")");
    const Run text = Cli({"diff", a, b});
    EXPECT_EQ(text.code, 1) << text.err.constData();
    // Names are quoted and escaped in headers, keys and field lines. The key values d and m stay
    // bare because they are printable.
    EXPECT_TRUE(text.out.contains("== \"t\\nx\" (key \"k\\ny\"): 1 only in A, 1 only in B, 2 changed\n"
                                  "   schema: index i\\u000a== x only in B\n"
                                  "-  \"k\\ny\"=\"a\\n== forged\"\n"
                                  "+  \"k\\ny\"=\"b\\u2028\"\n"
                                  "~  \"k\\ny\"=d\n"
                                  "     \"v\\u202e\": \"\\u007f\\u0085\" → \"plain\"\n"
                                  "~  \"k\\ny\"=m\n"
                                  "     \"v\\u202e\": \"x\\u202ey\" → \"x\\u2066y\"\n"))
        << text.out.constData();
    // No byte below 0x20 other than newline may reach stdout, and none of the three raw characters
    // checked below may appear.
    for (const char c : text.out)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
    EXPECT_FALSE(text.out.contains("\xe2\x80\xae") || text.out.contains("\xe2\x81\xa6") ||
                 text.out.contains("\xc2\x85"));
    const Run json = Cli({"diff", a, b, "--json"});
    EXPECT_EQ(json.code, 1);
    // python3's json.tool checks that the JSON is valid, independently of Qt's parser.
    QProcess tool;
    tool.start("python3", {"-m", "json.tool"});
    tool.write(json.out);
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    QJsonObject t;
    for (const QJsonValue& entry : QJsonDocument::fromJson(json.out).array())
        if (entry.toObject()["table"].toString() == "t\nx")
            t = entry.toObject();
    ASSERT_FALSE(t.isEmpty()) << json.out.constData();
    const QJsonArray changed = t["changed"].toArray();
    ASSERT_EQ(changed.size(), 2);
    // JSON keeps the raw character in both the value and the field name; only the text report
    // escapes it.
    EXPECT_EQ(changed[1].toObject()["a"].toString(), "x" + rlo + "y");
    EXPECT_EQ(changed[1].toObject()["field"].toString(), "v" + rlo);
}

TEST_F(CompareTest, AnIndexThatDisagreesWithItsTableIsAnError)
{
    // B's ten renamed keys and one changed value, then its key index swapped for a copy that
    // still holds the old keys: sqlite3's quick_check says ok, reads through the index lie.
    const QString rows =
        "CREATE TABLE K (k TEXT PRIMARY KEY, v); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
        "FROM n WHERE i < 20) INSERT INTO K SELECT printf('k%02d', i), i FROM n;";
    // A and B both hold K and an identical copy K2, each with an automatic index on k. B then
    // renames the keys of rows 1 to 10 in K and changes v in row 15.
    Make(a, rows + "CREATE TABLE K2 (k TEXT PRIMARY KEY, v); INSERT INTO K2 SELECT * FROM K");
    Make(b, rows + "CREATE TABLE K2 (k TEXT PRIMARY KEY, v); INSERT INTO K2 SELECT * FROM K;"
                   "UPDATE K SET k = 'r' || substr(k, 2) WHERE rowid <= 10; UPDATE K SET v = 99 WHERE rowid = 15");
    // This swaps the two index root pages: each gets the sum of both minus its own. For example,
    // roots 5 and 8 sum to 13 and become 8 and 5. K's key index then holds K2's keys, which were
    // never renamed.
    ASSERT_EQ(RunSqlite3(b,
                         "PRAGMA writable_schema = ON; UPDATE sqlite_master SET rootpage = (SELECT sum(rootpage) FROM "
                         "sqlite_master WHERE name IN ('sqlite_autoindex_K_1', 'sqlite_autoindex_K2_1')) - rootpage "
                         "WHERE name IN ('sqlite_autoindex_K_1', 'sqlite_autoindex_K2_1')")
                  .code,
              0);
    // quick_check passes the swapped file, but integrity_check on K reports the missing index
    // rows. That is the case the compare must catch.
    ASSERT_EQ(RunSqlite3(b, "PRAGMA quick_check").out, "ok");
    ASSERT_TRUE(
        RunSqlite3(b, "PRAGMA integrity_check(K)").out.startsWith("row 1 missing from index sqlite_autoindex_K_1"));
    // Every order and every option set must end with exit 2, nothing on stdout, and the
    // integrity_check text for B's table K on stderr.
    for (const QStringList& order : {QStringList{a, b}, QStringList{b, a}}) {
        for (const QStringList& options : {QStringList{}, QStringList{"--json"}, QStringList{"--table", "K"}}) {
            const Run run = Cli(QStringList{"diff"} + order + options);
            EXPECT_EQ(run.code, 2) << run.out.constData();
            EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
            EXPECT_TRUE(
                run.err.contains(QString(b + ": the file is damaged, table K fails PRAGMA integrity_check: row 1 "
                                             "missing from index sqlite_autoindex_K_1; row 2 missing")
                                     .toUtf8()))
                << run.err.constData();
        }
    }
    // Both files whole: the renamed keys are found.
    QFile::remove(b);
    // Without the swap, K's ten renamed keys show as ten only in A and ten only in B, and row 15
    // shows as the one change.
    Make(b, rows + "UPDATE K SET k = 'r' || substr(k, 2) WHERE rowid <= 10; UPDATE K SET v = 99 WHERE rowid = 15");
    const Run whole = Cli({"diff", a, b, "--table", "K"});
    EXPECT_EQ(whole.code, 1);
    EXPECT_TRUE(whole.out.startsWith("== K (key k): 10 only in A, 10 only in B, 1 changed\n")) << whole.out.constData();
}

TEST_F(CompareTest, SchemaTextKeepsItsCaseAndTheFileItsNumbers)
{
    // A double-quoted token that names no column is text to SQLite: its case counts.
    const struct {
        const char* what;
        QString tableA, tableB;
        bool differs;
    } cases[] = {
        {"default text", "CREATE TABLE Q (x TEXT DEFAULT \"Hello\")", "CREATE TABLE Q (x TEXT DEFAULT \"hello\")",
         true},
        {"check text", "CREATE TABLE Q (x TEXT CHECK (x <> \"ABC\"))", "CREATE TABLE Q (x TEXT CHECK (x <> \"abc\"))",
         true},
        {"single quotes", "CREATE TABLE Q (x TEXT DEFAULT 'A')", "CREATE TABLE Q (x TEXT DEFAULT 'a')", true},
        {"a quoted column", "CREATE TABLE Q (x TEXT CHECK (\"X\" <> ''))", "CREATE TABLE Q (x TEXT CHECK (x <> ''))",
         false},
        {"keywords and the table", "CREATE TABLE Q (x TEXT DEFAULT 'A')", "create table \"q\" (X text default 'A')",
         false},
    };
    for (const auto& c : cases) {
        QFile::remove(a);
        QFile::remove(b);
        Make(a, c.tableA);
        Make(b, c.tableB);
        const Run run = Cli({"diff", a, b, "--table", "Q"});
        EXPECT_EQ(run.code, c.differs ? 1 : 0) << c.what << "\n" << run.out.constData() << run.err.constData();
        // A difference always comes with the schema line quoting both texts; an equal pair has no
        // such line.
        EXPECT_EQ(run.out.contains("   schema: table Q differs: A: "), c.differs) << c.what << "\n"
                                                                                  << run.out.constData();
    }
    // user_version and application_id: an entry for the file itself, text and JSON.
    QFile::remove(a);
    QFile::remove(b);
    Make(a, {});
    Make(b, {});
    // Only B gets a user_version and an application_id.
    ASSERT_EQ(RunSqlite3(b, "PRAGMA user_version = 7; PRAGMA application_id = 1234").code, 0);
    const Run text = Cli({"diff", a, b});
    EXPECT_EQ(text.code, 1) << text.err.constData();
    // The file-level entry comes before any table, in both the text and the JSON output.
    EXPECT_TRUE(text.out.startsWith("== database: differs\n   user_version: 0 in A, 7 in B\n"
                                    "   application_id: 0 in A, 1234 in B\n== StdItems (key Idx): "))
        << text.out.constData();
    const Run json = Cli({"diff", a, b, "--json"});
    EXPECT_EQ(json.code, 1);
    const QJsonArray entries = QJsonDocument::fromJson(json.out).array();
    ASSERT_FALSE(entries.isEmpty()) << json.out.constData();
    EXPECT_EQ(
        entries[0].toObject(),
        (QJsonObject{{"database", true},
                     {"schema", QJsonArray{"user_version: 0 in A, 7 in B", "application_id: 0 in A, 1234 in B"}}}));
    // Once A has the same two values, the file-level entry is gone and the run exits 0.
    ASSERT_EQ(RunSqlite3(a, "PRAGMA user_version = 7; PRAGMA application_id = 1234").code, 0);
    const Run same = Cli({"diff", a, b});
    EXPECT_EQ(same.code, 0) << same.out.constData();
    EXPECT_FALSE(same.out.contains("database"));
}

TEST_F(CompareTest, AWriteAheadLogWithoutItsIndexIsReadAndLeftAsItWas)
{
    // A WAL file whose writer ended and left its -wal (holding a row) but no -shm.
    Make(a, {});
    Make(b, {});
    // c is a copy of B taken while the writer is still open. The new row therefore lives only in
    // c's -wal, and no -shm is copied.
    const QString c = dir.filePath("copy.DB");
    {
        Connection db;
        db.Open(b);
        db.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
        db.Exec(U("INSERT INTO StdItems (Idx, Name, Reserved, SPCode, Weight) VALUES (4, '新剑', 0, 0, 7)"));
        ASSERT_TRUE(QFile::copy(b, c));
        ASSERT_TRUE(QFile::copy(b + "-wal", c + "-wal"));
    }
    QFile::remove(b);
    // listing gives each file's name and the SHA-1 of its contents, in name order. Any file added,
    // removed or rewritten changes the list.
    const auto listing = [&] {
        QStringList out;
        for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Files, QDir::Name)) {
            QFile file(f.filePath());
            file.open(QIODevice::ReadOnly);
            out.append(f.fileName() + " " +
                       QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex()));
        }
        return out;
    };
    const QStringList before = listing();
    ASSERT_TRUE(before.join('\n').contains("copy.DB-wal "));
    ASSERT_FALSE(before.join('\n').contains("-shm"));
    const Run run = Cli({"diff", a, c, "--table", "StdItems"});
    EXPECT_EQ(run.code, 1) << run.err.constData();
    // The row held in the -wal is read, so Idx 4 shows as only in B.
    EXPECT_EQ(run.out, "== StdItems (key Idx): 0 only in A, 1 only in B, 0 changed\n+  Idx=4\n");
    EXPECT_EQ(listing(), before);
    // sqlite3 reads the same row (and leaves its -shm).
    ASSERT_EQ(RunSqlite3(c, "SELECT Name FROM StdItems WHERE Idx = 4").out, U("新剑"));
}

// A column named rowid (or _rowid_) does not stand in for the row number of a table without
// a key: the rows are paired by the real one, under a name no column takes; with all three
// names taken the compare says it cannot pair the rows.
TEST_F(CompareTest, AColumnNamedRowidDoesNotPairTheRows)
{
    const QString x = dir.filePath("x.sqlite"), y = dir.filePath("y.sqlite");
    const struct Case {
        const char* columns;
        int code;
        const char* out;
        const char* err;
    } cases[] = {
        {"rowid, v", 1,
         "== T (key _rowid_): 0 only in A, 0 only in B, 2 changed\n~  _rowid_=1\n     rowid: 10 → 20\n     v: \"x\" → "
         "\"y\"\n~  _rowid_=2\n     rowid: 20 → 10\n     v: \"y\" → \"x\"\n",
         ""},
        {"ROWID, _rowid_, v", 1, "== T (key oid): 0 only in A, 0 only in B, 2 changed\n", ""},
        {"rowid, _rowid_, oid, v", 2, "",
         "error: table T has no key, and columns named rowid, _rowid_ and oid hide its row numbers: its rows cannot be "
         "paired; nothing compared\n"},
    };
    for (const Case& c : cases) {
        QFile::remove(x);
        QFile::remove(y);
        const QString make = QString("CREATE TABLE T (%1);").arg(c.columns);
        // first holds one 10 for each rowid-like column, counted by commas. "rowid, v" has one
        // comma and gives 10; "ROWID, _rowid_, v" has two and gives 10, 10.
        const QString first = QString(c.columns).count(',') == 1   ? "10"
                              : QString(c.columns).count(',') == 2 ? "10, 10"
                                                                   : "10, 10, 10";
        // second is the same list with 20 in place of each 10.
        const QString second = QString(first).replace("10", "20");
        // The same two rows, in the other order: their row numbers differ.
        ASSERT_EQ(RunSqlite3(x, make + QString("INSERT INTO T VALUES (%1, 'x'), (%2, 'y')").arg(first, second)).code,
                  0);
        ASSERT_EQ(RunSqlite3(y, make + QString("INSERT INTO T VALUES (%2, 'y'), (%1, 'x')").arg(first, second)).code,
                  0);
        const Run run = Cli({"diff", x, y});
        EXPECT_EQ(run.code, c.code) << c.columns << ": " << run.err.constData();
        EXPECT_TRUE(run.out.startsWith(c.out)) << run.out.constData();
        EXPECT_EQ(QString::fromUtf8(run.err), c.err);
    }
}
