// The page "一键设置" in the real main window on the offscreen platform.
#include "helmhouse/shell/ControllerWindow.h"
#include "tests/helmhouse/ServerTree.h"
#include "tests/support/Child.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>

TEST(OneKeyPage, ModifiedFlagGuardAndFolderPicker)
{
    QTemporaryDir dir;
    // Count=12 lies above the gate spin box's maximum of 8; TaskBarName and GameName build the
    // window title.
    WriteAll(dir.filePath("Config.ini"), "[GameConf]\r\nGameName=S1\r\nTaskBarName=TB\r\n[Playport]\r\nCount=12\r\n");
    ScriptedPrompt prompt;
    ScriptedFileDialogs dialogs;
    HelmhouseServices services = TestServices(prompt, dir.path());
    // File dialogs come from ScriptedFileDialogs, which cancels until a path is planned.
    services.dialogs = &dialogs;
    services.exePath = dir.filePath("helmhouse");
    ControllerWindow window(services);
    OneKeyPage& page = window.OneKey();
    // Filling the page marks nothing; the caption and the out-of-range count show as they are.
    EXPECT_FALSE(page.Modified());
    // The save button stays disabled while nothing is modified.
    EXPECT_FALSE(Child<QPushButton>(&page, "saveSetup")->isEnabled());
    EXPECT_EQ(window.windowTitle(), U("TB   游戏控制器   S1"));
    EXPECT_EQ(Child<QSpinBox>(&page, "gameGates")->value(), 12);
    // The second external IP stays disabled until the multi-IP box is checked below.
    EXPECT_FALSE(Child<QLineEdit>(&page, "extIp2")->isEnabled());

    // The cloud switch marks nothing; an edit does.
    Child<QPushButton>(&page, "cloudServer")->click();
    EXPECT_FALSE(page.Modified());
    QTest::keyClicks(Child<QLineEdit>(&page, "gameName"), "x");
    // One typed character is enough to set Modified and enable saving.
    EXPECT_TRUE(page.Modified());
    EXPECT_TRUE(Child<QPushButton>(&page, "saveSetup")->isEnabled());
    Child<QCheckBox>(&page, "multiIp")->click();
    EXPECT_TRUE(Child<QLineEdit>(&page, "extIp2")->isEnabled());

    // The guard: No stays on the page, Yes leaves with the entries as typed.
    auto* pages = window.findChild<QTabWidget*>("pages");
    // Start from the page itself so the guard is asked.
    pages->setCurrentWidget(&page);
    prompt.Plan({PromptAnswer::No});
    // ChangePage returns false on No, and the question is recorded with its text and caption.
    EXPECT_FALSE(window.ChangePage(0));
    EXPECT_EQ(pages->currentWidget(), &page);
    EXPECT_EQ(prompt.Records().last().text, U("参数设置已经被修改，是否确认不保存修改的设置？"));
    EXPECT_EQ(prompt.Records().last().caption, U("确认信息"));
    prompt.Plan({PromptAnswer::Yes});
    // Yes leaves the page and clears Modified but keeps the typed S1x; the save button stays
    // enabled.
    EXPECT_TRUE(window.ChangePage(0));
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_FALSE(page.Modified());
    EXPECT_TRUE(Child<QPushButton>(&page, "saveSetup")->isEnabled()); // any attempted change enables it
    EXPECT_EQ(Child<QLineEdit>(&page, "gameName")->text(), "S1x");
    const qsizetype asked = prompt.Records().size();
    // Nothing is modified now, so the record count below stays at asked.
    EXPECT_TRUE(window.ChangePage(1)); // nothing modified: no question
    EXPECT_EQ(prompt.Records().size(), asked);

    // The folder picker: cancel changes nothing; a choice fills the four directories.
    const QString before = Child<QLineEdit>(&page, "gameDir")->text();
    // No path planned: the dialog is cancelled, the field keeps before and one caption is
    // recorded.
    Child<QPushButton>(&page, "chooseGameDir")->click();
    EXPECT_EQ(Child<QLineEdit>(&page, "gameDir")->text(), before);
    EXPECT_EQ(dialogs.captions, QStringList{U("选择目录:")});
    dialogs.Plan("/srv/game");
    Child<QPushButton>(&page, "chooseGameDir")->click();
    // A chosen /srv/game gains a trailing slash, and DB/, Keyhost/Passroll/ and Vaulthost/FDB/
    // below it fill the other three directories.
    EXPECT_EQ(Child<QLineEdit>(&page, "gameDir")->text(), "/srv/game/");
    EXPECT_EQ(Child<QLineEdit>(&page, "lorebookDir")->text(), "/srv/game/DB/");
    EXPECT_EQ(Child<QLineEdit>(&page, "passrollDir")->text(), "/srv/game/Keyhost/Passroll/");
    EXPECT_EQ(Child<QLineEdit>(&page, "chronbookDir")->text(), "/srv/game/Vaulthost/FDB/");
    dialogs.Plan("/data/lore/");
    Child<QPushButton>(&page, "chooseLorebookDir")->click();
    // A chosen path that already ends in a slash gets no second one.
    EXPECT_EQ(Child<QLineEdit>(&page, "lorebookDir")->text(), "/data/lore/");
}

