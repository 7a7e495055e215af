// The popup menu's whole-table operations over a real database file.
#include "ledgerhand/editor/RowOperations.h"
#include "ledgerhand/database/Schema.h"
#include "platform/CodePage.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

// SetUp writes the current schema into the fixture's file before db opens it, so each test starts
// with a live connection and no table open.
class RowOperationsTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql(CurrentSchemaSql());
        db.Open(path);
        table.SetConnection(&db);
    }
    // Clearing the filter text and the filtered flag before switching tables keeps a filter left
    // by an earlier step from carrying over to the next table.
    void OpenTable(const char* name)
    {
        table.Close();
        table.SetFilter(QString());
        table.SetFiltered(false);
        table.SetTableName(name);
        table.Open();
    }
    Connection db;
    TableDataSet table;
};

// Each case gives a table name, a filter text and a count of selected rows, and its seven expected
// flags are compared one by one. Across the cases this shows what a filter, a selection count or
// the exact spelling of the table name turns on or off.
TEST(MenuRules, ShownAndEnabledItems)
{
    struct Case {
        const char* table;
        const char* filter;
        int selected;
        MenuState want;
    } cases[] = {
        {"StdItems", "", 0, {false, false, true, true, true, false, false}},
        {"StdItems", "StdMode=5", 2, {true, true, false, false, false, false, false}},
        {"stditems", "", 1, {true, true, true, false, false, false, false}}, // names are case-sensitive
        {"Monster", "Race=80", 0, {false, false, false, false, false, false, true}},
        {"Suite", "", 0, {false, false, true, false, false, true, false}},
        {"Suite", "Describe like '%a%'", 0, {false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        const MenuState m = MenuRules(c.table, c.filter, c.selected);
        EXPECT_EQ(m.copyEnabled, c.want.copyEnabled) << c.table << c.filter;
        EXPECT_EQ(m.deleteEnabled, c.want.deleteEnabled) << c.table << c.filter;
        EXPECT_EQ(m.emptyEnabled, c.want.emptyEnabled) << c.table << c.filter;
        EXPECT_EQ(m.renumberShown, c.want.renumberShown) << c.table << c.filter;
        EXPECT_EQ(m.extIdShown, c.want.extIdShown) << c.table << c.filter;
        EXPECT_EQ(m.suiteShown, c.want.suiteShown) << c.table << c.filter;
        EXPECT_EQ(m.clearBurstShown, c.want.clearBurstShown) << c.table << c.filter;
    }
}

TEST_F(RowOperationsTest, CopyDeleteEmptyAndClearBurst)
{
    // The first name ends in a character the ANSI code page cannot hold, so the copied text shows
    // it as '?'. Only the first row has AI data, two bytes.
    Sql(U("INSERT INTO Monster (Name, Race, BURST, AI) VALUES ('鹿ก', 51, 'a.txt', x'0102'),"
          "('鸡', 51, 'b.txt', NULL), ('狼', 80, 'c.txt', NULL)"));
    OpenTable("Monster");
    // The text is split on '\n', so a '\r' left at the end of the first line shows the CRLF
    // separator, and the text itself ends without one.
    const QByteArray text = CopyRowsText(table, {0, 1});
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith('\r'));
    EXPECT_FALSE(text.endsWith("\r\n"));
    EXPECT_EQ(lines[0].count(';'), 49); // 50 values
    EXPECT_TRUE(lines[0].startsWith(ToAnsi(U("鹿?;51;"))));
    EXPECT_TRUE(lines[0].contains(";AQI=;")); // AI as Base64
    EXPECT_EQ(lines[1].count(';'), 49);

    // Clear the drop lists of the filtered rows only.
    table.ApplyFilter("Race=51", {"Race", FilterCondition::Op::Equal, QVariant(qint64(51))});
    // ClearBurst writes an empty string, not NULL, and only on the rows the filter shows: the Race
    // 80 row keeps its file name.
    ClearBurst(table);
    EXPECT_EQ(Query("SELECT quote(BURST) FROM Monster ORDER BY rowid"), QStringList({"''", "''", "'c.txt'"}));
    // Deleting selected rows under a filter deletes only those and keeps the filter.
    EXPECT_EQ(DeleteSelectedRows(table, {1}), 1);
    // Position 1 under the filter was the second Race 51 row, so only it goes, and the Race 80 row
    // hidden by the filter stays.
    EXPECT_EQ(Query("SELECT Name FROM Monster ORDER BY rowid"), QStringList({U("鹿ก"), U("狼")}));
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(table.Filter(), "Race=51");
    EXPECT_EQ(table.RecordCount(), 1);
    // EmptyTable removes every row of the table, the one the filter hides included: the count
    // falls from two to none while the filter is still on.
    EmptyTable(table);
    EXPECT_EQ(One("SELECT count(*) FROM Monster"), "0");
}

TEST_F(RowOperationsTest, RenumberAndExtIds)
{
    Sql("INSERT INTO StdItems (Idx, Name) VALUES (5, 'a'), (9, 'b'), (12, 'c')");
    OpenTable("StdItems");
    // Renumbering writes 0, 1, 2 in rowid order, whatever Idx held before.
    RenumberItems(table);
    EXPECT_EQ(Query("SELECT Idx FROM StdItems ORDER BY rowid"), QStringList({"0", "1", "2"}));

    // Sequential numbering from 2183 with a reserved row in the middle.
    Sql("DELETE FROM StdItems; INSERT INTO StdItems (Name, ExtID) VALUES ('a', 0), ('b', 0), ('r', 15516), ('c', 0),"
        "('d', 7)");
    table.Open();
    // The row holding 15516 keeps it, while the rows with 0 and the row with 7 are overwritten;
    // across the kept row the running number jumps from 2184 to 2187.
    AssignExtIds(table, nullptr, 2183, true);
    EXPECT_EQ(Query("SELECT ExtID FROM StdItems ORDER BY rowid"),
              QStringList({"2183", "2184", "15516", "2187", "2188"}));

    // A CSV file: headings never read, a blank after the comma, a name on two lines (the later
    // wins), a single field ignored, the number 1001 skipped by the running number.
    const QByteArray csv = ToAnsi(U("ExdId,名称\r\n5000,heading\r\n1500, a\r\n1001,d\r\n777,d\r\nlonely\r\n"
                                    "\"1,6\",\"c \"\"q\"\"\"\r\n"));
    // Neither of the first two lines reaches byName, and "a" maps to 1500 with the blank dropped.
    // For the repeated "d" the later 777 wins over 1001, and the single-field line is skipped. The
    // last line's quoted first field holds a comma, does not read as a number, and maps its
    // unquoted name to 0.
    const ExtIdCsv parsed = ReadExtIdCsv(csv);
    EXPECT_EQ(parsed.byName.value("a"), 1500);
    EXPECT_EQ(parsed.byName.value("d"), 777);
    EXPECT_FALSE(parsed.byName.contains("heading"));
    EXPECT_EQ(parsed.byName.value("c \"q\""), 0);
    // a and d take their listed numbers and r keeps its own. b and c get running numbers from
    // 1000, since the CSV names `c "q"`, not c. 1001 appears in the CSV, so c receives 1002.
    AssignExtIds(table, &parsed, 1000, true);
    EXPECT_EQ(Query("SELECT Name || ':' || ExtID FROM StdItems ORDER BY rowid"),
              QStringList({"a:1500", "b:1000", "r:15516", "c:1002", "d:777"}));
    // Sequential numbering off: only the named items change.
    Sql("UPDATE StdItems SET ExtID = 3 WHERE Name IN ('b', 'c')");
    table.Open();
    // With sequential numbering off, rows not named in the CSV keep what they hold, here 3 for b
    // and c.
    AssignExtIds(table, &parsed, 1000, false);
    EXPECT_EQ(Query("SELECT Name || ':' || ExtID FROM StdItems ORDER BY rowid"),
              QStringList({"a:1500", "b:3", "r:15516", "c:3", "d:777"}));

    struct Case {
        const char* line;
        QStringList fields;
    } lines[] = {{"1500, a", {"1500", "a"}},
                 {"1500,a", {"1500", "a"}},
                 {"\"x, y\",b c", {"x, y", "b", "c"}},
                 {"1,", {"1", ""}},
                 {"solo", {"solo"}}};
    // Outside quotes, fields split on commas and on blanks. Quotes keep a comma and a blank inside
    // one field, and a trailing comma yields one empty field.
    for (const Case& c : lines)
        EXPECT_EQ(CsvFields(U(c.line)), c.fields) << c.line;
}

TEST_F(RowOperationsTest, SuiteSchemeImport)
{
    struct Case {
        const char* list;
        int hp, mp, special;
    } lists[] = {{"100,50", 100, 50, 0},
                 {"100,,50", 100, 50, 0},
                 {",70000,-1", 4464, 65535, 0},
                 {"$10,0x10", 16, 16, 0},
                 {" 5,6 ", 5, 0, 0}};
    // Empty fields are skipped, so ",70000,-1" reads HP 70000 and MP -1. Values keep their low 16
    // bits: 70000 - 65536 = 4464, and -1 becomes 65535. Both "$10" and "0x10" read as hexadecimal
    // 16.
    for (const Case& c : lists) {
        const std::vector<int> v = SuiteAttributes(c.list);
        EXPECT_EQ(v[0], c.hp) << c.list;
        EXPECT_EQ(v[1], c.mp) << c.list;
        EXPECT_EQ(SuiteSpecial(v), c.special);
    }
    QStringList flags;
    for (int i = 0; i < 53; ++i)
        flags << (i == 30 || i == 46 ? "1" : "0");
    // Fifty-three flags with only positions 30 and 46 set give 65537, which is 65536 + 1.
    EXPECT_EQ(SuiteSpecial(SuiteAttributes(flags.join(','))), 65537);

    const QString scheme = dir.filePath("scheme.ini");
    WriteAll(scheme, "[SuiteItems]\r\nCount=3\r\n[0]\r\nOther=1\r\n[1]\r\nAttribute=100,,50\r\n[2]\r\nAttribute=" +
                         flags.join(',').toLatin1() + "\r\n");
    OpenTable("Suite");
    // Section [0] has no Attribute line and is skipped, so only [1] and [2] are imported, as Idx 2
    // and 3, with Describe left NULL.
    EXPECT_EQ(ImportSuiteScheme(table, scheme), 2);
    EXPECT_EQ(Query("SELECT Idx || ':' || HP || ':' || MP || ':' || Special || ':' || quote(Describe) FROM Suite "
                    "ORDER BY Idx"),
              QStringList({"2:100:50:0:NULL", "3:0:0:65537:NULL"}));
    EXPECT_EQ(table.RecordCount(), 2);
    // Twice: the first insert fails on the key; nothing new, the error reported.
    EXPECT_THROW(ImportSuiteScheme(table, scheme), DbError);
    // The second import throws on the first duplicate key, and the table still holds two rows.
    EXPECT_EQ(One("SELECT count(*) FROM Suite"), "2");
    // A file without the section: nothing.
    WriteAll(scheme, "[Other]\r\nCount=3\r\n");
    EXPECT_EQ(ImportSuiteScheme(table, scheme), 0);
    EXPECT_TRUE(ReadAll(scheme).startsWith("[Other]")); // the file is only read
}
