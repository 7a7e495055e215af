#pragma once
// The controller's main window: the server page, the console page for the servers'
// windows, and the pages of the one-key setup and the scheduled tasks.
#include "helmhouse/serverconfig/OneKeyPage.h"
#include "helmhouse/settings/ControllerSettings.h"
#include "helmhouse/supervision/LogBook.h"
#include "helmhouse/supervision/Supervisor.h"
#include "helmhouse/supervision/TreeControl.h"
#include "helmhouse/tasks/TaskPage.h"
#include "platform/MessageTransport.h"
#include "platform/QtPrompt.h"
#include "platform/QtWindowHost.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <vector>

// What the window works with; tests put fakes in. Null members get the real thing.
struct HelmhouseServices {
    Prompt* prompt = nullptr;
    ProcessControl* processes = nullptr;
    Clock* clock = nullptr;
    FileDialogs* dialogs = nullptr;
    BatchRunner* batch = nullptr;
    QString exePath;                 // for the default of TaskBarName
    QString workDirectory;           // Config.ini, Logs/ and the files deleted at start; "." by default
    bool logToStandardError = false; // unattended: every log line to stderr too (journal, tmux)
};

class ControllerWindow final : public QMainWindow, private SupervisorView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControllerWindow)
public:
    explicit ControllerWindow(const HelmhouseServices& services = {}, QWidget* parent = nullptr);
    ~ControllerWindow() override;

    [[nodiscard]] Supervisor& Supervision() { return *m_supervisor; }
    [[nodiscard]] ControllerSettings& Settings() { return m_settings; }
    [[nodiscard]] quint32 MessageHandle() const { return m_handle; }
    [[nodiscard]] QtWindowHost& Windows() { return *m_windows; }
    // Appends the log lines that wait for the view.
    void FlushLog();
    void RefreshServerPage();
    [[nodiscard]] qint64 LogLineCount() const { return m_logLines; }
    [[nodiscard]] OneKeyPage& OneKey() { return *m_oneKey; }
    [[nodiscard]] TaskPage& Tasks() { return *m_taskPage; }
    [[nodiscard]] TaskBook& TaskList() { return *m_taskBook; }
    [[nodiscard]] Prompt& Prompter() { return *m_services.prompt; }
    // The controller is going away: no task starts any more, a running batch is ended.
    void EndTasksForShutdown();
    // Switches the main tab through the guard of the one-key page; false when refused.
    bool ChangePage(int index);
    // A line of the controller's own into the log view and the day's log file.
    void Log(const QString& text) { AddLogLine(text); }
    // How many running servers the window took over from an earlier controller.
    [[nodiscard]] int AdoptedServers() const { return m_treeControl->Adopted(); }
    // Called with the run state after every change, besides the state file.
    void SetRunStateObserver(std::function<void(const RunState&)> observer);
    // Called with every log line as the view shows it (the web console's feed).
    void SetLogObserver(std::function<void(const QString&)> observer) { m_logObserver = std::move(observer); }

signals:
    // helmhouse-cli detach: leave the servers running and end the controller.
    void detachRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class MainTaskHost;
    void FormCreate();
    // The server tree: the working directory, ending with "/".
    [[nodiscard]] QString TreeDirectory() const;
    void BuildServerPage(QWidget* page);
    void FillMissingServices();
    void AddOneKeyPage();
    void GuardPageChanges();
    void AddTaskPage();
    QWidget* AddConsolePage();
    void StartSupervisor(QWidget* consoleArea);
    void MakeTimers();
    void StartTreeControl();

    // SupervisorView
    void SetStartButtonCaption(const QString& caption) override;
    void SetSwitch(int server, bool on) override;
    void EnableSwitchPanel() override;
    void ShowMainWindow() override;
    void SetTimer(int timer, bool on) override;
    quint32 MainWindowHandle() const override { return m_handle; }
    void ProcessEvents() override;
    void AddLogLine(const QString& text) override;
    void WriteStandardError();

    HelmhouseServices m_services;
    std::unique_ptr<Prompt> m_ownPrompt;
    std::unique_ptr<ProcessControl> m_ownProcesses;
    std::unique_ptr<Clock> m_ownClock;
    std::unique_ptr<FileDialogs> m_ownDialogs;
    ControllerSettings m_settings;
    std::unique_ptr<IniFile> m_configFile;
    // The tree held from the start: the log files stay in it when it is renamed.
    DirectoryHandle m_tree;
    std::unique_ptr<LogBook> m_logBook;
    std::unique_ptr<QtWindowHost> m_windows;
    std::unique_ptr<Supervisor> m_supervisor;
    // The takeover, the message endpoints and the state file.
    std::unique_ptr<TreeControl> m_treeControl;
    std::function<void(const QString&)> m_logObserver;
    quint32 m_handle = 0;
    bool m_open = false;

    std::unique_ptr<TaskBook> m_taskBook;
    std::unique_ptr<TaskHost> m_taskHost;
    std::unique_ptr<BatchRunner> m_ownBatch;
    TaskPage* m_taskPage = nullptr;
    QTabWidget* m_pages = nullptr;
    int m_currentPage = 0;
    bool m_revertingPage = false;
    OneKeyPage* m_oneKey = nullptr;
    QPushButton* m_startButton = nullptr;
    std::array<QCheckBox*, ServerCount> m_startBoxes{};
    std::array<QPushButton*, ServerCount> m_switches{};
    QCheckBox* m_embedWindows = nullptr;
    QCheckBox* m_minimizeWindows = nullptr;
    QWidget* m_switchPanel = nullptr;
    QPlainTextEdit* m_logView = nullptr;
    QScrollArea* m_console = nullptr;
    std::array<QTimer*, 3> m_timers{};
    QStringList m_pendingLog;
    QByteArray m_pendingStandardError;
    qint64 m_logLines = 0;
    QTimer m_logFlush;
    QTimer m_stateRecheck;
};
