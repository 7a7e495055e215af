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
    void GridTaskListClick(int row);
    void ButtonTaskRunAddClick();
    void ButtonTaskRunModClick();
    void ButtonTaskRunDelClick();
    void RzButton1Click(); // 加载(&L)
    void TimerTaskRunTimer();
    // The controller is exiting: the timer stops and no refresh starts it again.
    void StopTimerForGood();

    QTableWidget* GridTaskList = nullptr;
    QLineEdit *EditTaskRunName = nullptr, *EditTaskRunBatFilePath = nullptr;
    QDateEdit* DatePickerTaskRun = nullptr;
    QTimeEdit* TimePickerTaskRun = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QSpinBox* SpinEdit1 = nullptr;
    QPushButton *RzButton1 = nullptr, *ButtonTaskRunAdd = nullptr, *ButtonTaskRunMod = nullptr,
                *ButtonTaskRunDel = nullptr, *ButtonTaskRunRef = nullptr;
    QTimer* TimerTaskRun = nullptr;

private:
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
