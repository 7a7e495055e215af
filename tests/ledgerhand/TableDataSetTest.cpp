/*
 * Tests TableDataSet, a cursor over one SQLite table, and TableModel, the Qt model that edits
 * through it, against files built by the fixture's SQL helper. The first fixture checks field
 * metadata, type conversion, edit, post and cancel, append with database defaults, delete,
 * filtering, empty and missing tables, and the model's refusal messages. PagedDataSetTest fills a
 * thousand-row table whose rowids jump. It shows that opening only counts rows, that values load
 * in pages on demand, and that deletes, appends and filters keep the count and cursor right. The
 * last tests cover filter text parsing, failed reads that leave the set closed, and deletes
 * joining the caller's transaction.
 */
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/database/TableModel.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/Utf8.h"

// Items has three rows with NULL Rate and Pic values and defaults on Rate and Price; Empty has no
// rows. SetUp opens Items, so each test starts on record 0.
class TableDataSetTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql("CREATE TABLE Items (Idx INTEGER, Name NCHAR(15), Rate FLOAT DEFAULT 1.5, Pic BLOB, Price INTEGER DEFAULT 7);"
            "INSERT INTO Items VALUES (1, '木剑', 0.5, x'01', 10), (2, '铁剑', 2.0, NULL, 20), (3, '银剑', NULL, NULL, 30);"
            "CREATE TABLE Empty (a INTEGER)");
        db.Open(path);
        table.SetConnection(&db);
        table.SetTableName("Items");
        table.Open();
    }
    Connection db;
    TableDataSet table;
};

TEST_F(TableDataSetTest, FieldsRowsAndTypes)
{
    ASSERT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.FieldNames(), QStringList({"Idx", "Name", "Rate", "Pic", "Price"}));
    // Field types follow the declared types: NCHAR(15) gives Text of size 15, FLOAT gives Float
    // and BLOB gives Blob.
    EXPECT_EQ(table.Fields()[1].type, FieldType::Text);
    EXPECT_EQ(table.Fields()[1].size, 15);
    EXPECT_EQ(table.Fields()[2].type, FieldType::Float);
    EXPECT_EQ(table.Fields()[3].type, FieldType::Blob);
    EXPECT_EQ(table.RecNo(), 0);
    // FieldValue reads the current record and finds "name" though the column is declared "Name".
    EXPECT_EQ(table.FieldValue("name").toString(), QString::fromUtf8("木剑"));
    EXPECT_EQ(table.Value(0, 3).toByteArray(), QByteArray("\x01"));
    EXPECT_TRUE(table.Value(2, 2).isNull());
    EXPECT_EQ(table.Value(1, 2).toDouble(), 2.0);
}

TEST_F(TableDataSetTest, EditPostAppendDelete)
{
    table.MoveTo(1);
    table.Edit();
    // Values are given as text and converted to the field's type; "25" becomes the integer that
    // the SELECT and FieldValue read back after Post.
    table.SetFieldValue("Price", "25");
    table.SetFieldValue("Name", QString::fromUtf8("钢剑"));
    table.Post();
    EXPECT_EQ(One("SELECT Name || Price FROM Items WHERE Idx = 2"), QString::fromUtf8("钢剑25"));
    EXPECT_EQ(table.FieldValue("Price").toLongLong(), 25);

    // A value that does not convert changes nothing.
    struct Case {
        const char* field;
        const char* value;
    } bad[] = {{"Price", "12x"}, {"Rate", "abc"}, {"Idx", "1.5"}};
    // Each bad value throws from SetFieldValue itself: "12x" and "1.5" into integer fields, "abc"
    // into a float. Cancel drops the pending edit before the next case, and the stored row still
    // reads 25 and 2.0.
    for (const Case& c : bad) {
        EXPECT_THROW(table.SetFieldValue(c.field, c.value), DbError) << c.field;
        table.Cancel();
    }
    EXPECT_EQ(One("SELECT Price || '|' || Rate FROM Items WHERE Idx = 2"), "25|2.0");

    // Append takes pairs of column index and value; the columns not given get the table's declared
    // defaults, read back into the new current record, the last one.
    table.Append({{0, QVariant(qint64(4))}, {1, QString::fromUtf8("金剑")}});
    EXPECT_EQ(table.RecordCount(), 4);
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(table.FieldValue("Price").toLongLong(), 7); // declared default, read back
    EXPECT_EQ(table.FieldValue("Rate").toDouble(), 1.5);

    table.MoveTo(0);
    // After record 0 is deleted the cursor stays at position 0, which now holds Idx 2.
    table.Delete();
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.FieldValue("Idx").toLongLong(), 2);
    EXPECT_EQ(One("SELECT group_concat(Idx) FROM Items"), "2,3,4");
}

