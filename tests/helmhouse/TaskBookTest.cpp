// The scheduled tasks on a scripted clock: the file, the checks and the timer's steps.
#include "helmhouse/tasks/TaskBook.h"
#include "helmhouse/tasks/BatchProcess.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/Processes.h"
#include "platform/Regional.h"
#include "tests/support/ProcessGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

namespace {
QDateTime At(const char* text)
{
    return ParseDateTime(QString::fromLatin1(text));
}

class FakeHost final : public TaskHost {
public:
    int startStatus = 0;
    bool taskRun = false;
    QStringList calls;
    int StartStatus() const override { return startStatus; }
    bool TaskRun() const override { return taskRun; }
    void SetTaskRun(bool on) override
    {
        taskRun = on;
        calls << QStringLiteral("taskRun=%1").arg(on);
    }
    void BeginStop() override { calls << "stop"; }
    void BeginStart() override { calls << "start"; }
    void Log(const QString& text) override { calls << "log " + text; }
    void TaskButton(bool running) override { calls << (running ? "button busy" : "button back"); }
    void ShowMainWindow() override {}
    void RefreshTaskGrid() override {}
};

class FakeBatch final : public BatchRunner {
public:
    std::function<void()> during;
    QList<QByteArray> ran;
    int RunBatchAndWait(const QByteArray& command) override
    {
        ran << command;
        if (during)
            during();
        return 0;
    }
};

class TaskBookTest : public ::testing::Test {
protected:
    TaskBookTest()
    {
        batchFile = dir.filePath("open.sh");
        WriteAll(batchFile, "exit 0\n");
    }
    QTemporaryDir dir;
    QString batchFile;
    ManualClock clock{0, At("2025/1/1 09:00:00")};
    TaskBook book{dir.filePath("TaskList.txt"), clock};
    FakeHost host;
    FakeBatch batch;
};
} // namespace

TEST_F(TaskBookTest, FileRoundTripAndSkippedLines)
{
    book.LoadTaskList(); // a missing file is created empty
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("TaskList.txt")));
    EXPECT_EQ(book.Count(), 0);

    ASSERT_EQ(book.Add(U("开区"), QDate(2025, 1, 2), QTime(0, 0), batchFile), "");
    ASSERT_EQ(book.Add("later", QDate(2025, 1, 3), QTime(10, 5, 9), batchFile), "");
    EXPECT_EQ(FromAnsi(ReadAll(dir.filePath("TaskList.txt"))),
              QStringLiteral("later\t2025/1/3 10:05:09\t%1\r\n").arg(batchFile) +
                  U("开区\t2025/1/2\t%1\r\n").arg(batchFile));

    const QByteArray extra = ToAnsi(U("short\r\n;comment\t2025/1/5 10:00:00\tx\r\nno path\t2025/1/5 10:00:00\r\n"
                                      "bad time\tsoon\t%1\r\na,b\t2025/1/5 10:00:00\t%1\r\n"
                                      "gone\t2024/12/31 10:00:00\t%1\r\nmissing\t2024/12/31 10:00:00\t/nope.sh\r\n")
                                        .arg(batchFile));
    WriteAll(dir.filePath("TaskList.txt"), ReadAll(dir.filePath("TaskList.txt")) + extra);
    // Left out and counted for the operator: short, bad time, a,b (not the comment).
    EXPECT_EQ(book.LoadTaskList(), 3);
    ASSERT_EQ(book.Count(), 5);
    EXPECT_EQ(book.At(0).TaskCaption, "later"); // the file's order
    EXPECT_EQ(book.At(1).TaskDateTime, At("2025/1/2 00:00:00"));
    // A task without a batch file, as adding one allows, stays a task.
    EXPECT_EQ(book.At(2).TaskCaption, "no path");
    EXPECT_EQ(book.At(2).TaskBatchFile, "");
    EXPECT_EQ(book.At(2).TaskStatus, TaskDue);
    // "a,b": split at the comma, so "b" is read as the time and the line is skipped.
    EXPECT_EQ(book.At(3).TaskCaption, "gone");
    EXPECT_EQ(book.At(3).TaskStatus, TaskFinished);
    EXPECT_EQ(book.At(4).TaskStatus, TaskBadFile); // missing file wins over past
    EXPECT_EQ(TaskStatusText(book.At(4).TaskStatus), U("设置错误"));
}

