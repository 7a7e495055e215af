#pragma once
// Ends a process that a test started when the test ends, however it ends (a failed
// assertion returns early): SIGKILL, then collected if it is the test's own child.
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

class ProcessGuard {
public:
    explicit ProcessGuard(pid_t pid) : m_pid(pid) {}
    ~ProcessGuard()
    {
        if (m_pid <= 0 || ::kill(m_pid, 0) != 0)
            return;
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

private:
    pid_t m_pid;
};
