// Seven stand-in servers flood the controller's real main window with log lines at once.
// Prints the lines handled per second and the longest stall of the window's event loop.
// "frame": single log frames of growing size up to the protocol's limit; prints the time
// each takes to be handled and shown, which should grow in proportion to the size.
#include "helmhouse/shell/ControllerWindow.h"
#include "helmhouse/supervision/ServerTable.h"
#include "platform/MessageTransport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
int FrameBench(QApplication& app)
{
    QTemporaryDir dir;
    HelmhouseServices services;
    services.workDirectory = dir.path();
    ControllerWindow window(services);
    window.show();
    const quint32 handle = window.MessageHandle();
    for (const qsizetype size : {qsizetype(1) << 16, qsizetype(1) << 18, (qsizetype(1) << 20) - 1}) {
        std::atomic<bool> done = false;
        bool sent = false;
        QElapsedTimer handled;
        handled.start();
        // From another thread: the window answers on its own event loop, as for a server.
        std::thread sender([&] {
            MessageConnection connection;
            sent = connection.Connect(handle, nullptr, 5000) &&
                   connection.Send(MakeWParam(1001, 0), 0, QByteArray(size, 'x'), 300000);
            done = true;
        });
        while (!done)
            app.processEvents(QEventLoop::AllEvents, 5);
        sender.join();
        const qint64 handledMs = handled.elapsed();
        QElapsedTimer shown;
        shown.start();
        window.FlushLog();
        app.processEvents();
        std::printf("log frame of %lld bytes: answered in %lld ms, shown in %lld ms%s\n", static_cast<long long>(size),
                    static_cast<long long>(handledMs), static_cast<long long>(shown.elapsed()),
                    sent ? "" : " (failed)");
        if (!sent)
            return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // As the controller runs (see helmhouse/shell/main.cpp).
    qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "frame") == 0)
        return FrameBench(app);
    const int perServer = argc > 1 ? atoi(argv[1]) : 20000;
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const ServerInfo& info : ServerTable()) {
        const QString d = root + u'/' + QString::fromLatin1(info.directory);
        QDir().mkpath(d);
        QFile::link(QStringLiteral(STANDIN_PATH), d + QString::fromLatin1(info.programFile));
        QFile ini(d + "standin.ini");
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[Standin]\r\nNeverReady=1\r\nLogLines=%1\r\n").arg(perServer).toLatin1());
    }
    HelmhouseServices services;
    services.workDirectory = root;
    ControllerWindow window(services);
    window.show();
    const qint64 before = window.LogLineCount();

    // The longest gap between two 10 ms ticks tells whether the window froze.
    QElapsedTimer gap;
    qint64 worst = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] { worst = std::max(worst, gap.restart()); });

    PosixProcessControl processes;
    QElapsedTimer clock;
    clock.start();
    gap.start();
    probe.start();
    std::vector<ProcessInfo> infos(ServerCount);
    for (int i = 0; i < ServerCount; ++i) {
        const ServerInfo& info = ServerTable()[size_t(i)];
        const QByteArray d = QFile::encodeName(root) + '/' + info.directory;
        processes.Create(d + info.programFile, {QByteArray::number(window.MessageHandle()), "0", "0"}, d,
                         infos[size_t(i)]);
    }
    const qint64 expected = qint64(perServer) * ServerCount;
    // A plain event loop: QTest's waiting sleeps between its checks and would slow the window.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (window.LogLineCount() - before >= expected || clock.elapsed() > 300000)
            loop.quit();
    });
    check.start(20);
    loop.exec();
    const bool done = window.LogLineCount() - before >= expected;
    const double seconds = clock.elapsed() / 1000.0;
    probe.stop();
    window.FlushLog();
    std::printf("controller log lines: %lld in %.2f s = %.0f lines/s; longest event-loop stall %lld ms%s\n",
                static_cast<long long>(window.LogLineCount() - before), seconds,
                (window.LogLineCount() - before) / seconds, static_cast<long long>(worst), done ? "" : " (incomplete)");
    for (ProcessInfo& p : infos) {
        processes.Terminate(p.handle);
        processes.Close(p.handle);
    }
    return done ? 0 : 1;
}
