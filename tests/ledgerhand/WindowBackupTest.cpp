// The editor window's writing operations that cannot be taken back copy the file before
// their first change, once per open; the window's questions read as the user sees them.
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/editor/EditorWindow.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDir>
#include <QPushButton>

namespace {
class WindowBackupTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql(CurrentSchemaSql());
        Sql(U("INSERT INTO StdItems (Idx, Name) VALUES (5, '木剑'), (9, '铁剑');"
              "INSERT INTO Monster (Name, BURST) VALUES ('鹿', 'x')"));
    }
    void Open()
    {
        const qsizetype boxes = prompt.Records().size();
        window = std::make_unique<EditorWindow>(prompt, dataList, bar, &dialogs);
        window->OpenDatabase(path);
        ASSERT_EQ(prompt.Records().size(), boxes) << prompt.Records().last().text.toStdString();
    }
    QStringList Copies() { return QDir(dir.path()).entryList({"Lorebook.DB.bak-*"}, QDir::Files); }
    ScriptedFileDialogs dialogs;
    FieldOrderDialog dataList;
    QProgressBar bar;
    std::unique_ptr<EditorWindow> window;
};
} // namespace

TEST_F(WindowBackupTest, EachIrreversibleOperationCopiesTheFileFirstOncePerOpen)
{
    struct Case {
        const char* name;
        std::function<void(EditorWindow&)> run;
        QString check, expected;
    } cases[] = {
        {"renumber", [](EditorWindow& w) { w.RenumberAllItems(); }, "SELECT group_concat(Idx) FROM StdItems", "0,1"},
        {"ExtID", [](EditorWindow& w) { Child<QPushButton>(&w, "extIdRun")->click(); },
         "SELECT group_concat(ExtID) FROM StdItems", "1000,1001"},
        {"empty", [](EditorWindow& w) { w.EmptyWholeTable(); }, "SELECT count(*) FROM StdItems", "0"},
    };
    for (const Case& c : cases) {
        for (const QString& copy : Copies())
            QFile::remove(dir.filePath(copy));
        Sql(U("DELETE FROM StdItems; INSERT INTO StdItems (Idx, Name, ExtID) VALUES (5, '木剑', 0), (9, '铁剑', 0)"));
        const QString before = One(c.check);
        Open();
        EXPECT_TRUE(Copies().isEmpty()) << c.name; // the open changed nothing
        prompt.Plan({PromptAnswer::Ok});
        c.run(*window);
        EXPECT_EQ(One(c.check), c.expected) << c.name;
        ASSERT_EQ(Copies().size(), 1) << c.name;
        // The copy holds the table as it was before the operation.
        Connection copy;
        copy.Open(dir.filePath(Copies()[0]));
        Statement st(copy, c.check);
        ASSERT_EQ(sqlite3_step(st.get()), SQLITE_ROW);
        EXPECT_EQ(st.Value(0).toString(), before) << c.name;
        // A second operation in the same open writes no second copy.
        prompt.Plan({PromptAnswer::Ok});
        window->RenumberAllItems();
        EXPECT_EQ(Copies().size(), 1) << c.name;
        window.reset();
    }
    // A question answered Cancel changes nothing and copies nothing.
    for (const QString& copy : Copies())
        QFile::remove(dir.filePath(copy));
    Open();
    prompt.Plan({PromptAnswer::Cancel});
    window->RenumberAllItems();
    EXPECT_TRUE(Copies().isEmpty());
    EXPECT_EQ(prompt.Records().last().text,
              U("是否确定要重新排序？\n表 StdItems 全部 0 个物品的 Idx 都将改为 0 到 0，这将是不可恢复的。"));
    prompt.Plan({PromptAnswer::Cancel});
    Child<QPushButton>(window.get(), "extIdRun")->click();
    EXPECT_EQ(prompt.Records().last().text, U("是否确定要把Ext_Id重新排序？"));
    EXPECT_TRUE(Copies().isEmpty());
}
