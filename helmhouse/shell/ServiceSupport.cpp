#include "helmhouse/shell/ServiceSupport.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

void SignalBridge::Install()
{
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGHUP, SIG_IGN); // a closed terminal must not end the controller
    // Nor a reader of its stderr that goes away (| head, | tee, an SSH session ending): the
    // write fails instead, and the line is dropped.
    signal(SIGPIPE, SIG_IGN);
    // Nor a file size limit (ulimit -f, LimitFSIZE=) that the log or the state file reaches:
    // the write fails with EFBIG and is reported as a write that failed.
    signal(SIGXFSZ, SIG_IGN);
}

SignalBridge::SignalBridge(QObject* parent) : QObject(parent)
{
    Install();
    if (g_signalPipe[0] < 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) == 1)
            emit signalled(byte);
    });
}

SignalBridge::~SignalBridge()
{
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

PromptAnswer UnattendedPrompt::Show(const QString& caption, const QString& text, PromptIcon, PromptButtons buttons)
{
    const PromptAnswer answer = (buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoCancel)
                                    ? PromptAnswer::Yes
                                : buttons == PromptButtons::OkCancel ? PromptAnswer::Ok
                                                                     : PromptAnswer::Ok;
    QString line = QStringLiteral("[%1] %2").arg(caption, text);
    if (buttons != PromptButtons::Ok)
        line += QStringLiteral(" -> ") + AnswerText(answer);
    // The sink is the log, which an unattended controller also writes to standard error.
    if (m_sink)
        m_sink(line);
    else
        m_early.append(line);
    return answer;
}

void UnattendedPrompt::SetSink(std::function<void(const QString&)> sink)
{
    m_sink = std::move(sink);
    for (const QString& line : std::exchange(m_early, {}))
        m_sink(line);
}

SystemdNotifier::SystemdNotifier(QObject* parent) : QObject(parent)
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        auto* timer = new QTimer(this);
        // Twice per interval, as systemd advises.
        timer->setInterval(int(std::max<uint64_t>(usec / 2000, 100)));
        connect(timer, &QTimer::timeout, this, [this] { Send("WATCHDOG=1"); });
        timer->start();
    }
}

void SystemdNotifier::Send(const QByteArray& text)
{
    sd_notify(0, text.constData());
}

QString SystemdNotifier::StatusLine(const RunState& state)
{
    int checked = 0, running = 0, restarts = 0, failed = 0;
    for (const ServerRunState& s : state.servers) {
        if (!s.checked)
            continue;
        ++checked;
        running += s.state == ServerState::Running ? 1 : 0;
        failed += s.state == ServerState::Failed ? 1 : 0;
        restarts += s.restarts;
    }
    QString line = QStringLiteral("%1/%2 running, %3 restarts").arg(running).arg(checked).arg(restarts);
    if (failed > 0)
        line += QStringLiteral(", %1 failed").arg(failed);
    if (state.phase != ControllerPhase::Running)
        line = QString::fromLatin1(PhaseName(state.phase)) + QStringLiteral(": ") + line;
    return line;
}

void SystemdNotifier::StateChanged(const RunState& state)
{
    const QString status = StatusLine(state);
    if (status != m_status) {
        m_status = status;
        Send("STATUS=" + status.toUtf8());
    }
    if (state.phase == ControllerPhase::Starting)
        m_sawStart = true;
    // Ready once the start sequence of the start-up has ended (or none was asked for); never
    // once the controller has said it is stopping.
    if (!m_ready && !m_stopping && (!m_startPending || (m_sawStart && state.phase != ControllerPhase::Starting))) {
        m_ready = true;
        Send("READY=1");
    }
}

void SystemdNotifier::Stopping()
{
    m_stopping = true;
    Send("STOPPING=1");
}
