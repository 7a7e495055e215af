#include "helmhouse/shell/ControllerWindow.h"
#include "platform/CodePage.h"
#include "tests/helmhouse/ServerTree.h"
#include "tests/helmhouse/ServiceHarness.h"
#include "tests/support/Child.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {
QByteArray Journal(const QString& root, const char* dir)
{
    return ReadAll(root + "/" + dir + "/standin-journal.txt");
}
} // namespace

TEST(MainWindow, StartUpPageAndModeBoxes)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("Realmbase"));
    WriteAll(dir.filePath("Realmbase/Brisklet.dat"), "x");
    WriteAll(dir.filePath("Config.ini"),
             "[GameConf]\r\nShowHideForm=1\r\nShowMinForm=1\r\n[Pickport]\r\nCount=0\r\n[Playport]\r\nCount=0\r\n");
    ScriptedPrompt prompt;
    ControllerWindow window(TestServices(prompt, dir.path()));
    // Building the window removes Realmbase/Brisklet.dat, as this assertion requires.
    EXPECT_FALSE(QFile::exists(dir.filePath("Realmbase/Brisklet.dat")));
    window.FlushLog();
    EXPECT_TRUE(window.findChild<QPlainTextEdit*>("logView")->toPlainText().endsWith(U("] 游戏控制器启动成功...")));
    // Disabled at start-up, before any start.
    EXPECT_FALSE(window.findChild<QWidget*>("switchPanel")->isEnabled());
    auto* hide = window.findChild<QCheckBox*>("embedWindows");
    auto* min = window.findChild<QCheckBox*>("minimizeWindows");
    // Both true in the file: both boxes show it, the embedded mode decides, nothing changes
    // until a box is clicked.
    EXPECT_TRUE(hide->isChecked());
    EXPECT_TRUE(min->isChecked());
    EXPECT_TRUE(window.Settings().ShowHideForm);
    EXPECT_TRUE(window.Settings().ShowMinForm);
    min->click(); // off, then on: the other box goes off
    EXPECT_TRUE(hide->isChecked());
    EXPECT_FALSE(window.Settings().ShowMinForm);
    min->click();
    // Turning the minimize box on turns the embed box off, and ShowHideForm with it.
    EXPECT_FALSE(hide->isChecked());
    EXPECT_FALSE(window.Settings().ShowHideForm);
    min->click(); // off: the other stays off
    EXPECT_FALSE(hide->isChecked());
    EXPECT_TRUE(window.findChild<QCheckBox*>("CheckBoxPickport")->isChecked()); // its Count is never read
    EXPECT_FALSE(window.findChild<QCheckBox*>("CheckBoxPlayport")->isChecked());
    EXPECT_EQ(window.findChild<QCheckBox*>("CheckBoxVaulthost")->toolTip(),
              U("程序所在位置: ") + window.Settings().GameDirectory + "Vaulthost/Vaulthost.exe");
    window.findChild<QCheckBox*>("CheckBoxKeyhall")->click();
    // Clicking the box clears Keyhall.GetStart, so the box starts checked.
    EXPECT_FALSE(window.Settings().Keyhall.GetStart);
    EXPECT_EQ(window.findChild<QTabWidget*>("pages")->tabText(3), U("窗口控制台"));
}

