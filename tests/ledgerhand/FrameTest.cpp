/*
 * Tests of the editor frame: opening database windows once per file and reporting failed opens,
 * the cut, copy and paste commands following the focused edit, the window arrangement commands,
 * the compare dialog, the exit question for an unposted row, and the Chinese texts of Qt's own
 * dialogs. Each test builds its own EditorFrame on the fixture's prompt and these scripted file
 * dialogs. Paths are planned on the dialogs before any command that asks for a file. Modal dialogs
 * are handled by zero-delay timers that are set before the call that blocks in them.
 */
#include "ledgerhand/database/DemoDatabase.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/editor/EditorWindow.h"
#include "ledgerhand/shell/EditorFrame.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "platform/QtTranslations.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/Child.h"
#include "tests/support/Utf8.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Adds scripted file dialogs to the fixture's prompt, temporary directory and query helper.
class FrameTest : public DbFixture {
protected:
    // Tests call Plan with a path before a command that asks for a file, and that command then
    // works on the planned path.
    ScriptedFileDialogs dialogs;
    // The name may contain a subdirectory, which must already exist; the tests below create it
    // first with mkpath.
    QString MakeOldDatabase(const QString& name)
    {
        const QString file = dir.filePath(name);
        WriteDemoDatabase(file, 5);
        return file;
    }
};

TEST_F(FrameTest, OpensOneWindowPerExactPath)
{
    const QString file = MakeOldDatabase("Lorebook.DB");
    EditorFrame frame(&prompt, &dialogs);
    // The title is fixed at construction, before any database is open.
    EXPECT_EQ(frame.windowTitle(),
              QString::fromUtf8("Lumarin引擎版本数据库管理工具 (Lorebook DB Manager Ver20251225)"));
    auto* exportAction = frame.findChild<QAction*>("exportRows");
    auto* importAction = frame.findChild<QAction*>("importText");
    // With no database window, both transfer commands start out disabled.
    EXPECT_FALSE(exportAction->isEnabled());
    EXPECT_FALSE(importAction->isEnabled());

    prompt.AnswerAll(true); // an old file: every upgrade question is answered OK
    dialogs.Plan(file);
    frame.ChooseAndOpenDatabase();
    ASSERT_EQ(frame.MdiArea()->subWindowList().size(), 1);
    // The window title is the path exactly as it was opened.
    EXPECT_EQ(frame.MdiArea()->subWindowList()[0]->windowTitle(), file);
    EXPECT_TRUE(exportAction->isEnabled());
    EditorWindow* child = frame.ActiveDatabaseWindow();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Table().TableName(), "StdItems");
    // Five rows, as written by MakeOldDatabase.
    EXPECT_EQ(child->findChild<QTableView*>("grid")->model()->rowCount(), 5);
    EXPECT_EQ(frame.DataList().FieldNames(), StdItemsSchema().Names());

    frame.OpenDatabaseWindow(file); // again: brought forward, not reopened
    EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 1);

    // Another spelling of the path is another window (the comparison is case-sensitive).
    const QString other = file.left(file.size() - 11) + "lorebook.db";
    // The 11 characters of "Lorebook.DB" were cut off and the lower-case name was appended, so the
    // two paths differ only in case; the copy gives the second path real contents to open.
    QFile::copy(file, other);
    frame.OpenDatabaseWindow(other);
    EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 2);
    frame.OpenDatabaseWindow(dir.filePath("absent.DB")); // nothing at all
    // A missing file adds no window.
    EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 2);

    // With the active child maximised, the one brought forward is maximised in its place.
    QMdiSubWindow* second = frame.MdiArea()->activeSubWindow();
    // The window opened last is the active one.
    ASSERT_EQ(second->windowTitle(), other);
    second->showMaximized();
    frame.OpenDatabaseWindow(file);
    QMdiSubWindow* first = frame.MdiArea()->activeSubWindow();
    EXPECT_EQ(first->windowTitle(), file);
    EXPECT_TRUE(first->isMaximized());
    EXPECT_FALSE(second->isMaximized());

    // The prompt's record count is kept so the check below proves the import showed no message.
    const int boxes = static_cast<int>(prompt.Records().size());
    // The import command opens its dialog; closed, it imports nothing.
    QTimer::singleShot(0, [] {
        // RunTransferCommand blocks inside the modal dialog, so this timer fires from the dialog's
        // own event loop and closes whatever modal widget is active.
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    frame.RunTransferCommand(frame.findChild<QAction*>("importText"));
    child->Execute(2);
    child->Execute(3);
    EXPECT_EQ(prompt.Records().size(), boxes);

    // After all windows close, UpdateTransferCommands is called explicitly, and the import command
    // is disabled again.
    frame.MdiArea()->closeAllSubWindows();
    frame.UpdateTransferCommands();
    EXPECT_FALSE(importAction->isEnabled());
}

TEST_F(FrameTest, RefusesChronbookAndReportsBadFiles)
{
    EditorFrame frame(&prompt, &dialogs);
    // The chosen file is refused, giving exactly one prompt with that text and caption, and no
    // window.
    dialogs.Plan(dir.filePath("backup/chronbook.db.bak"));
    frame.ChooseAndOpenDatabase();
    ASSERT_EQ(prompt.Records().size(), 1);
    EXPECT_EQ(prompt.Records()[0].text, QString::fromUtf8("选择的数据库文件错误，当前工具仅支持打开\"Lorebook.DB\""));
    EXPECT_EQ(prompt.Records()[0].caption, QString::fromUtf8("提示"));
    EXPECT_TRUE(frame.MdiArea()->subWindowList().isEmpty());

    // Not a database: the conversion's message, then the open's error; the window stays.
    const QString junk = dir.filePath("junk.DB");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' carry no SQLite header, so SQLite reports "file is not a database".
    f.write(QByteArray(4096, 'x'));
    f.close();
    // Cleared so the two messages of this open are records 0 and 1.
    prompt.Clear();
    frame.OpenDatabaseWindow(junk);
    ASSERT_EQ(prompt.Records().size(), 2);
    EXPECT_EQ(prompt.Records()[0].text, QString::fromUtf8("转换时出现错误: file is not a database"));
    EXPECT_EQ(prompt.Records()[1].text, "file is not a database");
    // The failed open still leaves its window in place.
    EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 1);
}

