// The change history: every change recorded at the connection, taken back and applied again
// exactly, the conflict rule, a bad history file, the size bound.
#include "ledgerhand/history/ChangeHistory.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <cstring>
#include <functional>
#include <string_view>

namespace {
// Every row of every table with its rowid, each value quoted with its storage class.
QString Dump(const QString& path)
{
    Connection db;
    db.Open(path);
    QStringList out;
    for (const QString& t : db.TableNames()) {
        QStringList cols;
        for (const QString& c : db.FieldNames(t))
            cols.append(QStringLiteral("typeof(%1)||':'||quote(%1)").arg(QuoteId(c)));
        const QString sql = QStringLiteral("SELECT rowid%1%2 FROM %3 ORDER BY rowid")
                                .arg(cols.isEmpty() ? QString() : QStringLiteral(","), cols.join(u','), QuoteId(t));
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db.Handle(), sql.toUtf8().constData(), -1, &st, nullptr), SQLITE_OK);
        out.append(QStringLiteral("[%1]").arg(t));
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                row.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            out.append(row.join(u'|'));
        }
        sqlite3_finalize(st);
    }
    return out.join(u'\n');
}

class HistoryTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql("CREATE TABLE Items (Idx INTEGER, Name TEXT, Price REAL, Icon BLOB);"
            "INSERT INTO Items VALUES (1, '木剑', 1.5, x'00ff'), (2, '铁剑', NULL, NULL), (3, 'Bow', 7, x'');"
            "CREATE TABLE Empty (a, b);");
    }
    // Opens the file with a history attached.
    void OpenWithHistory(Connection& db, ChangeHistory& h, const QString& program = "test")
    {
        db.Open(path);
        EXPECT_EQ(h.Attach(db, program), QString());
    }
};
} // namespace

