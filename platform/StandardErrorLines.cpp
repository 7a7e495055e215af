#include "platform/StandardErrorLines.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
class Writer {
public:
    void Post(const QByteArray& text)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting.size() + text.size() > m_limit) {
            m_dropped += quint64(text.count('\n'));
            return;
        }
        m_waiting += text;
        if (!m_thread) {
            // Never joined: at exit the process ends it, also in the middle of a write.
            m_thread = true;
            std::thread([this] { Run(); }).detach();
        }
        m_changed.notify_all();
    }

    bool Drain(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return m_waiting.isEmpty() && !m_writing && m_dropped == 0; });
    }

    void SetLimit(qsizetype bytes)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_limit = bytes;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_waiting.isEmpty() || m_dropped != 0; });
            QByteArray text;
            text.swap(m_waiting);
            if (m_dropped != 0) {
                // Said where the gap is: the lines before it were written, those after follow.
                text.append("helmhouse: " + QByteArray::number(m_dropped) +
                            " log lines were not written to standard error (its reader did not keep up); "
                            "the log file has them\n");
                m_dropped = 0;
            }
            m_writing = true;
            lock.unlock();
            WriteAll(text);
            lock.lock();
            m_writing = false;
            m_changed.notify_all();
        }
    }

    static void WriteAll(const QByteArray& text)
    {
        const char* data = text.constData();
        size_t left = size_t(text.size());
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // its reader gone (EPIPE) or no stderr at all: the log file has the lines
            data += n;
            left -= size_t(n);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_waiting;
    qsizetype m_limit = 4 << 20;
    quint64 m_dropped = 0;
    bool m_writing = false;
    bool m_thread = false;
};

Writer& TheWriter()
{
    // Never destroyed: the thread may still be in a write when the process exits.
    static Writer* const writer = new Writer;
    return *writer;
}
} // namespace

namespace StandardErrorLines {
void Post(const QByteArray& text)
{
    TheWriter().Post(text);
}

bool Drain(int ms)
{
    return TheWriter().Drain(ms);
}

void SetLimit(qsizetype bytes)
{
    TheWriter().SetLimit(bytes);
}
} // namespace StandardErrorLines
