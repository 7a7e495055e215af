/*
 * Keeps the newest published snapshot and a bounded, numbered log under one mutex, and wakes every
 * waiter through one condition variable when either changes or the feed closes. A snapshot is
 * replaced whole and never edited, so a reader's shared_ptr keeps a consistent view across later
 * Publish calls. Log lines are numbered from 1. When the deque grows past its capacity, the oldest
 * line is dropped and m_first advances, and LinesFrom reports such lines as dropped.
 */
#include "helmhouse/web/ConsoleFeed.h"

#include <algorithm>

void ConsoleFeed::Publish(ConsoleSnapshot snapshot)
{
    {
        const std::lock_guard lock(m_mutex);
        // The initial snapshot has version 0, so the first Publish gives version 1.
        snapshot.version = m_snapshot->version + 1;
        m_snapshot = std::make_shared<const ConsoleSnapshot>(std::move(snapshot));
        // This copy of the version lets Version() read it without the mutex.
        m_version.store(m_snapshot->version, std::memory_order_release);
    }
    // Waiters are woken after the lock is released, so they do not wake only to block on the
    // mutex.
    m_changed.notify_all();
}

void ConsoleFeed::AppendLog(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    {
        const std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(bytes));
        if (m_lines.size() > m_capacity) {
            m_lines.pop_front();
            ++m_first;
        }
    }
    m_changed.notify_all();
}

std::shared_ptr<const ConsoleSnapshot> ConsoleFeed::Snapshot() const
{
    const std::lock_guard lock(m_mutex);
    return m_snapshot;
}

LogBatch ConsoleFeed::LinesFrom(quint64 next, int max) const
{
    const std::lock_guard lock(m_mutex);
    LogBatch batch;
    const quint64 end = m_first + m_lines.size();
    next = std::max<quint64>(next, 1);
    if (next < m_first) {
        batch.dropped = m_first - next;
        next = m_first;
    }
    next = std::min(next, end);
    const quint64 last = std::min<quint64>(end, next + quint64(std::max(max, 0)));
    batch.lines.reserve(qsizetype(last - next));
    for (quint64 n = next; n < last; ++n)
        batch.lines.append(m_lines[size_t(n - m_first)]);
    batch.next = last;
    return batch;
}

LogBatch ConsoleFeed::Tail(int count) const
{
    const quint64 end = LogTotal() + 1;
    const quint64 from = end > quint64(count) ? end - quint64(count) : 1;
    LogBatch batch = LinesFrom(from, count);
    batch.dropped = 0; // nothing was wanted that is gone
    return batch;
}

quint64 ConsoleFeed::LogTotal() const
{
    const std::lock_guard lock(m_mutex);
    // An empty log gives m_first 1 plus 0 lines minus 1, which is 0.
    return m_first + m_lines.size() - 1;
}

void ConsoleFeed::Wait(quint64 next, quint64 version, int ms) const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return m_closed || m_first + m_lines.size() > next || m_snapshot->version != version; });
}

void ConsoleFeed::Close()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

bool ConsoleFeed::Closed() const
{
    const std::lock_guard lock(m_mutex);
    return m_closed;
}