TEST(MainWindow, StartsAndStopsSevenRealStandIns)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=100\r\nLogLines=2\r\n", "StopTimeOut=5000\r\n");
    const StandinGuard guard(root);
    ScriptedPrompt prompt;
    ControllerWindow window(TestServices(prompt, root));
    window.show();
    auto* button = window.findChild<QPushButton*>("startButton");
    // A start from the button asks for confirmation first; Yes is queued before the click.
    prompt.Plan({PromptAnswer::Yes});
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Supervision().Phase() == ControllerPhase::Running; }, 60000));
    for (int i = 0; i < ServerCount; ++i)
        EXPECT_EQ(window.Supervision().Server(i).State, ServerState::Running) << i;
    EXPECT_EQ(button->text(), U("停止游戏服务器(&T)"));
    // In the start order: each stand-in was started after the previous one reported ready
    // (the game gate is not waited for).
    const char* order[] = {"Vaulthost", "Keyhost", "Tallyhost", "Realmbase", "Playport", "Pickport", "Keyport"};
    auto timeOf = [](const QByteArray& journal, const char* marker) {
        for (const QByteArray& line : journal.split('\n'))
            if (line.contains(marker))
                return line.left(12);
        return QByteArray();
    };
    for (size_t i = 0; i < std::size(order); ++i) {
        const QByteArray journal = Journal(root, order[i]);
        ASSERT_TRUE(journal.contains("sent 1002")) << order[i];
        // For Pickport (i = 5) the previous entry is Playport, whose ready report is not waited
        // for, so no order is checked; i = 0 has no predecessor.
        if (i == 0 || QByteArray(order[i - 1]) == "Playport")
            continue;
        // sent 1002 is the ready report: the previous server's report must not come after this
        // one's start line.
        EXPECT_LE(timeOf(Journal(root, order[i - 1]), "sent 1002"), timeOf(journal, "start ")) << order[i];
    }
    window.FlushLog();
    const QString log = window.findChild<QPlainTextEdit*>("logView")->toPlainText();
    EXPECT_TRUE(log.contains(U("Keyport: 日志 2")));
    EXPECT_TRUE(log.contains(U("Vaulthost 启动完成")));
    const QString logFile = root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    // The same lines reach the day's file under root/Logs.
    EXPECT_TRUE(QString::fromUtf8(ReadAll(logFile)).contains(U("Realmhost 启动完成")));

    prompt.Plan({PromptAnswer::Yes});
    // The stop, too, is confirmed by the prompt.
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Supervision().Phase() == ControllerPhase::Idle; }, 60000));
    for (const char* d : order) {
        const QByteArray journal = Journal(root, d);
        if (QByteArray(d) != "Playport") { // the game gate is terminated, not asked
            EXPECT_TRUE(journal.contains("exit on stop request")) << d;
        }
    }
    window.FlushLog();
    // The stop sequence ends with the database server's stop line.
    EXPECT_TRUE(window.findChild<QPlainTextEdit*>("logView")->toPlainText().endsWith(U("游戏数据库服务器已停止...")));
    prompt.Plan({PromptAnswer::Yes});
    // Closing asks as well; with Yes queued it is accepted.
    EXPECT_TRUE(window.close());
}

TEST(MainWindow, LogViewIsCappedAndTheFileKeepsEverything)
{
    QTemporaryDir dir;
    ScriptedPrompt prompt;
    ControllerWindow window(TestServices(prompt, dir.path()));
    // Each of the 6000 payloads becomes one log line: the view keeps the last 5000 blocks, the
    // file all 6000 plus the start-up line.
    for (int i = 1; i <= 6000; ++i)
        window.Supervision().HandleCopyData(MakeWParam(1001, 2), MakePayload(QByteArray::number(i)));
    window.FlushLog();
    auto* memo = window.findChild<QPlainTextEdit*>("logView");
    EXPECT_EQ(memo->blockCount(), 5000);
    EXPECT_TRUE(memo->toPlainText().endsWith("] 6000"));
    const QString logFile = dir.path() + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    EXPECT_EQ(ReadAll(logFile).count('\n'), 6001); // the start-up line and every server line

    // A line of a megabyte: shortened in the view, whole in the file.
    const QByteArray huge((1 << 20) - 1, 'y');
    window.Supervision().HandleCopyData(MakeWParam(1001, 2), huge);
    window.FlushLog();
    const QString last = memo->document()->lastBlock().text();
    EXPECT_LT(last.size(), 3000);
    // The note counts the whole line: the payload plus the stamp before the first 'y', so a prefix
    // of n characters gives 1048575 + n.
    EXPECT_TRUE(last.endsWith(U("…（此行共 %1 字，全文见日志文件）").arg(huge.size() + last.indexOf(u'y'))))
        << last.right(60).toStdString();
    EXPECT_TRUE(ReadAll(logFile).contains("] " + huge + '\n'));
}

