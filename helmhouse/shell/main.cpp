// helmhouse [--start] [--unattended] [--web ADDR:PORT]
#include "helmhouse/shell/ControllerWindow.h"
#include "helmhouse/shell/ServiceSupport.h"
#include "helmhouse/shell/WebHookup.h"
#include "helmhouse/supervision/TreeControl.h"
#include "platform/CommandLine.h"
#include "platform/GuardedApplication.h"
#include "platform/StandardErrorLines.h"

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
const char* const kUsage = "usage: helmhouse [--start] [--unattended] [--web ADDR:PORT] [--help] [--version]\n"
                           "  --start       start the servers at once, without the question\n"
                           "  --unattended  --start, and every message box goes to the log instead of\n"
                           "                waiting for a click, and every log line goes to standard\n"
                           "                error too (for systemd and tmux; QT_QPA_PLATFORM=offscreen)\n"
                           "  --web ADDR:PORT  the web console on this address ([Web] Listen= of Config.ini;\n"
                           "                loopback only unless [Web] AllowPlainRemote=1)\n"
                           "Runs in the server tree: ./Config.ini, ./Logs/, ./TaskList.txt.\n"
                           "SIGTERM or SIGINT stops the servers in order, then exits 0; a second one\n"
                           "exits at once and leaves the servers running.\n"
                           "Servers still running from an earlier controller of the tree (helmhouse.state)\n"
                           "are taken over, not launched again. helmhouse-cli status|start|stop|detach\n"
                           "controls a running controller.\n";
} // namespace

namespace {
// SIGTERM / SIGINT: the ordered stop, then exit 0; a second one exits at once, leaving the
// servers running.
class ShutdownOnSignal {
public:
    ShutdownOnSignal(ControllerWindow& window, SystemdNotifier& notifier) : m_window(window), m_notifier(notifier)
    {
        m_stopped.setInterval(100);
        QObject::connect(&m_stopped, &QTimer::timeout, [this] {
            if (m_window.Supervision().Phase() == ControllerPhase::Idle) {
                m_window.Log(QString::fromUtf8("服务器已全部停止，游戏控制器退出。"));
                m_window.FlushLog();
                QCoreApplication::exit(0);
            }
        });
        QObject::connect(&m_bridge, &SignalBridge::signalled, [this](int signal) { Signalled(signal); });
    }

private:
    void Signalled(int signal)
    {
        // A due task must not begin now, and a batch that runs must not hold the exit.
        m_window.EndTasksForShutdown();
        if (m_stopping) {
            m_window.Log(QStringLiteral("signal %1: exiting at once, servers left running").arg(signal));
            m_window.FlushLog();
            QCoreApplication::exit(128 + signal);
            return;
        }
        m_stopping = true;
        m_notifier.Stopping();
        if (!m_window.Supervision().AnyServerRunning()) {
            QCoreApplication::exit(0);
            return;
        }
        m_window.Log(QStringLiteral("signal %1: stopping the servers").arg(signal));
        m_window.Supervision().BeginShutdown();
        m_stopped.start();
    }

    ControllerWindow& m_window;
    SystemdNotifier& m_notifier;
    SignalBridge m_bridge;
    QTimer m_stopped;
    bool m_stopping = false;
};
} // namespace

int main(int argc, char** argv)
{
    OpenStandardDescriptors();
    if (const std::optional<int> done = InfoOption(argc, argv, "helmhouse", kUsage))
        return *done;
    bool start = false, unattended = false;
    QString webListen;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--web") == 0 && i + 1 < argc)
            webListen = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--start") == 0)
            start = true;
        else if (std::strcmp(argv[i], "--unattended") == 0)
            start = unattended = true;
        else if (argv[i][0] == '-' && std::strncmp(argv[i], "-platform", 9) != 0) {
            std::fprintf(stderr, "helmhouse: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    SignalBridge::Install();
    // One controller per server tree: a second one would start a second set of servers.
    InstanceLock lock(QDir::currentPath());
    if (!lock.Held()) {
        std::fprintf(stderr, "%s\n", lock.Refusal("helmhouse").toLocal8Bit().constData());
        return 1;
    }
    // The lock file deleted under a running controller: a second one would rewrite its state
    // file and start the servers again as that one stops them.
    {
        PosixProcessControl processes;
        if (const pid_t other = LiveControllerOfTree(processes, QDir::currentPath()); other > 0) {
            std::fprintf(stderr,
                         "helmhouse: already running in %s (process %d, which its state file names; its lock file "
                         "was deleted)\n",
                         QDir::currentPath().toLocal8Bit().constData(), int(other));
            return 1;
        }
    }

    // From here on nothing waits for standard error's reader: Qt's own warnings go through the
    // same writer as the log lines.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        const QByteArray line = message.toLocal8Bit() + '\n';
        if (type == QtFatalMsg) [[maybe_unused]]
            const ssize_t n = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
        else
            StandardErrorLines::Post(line);
    });

    // Qt's own event dispatcher: a third cheaper per message than the glib one, and
    // nothing here needs glib.
    qputenv("QT_NO_GLIB", "1");
    // A file that cannot be written (a full disk, a read-only tree) is reported, and the
    // controller, with the servers it watches, goes on.
    GuardedApplication app(argc, argv, nullptr, QStringLiteral("Helmhouse"));
    app.setApplicationName("Helmhouse");
    UnattendedPrompt logPrompt;
    HelmhouseServices services;
    if (unattended) {
        services.prompt = &logPrompt;
        services.logToStandardError = true;
    }
    ControllerWindow window(services);
    app.SetPrompt(unattended ? static_cast<Prompt*>(&logPrompt) : &window.Prompter());
    if (unattended)
        logPrompt.SetSink([&window](const QString& line) { window.Log(line); });
    window.show();

    // Servers taken over from an earlier controller are running: no second start. A stop
    // that an earlier controller did not finish is finished, and nothing is started.
    const bool beginStart = start && window.AdoptedServers() == 0 && !window.Supervision().StopResumed();
    SystemdNotifier notifier;
    // Ready for systemd once a start (asked for, or resumed after a controller that died
    // during one) has ended.
    if (beginStart || window.Supervision().Phase() == ControllerPhase::Starting)
        notifier.ExpectStart();
    QObject::connect(&window, &ControllerWindow::detachRequested, &app, [&window] {
        window.FlushLog();
        QCoreApplication::exit(0);
    });

    // SIGTERM / SIGINT: the ordered stop, then exit 0; a second one exits at once.
    const ShutdownOnSignal shutdown(window, notifier);
    QString webError;
    const std::unique_ptr<WebHookup> web = WebHookup::Create(window, QDir::currentPath(), webListen, &webError);
    if (!webError.isEmpty())
        StandardErrorLines::Post("helmhouse: " + webError.toLocal8Bit() + '\n');
    if (beginStart)
        window.Supervision().BeginStart();
    window.SetRunStateObserver([&notifier, &web](const RunState& state) {
        notifier.StateChanged(state);
        if (web)
            web->StateChanged(state);
    });
    const int code = app.exec();
    window.FlushLog();
    // The last lines (the stop, the exit) reach the journal, unless its reader stopped reading.
    StandardErrorLines::Drain(2000);
    return code;
}