TEST_F(TaskBookTest, ATaskWithoutABatchFileSurvivesTheNextLoad)
{
    // Adding accepts an empty batch path; the controller's next start must not lose the task.
    ASSERT_EQ(book.Add("restart", QDate(2025, 1, 2), QTime(4, 0), ""), "");
    TaskBook again{dir.filePath("TaskList.txt"), clock};
    EXPECT_EQ(again.LoadTaskList(), 0);
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again.At(0).TaskCaption, "restart");
    EXPECT_EQ(again.At(0).TaskDateTime, At("2025/1/2 04:00:00"));
    EXPECT_EQ(again.At(0).TaskStatus, TaskDue);
}

TEST_F(TaskBookTest, ChecksInOrder)
{
    struct Case {
        const char* name;
        QString path;
        const char* when;
        const char* warning;
    } cases[] = {
        {"  ", "/nope", "2024/1/1 00:00:00", "任务名称设置不正确！！！"},
        {"t", "/nope.sh", "2024/1/1 00:00:00", "批处理文件路径输入不正确！！！"},
        {"t", "", "2025/1/1 08:59:59", "启动时间设置不正确！！！"},
        {"t", "", "2025/1/1 09:00:00", "启动时间设置不正确！！！"},
        {"t", "", "2025/1/1 09:00:01", ""}, // one second ahead: accepted
    };
    for (const Case& c : cases) {
        const QDateTime when = At(c.when);
        EXPECT_EQ(book.Add(c.name, when.date(), when.time(), c.path), U(c.warning)) << c.when;
    }
    EXPECT_EQ(book.Count(), 1);
    EXPECT_EQ(book.Modify(0, "", QDate(2025, 2, 1), QTime(1, 0), ""), U("任务名称设置不正确！！！"));
    EXPECT_EQ(book.Modify(0, "m", QDate(2025, 2, 1), QTime(1, 0), ""), "");
    EXPECT_EQ(book.At(0).TaskCaption, "m");
    book.Delete(0);
    EXPECT_EQ(book.Count(), 0);
}

TEST_F(TaskBookTest, TimerWithServersStoppedAndRunning)
{
    ASSERT_EQ(book.Add("a", QDate(2025, 1, 1), QTime(10, 0), batchFile), "");
    book.Tick(host, batch);
    EXPECT_TRUE(host.calls.isEmpty()); // not due yet
    clock.SetNow(At("2025/1/1 10:00:00"));
    book.Tick(host, batch); // due; the servers are stopped: straight to the batch
    EXPECT_EQ(host.calls, QStringList({U("log 计划任务已启动..."), "button busy"}));
    EXPECT_EQ(book.At(0).TaskStatus, TaskRunBatch);
    book.Tick(host, batch);
    EXPECT_EQ(batch.ran, QList<QByteArray>{QFile::encodeName(batchFile)});
    EXPECT_EQ(host.calls.last(), U("log 执行批处理任务完成..."));
    EXPECT_EQ(book.At(0).TaskStatus, TaskRestart);
    book.Tick(host, batch);
    EXPECT_EQ(host.calls.mid(3), QStringList({"taskRun=0", "start", "button back"}));
    EXPECT_EQ(book.Count(), 0);
    EXPECT_EQ(ReadAll(dir.filePath("TaskList.txt")), "");

    // Servers running: status 1 until the stop sequence has ended.
    host.calls.clear();
    host.startStatus = 2;
    ASSERT_EQ(book.Add("b", QDate(2025, 1, 1), QTime(11, 0), ""), "");
    clock.SetNow(At("2025/1/1 11:00:00"));
    book.Tick(host, batch);
    EXPECT_EQ(host.calls.mid(2), QStringList({"taskRun=1", "stop"}));
    book.Tick(host, batch);
    book.Tick(host, batch);
    EXPECT_EQ(book.At(0).TaskStatus, TaskStopping);
    host.taskRun = false; // the stop sequence ended
    book.Tick(host, batch);
    EXPECT_EQ(book.At(0).TaskStatus, TaskRunBatch);
}

