// Undo, redo and the history window through the real widgets on the offscreen platform.
#include "ledgerhand/editor/EditorWindow.h"
#include "ledgerhand/shell/EditorFrame.h"
#include "ledgerhand/shell/HistoryDialog.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <functional>

namespace {
// Every row of every table with its rowid and storage classes, as a digest.
QByteArray DumpHash(const QString& path)
{
    Connection db;
    db.Open(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& t : db.TableNames()) {
        QStringList cols;
        for (const QString& c : db.FieldNames(t))
            cols.append(QStringLiteral("typeof(%1)||':'||quote(%1)").arg(QuoteId(c)));
        Statement st(db, QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid").arg(cols.join(u','), QuoteId(t)));
        hash.addData(t.toUtf8());
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(st.get()); ++i)
                hash.addData(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i))) + '|');
    }
    return hash.result().toHex();
}

class HistoryWindowTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql(CurrentSchemaSql());
        QStringList items;
        for (int i = 0; i < 30; ++i)
            items.append(QStringLiteral("(%1, 'item%1', 5, %2)").arg(i).arg(i % 4));
        Sql("INSERT INTO StdItems (Idx, Name, Stdmode, Reserved) VALUES " + items.join(u',') +
            U(";INSERT INTO Monster (Name, Race, SPCode, NAMECOLOR) VALUES ('鹿', 51, 0, 3), ('鸡', 51, 0, 249)"));
        // The frame gets the fixture's prompt and scripted dialogs, so every message box is
        // recorded and answered from a plan rather than waiting for a user.
        frame = std::make_unique<EditorFrame>(&prompt, &dialogs);
        frame->OpenDatabaseWindow(path);
        // Opening must give an active window and show no message at all, or the tests below would
        // be checking against a stray prompt.
        ASSERT_NE(Window(), nullptr);
        ASSERT_TRUE(prompt.Records().isEmpty());
    }
    // Looked up on every call because several tests destroy and rebuild the frame, which replaces
    // the window and its grid.
    EditorWindow* Window() const { return frame->ActiveDatabaseWindow(); }
    QTableView* Grid() const { return Child<QTableView>(Window(), "grid"); }
    // Actions are found by object name on the frame, so "undo" and "redo" run the same handlers as
    // the Edit menu.
    void Trigger(const char* action) { Child<QAction>(frame.get(), action)->trigger(); }
    void Select(std::initializer_list<int> rows)
    {
        // The selection is cleared first so that only the listed rows are chosen; each row is
        // selected whole through its column 0 index.
        Grid()->clearSelection();
        for (int r : rows)
            Grid()->selectionModel()->select(Grid()->model()->index(r, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void RowMenu(const char* action)
    {
        // The row menu is prepared as it would be on opening, against the current selection,
        // before its action is looked up by name and triggered.
        Window()->PrepareRowMenu();
        Child<QAction>(Window(), action)->trigger();
    }
    ScriptedFileDialogs dialogs;
    std::unique_ptr<EditorFrame> frame;
};
} // namespace

// Each kind of action, taken back by 编辑 → 撤销 and applied again by 重做, the file compared
// whole; the grid follows at once.
TEST_F(HistoryWindowTest, EveryKindOfActionIsTakenBackAndAppliedAgainWhole)
{
    // Used as the prepare step for actions that need no setup.
    const auto nothing = [] {};
    // Each case has a name for the trace, a prepare step run before the "before" digest is taken,
    // and the action whose undo and redo are checked.
    const struct {
        const char* name;
        std::function<void()> prepare, act;
    } actions[] = {
        {"a cell in the grid", nothing, [&] { Grid()->model()->setData(Grid()->model()->index(4, 1), U("新名字")); }},
        {"the navigator's delete", nothing,
         [&] {
             // NavDelete removes the current row, so row 6 is made current first; the planned Ok
             // answers its confirmation.
             Grid()->setCurrentIndex(Grid()->model()->index(6, 0));
             prompt.Plan({PromptAnswer::Ok});
             Child<QToolButton>(Window(), "NavDelete")->click();
         }},
        {"删除选择行数据", nothing,
         [&] {
             Select({1, 3, 5});
             prompt.Plan({PromptAnswer::Ok});
             RowMenu("deleteRows");
         }},
        {"清空所有数据", nothing,
         [&] {
             prompt.Plan({PromptAnswer::Ok});
             RowMenu("emptyTable");
         }},
        {"所有物品重新排序",
         [&] {
             // Every Idx is shifted by 100 so that renumbering has something to change; the reload
             // lets the grid see the shift, and because the digest is taken after this step, undo
             // must bring back the shifted values, not the originals.
             Sql("UPDATE StdItems SET Idx = Idx + 100");
             Window()->ReloadTable();
         },
         [&] {
             prompt.Plan({PromptAnswer::Ok});
             RowMenu("renumberItems");
         }},
        {"the name colour",
         [&] {
             // The second tab is shown and its row 1 clicked, so the name colour slider is bound
             // to that row before it is moved.
             Child<QTabWidget>(Window(), "tabs")->setCurrentIndex(1);
             Grid()->setCurrentIndex(Grid()->model()->index(1, 0));
             Window()->RowClicked();
         },
         [&] { Child<QSlider>(Window(), "nameColour")->setValue(17); }},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.name);
        // Each case starts on the first tab, because the name-colour case leaves the second one
        // showing.
        Child<QTabWidget>(Window(), "tabs")->setCurrentIndex(0);
        a.prepare();
        const QByteArray before = DumpHash(path);
        a.act();
        const QByteArray after = DumpHash(path);
        // Guards that the action really changed the file; otherwise the undo and redo comparisons
        // would pass without proving anything.
        ASSERT_NE(before, after);
        const int rowsAfter = Grid()->model()->rowCount();
        // Records are cleared so that only what undo itself shows is checked, and undo of any of
        // these actions must ask nothing.
        prompt.Clear();
        Trigger("undo");
        EXPECT_EQ(DumpHash(path), before);
        EXPECT_TRUE(prompt.Records().isEmpty()) << prompt.Texts().join('\n').toStdString();
        Trigger("redo");
        EXPECT_EQ(DumpHash(path), after);
        // The grid must show the redone state at once, with the same row count as right after the
        // action.
        EXPECT_EQ(Grid()->model()->rowCount(), rowsAfter);
        // The final undo leaves the file as it was before the action, so each case begins from the
        // state the previous one started from.
        Trigger("undo");
        EXPECT_EQ(DumpHash(path), before);
    }
    // Nothing left to redo after a new change.
    Child<QTabWidget>(Window(), "tabs")->setCurrentIndex(0);
    // A fresh edit after an undo discards what could have been redone, so redo must answer with
    // exactly one "nothing to redo" message.
    Grid()->model()->setData(Grid()->model()->index(0, 1), U("x"));
    prompt.Clear();
    Trigger("redo");
    ASSERT_EQ(prompt.Records().size(), 1);
    EXPECT_EQ(prompt.Records()[0].text, U("没有可以重做的修改。"));
}