// Each kind of change goes back to the exact file before and forward to the exact file after.
TEST_F(HistoryTest, UndoAndRedoRestoreTheFileExactlyForEveryKindOfChange)
{
    // A table of more than a hundred columns is packed in parts.
    QStringList wide;
    for (int i = 0; i < 130; ++i)
        wide.append(QStringLiteral("c%1").arg(i));
    Sql("CREATE TABLE Wide (" + wide.join(u',') + ");INSERT INTO Wide (c0, c129) VALUES (1, 'last')");
    const struct {
        const char* name;
        const char* sql;
    } cases[] = {
        {"one cell", "UPDATE Items SET Name='木刀' WHERE Idx=1"},
        {"types change", "UPDATE Items SET Price='cheap', Icon=3.25, Name=NULL WHERE Idx=2"},
        {"new row", "INSERT INTO Items VALUES (4, '新', 0.1, x'01')"},
        {"some rows deleted", "DELETE FROM Items WHERE Idx IN (1, 3)"},
        {"table emptied", "DELETE FROM Items"},
        {"one row changed twice, then deleted",
         "UPDATE Items SET Price=2 WHERE Idx=1; UPDATE Items SET Price=3 WHERE Idx=1; DELETE FROM Items WHERE Idx=1"},
        {"rowid changed", "UPDATE Items SET rowid=rowid+10"},
        {"deleted and inserted again at the same rowid",
         "DELETE FROM Items WHERE rowid=2; INSERT INTO Items (rowid, Idx, Name) VALUES (2, 20, 'x')"},
        {"two tables", "INSERT INTO Empty VALUES (1, 2); UPDATE Items SET Idx=Idx*100"},
        {"wide table", "UPDATE Wide SET c129='changed', c64=64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = Dump(path);
        QString after;
        {
            Connection db;
            ChangeHistory h;
            OpenWithHistory(db, h);
            Transaction tx(db);
            db.Exec(QString::fromUtf8(c.sql));
            tx.Commit();
            after = Dump(path);
            ASSERT_NE(before, after);
            const HistoryOutcome undone = h.Undo();
            EXPECT_EQ(undone.entries, 1);
            EXPECT_TRUE(undone.conflicts.empty());
            EXPECT_EQ(Dump(path), before);
            EXPECT_EQ(h.Redo().entries, 1);
            EXPECT_EQ(Dump(path), after);
            // Each case starts from the same file.
            EXPECT_EQ(h.Undo().entries, 1);
            EXPECT_EQ(Dump(path), before);
        }
    }
}

TEST_F(HistoryTest, OneEntryPerTransactionOrActionWithWhoWhatAndCounts)
{
    Connection db;
    ChangeHistory h;
    OpenWithHistory(db, h, "ledgerhand-cli");
    db.Exec("UPDATE Items SET Price=9 WHERE Idx=1"); // its own entry, the default caption
    {
        ChangeHistory::Action action(&h, QString::fromUtf8("删除选择行数据"));
        db.Exec("DELETE FROM Items WHERE Idx=2");
        db.Exec("DELETE FROM Items WHERE Idx=3"); // a second transaction, the same entry
        db.Exec("INSERT INTO Items (Idx) VALUES (5)");
    }
    {
        Transaction tx(db);
        db.Exec("UPDATE Items SET Name='a'");
        tx.Commit();
    }
    const std::vector<HistoryEntry> entries = h.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].caption, QString::fromUtf8("修改"));
    EXPECT_EQ(entries[0].changed, 2);
    EXPECT_EQ(entries[1].caption, QString::fromUtf8("删除选择行数据"));
    EXPECT_EQ(entries[1].deleted, 2);
    EXPECT_EQ(entries[1].inserted, 1);
    EXPECT_EQ(entries[1].changed, 0);
    EXPECT_EQ(entries[1].table, "Items");
    EXPECT_EQ(entries[2].changed, 1);
    EXPECT_EQ(entries[2].program, "ledgerhand-cli");
    EXPECT_FALSE(entries[2].user.isEmpty());
    EXPECT_FALSE(entries[2].host.isEmpty());
    EXPECT_TRUE(QDateTime::fromString(entries[2].at, Qt::ISODate).isValid());
    // What the entry holds, field by field.
    const std::vector<HistoryRowChange> rows = h.Changes(entries[1].id);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].op, 'D');
    EXPECT_EQ(rows[0].columns, (QStringList{"Idx", "Name", "Price", "Icon"}));
    EXPECT_EQ(rows[0].oldValues.at(1).toString(), QString::fromUtf8("铁剑"));
    EXPECT_EQ(rows[2].op, 'I');
    EXPECT_EQ(rows[2].newValues.at(0).toLongLong(), 5);
    // A rolled back transaction leaves no entry.
    {
        Transaction tx(db);
        db.Exec("DELETE FROM Items");
    }
    EXPECT_EQ(h.Entries().size(), 3u);
}

TEST_F(HistoryTest, AChangeAfterAnUndoDropsWhatCouldHaveBeenRedone)
{
    Connection db;
    ChangeHistory h;
    OpenWithHistory(db, h);
    db.Exec("UPDATE Items SET Price=1 WHERE Idx=1");
    db.Exec("UPDATE Items SET Price=2 WHERE Idx=1");
    EXPECT_EQ(h.Undo().entries, 1);
    EXPECT_TRUE(h.CanRedo());
    db.Exec("UPDATE Items SET Price=3 WHERE Idx=2");
    EXPECT_FALSE(h.CanRedo());
    EXPECT_EQ(h.Redo().entries, 0);
    // Undo goes past the dropped entry to the one before it.
    EXPECT_EQ(h.Undo(2).entries, 2);
    EXPECT_EQ(One("SELECT quote(Price) FROM Items ORDER BY Idx"), "1.5");
    EXPECT_EQ(One("SELECT quote(Price) FROM Items WHERE Idx=2"), "NULL");
    EXPECT_EQ(h.Redo(5).entries, 2);
    EXPECT_EQ(One("SELECT Price FROM Items WHERE Idx=1"), "1.0");
    EXPECT_EQ(One("SELECT Price FROM Items WHERE Idx=2"), "3.0");
}