TEST_F(TaskBookTest, RepeatPlantedBeforeWorking)
{
    book.AutoAddTask = true;
    book.AutoAddDays = 7;
    ASSERT_EQ(book.Add("first", QDate(2025, 1, 1), QTime(10, 0), batchFile), "");
    ASSERT_EQ(book.Add("other", QDate(2025, 6, 1), QTime(10, 0), batchFile), "");
    clock.SetNow(At("2025/1/1 10:00:00"));
    book.Tick(host, batch);
    ASSERT_EQ(book.Count(), 3);
    EXPECT_EQ(book.At(0).TaskCaption, "other");
    EXPECT_EQ(book.At(1).TaskCaption, "first");
    EXPECT_EQ(book.At(1).TaskDateTime, At("2025/1/8 10:00:00"));
    EXPECT_EQ(book.At(1).TaskStatus, TaskDue);
    EXPECT_EQ(book.At(2).TaskStatus, TaskRunBatch);
    EXPECT_TRUE(QString::fromLatin1(ReadAll(dir.filePath("TaskList.txt"))).contains("2025/1/8 10:00:00"));
    // 0 days disables the repetition.
    book.AutoAddDays = 0;
    ASSERT_EQ(book.Add("zero", QDate(2025, 1, 1), QTime(10, 0, 5), batchFile), "");
    clock.SetNow(At("2025/1/1 10:00:05"));
    const int before = book.Count();
    book.Tick(host, batch);
    EXPECT_LE(book.Count(), before);
}

TEST_F(TaskBookTest, DuringTheBatch)
{
    ASSERT_EQ(book.Add("a", QDate(2025, 1, 1), QTime(10, 0), ""), "");
    clock.SetNow(At("2025/1/1 10:00:00"));
    book.Tick(host, batch);
    // A tick during the batch returns at once; the running task can be neither deleted nor
    // changed, and the list not loaded again: the servers it stopped must come back.
    const QString refused = U("计划任务正在执行，请在任务结束后再修改、删除或加载任务。");
    batch.during = [&] {
        EXPECT_TRUE(book.Busy());
        const qsizetype calls = host.calls.size();
        book.Tick(host, batch);
        EXPECT_EQ(host.calls.size(), calls);
        EXPECT_EQ(book.Delete(0), refused);
        EXPECT_EQ(book.Modify(0, "b", QDate(2025, 1, 2), QTime(10, 0), ""), refused);
        EXPECT_EQ(book.CheckLoad(), refused);
    };
    book.Tick(host, batch);
    ASSERT_EQ(book.Count(), 1);
    EXPECT_EQ(book.At(0).TaskStatus, TaskRestart);
    book.Tick(host, batch);
    EXPECT_EQ(book.Count(), 0);
    EXPECT_EQ(host.calls.last(), "button back");
    EXPECT_TRUE(host.calls.contains("start"));
    EXPECT_EQ(book.CheckLoad(), "");

    // A batch that cannot be started counts as finished.
    ProcessBatchRunner real;
    EXPECT_EQ(real.RunBatchAndWait(""), 0);
    EXPECT_EQ(real.RunBatchAndWait(QFile::encodeName(dir.filePath("none.sh"))), 0);
    // A script without the run bit goes through /bin/sh; blanks in the path stay.
    const QString spaced = dir.filePath("my batch.sh");
    WriteAll(spaced, "echo ran > \"$(dirname \"$0\")/marker\"\nexit 3\n");
    EXPECT_EQ(real.RunBatchAndWait(QFile::encodeName(spaced)), 3);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("marker")));
}

TEST_F(TaskBookTest, ALoneCarriageReturnEndsALine)
{
    // Found by fuzzing: a CR inside a line once stayed in the path and changed the file on
    // the next save.
    WriteAll(dir.filePath("TaskList.txt"),
             "later\t2025/1/3 10:05:09\t" + QFile::encodeName(batchFile) + "\r\tx\t2025/1/2\t/srv/o\r\n");
    book.LoadTaskList();
    ASSERT_EQ(book.Count(), 2);
    EXPECT_EQ(book.At(0).TaskBatchFile, QFile::encodeName(batchFile));
    EXPECT_EQ(book.At(1).TaskCaption, "x");
    book.SaveTaskList();
    book.LoadTaskList();
    ASSERT_EQ(book.Count(), 2);
    EXPECT_EQ(book.At(0).TaskBatchFile, QFile::encodeName(batchFile));
}

TEST_F(TaskBookTest, BlanksAroundAFieldAreNotKept)
{
    // Found by fuzzing: a blank before a comma stayed in the path and was lost on the next
    // save, so the file changed under the operator.
    WriteAll(dir.filePath("TaskList.txt"), "a\t2025/1/2 10:00:00\t" + QFile::encodeName(batchFile) + " ,b\r\n");
    book.LoadTaskList();
    ASSERT_EQ(book.Count(), 1);
    EXPECT_EQ(book.At(0).TaskBatchFile, QFile::encodeName(batchFile));
    EXPECT_EQ(book.At(0).TaskStatus, TaskDue);
}

