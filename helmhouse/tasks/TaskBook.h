#pragma once
// The scheduled tasks: the list (the one TGList, owning its ScheduledTask records), the task
// file ".\TaskList.txt", the checks of the page and the 100 ms state machine that stops the
// servers, runs the batch file and starts them again. Driven by a clock that tests set; the
// supervision, the batch runner and the window are reached through small interfaces.
#include "common/TGList.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>

enum TaskStatus : qint8 {
    TaskDue = 0,
    TaskStopping = 1,
    TaskRunBatch = 2,
    TaskRestart = 3,
    TaskBadFile = -3,  // 253
    TaskFinished = -1, // 255
};

struct ScheduledTask {
    qint8 TaskStatus = TaskDue;
    QByteArray TaskCaption; // code page 936
    QDateTime TaskDateTime;
    QByteArray TaskBatchFile; // code page 936
    quint64 Id = 0;           // what the timer holds across a batch run
};

// The grid text of a status.
QString TaskStatusText(qint8 status);

// The log line after a load that left out lines (empty when none were).
QString SkippedTaskLinesText(int skipped);

// What the timer needs of the supervision and of the window.
class TaskHost {
public:
    virtual ~TaskHost() = default;
    [[nodiscard]] virtual int StartStatus() const = 0; // 0: the servers are stopped
    [[nodiscard]] virtual bool TaskRun() const = 0;    // m_taskRun
    virtual void SetTaskRun(bool on) = 0;
    virtual void BeginStop() = 0;
    virtual void BeginStart() = 0;
    virtual void Log(const QString& text) = 0;
    // The start button during a task ("正在执行计划任务", disabled) and after it.
    virtual void TaskButton(bool running) = 0;
    virtual void ShowMainWindow() = 0;
    virtual void RefreshTaskGrid() = 0;
};

// Runs a batch file and waits for it while the interface stays live; the exit code, or 0
// when it cannot be started.
class BatchRunner {
public:
    virtual ~BatchRunner() = default;
    virtual int RunBatchAndWait(const QByteArray& commandLine) = 0;
    // Ends a batch that runs (the controller is exiting): RunBatchAndWait then returns
    // kBatchCancelled soon. Also refuses batches started afterwards.
    virtual void Cancel() {}
};
constexpr int kBatchCancelled = -1000;

class TaskBook final {
public:
    TaskBook(QString filePath, Clock& clock);
    ~TaskBook();
    TaskBook(const TaskBook&) = delete;
    TaskBook& operator=(const TaskBook&) = delete;

    // The number of lines that are neither tasks, comments nor empty: they are left out of the
    // list, so the next save drops them from the file, and the caller tells the operator.
    int LoadTaskList();
    // Raises FileWriteError when the file cannot be written.
    void SaveTaskList();

    [[nodiscard]] int Count() const { return m_list.Count(); }
    [[nodiscard]] const ScheduledTask& At(int k) const { return *static_cast<ScheduledTask*>(m_list.Get(k)); }

    // Checks in the order name, path, time; the warning text, or empty when added/changed.
    // A task that runs (stopping, batch, restart) can be neither changed nor deleted, and the
    // list cannot be loaded again meanwhile: the warning says so.
    QString Add(const QString& name, const QDate& date, const QTime& time, const QString& batchPath);
    QString Modify(int k, const QString& name, const QDate& date, const QTime& time, const QString& batchPath);
    QString Delete(int k);

    bool AutoAddTask = false;
    int AutoAddDays = 0;

    // TaskTimerTick.
    void Tick(TaskHost& host, BatchRunner& batch);
    [[nodiscard]] bool Busy() const { return m_taskBusy; }
    // The id of the task whose batch file runs now (0 when none).
    [[nodiscard]] quint64 RunningTask() const { return m_running; }
    // Whether any task is between its stop and its restart.
    [[nodiscard]] bool AnyRunning() const;
    // The warning for a load while a task runs; empty when a load may go on.
    [[nodiscard]] QString CheckLoad() const;

private:
    QString Check(const QString& name, const QDate& date, const QTime& time, const QString& batchPath,
                  ScheduledTask& into) const;
    [[nodiscard]] int IndexOf(quint64 id) const;
    void Remove(int k);
    [[nodiscard]] qint64 Seconds(const QDateTime& t) const;
    // SaveTaskList at a step of the timer: a failure is logged, the run goes on (servers it
    // stopped must still be started again).
    void SaveQuietly(TaskHost& host);

    QString m_path;
    Clock& m_clock;
    TGList m_list;
    bool m_taskBusy = false;
    quint64 m_nextId = 1;
    quint64 m_running = 0;
};
