#pragma once
// Joins the web console to the controller's window: publishes the run state, the tasks
// and the log lines into the console's feed, and carries its start and stop to the
// controller's thread the way helmhouse-cli's messages arrive there.
#include "helmhouse/web/WebServer.h"

#include <QObject>
#include <QTimer>
#include <memory>

class ControllerWindow;

class WebHookup final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebHookup)
public:
    // Listen overrides [Web] Listen= of Config.ini (--web). Null when the console is off or
    // refused; why it was refused goes to the log and to Error.
    static std::unique_ptr<WebHookup> Create(ControllerWindow& window, const QString& treeDirectory,
                                             const QString& listen, QString* error);
    ~WebHookup() override;
    // Hand the run state on after every change (the window has one observer: main chains it).
    void StateChanged(const RunState& state);
    [[nodiscard]] quint16 Port() const { return m_server->Port(); }

private:
    WebHookup(ControllerWindow& window, WebServerOptions options);
    void Publish();
    CommandOutcome RunCommand(WebCommand command, const QString& peer);

    ControllerWindow& m_window;
    ConsoleFeed m_feed;
    std::unique_ptr<WebServer> m_server;
    RunState m_state;
    QTimer m_refresh;
    QHash<quint64, qint8> m_taskStates; // by task id, to count runs and failures
    qint64 m_taskRuns = 0;
    qint64 m_taskFailures = 0;
};
