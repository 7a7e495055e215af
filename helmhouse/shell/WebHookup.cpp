/*
 * Connects the web console to the controller window. Create reads the [Web] settings of the tree's
 * Config.ini, or takes the listen override, and starts the server. The constructor gives the
 * server two callbacks: commands run on the window's thread, and log lines are queued to the
 * window. It also fills the console's feed with the existing log view and with every new line.
 * Publish sends a snapshot of the run state and the task list to the feed after each StateChanged
 * and once a second.
 */
#include "helmhouse/shell/WebHookup.h"

#include "helmhouse/shell/ControllerWindow.h"
#include "helmhouse/supervision/StatusReport.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <future>

std::unique_ptr<WebHookup> WebHookup::Create(ControllerWindow& window, const QString& treeDirectory,
                                             const QString& listen, QString* error)
{
    // Config.ini is read from the tree directory, and a non-empty listen replaces its Listen
    // entry.
    WebSettings settings = LoadWebSettings(IniFile(QDir(treeDirectory).filePath(QStringLiteral("Config.ini"))));
    if (!listen.isEmpty())
        settings.Listen = listen;
    // An empty Listen means the console is off: null is returned and error is left untouched,
    // unlike the two refusals below.
    if (settings.Listen.isEmpty())
        return nullptr;
    WebServerOptions options;
    options.plan = PlanWebServer(settings, treeDirectory);
    options.treeDirectory = treeDirectory;
    options.openMetrics = settings.OpenMetrics;
    options.publicOrigin = settings.PublicOrigin;
    const QDir tree(treeDirectory);
    // QDir::absoluteFilePath resolves a relative certificate or key path against the tree and
    // keeps an absolute one as given.
    if (options.plan.tls) {
        options.certificate = tree.absoluteFilePath(settings.Certificate);
        options.key = tree.absoluteFilePath(settings.Key);
    }
    if (!options.plan.error.isEmpty()) {
        *error = QStringLiteral("网页控制台未启动: ") + options.plan.error;
        window.Log(*error);
        return nullptr;
    }
    // The plan is copied here because options is moved into the constructor on the next line and
    // can no longer be read.
    const WebPlan plan = options.plan;
    std::unique_ptr<WebHookup> hookup(new WebHookup(window, std::move(options)));
    // Start writes its own reason into error, and the prefix is added in front of it.
    if (!hookup->m_server->Start(error)) {
        *error = QStringLiteral("网页控制台未启动: ") + *error;
        window.Log(*error);
        return nullptr;
    }
    if (!plan.warning.isEmpty())
        window.Log(plan.warning);
    // The port is taken from the started server rather than from the settings.
    window.Log(QStringLiteral("网页控制台: %1://%2:%3/")
                   .arg(plan.tls ? QStringLiteral("https") : QStringLiteral("http"), plan.host)
                   .arg(hookup->Port()));
    return hookup;
}

WebHookup::WebHookup(ControllerWindow& window, WebServerOptions options) : m_window(window)
{
    WebControllerPort port;
    // RunCommand is called on a server thread and blocks it until the window's thread answers.
    port.command = [this](WebCommand command, const QString& peer) { return RunCommand(command, peer); };
    // Queued: a server thread never waits for the controller to write a line.
    port.log = [&window](const QString& line) {
        // The line is copied into the queued call, so the caller's string may go away at once.
        QMetaObject::invokeMethod(
            &window, [&window, line] { window.Log(line); }, Qt::QueuedConnection);
    };
    m_server = std::make_unique<WebServer>(m_feed, std::move(port), std::move(options));
    // The lines from before the console started, as the view shows them, then every new one.
    window.FlushLog();
    if (const auto* view = window.findChild<QPlainTextEdit*>(QStringLiteral("logView")))
        for (const QString& line : view->toPlainText().split(u'\n', Qt::SkipEmptyParts))
            m_feed.AppendLog(line);
    m_window.SetLogObserver([this](const QString& line) { m_feed.AppendLog(line); });
    m_state = window.Supervision().Snapshot();
    Publish();
    // Uptimes, processes gone and the tasks' states change without a run-state change.
    m_refresh.setInterval(1000);
    connect(&m_refresh, &QTimer::timeout, this, &WebHookup::Publish);
    m_refresh.start();
}

WebHookup::~WebHookup()
{
    // The observer is cleared before the server stops, so no new line is added to a feed that is
    // shutting down.
    m_window.SetLogObserver(nullptr);
    m_server->Stop();
}

void WebHookup::StateChanged(const RunState& state)
{
    m_state = state;
    Publish();
}

void WebHookup::Publish()
{
    ConsoleSnapshot snapshot;
    snapshot.state = m_state;
    snapshot.statusJson = QJsonDocument(StatusJson(m_state, OwnStatusFacts(m_state))).toJson(QJsonDocument::Compact);
    const TaskBook& book = m_window.TaskList();
    QHash<quint64, qint8> states;
    for (int k = 0; k < book.Count(); ++k) {
        const ScheduledTask& task = book.At(k);
        snapshot.tasks.append(ConsoleTask{FromAnsi(task.TaskCaption), task.TaskDateTime,
                                          TaskStatusText(task.TaskStatus), task.TaskStatus == TaskDue});
        // A task that was under way and now is finished ran; one that turned to a bad file failed.
        const qint8 was = m_taskStates.value(task.Id, TaskDue);
        if (was != task.TaskStatus && task.TaskStatus == TaskFinished && was != TaskDue)
            ++m_taskRuns;
        if (was != task.TaskStatus && task.TaskStatus == TaskBadFile)
            ++m_taskFailures;
        states.insert(task.Id, task.TaskStatus);
    }
    // The map is rebuilt on every call, so the ids of removed tasks drop out of it.
    m_taskStates = states;
    snapshot.taskRuns = m_taskRuns;
    snapshot.taskFailures = m_taskFailures;
    m_feed.Publish(std::move(snapshot));
}

CommandOutcome WebHookup::RunCommand(WebCommand command, const QString& peer)
{
    // The promise is shared with the queued call, so it stays alive even if this call has already
    // returned after the timeout.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    ControllerWindow* window = &m_window;
    QMetaObject::invokeMethod(
        window,
        [window, answer, command, peer] {
            const bool start = command == WebCommand::Start;
            window->Log(QStringLiteral("网页控制台 %1: ").arg(peer) +
                        QString::fromUtf8(start ? "启动游戏服务器" : "停止游戏服务器"));
            answer->set_value(start ? window->Supervision().RemoteStart() : window->Supervision().RemoteStop());
        },
        Qt::QueuedConnection);
    // Not a blocking call: a controller that is shutting down may never run it.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return CommandOutcome::NoAnswer;
    // If the queued call is destroyed without running, the promise breaks and the future becomes
    // ready. get then throws future_error, which is also reported as NoAnswer.
    try {
        return future.get() ? CommandOutcome::Done : CommandOutcome::Refused;
    } catch (const std::future_error&) {
        return CommandOutcome::NoAnswer;
    }
}
