#pragma once
// The page "智能开区": the task grid, the entries of a task and the buttons; the 100 ms timer
// that drives TaskBook.
#include "helmhouse/tasks/BatchProcess.h"
#include "helmhouse/tasks/TaskBook.h"
#include "platform/FileDialogs.h"
#include "platform/Prompt.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QWidget>

class TaskPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskPage)
public:
    TaskPage(TaskBook& book, TaskHost& host, BatchRunner& batch, Prompt& prompt, FileDialogs& dialogs,
             QWidget* parent = nullptr);

    void RefreshTaskGrid();
    void ShowTask(int row);
    void AddTask();
    void ModifyTask();
    void DeleteTask();
    void LoadTasks(); // 加载(&L)
    void TaskTimerTick();
    // The controller is exiting: the timer stops and no refresh starts it again.
    void StopTimerForGood();
    // The timer runs from the controller's start, whatever the number of tasks.
    void StartTaskTimer();
    // Shows the stored 自动增加任务 and its days (no autoAddChanged).
    void ShowAutoAdd(bool on, int days);

signals:
    // The operator changed 自动增加任务 or its days: the controller stores them.
    void autoAddChanged(bool on, int days);

private:
    // The controls; tests find them by their objectNames (the member name without "m_").
    QTableWidget* m_taskGrid = nullptr;
    QLineEdit *m_taskName = nullptr, *m_batchPath = nullptr;
    QDateEdit* m_taskDate = nullptr;
    QTimeEdit* m_taskTime = nullptr;
    QCheckBox* m_repeatTask = nullptr;
    QSpinBox* m_repeatDays = nullptr;
    QPushButton *m_loadTasks = nullptr, *m_addTask = nullptr, *m_modifyTask = nullptr, *m_deleteTask = nullptr,
                *m_refreshTasks = nullptr;
    QTimer* m_taskTimer = nullptr;
    void Warn(const QString& text, QWidget* focus);
    // Shows an error of the task file (a full disk, a read-only tree) instead of ending.
    void ShowError(const std::exception& error);
    [[nodiscard]] int SelectedTask() const;

    TaskBook& m_book;
    TaskHost& m_host;
    BatchRunner& m_batch;
    Prompt& m_prompt;
    FileDialogs& m_dialogs;
    bool m_timerStopped = false;
};