// A row changed since by someone else: nothing changes and the row is named.
TEST_F(HistoryTest, ARowChangedSinceStopsTheUndoAndIsNamed)
{
    Connection db;
    ChangeHistory h;
    OpenWithHistory(db, h);
    db.Exec("UPDATE Items SET Name=Name||'!'");
    Sql("UPDATE Items SET Price=100 WHERE Idx=2"); // another program, unrecorded
    const QString before = Dump(path);
    HistoryOutcome o = h.Undo();
    EXPECT_EQ(o.entries, 0);
    ASSERT_EQ(o.conflicts.size(), 1u);
    EXPECT_EQ(o.conflicts[0].Text(), QString::fromUtf8("Items rowid 2 (Idx=2, Name=铁剑!)"));
    EXPECT_EQ(Dump(path), before);
    EXPECT_TRUE(h.CanUndo());
    // Taking back the rest leaves the other program's row alone.
    o = h.Undo(1, true);
    EXPECT_EQ(o.entries, 1);
    EXPECT_EQ(Query("SELECT quote(Price) FROM Items ORDER BY Idx"), (QStringList{"1.5", "100.0", "7.0"}));
    // A deleted row whose rowid was taken since is a conflict too.
    db.Exec("DELETE FROM Items WHERE Idx=3");
    Sql("INSERT INTO Items (rowid, Idx) VALUES (3, 33)");
    o = h.Undo();
    ASSERT_EQ(o.conflicts.size(), 1u);
    EXPECT_EQ(o.conflicts[0].Text(), "Items rowid 3 (Idx=33, Name=)");
}

