#pragma once
// What Helmhouse needs to run as a service: one controller per server tree, signals handled
// through the event loop, and boxes that go to the log when nobody is there to click.
#include "helmhouse/supervision/InstanceLock.h"
#include "helmhouse/supervision/RunState.h"
#include "platform/Prompt.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QSocketNotifier;

// SIGTERM and SIGINT reach the event loop as signalled(); SIGHUP is ignored. The handler
// only writes to a pipe; everything else runs in the loop.
class SignalBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignalBridge)
public:
    // Installs the handlers; call it first thing, so that a signal that comes while the
    // window is still being built waits in the pipe instead of ending the process.
    static void Install();
    explicit SignalBridge(QObject* parent = nullptr);
    ~SignalBridge() override;

signals:
    void signalled(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
};

// Boxes for an unattended controller: a note goes to the log with its caption, a question
// is answered as a scheduled task answers it (OK / Yes) and logged with its answer. Lines
// shown before the log exists wait for it.
class UnattendedPrompt final : public Prompt {
public:
    PromptAnswer Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons) override;
    // Where the lines go; those written before are passed on at once.
    void SetSink(std::function<void(const QString&)> sink);

private:
    std::function<void(const QString&)> m_sink;
    QStringList m_early;
};

// Readiness and status for systemd (Type=notify). Without NOTIFY_SOCKET nothing is sent.
// READY=1 once, when no start sequence is pending any more; STATUS= kept current; WATCHDOG=1
// from the event loop when the unit sets WatchdogSec.
class SystemdNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemdNotifier)
public:
    explicit SystemdNotifier(QObject* parent = nullptr);
    // A start sequence was begun at start-up: READY=1 waits for its end.
    void ExpectStart() { m_startPending = true; }
    void StateChanged(const RunState& state);
    // The controller is going away: the ordered stop began.
    void Stopping();
    // "7/7 running, 2 restarts", or the phase.
    static QString StatusLine(const RunState& state);

private:
    void Send(const QByteArray& text);
    bool m_ready = false;
    bool m_startPending = false;
    bool m_sawStart = false;
    QString m_status;
};