TEST_F(FrameTest, EditActionsFollowTheFocusedEdit)
{
    EditorFrame frame(&prompt, &dialogs);
    // Parented to the frame so that focus moves inside it.
    auto* edit = new QLineEdit("abc", &frame);
    frame.show();
    QApplication::setActiveWindow(&frame);
    edit->setFocus();
    // Focus arrives through window activation events, so the test waits up to 2000 ms for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }, 2000));
    auto* cut = frame.findChild<QAction*>("cut");
    auto* copy = frame.findChild<QAction*>("copy");
    auto* paste = frame.findChild<QAction*>("paste");
    // Here each state is read after an explicit EditActionsUpdate: no selection disables copy, and
    // a writable edit enables paste.
    frame.EditActionsUpdate();
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_TRUE(paste->isEnabled());
    edit->selectAll();
    frame.EditActionsUpdate();
    EXPECT_TRUE(cut->isEnabled());
    EXPECT_TRUE(copy->isEnabled());
    // A read-only edit disables cut and paste.
    edit->setReadOnly(true);
    frame.EditActionsUpdate();
    EXPECT_FALSE(cut->isEnabled());
    EXPECT_FALSE(paste->isEnabled());
}

// The edit commands follow the focus and the selection as they change, with no call and no
// waiting: a frame without a focused edit starts with all three disabled.
TEST_F(FrameTest, EditActionsFollowFocusAndSelectionByThemselves)
{
    EditorFrame frame(&prompt, &dialogs);
    auto* cut = frame.findChild<QAction*>("cut");
    auto* copy = frame.findChild<QAction*>("copy");
    auto* paste = frame.findChild<QAction*>("paste");
    // The starting state is checked only when no widget holds the focus, since a focused widget
    // would decide it.
    if (!QApplication::focusWidget()) {
        EXPECT_FALSE(cut->isEnabled());
        EXPECT_FALSE(copy->isEnabled());
        EXPECT_FALSE(paste->isEnabled());
    }
    auto* edit = new QLineEdit("abc", &frame);
    auto* other = new QPlainTextEdit("def", &frame);
    frame.show();
    QApplication::setActiveWindow(&frame);
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }, 2000));
    // There is no EditActionsUpdate call in this test: the frame reacts to focus and selection
    // changes by itself.
    EXPECT_TRUE(paste->isEnabled());
    EXPECT_FALSE(copy->isEnabled());
    edit->selectAll();
    EXPECT_TRUE(cut->isEnabled());
    EXPECT_TRUE(copy->isEnabled());
    edit->deselect();
    EXPECT_FALSE(copy->isEnabled());
    // Made read-only before it takes the focus, so paste goes off as soon as it is focused.
    other->setReadOnly(true);
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == other; }, 2000));
    EXPECT_FALSE(paste->isEnabled());
    other->selectAll();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(cut->isEnabled());
    // The selection of an edit that lost the focus no longer counts.
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }, 2000));
    // Moving the cursor changes the selection of the unfocused edit, and this must not turn copy
    // back on.
    other->moveCursor(QTextCursor::End);
    EXPECT_FALSE(copy->isEnabled());
}

