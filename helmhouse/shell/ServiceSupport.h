#pragma once
// What Helmhouse needs to run as a service: one controller per server tree, signals handled
// through the event loop, and boxes that go to the log when nobody is there to click.
#include "platform/Prompt.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QSocketNotifier;

// An exclusive lock on "helmhouse.lock" in a directory, held while the object lives and
// released by the system when the process dies.
class InstanceLock final {
public:
    explicit InstanceLock(const QString& directory);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    [[nodiscard]] bool Held() const { return m_fd >= 0; }
    // The process id of the holder when this one could not take the lock (0 if unknown).
    [[nodiscard]] qint64 Holder() const { return m_holder; }
    [[nodiscard]] const QString& Path() const { return m_path; }
    [[nodiscard]] const QString& Error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
    qint64 m_holder = 0;
};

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
// is answered as a scheduled task answers it (OK / Yes) and logged with its answer.
class UnattendedPrompt final : public Prompt {
public:
    PromptAnswer Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons) override;
    // Where the lines go; those written before are passed on at once.
    void SetSink(std::function<void(const QString&)> sink);

private:
    std::function<void(const QString&)> m_sink;
    QStringList m_early;
};