TEST(OneKeyPage, SaveFromThePage)
{
    QTemporaryDir dir;
    const QString game = dir.filePath("game/");
    // Vaulthost/FDB exists, so the directory typed into chronbookDir names a real folder.
    QDir().mkpath(game + "Vaulthost/FDB");
    WriteAll(dir.filePath("Config.ini"), "[GameConf]\r\nShowHideForm=1\r\nShowMinForm=1\r\n");
    ScriptedPrompt prompt;
    HelmhouseServices services = TestServices(prompt, dir.path());
    services.exePath = dir.filePath("helmhouse");
    ControllerWindow window(services);
    OneKeyPage& page = window.OneKey();
    EXPECT_TRUE(window.findChild<QCheckBox*>("minimizeWindows")->isChecked()); // as stored
    Child<QLineEdit>(&page, "gameDir")->setText(game);
    Child<QLineEdit>(&page, "chronbookDir")->setText(game + "Vaulthost/FDB/");
    Child<QLineEdit>(&page, "extIp")->setText("abc");
    Child<QPushButton>(&page, "saveSetup")->click();
    // A malformed external IP stops the save with this message and leaves the page modified.
    EXPECT_EQ(prompt.Records().last().text, U("游戏服务器外部IP地址输入不正确！！！"));
    EXPECT_TRUE(page.Modified());
    Child<QLineEdit>(&page, "extIp")->setText("1.2.3.4");
    Child<QSpinBox>(&page, "portId")->setValue(5);
    // The answer queued for the save's question.
    prompt.Plan({PromptAnswer::Yes});
    Child<QPushButton>(&page, "saveSetup")->click();
    EXPECT_EQ(prompt.Records().last().text, U("游戏配置文件已经生成完毕..."));
    EXPECT_FALSE(page.Modified());
    EXPECT_FALSE(Child<QPushButton>(&page, "saveSetup")->isEnabled());
    // With port id 5, the first gate port written to Keyport's Config.ini is 7005.
    EXPECT_EQ(IniFile(game + "Keyport/Config.ini").ReadInteger("GameGate", "GatePort1", 0), 7005);
    // The port id is stored under SubServerProt, spelled as the code reads it.
    EXPECT_EQ(IniFile(dir.filePath("Config.ini")).ReadInteger("GameConf", "SubServerProt", -1), 5);
    // The server page's boxes showed what was stored, and that is what the save wrote back.
    EXPECT_EQ(IniFile(dir.filePath("Config.ini")).ReadString("GameConf", "ShowMinForm", ""), "1");
    EXPECT_EQ(IniFile(dir.filePath("Config.ini")).ReadString("GameConf", "ShowHideForm", ""), "1");
}

