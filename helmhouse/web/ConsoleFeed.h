#pragma once
// What the controller publishes for the web console, safe to read from any thread: the run
// state as the status JSON, the scheduled tasks, and the log lines with running numbers.
// The controller's thread writes; the web server's threads read and wait. Nothing here
// calls back into the controller, so a slow reader never holds the controller up.
#include "helmhouse/supervision/RunState.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

struct ConsoleTask {
    QString caption;
    QDateTime when;   // the next run
    QString status;   // as the task grid says it
    bool due = false; // still to run
};

struct ConsoleSnapshot {
    RunState state;
    QByteArray statusJson; // what `helmhouse-cli status --json` prints, compact
    QList<ConsoleTask> tasks;
    qint64 taskRuns = 0;
    qint64 taskFailures = 0;
    quint64 version = 0; // set by Publish
};

struct LogBatch {
    quint64 next = 1;        // the number of the line after the last one given
    quint64 dropped = 0;     // lines wanted but no longer kept
    QList<QByteArray> lines; // UTF-8, numbered from next - lines.size()
};

class ConsoleFeed final {
public:
    explicit ConsoleFeed(int logCapacity = 65536) : m_capacity(size_t(logCapacity)) {}
    ConsoleFeed(const ConsoleFeed&) = delete;
    ConsoleFeed& operator=(const ConsoleFeed&) = delete;

    void Publish(ConsoleSnapshot snapshot);
    void AppendLog(const QString& line);
    [[nodiscard]] std::shared_ptr<const ConsoleSnapshot> Snapshot() const;
    // The version of the newest snapshot, read without the lock the controller's thread takes.
    [[nodiscard]] quint64 Version() const { return m_version.load(std::memory_order_acquire); }
    // Lines numbered from Next on (the first line is 1), at most Max of them.
    [[nodiscard]] LogBatch LinesFrom(quint64 next, int max) const;
    // The last Count lines.
    [[nodiscard]] LogBatch Tail(int count) const;
    [[nodiscard]] quint64 LogTotal() const;
    // Returns when a line numbered Next or later exists, a snapshot newer than Version is
    // published, the feed is closed, or Ms have passed.
    void Wait(quint64 next, quint64 version, int ms) const;
    // The server is going: waiters return at once, now and later.
    void Close();
    [[nodiscard]] bool Closed() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::shared_ptr<const ConsoleSnapshot> m_snapshot = std::make_shared<ConsoleSnapshot>();
    std::deque<QByteArray> m_lines;
    size_t m_capacity;
    quint64 m_first = 1; // number of m_lines.front()
    bool m_closed = false;
    std::atomic<quint64> m_version{0};
};