TEST_F(TableDataSetTest, FilterAndEmptyTable)
{
    // "Price >= 20" keeps the rows priced 20 and 30; with the flag off, all three show again.
    table.SetFilter("Price >= 20");
    table.SetFiltered(true);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 2);
    table.SetFiltered(false);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 3);

    // On a table with no rows RecNo is -1 and Edit and Delete throw, but Append still adds a row.
    table.SetTableName("Empty");
    table.Open();
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.RecNo(), -1);
    EXPECT_THROW(table.Edit(), DbError);
    EXPECT_THROW(table.Delete(), DbError);
    table.Append();
    EXPECT_EQ(table.RecordCount(), 1);

    table.SetTableName("Nope");
    EXPECT_THROW(table.Open(), DbError);
}

TEST_F(TableDataSetTest, ModelEditsPostOrReport)
{
    // After Reload the model has one row per record and the column names as horizontal headers.
    TableModel model(table);
    model.Reload();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Price");
    QString failure;
    QObject::connect(&model, &TableModel::valueRefused,
                     [&](const QModelIndex&, const QVariant&, const QString& m) { failure = m; });
    // setData posts at once, as the SELECT shows. A value that fails conversion returns false,
    // emits valueRefused with the message and leaves the stored value as it was.
    EXPECT_TRUE(model.setData(model.index(2, 4), "99"));
    EXPECT_EQ(One("SELECT Price FROM Items WHERE Idx = 3"), "99");
    EXPECT_FALSE(model.setData(model.index(2, 4), "zz"));
    EXPECT_EQ(failure, U("“zz”不是整数：字段 Price 只接受整数。"));
    EXPECT_EQ(One("SELECT Price FROM Items WHERE Idx = 3"), "99");
    // Column 3, the BLOB, is not editable in the model.
    EXPECT_FALSE(model.flags(model.index(0, 3)) & Qt::ItemIsEditable);
    // A float field takes a finite number: "nan" would be stored as NULL, "inf" as no value
    // any game reads.
    for (const char* typed : {"nan", "NaN", "inf", "-inf"}) {
        failure.clear();
        EXPECT_FALSE(model.setData(model.index(2, 2), typed)) << typed;
        EXPECT_EQ(failure, U("“%1”不是数字：字段 Rate 只接受数字。").arg(typed)) << typed;
    }
    // A finite value as large as 1e300 is accepted, and SQLite prints it back as "1.0e+300".
    EXPECT_TRUE(model.setData(model.index(2, 2), "1e300"));
    EXPECT_EQ(One("SELECT Rate FROM Items WHERE Idx = 3"), "1.0e+300");
}

// A table of 1,000 rowids with gaps: every third row removed and a jump past 5,000.
class PagedDataSetTest : public DbFixture {
protected:
    // Rows get Idx 1 to 1500, with rowid equal to Idx up to 1000 and Idx + 5000 above that.
    // Removing every Idx divisible by 3 leaves 1000 rows. Positions 0 to 666 lie below the jump,
    // and position 667 holds Idx 1001 at rowid 6001.
    void SetUp() override
    {
        Sql("CREATE TABLE T (Idx INTEGER, Name NCHAR(20), Note NCHAR(20));"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
            "INSERT INTO T (rowid, Idx, Name) SELECT CASE WHEN i > 1000 THEN i + 5000 ELSE i END, i, 'n' || i FROM n;"
            "DELETE FROM T WHERE Idx % 3 = 0;");
        db.Open(path);
        table.SetConnection(&db);
        table.SetTableName("T");
        table.Open();
    }
    // Idx of the remaining rows, in order.
    std::vector<int> Expected() const
    {
        std::vector<int> out;
        for (int i = 1; i <= 1500; ++i)
            if (i % 3 != 0)
                out.push_back(i);
        return out;
    }
    Connection db;
    TableDataSet table;
};

TEST_F(PagedDataSetTest, CountOrderAndValuesReadOnDemand)
{
    const std::vector<int> idx = Expected();
    ASSERT_EQ(table.RecordCount(), int(idx.size()));
    EXPECT_EQ(table.RowsRead(), 0); // the open reads no values
    // Rows at both ends, in the middle and on either side of the rowid jump are read out of order,
    // yet RowsRead stays within four pages, so reading a row does not load every row before it.
    for (int row : {0, int(idx.size()) / 2, 666, 667, int(idx.size()) - 1})
        EXPECT_EQ(table.Value(row, 0).toInt(), idx[size_t(row)]) << row;
    EXPECT_EQ(table.RowId(667), 1001 + 5000); // the first row after the jump
    EXPECT_LE(table.RowsRead(), 4 * TableDataSet::kPageRows);

    // Walking every row from the first to the last.
    int n = 0;
    // After the loop RecNo is still the last row: Next at the end sets Eof without moving past it.
    for (table.First(); !table.Eof(); table.Next())
        EXPECT_EQ(table.FieldValue("Idx").toInt(), idx[size_t(n++)]);
    EXPECT_EQ(n, int(idx.size()));
    EXPECT_EQ(table.RecNo(), n - 1);
}