TEST_F(FrameTest, AnyErrorOfTheOpenIsShownAndTheWindowStays)
{
    // A prompt that runs out of memory at the first question stands for any failure that is
    // not the database's own.
    class FailingPrompt final : public Prompt {
    public:
        // Any question with buttons other than a single Ok throws std::bad_alloc, so the first
        // upgrade question fails; plain Ok messages are recorded.
        PromptAnswer Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons) override
        {
            if (buttons != PromptButtons::Ok)
                throw std::bad_alloc();
            records.append({caption, text, icon});
            return PromptAnswer::Ok;
        }
        QList<std::tuple<QString, QString, PromptIcon>> records;
    } failing;
    const QString file = MakeOldDatabase("Lorebook.DB");
    EditorFrame frame(&failing, &dialogs);
    frame.OpenDatabaseWindow(file);
    ASSERT_EQ(failing.records.size(), 1);
    // The frame catches the bad_alloc and shows it as one error message.
    EXPECT_EQ(failing.records[0],
              std::make_tuple(QStringLiteral("Ledgerhand"), QStringLiteral("Out of memory"), PromptIcon::Error));
    // The wait cursor is removed even though the open failed with an exception.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(frame.MdiArea()->subWindowList().size(), 1);
    // The window stays but its grid is empty.
    EXPECT_EQ(frame.ActiveDatabaseWindow()->findChild<QTableView*>("grid")->model()->rowCount(), 0);
}

TEST_F(FrameTest, WindowCommandsTileAndArrange)
{
    EditorFrame frame(&prompt, &dialogs);
    // Larger sizes make the tiled geometry exact enough to compare.
    frame.resize(1600, 900); // room for two windows side by side and one below the other
    frame.show();
    prompt.AnswerAll(true);
    QDir(dir.path()).mkpath("a");
    QDir(dir.path()).mkpath("b");
    const QString a = MakeOldDatabase("a/Lorebook.DB"), b = MakeOldDatabase("b/Lorebook.DB");
    frame.OpenDatabaseWindow(a);
    frame.OpenDatabaseWindow(b);
    const QList<QMdiSubWindow*> children = frame.MdiArea()->subWindowList();
    ASSERT_EQ(children.size(), 2);
    // The viewport rectangle is the area the arrangement commands fill.
    const QRect area = frame.MdiArea()->viewport()->rect();
    // Horizontal tiling stacks the windows at full width: in a viewport 800 high, the first spans
    // 0 to 400 and the second starts at 400.
    frame.findChild<QAction*>("tileHorizontally")->trigger();
    EXPECT_EQ(children[0]->geometry(), QRect(0, 0, area.width(), area.height() / 2));
    EXPECT_EQ(children[1]->geometry().top(), area.height() / 2);
    EXPECT_EQ(children[1]->width(), area.width());
    // Vertical tiling puts them side by side at full height, each half the width.
    frame.findChild<QAction*>("tileVertically")->trigger();
    EXPECT_EQ(children[0]->geometry(), QRect(0, 0, area.width() / 2, area.height()));
    EXPECT_EQ(children[1]->geometry().left(), area.width() / 2);
    EXPECT_EQ(children[1]->height(), area.height());
    frame.findChild<QAction*>("minimizeAll")->trigger();
    // Minimised windows are lined up along the bottom edge, left to right, the second starting
    // where the first ends.
    frame.findChild<QAction*>("arrangeMinimized")->trigger();
    for (QMdiSubWindow* w : children)
        EXPECT_EQ(w->geometry().bottom(), area.bottom());
    EXPECT_EQ(children[0]->x(), 0);
    EXPECT_EQ(children[1]->x(), children[0]->width());

    // Four windows in a smaller frame: tiled, none gets less than its controls need and none
    // reaches past the frame; cascaded, each one title bar lower, all inside the frame.
    for (QMdiSubWindow* w : children)
        w->showNormal();
    // The frame shrinks to 1000 by 700 before two more windows are opened.
    frame.resize(1000, 700);
    QDir(dir.path()).mkpath("c");
    QDir(dir.path()).mkpath("d");
    frame.OpenDatabaseWindow(MakeOldDatabase("c/Lorebook.DB"));
    frame.OpenDatabaseWindow(MakeOldDatabase("d/Lorebook.DB"));
    // Pending resize and layout events are processed before the viewport is measured.
    QApplication::processEvents();
    const QList<QMdiSubWindow*> four = frame.MdiArea()->subWindowList();
    ASSERT_EQ(four.size(), 4);
    const QRect smaller = frame.MdiArea()->viewport()->rect();
    // Each command is checked against all four windows: all must fit inside the viewport and be no
    // smaller than their minimum size hint.
    for (const char* command : {"tileHorizontally", "tileVertically", "cascade"}) {
        frame.findChild<QAction*>(command)->trigger();
        for (QMdiSubWindow* w : four) {
            EXPECT_TRUE(smaller.contains(w->geometry())) << command << " " << w->windowTitle().toStdString();
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << command;
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << command;
        }
    }
    // Cascade ran last, so the positions are its own: equal steps between windows, each lower than
    // the one before.
    EXPECT_EQ(four[1]->pos() - four[0]->pos(), four[2]->pos() - four[1]->pos());
    EXPECT_GT(four[1]->y(), four[0]->y());
}

