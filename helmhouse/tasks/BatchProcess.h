#pragma once
// The batch file of a scheduled task, started without a shell: the stored path is the
// program (blanks and all); a file without the run bit goes through /bin/sh, as a batch
// file goes through its interpreter. While it runs, pump() lets the interface work.
#include "helmhouse/tasks/TaskBook.h"

#include <functional>

class ProcessBatchRunner final : public BatchRunner {
public:
    explicit ProcessBatchRunner(std::function<void()> pump = {}) : m_pump(std::move(pump)) {}
    // The batch runs in a session of its own with the default signal handling: a Ctrl+C or
    // hang-up of the controller's terminal does not reach it.
    int RunBatchAndWait(const QByteArray& commandLine) override;
    // SIGTERM to the batch's whole session, SIGKILL after kGraceMs.
    void Cancel() override;
    static constexpr int kGraceMs = 3000;

private:
    std::function<void()> m_pump;
    bool m_cancelled = false;
};