TEST_F(PagedDataSetTest, EditDeleteAndAppendAcrossPages)
{
    // An edit of a row that is not cached yet, then read back through the cache.
    table.SetValue(900, 1, QStringLiteral("changed"));
    // RowId turns position 900 into its rowid for the check; the Value call after it shows that
    // the cache holds the written text.
    EXPECT_EQ(One(QStringLiteral("SELECT Name FROM T WHERE rowid = %1").arg(table.RowId(900))), "changed");
    EXPECT_EQ(table.Value(900, 1).toString(), "changed");

    // Rows spread over several pages, in any order, with repeats and one out of range.
    const std::vector<int> idx = Expected();
    const std::vector<int> doomed{998, 0, 130, 131, 500, 130, 5000};
    table.MoveTo(600);
    // 130 is named twice but counted once, and 5000 lies past the last position and is ignored, so
    // five rows go. Positions refer to the order before deletion: 131 is the row that followed
    // 130.
    EXPECT_EQ(table.DeleteRows(doomed), 5);
    EXPECT_EQ(table.RecordCount(), int(idx.size()) - 5);
    EXPECT_EQ(One("SELECT count(*) FROM T"), QString::number(idx.size() - 5));
    for (int gone : {0, 130, 131, 500, 998})
        EXPECT_EQ(One(QStringLiteral("SELECT count(*) FROM T WHERE Idx = %1").arg(idx[size_t(gone)])), "0");
    EXPECT_EQ(table.FieldValue("Idx").toInt(), idx[600]); // the current row stays on its record
    // Position 0 now holds what was position 1, and the last position still holds the last Idx.
    EXPECT_EQ(table.Value(0, 0).toInt(), idx[1]);
    EXPECT_EQ(table.Value(table.RecordCount() - 1, 0).toInt(), idx.back());

    // Append places the new row after the last one and moves the cursor there; the old last row
    // becomes second to last.
    table.Append({{0, QVariant(qint64(7777))}});
    EXPECT_EQ(table.RecNo(), table.RecordCount() - 1);
    EXPECT_EQ(table.FieldValue("Idx").toInt(), 7777);
    EXPECT_EQ(table.Value(table.RecordCount() - 2, 0).toInt(), idx.back());
}

TEST_F(PagedDataSetTest, FiltersBindWhatWasTyped)
{
    // The names hold a quote, a backslash, SQL text and near matches ("its", "ab"), so each
    // condition below shows a literal match and nothing more.
    Sql("INSERT INTO T (Idx, Name) VALUES (2001, 'it''s'), (2002, 'a\\b'), (2003, 'x; DROP TABLE T'),"
        "(2004, 'its'), (2005, 'ab')");
    // Refresh re-reads the count, so all includes the five new rows.
    table.Refresh();
    const int all = table.RecordCount();
    using Op = FilterCondition::Op;
    struct Case {
        FilterCondition condition;
        QStringList idx; // matching Idx values, in order
    } cases[] = {
        {{"Name", Op::Equal, QStringLiteral("it's")}, {"2001"}},
        {{"Name", Op::Like, QStringLiteral("%it's%")}, {"2001"}},
        {{"Name", Op::Equal, QStringLiteral("a\\b")}, {"2002"}},
        {{"Name", Op::Like, QStringLiteral("%; DROP TABLE T%")}, {"2003"}},
        {{"Name", Op::Like, QStringLiteral("%i_s%")}, {"2004"}}, // '_' keeps its wildcard meaning
        {{"Idx", Op::GreaterEqual, QVariant(qint64(2004))}, {"2004", "2005"}},
        {{"Idx", Op::Less, QVariant(qint64(3))}, {"1", "2"}},
    };
    for (const Case& c : cases) {
        // ApplyFilter keeps the text "shown" for Filter() but selects rows by the condition alone,
        // so the text need not describe the condition.
        table.ApplyFilter(QStringLiteral("shown"), c.condition);
        QStringList got;
        for (table.First(); !table.Eof(); table.Next())
            got.append(table.FieldValue("Idx").toString());
        EXPECT_EQ(got, c.idx) << c.condition.value.toString().toStdString();
    }
    // sqlite_master still lists only T, so no statement ran from the DROP TABLE text.
    EXPECT_EQ(One("SELECT count(*) FROM sqlite_master"), "1");
    EXPECT_EQ(One("SELECT count(*) FROM T"), QString::number(all));

    // Switched off, every row shows; the text stays for the menu rules.
    table.SetFiltered(false);
    EXPECT_EQ(table.RecordCount(), all);
    EXPECT_EQ(table.Filter(), "shown");
    table.SetFiltered(true);
    // With the flag back on, the last condition applied, Idx < 3, selects Idx 1 and 2 again.
    EXPECT_EQ(table.RecordCount(), 2);

    // A sparse filter result reads its rows one by one through the b-tree.
    table.ApplyFilter("", {"Idx", Op::Equal, QVariant(qint64(1))});
    // SetFilter parses the text and reloads at once while filtering is on; a trailing blank is
    // accepted.
    table.SetFilter("Idx = 1");
    EXPECT_EQ(table.RecordCount(), 1);
    table.SetFilter("Name like '%2005%' ");
    EXPECT_EQ(table.RecordCount(), 0);
    table.SetFilter("Idx <> 1");
    EXPECT_EQ(table.RecordCount(), all - 1);
    // Text that does not parse throws, and the filter text in force before stays.
    EXPECT_THROW(table.SetFilter("Idx = 1; DELETE FROM T"), DbError);
    EXPECT_EQ(table.Filter(), "Idx <> 1");
}

