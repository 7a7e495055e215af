#pragma once
// The supervisor's surroundings for unit tests: processes, windows and the view, all in
// memory. Launched processes get ids from 101 on; handles are the ids (duplicates + 10000).
#include "helmhouse/supervision/Supervisor.h"
#include "platform/Clock.h"
#include "tests/support/ScriptedPrompt.h"

#include <QMap>
#include <QSet>
#include <QStringList>

class FakeProcesses final : public ProcessControl {
public:
    QStringList launched; // program paths in order
    QMap<QString, int> failures;
    QSet<ProcessHandle> alive;
    QList<ProcessHandle> terminated;
    uint32_t slept = 0;
    int next = 100;
    int openHandles = 0;    // created or duplicated, not closed yet
    bool noHandles = false; // no descriptor left for a second handle
    QMap<pid_t, ProcessExit> exits;
    QList<pid_t> abandoned; // held, and told never to run their program
    // Programs that cannot run: the errno of their exec, answered at once, or (late) only
    // once the process has ended.
    QMap<QString, int> execFailures;
    bool execAnswersLate = false;
    QMap<pid_t, int> execErrors; // launched processes whose exec failed

    int Create(const QByteArray& program, const QList<QByteArray>& args, const QByteArray&, ProcessInfo& info) override
    {
        lastArgs = args;
        if (failures.contains(program))
            return failures[program];
        launched.append(QString::fromLatin1(program));
        info.pid = ++next;
        info.handle = info.pid;
        alive.insert(info.pid);
        ++openHandles;
        if (execFailures.contains(program))
            execErrors[info.pid] = execFailures[program];
        return 0;
    }
    int ExecError(pid_t pid, uint32_t milliseconds) override
    {
        if (!execErrors.contains(pid))
            return 0;
        if (execAnswersLate && milliseconds > 0)
            return 0;
        alive.remove(pid); // the child ends right after it said so
        exits[pid] = {false, 127};
        return execErrors[pid];
    }
    void Abandon(pid_t pid) override
    {
        abandoned.append(pid);
        alive.remove(pid);
    }
    ProcessHandle Duplicate(ProcessHandle h) override
    {
        if (h == 0 || noHandles)
            return 0;
        ++openHandles;
        return h % 10000 + 10000;
    }
    std::optional<ProcessExit> ExitOf(pid_t pid) override
    {
        if (alive.contains(pid))
            return std::nullopt;
        return exits.value(pid, ProcessExit{false, 0});
    }
    bool IsActive(ProcessHandle h) override { return h != 0 && alive.contains(h % 10000); }
    int Terminate(ProcessHandle h) override
    {
        terminated.append(h % 10000);
        alive.remove(h % 10000);
        return 0;
    }
    void Close(ProcessHandle h) override
    {
        if (h != 0)
            --openHandles;
    }
    void Sleep(uint32_t ms) override { slept += ms; }
    // Processes of a server's session that outlive its own (a wrapper's child).
    QMap<pid_t, QList<pid_t>> sessions;
    QList<pid_t> Followers(pid_t pid, quint64) override { return sessions.value(pid); }
    int TerminateAll(ProcessHandle h, pid_t pid, quint64) override
    {
        sessions.remove(pid);
        return Terminate(h);
    }
    void Kill(const QString& program)
    {
        const int i = static_cast<int>(launched.lastIndexOf(program));
        alive.remove(101 + i);
    }
    QList<QByteArray> lastArgs;

    // Processes not launched here (an earlier controller's servers, other controllers): what
    // /proc would tell of them. Open and StartTime go by it; Stop ends one.
    QMap<pid_t, ProcessFacts> others;
    ProcessFacts Inspect(pid_t pid) override { return others.value(pid); }
    std::optional<quint64> StartTime(pid_t pid) override
    {
        return others.contains(pid) ? others[pid].startTime : std::nullopt;
    }
    ProcessHandle Open(pid_t pid, quint64 startTime) override
    {
        if (!others.contains(pid) || others[pid].startTime != startTime)
            return 0;
        alive.insert(pid);
        ++openHandles;
        return pid;
    }
    void Stop(pid_t pid)
    {
        others.remove(pid);
        alive.remove(pid);
    }
};

class FakeWindows final : public WindowHost {
public:
    QStringList calls;
    bool works = true;
    bool Embed(quint32 h) override { return Note("embed", h); }
    bool EmbedAt(quint32 h, int x, int y) override { return Note(QStringLiteral("embed@%1,%2").arg(x).arg(y), h); }
    bool Release(quint32 h) override { return Note("release", h); }
    bool Minimize(quint32 h) override { return Note("minimize", h); }

private:
    bool Note(const QString& what, quint32 h)
    {
        calls.append(QStringLiteral("%1 %2").arg(what).arg(h));
        return works && h != 0;
    }
};

class FakeView final : public SupervisorView {
public:
    Supervisor* supervisor = nullptr;
    QString caption;
    std::array<bool, ServerCount> switches{};
    bool panelEnabled = false;
    QStringList log;
    void SetStartButtonCaption(const QString& c) override { caption = c; }
    void SetSwitch(int server, bool on) override
    {
        if (switches[size_t(server)] == on)
            return;
        switches[size_t(server)] = on;
        supervisor->SwitchChanged(server, on);
    }
    void EnableSwitchPanel() override { panelEnabled = true; }
    void ShowMainWindow() override {}
    void SetTimer(int, bool) override {}
    quint32 MainWindowHandle() const override { return 656; }
    void ProcessEvents() override {}
    void AddLogLine(const QString& text) override { log.append(text); }
};

// A supervisor wired to the fakes; what it sends to a handle is kept in Sent.
struct FakeSupervision {
    FakeSupervision() { view.supervisor = &supervisor; }
    FakeSupervision(const FakeSupervision&) = delete;
    FakeSupervision& operator=(const FakeSupervision&) = delete;

    ControllerSettings settings;
    FakeView view;
    ScriptedPrompt prompt;
    FakeProcesses processes;
    FakeWindows windows;
    ManualClock clock;
    QList<QPair<quint32, quint16>> sent;
    Supervisor supervisor{
        settings, view, prompt, processes, windows, clock, [this](quint32 target, quint16 code, const QByteArray&) {
            sent.append({target, code});
            return true;
        }};
};