TEST(MainWindow, AServersLineBreaksAndControlCharactersCannotForgeALogLine)
{
    QTemporaryDir dir;
    ScriptedPrompt prompt;
    ControllerWindow window(TestServices(prompt, dir.path()));
    window.Supervision().HandleCopyData(
        MakeWParam(1001, 2),
        MakePayload(ToAnsi(U("一\n[2026-01-01 00:00:00] 游戏数据库服务器已停止...\r\n\x1b[2Jb\x07\tc\r"))));
    window.FlushLog();
    const QString logFile = dir.path() + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    const QStringList lines = QString::fromUtf8(ReadAll(logFile)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    // Each piece is a line of its own behind the controller's time; nothing raw is left.
    const QRegularExpression stamp(QStringLiteral("^\\[[^\\]]+\\] "));
    // Three pieces, split at LF and CRLF; the closing CR ends the last piece and adds no empty
    // line.
    const QStringList last = lines.mid(lines.size() - 3);
    for (const QString& line : last)
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(last[0].endsWith(U("] 一")));
    EXPECT_TRUE(last[1].endsWith(U("] [2026-01-01 00:00:00] 游戏数据库服务器已停止...")));
    // ESC and BEL are written as the visible escapes \x1B and \x07; the tab is kept.
    EXPECT_TRUE(last[2].endsWith("] \\x1B[2Jb\\x07\tc")) << last[2].toStdString();
    EXPECT_FALSE(ReadAll(logFile).contains('\x1b'));
    EXPECT_FALSE(ReadAll(logFile).contains('\r'));
}

TEST(MainWindow, StartOptionStartsWithoutTheQuestion)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=50\r\nLogLines=0\r\n",
                   "[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n[Tallyhost]\r\nGetStart=0\r\n"
                   "[Playport]\r\nCount=0\r\n");
    const StandinGuard guard(root);
    // Only the database server and the two gates whose counts are never read take part.
    QProcess helmhouse;
    helmhouse.setWorkingDirectory(root);
    // --start begins a start with no question; no ScriptedPrompt is involved since this is a
    // separate process.
    helmhouse.start(HELMHOUSE_PATH, {"--start"});
    ASSERT_TRUE(helmhouse.waitForStarted(10000));
    // The login gate comes last: once it is ready the whole start has run.
    const QString journal = root + "/Keyport/standin-journal.txt";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadAll(journal).contains("sent 1002"); }, 30000));
    EXPECT_TRUE(ReadAll(root + "/Vaulthost/standin-journal.txt").contains("sent 1002"));
    EXPECT_FALSE(QFile::exists(root + "/Realmbase/standin-journal.txt"));
    helmhouse.kill();
    helmhouse.waitForFinished(10000);
    // The stand-ins outlive the controller; stop them through their own endpoints.
    for (const char* d : {"Vaulthost", "Keyport", "Pickport"}) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return ReadAll(root + "/" + d + "/standin-journal.txt").contains("sent 1000"); }, 20000))
            << d;
        const QByteArray text = ReadAll(root + "/" + d + "/standin-journal.txt");
        // The marker sent 1000 plus its quote is 11 characters, so at lands just past the quote;
        // for a line sent 1000 "42" the number read is 42.
        const qsizetype at = text.indexOf("sent 1000 \"") + 11;
        const quint32 handle = text.mid(at, text.indexOf('"', at) - at).toUInt();
        // Code 2000 is the stop request, sent to the endpoint named by that handle.
        EXPECT_TRUE(SendCopyData(handle, MakeWParam(2000, 0), 0, MakePayload(""), 3000)) << d;
    }
}

TEST(MainWindow, ShutdownStopsTheTaskTimerForGood)
{
    QTemporaryDir dir;
    const QDateTime due = QDateTime::currentDateTime().addDays(1);
    // One task named t with an empty path, due tomorrow, so it cannot run during the test.
    WriteAll(dir.filePath("TaskList.txt"), "t\t" + due.toString("yyyy/M/d H:mm:ss").toLatin1() + "\t\r\n");
    ScriptedPrompt prompt;
    ControllerWindow window(TestServices(prompt, dir.path()));
    ASSERT_EQ(window.TaskList().Count(), 1);
    EXPECT_TRUE(Child<QTimer>(&window.Tasks(), "taskTimer")->isActive());
    window.EndTasksForShutdown(); // SIGTERM: a task due during the ordered stop must not begin
    EXPECT_FALSE(Child<QTimer>(&window.Tasks(), "taskTimer")->isActive());
    // A refresh of the grid after the shutdown still leaves the timer stopped.
    window.Tasks().RefreshTaskGrid();
    EXPECT_FALSE(Child<QTimer>(&window.Tasks(), "taskTimer")->isActive());
}
