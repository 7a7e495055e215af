/*
 * Tests that ConvertToUnicode rewrites code page 936 bytes stored in text columns as Unicode, but
 * only after a confirmation prompt. The fixture supplies the database path, a scripted prompt and
 * SQL helpers. Each test seeds raw bytes through its own connection, runs the conversion, then
 * checks the returned count, the prompt texts, the schema and the rows. The cases cover a rerun, a
 * cancel, a partial failure and a file that is not a database.
 */
#include "ledgerhand/database/TextConversion.h"
#include "platform/CodePage.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"

class ConversionTest : public DbFixture {
protected:
    // Old files stored code page 936 bytes as text.
    void InsertAnsi(const QString& table, const QString& text, const QString& more = QString())
    {
        Connection db;
        db.Open(path);
        sqlite3_stmt* st = nullptr;
        // The bound ANSI text always fills the first column. The optional argument supplies the
        // remaining columns as SQL literals and must begin with a comma; left empty, the table
        // must have exactly one column.
        const QString sql = QStringLiteral("INSERT INTO %1 VALUES (?%2)").arg(table, more);
        ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), sql.toUtf8().constData(), -1, &st, nullptr), SQLITE_OK);
        const QByteArray ansi = ToAnsi(text);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since ansi is freed when the helper
        // returns.
        sqlite3_bind_text(st, 1, ansi.constData(), int(ansi.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
};

TEST_F(ConversionTest, ConvertsTextTypesAndSpecialColumns)
{
    Sql("CREATE TABLE StdItems (Name char(20), Note VARCHAR(20), SPCode INTEGER, Price FLOAT, Pic BLOB, Empty CHAR(4));"
        "CREATE TABLE Monster (Name CHAR(14), AI BLOB);"
        "CREATE TABLE _Monster_old (x); CREATE TABLE _Suite_old_20230104 (x); CREATE TABLE _Warr_old (x);"
        "CREATE TABLE TBL_x (x); CREATE TABLE Demon_3 (x); CREATE TABLE GoldShop (Name CHAR(10));"
        "CREATE TABLE _TaoistPet_0316 (x INTEGER)");
    InsertAnsi("StdItems", QString::fromUtf8("屠龙刀"), ", 'n', 16777221, 1.5, x'00ff', NULL");
    InsertAnsi("StdItems", QString::fromUtf8("木剑"), ", NULL, 5, NULL, NULL, NULL");
    InsertAnsi("StdItems", QString::fromUtf8("双"), ", NULL, 150994944, NULL, NULL, NULL"); // bits 24 and 27 set
    InsertAnsi("Monster", QString::fromUtf8("鹿"), ", x'000102030405060708090a0b0c0d0e0f1011121314151617'");
    InsertAnsi("GoldShop", QString::fromUtf8("元宝"));

    prompt.Plan({PromptAnswer::Ok});
    // Three tables are converted: StdItems, Monster and GoldShop, the ones with character columns.
    // _TaoistPet_0316 has only an INTEGER column.
    EXPECT_EQ(ConvertToUnicode(path, prompt), 3);
    EXPECT_EQ(prompt.Texts(), QStringList({QString::fromUtf8("当前数据库版本需要升级Unicode字符串，是否需要升级？"),
                                           QString::fromUtf8("数据库所有字符串升级Unicode成功。")}));
    // Character types gain an N prefix while the rest of the declared text keeps its case, so
    // char(20) becomes Nchar(20). VARCHAR and the other types stay as declared.
    EXPECT_EQ(Query("SELECT name, type FROM pragma_table_info('StdItems')"),
              QStringList({"Name|Nchar(20)", "Note|VARCHAR(20)", "SPCode|INTEGER", "Price|FLOAT", "Pic|BLOB",
                           "Empty|NCHAR(4)"}));
    // SPCode moves bit 24 to bit 27: 16777221 (2^24+5) becomes 134217733 (2^27+5). When bit 27 is
    // already set, bit 24 is simply cleared. NULLs, reals and other blobs pass through unchanged.
    EXPECT_EQ(
        Query("SELECT Name, typeof(Note), SPCode, typeof(Price), hex(Pic), typeof(Empty) FROM StdItems"),
        QStringList({QString::fromUtf8("屠龙刀|text|134217733|real|00FF|null"),
                     QString::fromUtf8("木剑|null|5|null||null"), QString::fromUtf8("双|null|134217728|null||null")}));
    const QString ai = One("SELECT AI FROM Monster");
    // The 24-byte AI blob is stored as Base64 text, and 24 bytes encode to 32 characters.
    EXPECT_EQ(ai.size(), 32);
    EXPECT_EQ(QByteArray::fromBase64(ai.toLatin1()).toHex(), "000102030405060708090a0b0c0d0e0f1011121314151617");
    // The _old tables, TBL_x and Demon_3 are dropped, while _TaoistPet_0316 survives.
    EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              QStringList({"GoldShop", "Monster", "StdItems", "_TaoistPet_0316"}));
    EXPECT_EQ(One("SELECT Name FROM GoldShop"), QString::fromUtf8("元宝"));

    // A second run: nothing to convert, no box.
    prompt.Clear();
    // A converted database returns zero without showing any prompt.
    EXPECT_EQ(ConvertToUnicode(path, prompt), 0);
    EXPECT_TRUE(prompt.Records().isEmpty());
}

TEST_F(ConversionTest, CancelFailureAndNotADatabase)
{
    Sql("CREATE TABLE A (Name CHAR(4)); CREATE TABLE B (Name CHAR(4)); CREATE TABLE New_B (x)");
    InsertAnsi("A", QString::fromUtf8("甲"));
    InsertAnsi("B", QString::fromUtf8("乙"));
    prompt.Plan({PromptAnswer::Cancel});
    EXPECT_EQ(ConvertToUnicode(path, prompt), 0);
    EXPECT_EQ(One("SELECT type FROM pragma_table_info('A')"), "CHAR(4)");

    // B cannot be converted (New_B is in the way): B keeps its rows, A's conversion stays.
    prompt.Plan({PromptAnswer::Ok});
    // Only A converts, and the last prompt reports the failure with no icon.
    EXPECT_EQ(ConvertToUnicode(path, prompt), 1);
    ASSERT_EQ(prompt.Records().size(), 3);
    EXPECT_TRUE(prompt.Records().last().text.startsWith(QString::fromUtf8("转换时出现错误: ")));
    EXPECT_EQ(prompt.Records().last().icon, PromptIcon::None);
    EXPECT_EQ(One("SELECT type FROM pragma_table_info('B')"), "CHAR(4)");
    // B still holds its original ANSI bytes, not Unicode text.
    EXPECT_EQ(One("SELECT hex(Name) FROM B"), "D2D2");
    EXPECT_EQ(One("SELECT Name FROM A"), QString::fromUtf8("甲"));
    // New_B stays empty, so the failed attempt leaves no rows behind.
    EXPECT_EQ(One("SELECT count(*) FROM New_B"), "0");

    WriteAll(dir.filePath("junk.DB"), QByteArray(4096, 'x'));
    prompt.Clear();
    EXPECT_EQ(ConvertToUnicode(dir.filePath("junk.DB"), prompt), 0);
    ASSERT_EQ(prompt.Records().size(), 1);
    // SQLite's own error text follows the prefix, and this error is the only record, so no
    // question was asked.
    EXPECT_EQ(prompt.Records()[0].text, QString::fromUtf8("转换时出现错误: file is not a database"));
}