TEST_F(HistoryWindowTest, UndoShowsTheRowWhereItHappened)
{
    // Row 20 is edited and the cursor then moved to row 2; undo must move both the table's record
    // and the grid's current row back to 20 and restore the name "item20".
    Grid()->model()->setData(Grid()->model()->index(20, 1), U("改过"));
    Grid()->setCurrentIndex(Grid()->model()->index(2, 0));
    Trigger("undo");
    EXPECT_EQ(Window()->Table().RecNo(), 20);
    EXPECT_EQ(Grid()->currentIndex().row(), 20);
    EXPECT_EQ(Grid()->model()->index(20, 1).data().toString(), "item20");
}

// A row changed by another program since: a box names it and nothing changes; Yes takes back
// the rest.
TEST_F(HistoryWindowTest, ARowChangedSinceIsNamedAndTheRestTakenBackOnYes)
{
    // Rows 0 to 2 are rowids 1 to 3; after deleting them, a row is inserted under rowid 2, as
    // another program would, so undo meets a conflict.
    Select({0, 1, 2});
    prompt.Plan({PromptAnswer::Ok});
    RowMenu("deleteRows");
    Sql("INSERT INTO StdItems (rowid, Idx, Name) VALUES (2, 99, 'other')");
    const QByteArray before = DumpHash(path);
    prompt.Clear();
    // Answered No, the box names the conflicting row with its values and the file stays exactly as
    // it was.
    prompt.Plan({PromptAnswer::No});
    Trigger("undo");
    ASSERT_EQ(prompt.Records().size(), 1);
    EXPECT_EQ(prompt.Records()[0].text, U("以下行在此之后已被其他程序修改，撤销没有改变任何数据：\n"
                                          "StdItems rowid 2 (Idx=99, Name=other)\n\n是否撤销其余的行？"));
    EXPECT_EQ(DumpHash(path), before);
    prompt.Plan({PromptAnswer::Yes});
    // Answered Yes, rowids 1 and 3 come back while rowid 2 keeps the other program's row.
    Trigger("undo");
    EXPECT_EQ(Query("SELECT Name FROM StdItems WHERE rowid <= 3 ORDER BY rowid"),
              (QStringList{"item0", "other", "item2"}));
}

