// Rules of the open: the text conversion's special columns and leftover copies, the upgrade's
// choices, and the faults that once ended an open badly.
#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/database/SchemaUpgrade.h"
#include "ledgerhand/database/TextConversion.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/Utf8.h"

namespace {
// The 21 work copies the upgrade leaves when it stops halfway.
const char* const kLeftovers[] = {"_StdItems_old_0228",
                                  "_Monster_old",
                                  "_Magic_old",
                                  "_Suite_old_20230104",
                                  "_Goblin_YaoDan_old_20130819",
                                  "_MentalWarr_old_20221123",
                                  "_MentalWizard_old_20221123",
                                  "_MentalTaos_old_20221123",
                                  "_Warr_old",
                                  "_Wizard_old",
                                  "_Taos_old",
                                  "_Goblin_old",
                                  "_Spear_old",
                                  "_flyWarr_old",
                                  "_flyWizard_old",
                                  "_flyTaos_old",
                                  "_flyGoblin_old",
                                  "_flySpear_old",
                                  "_pflyWarr_old",
                                  "_pflyWizard_old",
                                  "_pflyTaos_old"};

} // namespace

class OpenRulesTest : public DbFixture {};

TEST_F(OpenRulesTest, ConversionSpecialColumnsAndLeftovers)
{
    // Each table exercises one conversion rule: SPCode in the item and magic tables, AI blobs of
    // one, a hundred and no bytes, Npc's lower-case "ai" next to "AIx", three tables that are not
    // copies, and the leftover copies appended below.
    QString sql = "CREATE TABLE StdItems (Name CHAR(14), SPCode INTEGER);"
                  "CREATE TABLE Magic (MagName CHAR(12), SPCode INTEGER);"
                  "CREATE TABLE Monster (Name CHAR(14), AI BLOB);"
                  "CREATE TABLE Npc (Name CHAR(14), ai BLOB, AIx BLOB);"
                  "CREATE TABLE _TaoistPet_0316 (x); CREATE TABLE GoldShop (Name NCHAR(9)); CREATE TABLE Old (x);"
                  "INSERT INTO StdItems VALUES ('a', 16777221), ('b', 5);"
                  "INSERT INTO Magic VALUES ('m', 16777221);"
                  "INSERT INTO Monster VALUES ('one', x'07'), ('hundred', randomblob(100)), ('none', NULL);"
                  "INSERT INTO Npc VALUES ('n', x'0102', x'0304');";
    // Names are double-quoted because they start with an underscore and mix case.
    for (const char* t : kLeftovers)
        sql += QStringLiteral("CREATE TABLE \"%1\" (x);").arg(QLatin1String(t));
    Sql(sql);
    // The hex of the random blob is taken before converting, so the Base64 text can be decoded and
    // compared with it afterwards.
    const QString hundred = One("SELECT hex(AI) FROM Monster WHERE Name = 'hundred'");
    prompt.AnswerAll(true);
    // All questions are answered yes; the result is compared with 4 here and with 0 when the
    // conversion is cancelled or refused.
    EXPECT_EQ(ConvertToUnicode(path, prompt), 4);

    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT group_concat(SPCode) FROM StdItems", "134217733,5"},               // bit 24 moves to bit 27
        {"SELECT SPCode FROM Magic", "16777221"},                                   // only in the item table
        {"SELECT typeof(AI) || hex(AI) FROM Monster WHERE Name = 'one'", "blob07"}, // one byte stays
        {"SELECT quote(AI) FROM Monster WHERE Name = 'none'", "NULL"},
        {"SELECT typeof(ai) || hex(ai) || typeof(AIx) FROM Npc", "blob0102blob"}, // exact name only
        {"SELECT count(*) FROM sqlite_master WHERE name IN ('_TaoistPet_0316', 'GoldShop', 'Old')", "3"},
        {"SELECT count(*) FROM sqlite_master WHERE name LIKE '%\\_old%' ESCAPE '\\'", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(One(c.sql), c.want) << c.sql;

    // A hundred bytes: 136 Base64 characters, CR LF after the 76th.
    const QString ai = One("SELECT AI FROM Monster WHERE Name = 'hundred'");
    // 100 bytes make ceil(100 / 3) × 4 = 136 Base64 characters, and CR LF after the 76th brings
    // the length to 138.
    ASSERT_EQ(ai.size(), 138);
    EXPECT_EQ(ai.mid(76, 2), "\r\n");
    EXPECT_EQ(QByteArray::fromBase64(ai.toLatin1()).toHex().toUpper(), hundred.toLatin1());
}

TEST_F(OpenRulesTest, CancelledConversionTouchesNothing)
{
    // A single byte string and one leftover copy; with the question cancelled, neither the table
    // definition nor the bytes may change.
    Sql("CREATE TABLE StdItems (Name CHAR(14)); INSERT INTO StdItems VALUES (x'C4BEBDA3');"
        "CREATE TABLE _Monster_old (x)");
    const QString before = One("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name = 'StdItems'");
    prompt.Plan({PromptAnswer::Cancel});
    EXPECT_EQ(ConvertToUnicode(path, prompt), 0);
    EXPECT_EQ(One("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name = 'StdItems'"), before);
    EXPECT_EQ(One("SELECT hex(Name) FROM StdItems"), "C4BEBDA3");
}

TEST_F(OpenRulesTest, MissingCodecRefusesToConvert)
{
    Sql("CREATE TABLE StdItems (Name CHAR(14)); INSERT INTO StdItems VALUES (x'C4BEBDA3')");
    prompt.AnswerAll(true);
    // An unknown codec name makes the conversion fail after the question; the error is the second
    // of the two messages, and the column type and the bytes stay as they were.
    EXPECT_EQ(ConvertToUnicode(path, prompt, "NoSuchCodePage"), 0);
    ASSERT_EQ(prompt.Records().size(), 2);
    EXPECT_TRUE(prompt.Records()[1].text.startsWith(U("转换时出现错误: 无法创建代码页936的文字转换器")));
    EXPECT_EQ(One("SELECT type FROM pragma_table_info('StdItems')"), "CHAR(14)");
    EXPECT_EQ(One("SELECT hex(Name) FROM StdItems"), "C4BEBDA3");
}

TEST_F(OpenRulesTest, UpgradeChoices)
{
    // Suite of an older release: its rows and its key survive.
    Sql(CurrentSchemaSql());
    // Suite keeps an older layout with a lower-case "idx" declared as PRIMARY KEY (Idx); the
    // upgrade must keep both rows and the key named "idx" while widening the table to 66 columns.
    Sql("DROP TABLE Suite; CREATE TABLE Suite (idx INTEGER DEFAULT 0, Describe NCHAR(14), HP INTEGER, "
        "PRIMARY KEY (Idx)); INSERT INTO Suite VALUES (3, 'x', 30), (9, 'y', 90)");
    // Warr lacks the level column while pflyWarr has it: the level tables count as current.
    Sql("DROP TABLE Warr; CREATE TABLE Warr (idx INTEGER); INSERT INTO Warr VALUES (4)");
    prompt.Plan({PromptAnswer::Ok});
    {
        // The connection is scoped so it closes before the fixture's own queries check the result.
        Connection db;
        db.Open(path);
        RunSchemaUpgrade(db, prompt);
    }
    EXPECT_EQ(prompt.Texts(),
              QStringList({U("当前套装属性方案数据库版本太低，是否需要升级？"), U("套装属性方案数据库升级成功。")}));
    EXPECT_EQ(Query("SELECT idx || Describe || HP FROM Suite ORDER BY idx"), QStringList({"3x30", "9y90"}));
    EXPECT_EQ(One("SELECT group_concat(name) FROM pragma_table_info('Suite') WHERE pk = 1"), "idx");
    EXPECT_EQ(One("SELECT count(*) FROM pragma_table_info('Suite')"), "66");
    EXPECT_EQ(One("SELECT count(*) FROM pragma_table_info('Warr')"), "1"); // left as it was

    // pflyWarr without the column either: now the level tables are old; answered No, they stay.
    Sql("DROP TABLE pflyWarr; CREATE TABLE pflyWarr (idx INTEGER)");
    prompt.Clear();
    prompt.Plan({PromptAnswer::Cancel});
    Connection db;
    db.Open(path);
    RunSchemaUpgrade(db, prompt);
    EXPECT_EQ(prompt.Texts(), QStringList({U("当前(等级属性)数据库版本太低，是否需要升级？")}));
    EXPECT_EQ(One("SELECT group_concat(idx) FROM Warr"), "4");
    EXPECT_EQ(One("SELECT count(*) FROM pragma_table_info('Warr')"), "1");
}

TEST_F(OpenRulesTest, SpearTablesCopyFromGoblinByName)
{
    // A Goblin left in an older layout (the level question answered No): the spear tables
    // take what it shares by name instead of failing every open.
    Sql(CurrentSchemaSql());
    // Spear is dropped and Goblin rebuilt with only HP, idx and Exp; the upgrade builds Spear with
    // 40 columns, copying the shared columns by name, while DC, absent from Goblin, reads 0 and
    // the FLOAT Exp reads 100.0.
    Sql("DROP TABLE Spear; DROP TABLE Goblin; CREATE TABLE Goblin (HP INTEGER, idx INTEGER, Exp FLOAT);"
        "INSERT INTO Goblin VALUES (70, 1, 100), (80, 2, 200)");
    prompt.AnswerAll(true);
    Connection db;
    db.Open(path);
    RunSchemaUpgrade(db, prompt);
    EXPECT_EQ(prompt.Texts(),
              QStringList({U("当前(灵枪)数据库版本太低，是否需要升级？"), U("(灵枪)数据库升级成功。")}));
    EXPECT_EQ(Query("SELECT idx || ':' || Exp || ':' || HP || ':' || DC FROM Spear ORDER BY idx"),
              QStringList({"1:100.0:70:0", "2:200.0:80:0"}));
    EXPECT_EQ(One("SELECT count(*) FROM pragma_table_info('Spear')"), "40");
}

TEST_F(OpenRulesTest, LockedFileEndsTheListingWithItsMessage)
{
    Sql(CurrentSchemaSql());
    Connection db;
    db.Open(path);
    // The first listing makes the connection read the schema, so the later call has to take a read
    // lock again.
    ASSERT_FALSE(db.TableNames().isEmpty()); // the schema is known to the connection now
    // A 10 ms busy timeout makes the locked read fail quickly instead of waiting.
    sqlite3_busy_timeout(db.Handle(), 10);
    Connection other;
    other.Open(path);
    other.Exec("BEGIN EXCLUSIVE");
    try {
        (void)db.TableNames();
        FAIL() << "a locked file must not list as empty";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Message(), "database is locked");
    }
    other.Exec("ROLLBACK");
    // After the lock is released, the listing returns exactly as many tables as the schema
    // defines.
    EXPECT_EQ(db.TableNames().size(), int(DefinedTables().size()));
}