TEST_F(FrameTest, CompareWindowNamesTheFilesOwnEntryAndShowsItsDifferences)
{
    const QString live = MakeOldDatabase("Lorebook.DB");
    EditorFrame frame(&prompt, &dialogs);
    prompt.AnswerAll(true);
    frame.OpenDatabaseWindow(live);
    const QString test = dir.filePath("Test.DB");
    QFile::copy(live, test);
    {
        // The scope closes the connection before the compare reads the file.
        Connection db;
        db.Open(test);
        db.Exec("PRAGMA user_version = 7");
    }
    dialogs.Plan(test);
    bool seen = false;
    // The handler is set before CompareWithFile blocks in the dialog; an ASSERT failing inside
    // returns only from the lambda, leaving seen false so the check after the call fails as well.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The file's own entry comes first, then every table.
        auto* tabs = Child<QTabWidget>(dialog, "compareTabs");
        EXPECT_EQ(tabs->tabText(0), U("数据库文件"));
        // The counts are removed, added and changed rows, all zero because the rows are identical.
        EXPECT_EQ(tabs->tabText(1), "StdItems (-0 +0 ~0)");
        EXPECT_EQ(Child<QTableWidget>(dialog, "compareDatabase")->rowCount(), 0);
        EXPECT_EQ(Child<QPlainTextEdit>(dialog, "compareDetails")->toPlainText(),
                  U("结构差异（A 是当前数据库，B 是比较文件）:\n  user_version: 0 in A, 7 in B\n"));
        seen = true;
        dialog->accept();
    });
    frame.CompareWithFile();
    EXPECT_TRUE(seen);
}

TEST_F(FrameTest, CompareWindowShowsTheDifferencesAndCopiesRowsIntoTheOpenDatabase)
{
    const QString live = MakeOldDatabase("Lorebook.DB");
    EditorFrame frame(&prompt, &dialogs);
    prompt.AnswerAll(true);
    frame.OpenDatabaseWindow(live); // brought up to date by its open
    const QString test = dir.filePath("Test.DB");
    QFile::copy(live + "", test);
    {
        Connection db;
        db.Open(test);
        db.Exec(
            QString::fromUtf8("UPDATE StdItems SET Name = '试验刀' WHERE Idx = 1; DELETE FROM StdItems WHERE Idx = 2"));
    }
    dialogs.Plan(test);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* tabs = Child<QTabWidget>(dialog, "compareTabs");
        // With no difference at file level, the table's tab comes first: Idx 2 is only in A (-1)
        // and Idx 1 differs (~1).
        EXPECT_EQ(tabs->tabText(0), "StdItems (-1 +0 ~1)");
        auto* grid = Child<QTableWidget>(dialog, "compare_StdItems");
        // One row for the removed entry and one for the changed one.
        ASSERT_EQ(grid->rowCount(), 2);
        // The changed cell: its column, old → new, marked.
        ASSERT_EQ(grid->columnCount(), 3);
        EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), "Name");
        // The changed cell shows old → new and is bold; the removed row's Name cell stays empty.
        EXPECT_TRUE(grid->item(1, 2)->text().endsWith(QString::fromUtf8(" → 试验刀")));
        EXPECT_TRUE(grid->item(1, 2)->font().bold());
        EXPECT_TRUE(grid->item(0, 2)->text().isEmpty());
        grid->selectRow(1); // the changed row
        EXPECT_TRUE(
            Child<QPlainTextEdit>(dialog, "compareDetails")->toPlainText().contains(QString::fromUtf8("试验刀")));
        grid->selectRow(0); // Idx 2, only in the open database: the copy removes it there
        // Adds row 1 to the selection without clearing row 0.
        grid->selectionModel()->select(grid->model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Two Ok answers are planned for the questions the copy asks.
        prompt.Plan({PromptAnswer::Ok, PromptAnswer::Ok});
        Child<QPushButton>(dialog, "copyToCurrent")->click();
        // Compared again: nothing is left to mend.
        EXPECT_EQ(tabs->tabText(0), "StdItems (-0 +0 ~0)");
        EXPECT_EQ(Child<QTableWidget>(dialog, "compare_StdItems")->rowCount(), 0);
        seen = true;
        dialog->accept();
    });
    frame.CompareWithFile();
    EXPECT_TRUE(seen);
    // Converted to std::string so that a failure prints readable text.
    EXPECT_EQ(One("SELECT Name FROM StdItems WHERE Idx = 1").toStdString(), QString::fromUtf8("试验刀").toStdString());
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx = 2"), "0");
    // The copy leaves at least one backup file named after the database.
    EXPECT_EQ(QDir(dir.path()).entryList({"Lorebook.DB.bak-*"}).size() >= 1, true);
    // The editor shows the table as it is now.
    EXPECT_EQ(frame.ActiveDatabaseWindow()->Model().rowCount(), 4);
}