TEST(TaskPage, AddShowsTheTaskFirstAndWarns)
{
    QTemporaryDir dir;
    ScriptedPrompt prompt;
    ControllerWindow window(TestServices(prompt, dir.path()));
    TaskPage& page = window.Tasks();
    // Column 3 holds the task path.
    EXPECT_EQ(Child<QTableWidget>(&page, "taskGrid")->horizontalHeaderItem(3)->text(), U("任务路径"));
    // Building the window creates TaskList.txt even with no tasks.
    EXPECT_TRUE(QFile::exists(dir.filePath("TaskList.txt")));
    EXPECT_TRUE(Child<QTimer>(&page, "taskTimer")->isActive()); // once at start, whatever the count
    Child<QLineEdit>(&page, "taskName")->setText("");
    Child<QPushButton>(&page, "addTask")->click();
    // An empty name is refused with a message before anything is added.
    EXPECT_EQ(prompt.Records().last().text, U("任务名称设置不正确！！！"));
    EXPECT_EQ(prompt.Records().last().caption, U("提示信息"));
    Child<QLineEdit>(&page, "taskName")->setText("t1");
    const QDateTime later = QDateTime::currentDateTime().addDays(1);
    // A date one day ahead keeps the tasks from falling due during the test.
    Child<QDateEdit>(&page, "taskDate")->setDate(later.date());
    Child<QPushButton>(&page, "addTask")->click();
    Child<QLineEdit>(&page, "taskName")->setText("t2");
    Child<QPushButton>(&page, "addTask")->click();
    // The newest task is listed first: t2 in row 0, and t1 in row 1 with the ready state.
    EXPECT_EQ(Child<QTableWidget>(&page, "taskGrid")->item(0, 0)->text(), "t2");
    EXPECT_EQ(Child<QTableWidget>(&page, "taskGrid")->item(1, 1)->text(), U("准备就绪"));
    // Row 1 is t1: showing it fills the editors and enables deletion.
    page.ShowTask(1);
    EXPECT_EQ(Child<QLineEdit>(&page, "taskName")->text(), "t1");
    EXPECT_TRUE(Child<QPushButton>(&page, "deleteTask")->isEnabled());
    Child<QPushButton>(&page, "deleteTask")->click();
    // Deleting t1 leaves only t2.
    EXPECT_EQ(window.TaskList().Count(), 1);

    // A line that is no task is left out, and the log says so before a save drops it.
    QFile file(dir.filePath("TaskList.txt"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    // A line with neither time nor path is not a task.
    file.write("no time or path here\r\n");
    file.close();
    Child<QPushButton>(&page, "loadTasks")->click();
    // Loading skips it, so the count stays 1, and the log ends with the note for one skipped line.
    EXPECT_EQ(window.TaskList().Count(), 1);
    window.FlushLog();
    EXPECT_TRUE(window.findChild<QPlainTextEdit*>("logView")->toPlainText().endsWith(SkippedTaskLinesText(1)));

    // The time column shows a whole date and time.
    auto* grid = Child<QTableWidget>(&page, "taskGrid");
    const QString shown = grid->item(0, 2)->text();
    // 8 pixels beyond the text's advance leaves room, so the date and time are not cut short.
    EXPECT_GE(grid->columnWidth(2), grid->fontMetrics().horizontalAdvance(shown) + 8) << shown.toStdString();
}

TEST(TaskPage, AutoAddTaskAndItsDaysOutliveARestart)
{
    QTemporaryDir dir;
    WriteAll(dir.filePath("Config.ini"), "[GameConf]\r\nGameName=S1\r\n");
    ScriptedPrompt prompt;
    {
        ControllerWindow window(TestServices(prompt, dir.path()));
        EXPECT_FALSE(Child<QCheckBox>(&window.Tasks(), "repeatTask")->isChecked());
        // A tree with no Tasks section starts with repeat off and 0 days.
        EXPECT_EQ(window.TaskList().AutoAddDays, 0);
        Child<QCheckBox>(&window.Tasks(), "repeatTask")->click();
        // Seven days, read back below from the Tasks section.
        Child<QSpinBox>(&window.Tasks(), "repeatDays")->setValue(7);
    }
    const IniFile file(dir.filePath("Config.ini"));
    EXPECT_EQ(file.ReadString("Tasks", "AutoAddTask", ""), "1");
    EXPECT_EQ(file.ReadString("Tasks", "AutoAddDays", ""), "7");
    EXPECT_EQ(file.ReadString("GameConf", "GameName", ""), "S1"); // the rest of the file as it was
    // A new window on the same tree takes both values from the file.
    ControllerWindow restarted(TestServices(prompt, dir.path()));
    EXPECT_TRUE(Child<QCheckBox>(&restarted.Tasks(), "repeatTask")->isChecked());
    EXPECT_EQ(Child<QSpinBox>(&restarted.Tasks(), "repeatDays")->value(), 7);
    EXPECT_TRUE(restarted.TaskList().AutoAddTask);
    EXPECT_EQ(restarted.TaskList().AutoAddDays, 7);
}

TEST(OneKeyPage, EveryWayOfLeavingThePageAsksAndSpinBoxesKeepTheirRange)
{
    QTemporaryDir dir;
    // Count=12 and SubServerProt=150 both lie above their spin boxes' maxima of 8 and 99.
    WriteAll(dir.filePath("Config.ini"), "[Playport]\r\nCount=12\r\n[GameConf]\r\nSubServerProt=150\r\n");
    ScriptedPrompt prompt;
    ControllerWindow window(TestServices(prompt, dir.path()));
    window.show();
    OneKeyPage& page = window.OneKey();
    auto* pages = window.findChild<QTabWidget*>("pages");
    const int oneKey = pages->indexOf(&page);

    // Three ways to switch tabs: the keyboard, the mouse wheel over the tab bar and a direct
    // setCurrentIndex.
    struct Way {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        {"Ctrl+Tab", [&] { QTest::keyClick(pages, Qt::Key_Tab, Qt::ControlModifier); }},
        {"wheel",
         [&] {
             // A vertical delta of -120 is one wheel notch downward.
             QWheelEvent wheel(QPointF(5, 5), pages->tabBar()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(pages->tabBar(), &wheel);
         }},
        {"program", [&] { pages->setCurrentIndex(0); }},
    };
    for (const Way& way : ways) {
        // Each round starts on the page with one fresh edit, so Modified is set whatever the
        // previous round did.
        pages->setCurrentIndex(oneKey);
        QTest::keyClicks(Child<QLineEdit>(&page, "gameName"), "x");
        ASSERT_TRUE(page.Modified());
        const qsizetype asked = prompt.Records().size();
        prompt.Plan({PromptAnswer::No});
        way.leave();
        // Exactly one question per attempt to leave.
        EXPECT_EQ(prompt.Records().size(), asked + 1) << way.name;
        EXPECT_EQ(pages->currentIndex(), oneKey) << way.name; // No: stays, entries kept
        EXPECT_TRUE(page.Modified()) << way.name;
        prompt.Plan({PromptAnswer::Yes});
        way.leave();
        // With Yes the tab changes away from the page.
        EXPECT_NE(pages->currentIndex(), oneKey) << way.name;
    }

    // Out-of-range stored values show as they are; a new choice stays inside the range.
    pages->setCurrentIndex(oneKey);
    EXPECT_EQ(Child<QSpinBox>(&page, "gameGates")->value(), 12);
    EXPECT_EQ(Child<QSpinBox>(&page, "portId")->value(), 150);
    Child<QSpinBox>(&page, "gameGates")->stepUp();
    EXPECT_EQ(Child<QSpinBox>(&page, "gameGates")->value(), 12); // nothing above what was stored
    Child<QSpinBox>(&page, "gameGates")->stepDown();
    // A step down from 12 lands on the maximum 8, not 11.
    EXPECT_EQ(Child<QSpinBox>(&page, "gameGates")->value(), 8);
    Child<QSpinBox>(&page, "gameGates")->stepUp();
    // 8 is the maximum, so a step up stays there.
    EXPECT_EQ(Child<QSpinBox>(&page, "gameGates")->value(), 8);
    EXPECT_EQ(Child<QSpinBox>(&page, "gameGates")->maximum(), 8);
    Child<QSpinBox>(&page, "portId")->setValue(120);
    // 120 is clamped to the maximum 99.
    EXPECT_EQ(Child<QSpinBox>(&page, "portId")->value(), 99);
}