// Emptying a table in one statement records what the delete trigger records row by row,
// and the trigger is back for every later change, also after a rollback.
TEST_F(HistoryTest, AWholeTableDeleteIsRecordedAsTheTriggersRecordIt)
{
    QStringList wide;
    for (int i = 0; i < 130; ++i)
        wide.append(QStringLiteral("c%1").arg(i));
    Sql("CREATE TABLE Wide (" + wide.join(u',') +
        ");INSERT INTO Wide (c0, c64, c129) VALUES (1, 2.5, 'last'), (NULL, x'00', 7);"
        "DELETE FROM Items WHERE Idx=2"); // a gap in the rowids
    const QString before = Dump(path);
    const QString copy = dir.filePath("copy.DB");
    ASSERT_TRUE(QFile::copy(path, copy));
    // The history's own record of the newest entry, as sqlite3 reads it.
    auto recorded = [](const QString& file) {
        Connection h;
        h.Open(file + ".history");
        QStringList rows;
        Statement st(h,
                     "SELECT e.caption, e.tbl, l.tbl, c.op, c.rid, c.rid2, hex(c.old), c.new IS NULL FROM lh_changes c"
                     " JOIN lh_entries e ON e.id=c.entry JOIN lh_layouts l ON l.id=c.layout ORDER BY c.seq");
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < 8; ++i)
                row.append(st.Value(i).toString());
            rows.append(row.join(u'|'));
        }
        return rows;
    };
    for (const QString& file : {path, copy}) {
        Connection db;
        ChangeHistory h;
        db.Open(file);
        ASSERT_EQ(h.Attach(db, "test"), QString());
        for (const char* table : {"Items", "Wide", "Empty"}) {
            ChangeHistory::Action action(&h, QString::fromUtf8("清空所有数据"));
            if (file == path)
                h.DeleteAll(QString::fromLatin1(table).toLower()); // the engine's names know no case
            else
                db.Exec(QStringLiteral("DELETE FROM %1").arg(table));
        }
    }
    const QStringList fast = recorded(path);
    EXPECT_EQ(fast.size(), 4);
    EXPECT_EQ(fast, recorded(copy));
    EXPECT_EQ(Dump(path), Dump(copy));

    Connection db;
    ChangeHistory h;
    OpenWithHistory(db, h);
    ASSERT_EQ(h.Entries().size(), 2u); // the empty table left no entry
    EXPECT_EQ(h.Entries()[1].deleted, 2);
    EXPECT_EQ(h.Undo(2).entries, 2);
    EXPECT_EQ(Dump(path), before);
    EXPECT_EQ(h.Redo(2).entries, 2);
    EXPECT_EQ(h.Undo(2).entries, 2);
    // A delete refused after the trigger was taken off: rolled back, the trigger stays.
    sqlite3_set_authorizer(
        db.Handle(),
        [](void*, int action, const char* table, const char*, const char*, const char*) {
            return action == SQLITE_DELETE && table && std::strcmp(table, "Items") == 0 ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    EXPECT_THROW(h.DeleteAll("Items"), DbError);
    sqlite3_set_authorizer(db.Handle(), nullptr, nullptr);
    EXPECT_EQ(Dump(path), before);
    db.Exec("DELETE FROM Items WHERE Idx=3");
    ASSERT_EQ(h.Entries().size(), 3u);
    EXPECT_EQ(h.Entries()[0].deleted, 1);
    EXPECT_EQ(h.Undo().entries, 1);
    EXPECT_EQ(Dump(path), before);
}

TEST_F(HistoryTest, TheHistoryOutlivesTheConnection)
{
    const QString before = Dump(path);
    {
        Connection db;
        ChangeHistory h;
        OpenWithHistory(db, h);
        db.Exec("DELETE FROM Items WHERE Idx<3");
        db.Exec("DELETE FROM Items");
    }
    EXPECT_TRUE(QFile::exists(path + ".history"));
    // Never inside the game database.
    EXPECT_EQ(Query("SELECT name FROM sqlite_master ORDER BY name"), (QStringList{"Empty", "Items"}));
    Connection db;
    ChangeHistory h;
    OpenWithHistory(db, h);
    ASSERT_EQ(h.Entries().size(), 2u);
    EXPECT_EQ(h.UndoTo(h.Entries().back().id).entries, 2);
    EXPECT_EQ(Dump(path), before);
}

// A bad history file never stops the caller: it is put aside and a new one started.
TEST_F(HistoryTest, ABadHistoryFileIsPutAsideAndANewOneStarted)
{
    const QString history = path + ".history";
    QTemporaryDir other;
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"not a database", [&] { WriteAll(history, QByteArray(8192, 'x')); }, "file is not a database"},
        {"another SQLite file",
         [&] {
             Connection x;
             WriteAll(history, {});
             x.Open(history);
             x.Exec("CREATE TABLE t (a)");
         },
         "not a history file"},
        {"the history of another database",
         [&] {
             const QString otherDb = other.filePath("Other.DB");
             WriteAll(otherDb, {});
             Connection x;
             x.Open(otherDb);
             x.Exec("CREATE TABLE Items (Idx)");
             ChangeHistory h;
             EXPECT_EQ(h.Attach(x, "test"), QString());
             x.Exec("INSERT INTO Items VALUES (1)");
             h.Detach();
             x.Close();
             QFile::remove(history);
             QFile::copy(otherDb + ".history", history);
         },
         "the history of another database"},
        {"damaged pages",
         [&] {
             {
                 Connection db;
                 ChangeHistory h;
                 OpenWithHistory(db, h);
                 for (int i = 0; i < 50; ++i)
                     db.Exec("UPDATE Items SET Name=hex(randomblob(500))");
             }
             QByteArray bytes = ReadAll(history);
             for (qsizetype i = 4096 * 3; i < bytes.size(); i += 997)
                 bytes[i] = char(0x5a);
             WriteAll(history, bytes);
         },
         "damaged"},
        {"not a file", [&] { QDir().mkpath(history); }, "unable to open database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& f :
             QDir(dir.path()).entryList({"*.history*"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(dir.filePath(f)).removeRecursively(), QFile::remove(dir.filePath(f));
        c.make();
        Connection db;
        db.Open(path);
        ChangeHistory h;
        const QString said = h.Attach(db, "test");
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.why))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromUtf8("已移到"))) << said.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList({"Lorebook.DB.history.bad-*"}, QDir::Files | QDir::Dirs).size(), 1);
        ASSERT_TRUE(h.Recording());
        db.Exec("UPDATE Items SET Idx=Idx+1");
        EXPECT_EQ(h.Entries().size(), 1u);
        EXPECT_EQ(h.Undo().entries, 1);
        h.Detach();
        // The next open finds the new file good and says nothing.
        ChangeHistory again;
        EXPECT_EQ(again.Attach(db, "test"), QString());
    }
}