TEST_F(FrameTest, OneWindowPerFileThroughALinkAndExitAsksForANewRow)
{
    const QString file = MakeOldDatabase("Lorebook.DB");
    QDir(dir.path()).mkpath("link");
    const QString viaLink = dir.filePath("link/Lorebook.DB");
    // A symbolic link to the same file, reached through another directory.
    ASSERT_TRUE(QFile::link(file, viaLink));
    // A path with ".." that resolves to the same file.
    const QString dotted = dir.filePath("link/../Lorebook.DB");
    EditorFrame frame(&prompt, &dialogs);
    frame.show();
    prompt.AnswerAll(true);
    frame.OpenDatabaseWindow(file);
    frame.OpenDatabaseWindow(viaLink);
    frame.OpenDatabaseWindow(dotted);
    // All three spellings name one file, so there is one window, titled with the path opened
    // first.
    ASSERT_EQ(frame.MdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(frame.MdiArea()->subWindowList()[0]->windowTitle(), file);

    // 文件 → 退出 with a new row typed in: asked; Cancel keeps the program, Yes posts the row.
    EditorWindow* child = frame.ActiveDatabaseWindow();
    // Inserts a new row after the five existing ones (index 5), and its column 0 is set to Idx 88.
    Child<QWidget>(child, "navigator")->findChild<QToolButton*>("NavInsert")->click();
    ASSERT_TRUE(child->Model().setData(child->Model().index(5, 0), 88));
    prompt.Clear();
    // Cancel at the exit question keeps the frame open and leaves the row unposted.
    prompt.Plan({PromptAnswer::Cancel});
    frame.findChild<QAction*>("exit")->trigger();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(prompt.Records().size(), 1);
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx = 88"), "0");
    // Yes posts the row and lets the frame close.
    prompt.Plan({PromptAnswer::Yes});
    frame.findChild<QAction*>("exit")->trigger();
    EXPECT_FALSE(frame.isVisible());
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx = 88"), "1");
}

TEST_F(FrameTest, QtsOwnDialogsAndHintsAreInChinese)
{
    // The streamed text names the package when the translations cannot be installed.
    ASSERT_TRUE(InstallQtChineseTranslations(qApp)) << "qt6-translations-l10n missing";
    QFileDialog dialog(nullptr, U("打开数据库"), dir.path(), U("所有文件 (*)"));
    // The non-native dialog uses Qt widgets, so its button box can be found as a child.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), U("取消"));
    // The text of the Open button keeps its & mnemonic marker.
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), U("打开(&O)"));

    EditorFrame frame(&prompt, &dialogs);
    // Each entry gives an action's object name, its expected tooltip and its expected status tip.
    struct Hint {
        const char* action;
        const char* tip;
        const char* status;
    } hints[] = {{"openDatabase", "打开数据库", "打开一个数据库文件"},
                 {"closeDatabase", "关闭数据库", "关闭当前的数据库文件"},
                 {"exit", "退出", "退出程序"}};
    for (const Hint& h : hints) {
        QAction* action = frame.findChild<QAction*>(h.action);
        // The streamed name shows which action is missing.
        ASSERT_NE(action, nullptr) << h.action;
        EXPECT_EQ(action->toolTip(), U(h.tip));
        EXPECT_EQ(action->statusTip(), U(h.status));
    }
}