TEST_F(TaskBookTest, ANameThatWouldBeACommentIsSkipped)
{
    // Found by fuzzing: ",;c<TAB>time<TAB>path" read as the task ";c", which the next save
    // turned into a comment line.
    WriteAll(dir.filePath("TaskList.txt"), ",;c\t2025/1/5\t" + QFile::encodeName(batchFile) + "\r\n");
    book.LoadTaskList();
    EXPECT_EQ(book.Count(), 0);
}

TEST_F(TaskBookTest, ABatchThatNeverEndsIsEndedWithItsSessionWhenTheControllerExits)
{
    // The batch and what it started (a sleep in the background) share a session of their own.
    const QString script = dir.filePath("forever.sh");
    WriteAll(script, "sleep 1000 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n");
    const QString childFile = dir.filePath("child");
    ProcessBatchRunner* runner = nullptr;
    ProcessBatchRunner real([&] {
        if (QFileInfo::exists(childFile) && !ReadAll(childFile).trimmed().isEmpty())
            runner->Cancel();
    });
    runner = &real;
    EXPECT_EQ(real.RunBatchAndWait(QFile::encodeName(script)), kBatchCancelled);
    const pid_t child = pid_t(ReadAll(childFile).trimmed().toInt());
    ASSERT_GT(child, 0);
    const ProcessGuard guard(child);
    for (int i = 0; i < 50 && ProcStartTime(child); ++i)
        QThread::msleep(100);
    EXPECT_FALSE(ProcStartTime(child).has_value()); // gone with the session
    // Once cancelled, no batch starts any more.
    EXPECT_EQ(real.RunBatchAndWait(QFile::encodeName(batchFile)), kBatchCancelled);

    // The task shows the error and the log says why; the servers are not started again.
    ASSERT_EQ(book.Add("a", QDate(2025, 1, 1), QTime(10, 0), ""), "");
    clock.SetNow(At("2025/1/1 10:00:00"));
    book.Tick(host, batch);
    struct Cancelled final : BatchRunner {
        int RunBatchAndWait(const QByteArray&) override { return kBatchCancelled; }
    } cancelled;
    book.Tick(host, cancelled);
    EXPECT_EQ(book.At(0).TaskStatus, TaskBadFile);
    EXPECT_TRUE(host.calls.filter("log ").last().contains(U("已被中止")));
    EXPECT_EQ(host.calls.last(), "button back");
    book.Tick(host, batch);
    EXPECT_FALSE(host.calls.contains("start"));
}

TEST_F(TaskBookTest, NamesAndPathsThatWouldBreakTheFileAndWriteErrors)
{
    struct Case {
        const char* name;
        QString path;
        const char* warning;
    } cases[] = {
        {"a\r\nb", "", "任务名称不能含有逗号、制表符、换行或其它控制字符！！！"},
        {"a,b", "", "任务名称不能含有逗号、制表符、换行或其它控制字符！！！"},
        {"a\tb", "", "任务名称不能含有逗号、制表符、换行或其它控制字符！！！"},
        {"ok", dir.filePath("a\nb.sh"), "批处理文件路径不能含有逗号、制表符、换行或其它控制字符！！！"},
        {"ok", dir.filePath("a,b.sh"), "批处理文件路径不能含有逗号、制表符、换行或其它控制字符！！！"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(book.Add(U(c.name), QDate(2030, 1, 1), QTime(10, 0), c.path), U(c.warning)) << c.name;
    EXPECT_EQ(book.Count(), 0);

    // The task file cannot be written (a directory in its place): the page's add raises the
    // error for its box; a step of the timer logs it and goes on with the run.
    QDir().mkpath(dir.filePath("TaskList.txt"));
    EXPECT_THROW(book.Add("a", QDate(2025, 1, 1), QTime(10, 0), ""), FileWriteError);
    ASSERT_EQ(book.Count(), 1);
    clock.SetNow(At("2025/1/1 10:00:00"));
    for (int i = 0; i < 4; ++i)
        book.Tick(host, batch);
    EXPECT_TRUE(host.calls.contains("start"));
    EXPECT_TRUE(host.calls.filter(U("无法保存计划任务文件")).size() > 0) << host.calls.join('|').toStdString();
}