// A WAL file commits apart from its history: it is kept under a rollback journal while the
// history is attached and is WAL again after; when another program holds it open in WAL
// mode, recording goes on and says that a kill may cost an entry.
TEST_F(HistoryTest, AWalFileIsRecordedUnderARollbackJournalOrSaysWhyNot)
{
    Sql("PRAGMA journal_mode=WAL");
    auto modeOnDisk = [&] { return One("PRAGMA journal_mode"); }; // a fresh connection reads the header
    ASSERT_EQ(modeOnDisk(), "wal");
    {
        Connection db;
        ChangeHistory h;
        OpenWithHistory(db, h);
        EXPECT_EQ(modeOnDisk(), "delete");
        EXPECT_FALSE(QFile::exists(path + "-wal"));
        db.Exec("UPDATE Items SET Name='x'");
        EXPECT_EQ(h.Undo().entries, 1);
    }
    EXPECT_EQ(modeOnDisk(), "wal");
    EXPECT_EQ(One("SELECT Name FROM Items WHERE Idx=1"), QString::fromUtf8("木剑"));

    Connection server; // another program with the file open
    server.Open(path);
    server.Exec("SELECT count(*) FROM Items");
    Connection db;
    db.Open(path);
    ChangeHistory h;
    EXPECT_EQ(h.Attach(db, "test"),
              path + QString::fromUtf8(
                         " 使用 WAL 日志模式且正被其他程序打开：修改和它的历史记录不能保证一起写入，"
                         "程序在写入时被强行结束时，这次修改可能没有历史记录（撤销会在这些行停下并列出它们）。"));
    EXPECT_TRUE(h.Recording());
    EXPECT_EQ(modeOnDisk(), "wal");
    db.Exec("UPDATE Items SET Name='y'");
    EXPECT_EQ(h.Undo().entries, 1);
    EXPECT_EQ(One("SELECT Name FROM Items WHERE Idx=1"), QString::fromUtf8("木剑"));
}

TEST_F(HistoryTest, TheOldestEntriesGoBeyondTheLimitAndTheNewestStays)
{
    Connection db;
    ChangeHistory h;
    OpenWithHistory(db, h);
    EXPECT_EQ(h.SizeLimit(), 256LL * 1024 * 1024);
    for (int i = 0; i < 40; ++i)
        db.Exec(QStringLiteral("UPDATE Items SET Name=hex(randomblob(2000)) WHERE Idx=%1").arg(i % 3 + 1));
    h.SetSizeLimit(160 * 1024);
    std::vector<HistoryEntry> left = h.Entries();
    EXPECT_LT(left.size(), 40u);
    EXPECT_GT(left.size(), 3u);
    EXPECT_EQ(left.front().id, 40);
    // One entry larger than the limit alone is kept.
    db.Exec("UPDATE Items SET Icon=randomblob(100000)");
    h.Prune();
    left = h.Entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().changed, 3);
    EXPECT_EQ(h.Undo().entries, 1);
}

// ---------------------------------------------------------------------------------------
// The command line: history, undo, redo, and the writing commands recording their change.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