// Accepted forms are one column, one comparison and one literal. The literal can be a signed
// integer, a decimal, or a quoted string with '' for a quote; LIKE is accepted in any case. OR, an
// unquoted LIKE value, an open quote, a missing column or a missing operator give nullopt.
TEST(FilterText, ParsesTheEditorsForms)
{
    using Op = FilterCondition::Op;
    struct Case {
        const char* text;
        std::optional<FilterCondition> want;
    } cases[] = {
        {"StdMode=5", FilterCondition{"StdMode", Op::Equal, QVariant(qint64(5))}},
        {"Race=-1", FilterCondition{"Race", Op::Equal, QVariant(qint64(-1))}},
        {"Name like '%a''b%'", FilterCondition{"Name", Op::Like, QStringLiteral("%a'b%")}},
        {"Magname LIKE '%x%'", FilterCondition{"Magname", Op::Like, QStringLiteral("%x%")}},
        {"Name=' spaced '", FilterCondition{"Name", Op::Equal, QStringLiteral(" spaced ")}},
        {"Price >= 2.5", FilterCondition{"Price", Op::GreaterEqual, QVariant(2.5)}},
        {"Name='a' OR 1=1", std::nullopt},
        {"Name like 5", std::nullopt},
        {"Name='open", std::nullopt},
        {"1=1", std::nullopt},
        {"Name", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFilterText(QString::fromUtf8(c.text)), c.want) << c.text;
}

TEST_F(PagedDataSetTest, FailedReadsLeaveNothingBehind)
{
    // A view whose filter column fails at row 501: the read breaks off midway.
    Sql("CREATE VIEW V AS SELECT rowid AS rowid, Idx, CASE WHEN Idx > 500 THEN json('{bad') ELSE Idx END AS Bad "
        "FROM T");
    // Opening V only counts its rows, so it works although Bad fails for Idx over 500.
    table.SetTableName("V");
    table.Open();
    ASSERT_GT(table.RecordCount(), 0);
    table.SetFiltered(true);
    // The filtered read throws midway, and the set is left closed with no rows rather than half
    // filled. With the flag still on, Open throws as well.
    EXPECT_THROW(table.SetFilter("Bad >= 0"), DbError);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_THROW(table.Open(), DbError);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.RecordCount(), 0);

    // An appended row that cannot be read back is reported.
    Sql("CREATE TRIGGER Vanish AFTER INSERT ON T BEGIN DELETE FROM T WHERE rowid = new.rowid; END");
    table.SetFiltered(false);
    table.SetTableName("T");
    table.Open();
    // The trigger deletes each new row of T as it is inserted, so Append cannot read the row back
    // and throws.
    EXPECT_THROW(table.Append({{0, QVariant(qint64(1))}}), DbError);
}

TEST_F(PagedDataSetTest, TransactionsNest)
{
    // Deleting many rows inside a transaction of the caller joins it.
    {
        Transaction outer(db);
        EXPECT_EQ(table.DeleteRows({0, 1, 2}), 3);
    } // rolled back
    // The count is back to the full table, so DeleteRows used the caller's transaction instead of
    // committing one of its own.
    EXPECT_EQ(One("SELECT count(*) FROM T"), QString::number(Expected().size()));
}