// The designer's day: ten rows deleted, the table emptied, the program closed; the file
// reopened and both taken back from the history window.
TEST_F(HistoryWindowTest, BothTakenBackFromTheHistoryWindowAfterAReopen)
{
    const QByteArray original = DumpHash(path);
    Select({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    prompt.Plan({PromptAnswer::Ok});
    RowMenu("deleteRows");
    prompt.Plan({PromptAnswer::Ok});
    RowMenu("emptyTable");
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "0");
    // Destroying the frame closes the window and its connection, as leaving the program would; the
    // history must survive this on disk.
    frame.reset();

    frame = std::make_unique<EditorFrame>(&prompt, &dialogs);
    frame->OpenDatabaseWindow(path);
    Trigger("changeHistory");
    auto* dialog = frame->findChild<HistoryDialog*>("historyDialog");
    ASSERT_NE(dialog, nullptr);
    QTableView* entries = Child<QTableView>(dialog, "historyEntries");
    // Two entries, newest first: column 2 holds the action's name and column 6 its row count, 20
    // for emptying what the delete of 10 left.
    ASSERT_EQ(entries->model()->rowCount(), 2);
    EXPECT_EQ(entries->model()->index(0, 2).data().toString(), U("清空所有数据"));
    EXPECT_EQ(entries->model()->index(0, 6).data().toInt(), 20);
    EXPECT_EQ(entries->model()->index(1, 2).data().toString(), U("删除选择行数据"));
    EXPECT_EQ(entries->model()->index(1, 6).data().toInt(), 10);
    EXPECT_EQ(entries->model()->index(1, 10).data().toString(), "ledgerhand");
    // Keyboard: down to the older entry, its rows field by field, flags by name.
    entries->setFocus();
    // Down moves from the newest entry to the older one, and the details pane then lists that
    // entry's rows field by field.
    QTest::keyClick(entries, Qt::Key_Down);
    const QString details = Child<QPlainTextEdit>(dialog, "historyDetails")->toPlainText();
    // Rowid 1 is item0 with Idx 0, the first of the deleted rows.
    EXPECT_TRUE(details.contains(U("StdItems rowid 1 删除 (Idx=0, Name=item0)"))) << details.toStdString();
    EXPECT_TRUE(details.contains(U("  Name (名称): item1"))) << details.toStdString();
    // The picture of the user guide: LEDGERHAND_SCREENSHOTS=docs/screenshots.
    if (const QString shots = qEnvironmentVariable("LEDGERHAND_SCREENSHOTS"); !shots.isEmpty())
        dialog->grab().save(QDir(shots).filePath("ledgerhand-history.png"));
    // Undoing to the older entry takes back the newer one too, so the file returns to its original
    // digest and the grid to all 30 rows.
    Child<QPushButton>(dialog, "undoToHere")->click();
    EXPECT_EQ(DumpHash(path), original);
    EXPECT_EQ(Grid()->model()->rowCount(), 30);
    EXPECT_EQ(entries->model()->index(0, 7).data().toString(), U("已撤销"));
    // With the selected entry already undone there is nothing left to undo to, so the button is
    // disabled.
    EXPECT_FALSE(Child<QPushButton>(dialog, "undoToHere")->isEnabled());
}

TEST_F(HistoryWindowTest, ABadHistoryFileIsSaidOnceAndANewOneStarted)
{
    // The frame is closed first so the history file is not open while it is overwritten.
    frame.reset();
    // 5000 bytes of 0x7f are not an SQLite file, so opening it as the history fails with "file is
    // not a database".
    WriteAll(path + ".history", QByteArray(5000, '\x7f'));
    frame = std::make_unique<EditorFrame>(&prompt, &dialogs);
    frame->OpenDatabaseWindow(path);
    ASSERT_EQ(prompt.Records().size(), 1);
    EXPECT_TRUE(prompt.Records()[0].text.startsWith(
        U("修改历史 %1 不能使用 (file is not a database)：已移到 ").arg(path + ".history")))
        << prompt.Records()[0].text.toStdString();
    // The bad file is moved aside under a ".bad-" name, and exactly one such file exists.
    EXPECT_EQ(QDir(dir.path()).entryList({"Lorebook.DB.history.bad-*"}).size(), 1);
    const QByteArray before = DumpHash(path);
    Grid()->model()->setData(Grid()->model()->index(0, 1), U("x"));
    // Undo of the new edit restoring the digest shows a new history was started; no second message
    // appears.
    Trigger("undo");
    EXPECT_EQ(DumpHash(path), before);
    EXPECT_EQ(prompt.Records().size(), 1);
}

// A WAL file is kept under a rollback journal while the window has it open, so that a change
// and its entry are one commit, and is WAL again after the window closes.
TEST_F(HistoryWindowTest, AWalFileIsUnderARollbackJournalWhileOpen)
{
    // The window is closed so that the journal mode can be switched to WAL from the fixture's
    // connection.
    frame.reset();
    Sql("PRAGMA journal_mode=WAL");
    frame = std::make_unique<EditorFrame>(&prompt, &dialogs);
    frame->OpenDatabaseWindow(path);
    EXPECT_TRUE(prompt.Records().isEmpty()) << prompt.Texts().join('\n').toStdString();
    // While the window holds the file, it reports a rollback journal in delete mode instead of
    // WAL.
    EXPECT_EQ(One("PRAGMA journal_mode"), "delete");
    const QByteArray before = DumpHash(path);
    prompt.Plan({PromptAnswer::Ok});
    RowMenu("emptyTable");
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "0");
    Trigger("undo");
    EXPECT_EQ(DumpHash(path), before);
    frame.reset();
    // Once the window closes, the file is back in WAL mode.
    EXPECT_EQ(One("PRAGMA journal_mode"), "wal");
}
