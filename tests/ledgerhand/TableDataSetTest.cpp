#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/database/TableModel.h"
#include "tests/ledgerhand/DbFixture.h"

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
    EXPECT_EQ(table.Fields()[1].type, FieldType::Text);
    EXPECT_EQ(table.Fields()[1].size, 15);
    EXPECT_EQ(table.Fields()[2].type, FieldType::Float);
    EXPECT_EQ(table.Fields()[3].type, FieldType::Blob);
    EXPECT_EQ(table.RecNo(), 0);
    EXPECT_EQ(table.FieldValue("name").toString(), QString::fromUtf8("木剑"));
    EXPECT_EQ(table.Value(0, 3).toByteArray(), QByteArray("\x01"));
    EXPECT_TRUE(table.Value(2, 2).isNull());
    EXPECT_EQ(table.Value(1, 2).toDouble(), 2.0);
}

TEST_F(TableDataSetTest, EditPostAppendDelete)
{
    table.MoveTo(1);
    table.Edit();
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
    for (const Case& c : bad) {
        EXPECT_THROW(table.SetFieldValue(c.field, c.value), DbError) << c.field;
        table.Cancel();
    }
    EXPECT_EQ(One("SELECT Price || '|' || Rate FROM Items WHERE Idx = 2"), "25|2.0");

    table.Append({{0, QVariant(qint64(4))}, {1, QString::fromUtf8("金剑")}});
    EXPECT_EQ(table.RecordCount(), 4);
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(table.FieldValue("Price").toLongLong(), 7); // declared default, read back
    EXPECT_EQ(table.FieldValue("Rate").toDouble(), 1.5);

    table.MoveTo(0);
    table.Delete();
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.FieldValue("Idx").toLongLong(), 2);
    EXPECT_EQ(One("SELECT group_concat(Idx) FROM Items"), "2,3,4");
}

TEST_F(TableDataSetTest, FilterAndEmptyTable)
{
    table.SetFilter("Price >= 20");
    table.SetFiltered(true);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 2);
    table.SetFiltered(false);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 3);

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
    TableModel model(table);
    model.Reload();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Price");
    QString failure;
    QObject::connect(&model, &TableModel::editFailed, [&](const QString& m) { failure = m; });
    EXPECT_TRUE(model.setData(model.index(2, 4), "99"));
    EXPECT_EQ(One("SELECT Price FROM Items WHERE Idx = 3"), "99");
    EXPECT_FALSE(model.setData(model.index(2, 4), "zz"));
    EXPECT_TRUE(failure.contains("'zz' is not a valid integer value"));
    EXPECT_EQ(One("SELECT Price FROM Items WHERE Idx = 3"), "99");
    EXPECT_FALSE(model.flags(model.index(0, 3)) & Qt::ItemIsEditable);
}