namespace {
struct CliRun {
    int code = -1;
    QString out, err;
};

CliRun Cli(const QStringList& args)
{
    QProcess p;
    p.start(LEDGERHAND_CLI, args);
    CliRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A digest of every row of every table, rowids and storage classes included.
QByteArray DumpHash(const QString& path)
{
    return QCryptographicHash::hash(Dump(path).toUtf8(), QCryptographicHash::Sha1).toHex();
}

// FILE made current by the open sequence (not an entry), with some items.
void CurrentDemo(const QString& path, int rows)
{
    ASSERT_EQ(Cli({"demo", path, "--rows", QString::number(rows)}).code, 0);
    ASSERT_EQ(Cli({"--no-backup", "open", path}).code, 0);
}

class HistoryCliTest : public DbFixture {};
} // namespace

TEST_F(HistoryCliTest, WritingCommandsAreEntriesThatUndoAndRedoTakeBackAndApplyAgain)
{
    CurrentDemo(path, 300);
    CliRun r = Cli({"history", path, "--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0) << "the open's upgrade is not an entry";
    const QByteArray opened = DumpHash(path);

    const QString text = dir.filePath("items.txt");
    ASSERT_EQ(Cli({"--no-backup", "export", path, "StdItems", text}).code, 0);
    r = Cli({"--no-backup", "import", path, "StdItems", text});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QByteArray imported = DumpHash(path);
    ASSERT_NE(imported, opened);

    r = Cli({"history", path, "--json"});
    const QJsonArray entries = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(entries.size(), 1);
    const QJsonObject e = entries[0].toObject();
    EXPECT_EQ(e["caption"].toString(), QString::fromUtf8("导入数据"));
    EXPECT_EQ(e["table"].toString(), "StdItems");
    EXPECT_EQ(e["inserted"].toInt(), 300);
    EXPECT_EQ(e["program"].toString(), "ledgerhand-cli");
    EXPECT_EQ(e["state"].toString(), "done");
    r = Cli({"history", path});
    EXPECT_TRUE(r.out.startsWith("#1  ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("+300 ~0 -0  导入数据"))) << r.out.toStdString();

    r = Cli({"undo", path});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "1 change(s) taken back\n");
    EXPECT_EQ(DumpHash(path), opened);
    r = Cli({"undo", path});
    EXPECT_EQ(r.out, "nothing to undo\n");
    r = Cli({"redo", path});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(DumpHash(path), imported);

    // A row changed by another program since: exit 1, the row named, nothing changed.
    Sql("UPDATE StdItems SET Name='changed elsewhere' WHERE rowid=(SELECT max(rowid) FROM StdItems)");
    const QByteArray elsewhere = DumpHash(path);
    r = Cli({"undo", path});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("1 row(s) changed since by someone else; nothing was taken back"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("StdItems rowid %1 (Idx=").arg(One("SELECT max(rowid) FROM StdItems"))))
        << r.err.toStdString();
    EXPECT_EQ(DumpHash(path), elsewhere);
    r = Cli({"undo", path, "--skip-conflicts"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "301");

    // copy-rows is an entry of the file it writes.
    const QString other = dir.filePath("Other.DB");
    QFile::copy(path, other);
    Sql("UPDATE StdItems SET Weight=77 WHERE rowid=1");
    // By the changed row's key: the undo with skipped conflicts left one key twice, which
    // --all refuses.
    r = Cli({"--no-backup", "copy-rows", path, other, "--table", "StdItems", "--keys",
             One("SELECT Idx FROM StdItems WHERE rowid=1")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = Cli({"history", other, "--json", "--limit", "1"});
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject()["caption"].toString(),
              QString::fromUtf8("复制到当前数据库"));
}

// --no-history: the change is made and nothing is recorded; an earlier history stays as it was.
TEST_F(HistoryCliTest, NoHistoryMakesTheChangeWithoutRecordingIt)
{
    CurrentDemo(path, 50);
    const QString text = dir.filePath("items.txt"), other = dir.filePath("Other.DB");
    ASSERT_EQ(Cli({"--no-backup", "export", path, "StdItems", text}).code, 0);
    ASSERT_TRUE(QFile::copy(path, other));
    Sql("UPDATE StdItems SET Weight = Weight + 1");
    const struct {
        const char* label;
        QStringList args;
        QString target;
    } cases[] = {
        {"import", {"import", path, "StdItems", text}, path},
        {"renumber", {"renumber", path}, path},
        {"copy-rows", {"copy-rows", path, other, "--table", "StdItems", "--all"}, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray before = DumpHash(c.target);
        const CliRun r = Cli(QStringList{"--no-backup", "--no-history"} + c.args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_NE(DumpHash(c.target), before);
        EXPECT_FALSE(QFile::exists(c.target + ".history"));
    }
    // With a history already there: the run adds no entry to it.
    ASSERT_EQ(Cli({"--no-backup", "import", path, "StdItems", text}).code, 0);
    ASSERT_EQ(QJsonDocument::fromJson(Cli({"history", path, "--json"}).out.toUtf8()).array().size(), 1);
    ASSERT_EQ(Cli({"--no-backup", "--no-history", "import", path, "StdItems", text}).code, 0);
    EXPECT_EQ(QJsonDocument::fromJson(Cli({"history", path, "--json"}).out.toUtf8()).array().size(), 1);
    const CliRun help = Cli({"--no-history", "copy-rows", "--help"});
    EXPECT_TRUE(help.out.startsWith("usage: ledgerhand-cli [--no-backup] [--no-history] copy-rows FROM TO"))
        << help.out.toStdString();
}

TEST_F(HistoryCliTest, EachCommandHasItsHelpAndRefusesBadArguments)
{
    for (const char* command : {"history", "undo", "redo"}) {
        SCOPED_TRACE(command);
        CliRun r = Cli({command, "--help"});
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: ledgerhand-cli %1 FILE").arg(command)))
            << r.out.toStdString();
        EXPECT_EQ(Cli({command}).code, 2);
        EXPECT_EQ(Cli({command, path, "--steps", "0", "--limit", "0"}).code, 2);
        r = Cli({command, dir.filePath("missing.DB")});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains("no such file")) << r.err.toStdString();
    }
}

// A kill at any moment of an action or of its undo leaves the file and the history agreeing:
// everything the history holds can be taken back to the file before the action. Also for a
// file in WAL mode, whose commits SQLite does not join to another file's.
TEST_F(HistoryCliTest, AKillAtAnyMomentLeavesTheFileAndTheHistoryConsistent)
{
    CurrentDemo(path, 20000);
    const QString text = dir.filePath("items.txt");
    ASSERT_EQ(Cli({"--no-backup", "export", path, "StdItems", text}).code, 0);
    const QString base = dir.filePath("base.DB"), start = dir.filePath("start.DB"), done = dir.filePath("done.DB");
    QFile::copy(path, base);
    auto restore = [&](const QString& from) {
        for (const QString& f :
             {path, path + "-journal", path + "-wal", path + "-shm", path + ".history", path + ".history-journal"})
            QFile::remove(f);
        QFile::copy(from, path);
        if (QFile::exists(from + ".history"))
            QFile::copy(from + ".history", path + ".history");
    };
    auto timed = [&](const QStringList& args) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(Cli(args).code, 0);
        return int(t.elapsed());
    };
    auto killAt = [&](const QStringList& args, int ms) {
        QProcess p;
        p.start(LEDGERHAND_CLI, args);
        EXPECT_TRUE(p.waitForStarted());
        QThread::msleep(ulong(ms));
        p.kill();
        p.waitForFinished();
    };
    const QStringList import{"--no-backup", "import", path, "StdItems", text};
    for (const char* mode : {"DELETE", "WAL"}) {
        SCOPED_TRACE(mode);
        for (const QString& f : {start, done, done + ".history"})
            QFile::remove(f);
        restore(base);
        Sql(QStringLiteral("PRAGMA journal_mode=%1").arg(mode));
        QFile::copy(path, start);
        const QByteArray before = DumpHash(path);
        const int importMs = timed(import);
        const QByteArray after = DumpHash(path);
        QFile::copy(path, done);
        QFile::copy(path + ".history", done + ".history");
        const int undoMs = timed({"undo", path});
        ASSERT_EQ(DumpHash(path), before);
        EXPECT_EQ(One("PRAGMA journal_mode"), QString::fromLatin1(mode).toLower());

        // What the file says and what its history says agree.
        auto check = [&](const char* when, int ms) {
            SCOPED_TRACE(QStringLiteral("%1, killed after %2 ms").arg(when).arg(ms).toStdString());
            Connection db;
            db.Open(path);
            ChangeHistory h;
            EXPECT_EQ(h.Attach(db, "test"), QString());
            const std::vector<HistoryEntry> entries = h.Entries();
            const QByteArray now = DumpHash(path);
            if (entries.empty() || entries.front().state == "undone") {
                EXPECT_EQ(now, before);
            } else {
                EXPECT_EQ(now, after);
                const HistoryOutcome o = h.Undo();
                EXPECT_TRUE(o.conflicts.empty());
                EXPECT_EQ(DumpHash(path), before);
            }
        };
        // Under WAL the file is switched to a rollback journal: fewer rounds, the same path.
        for (int round = 0; round < (mode == std::string_view("WAL") ? 2 : 4); ++round) {
            restore(start);
            const int ms = int(QRandomGenerator::global()->bounded(importMs));
            killAt(import, ms);
            check("import", ms);
            restore(done);
            const int ms2 = int(QRandomGenerator::global()->bounded(undoMs));
            killAt({"undo", path}, ms2);
            check("undo", ms2);
        }
    }
}
