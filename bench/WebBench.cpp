// The web console under load: the real server and feed in this process, whose main thread
// plays the controller's event loop (it publishes the state and the log lines, and a 1 ms
// timer measures how late it runs); the clients run in a process of their own, as they
// would on other machines, so that their work is not counted as the server's.
//   bench_web status [CLIENTS] [SECONDS] [INTERVAL_MS] [keep-alive|close]  clients each sending
//       GET /api/status, back to back (INTERVAL_MS 0, the default) or one every INTERVAL_MS, on
//       a connection kept alive (the default) or on one connection per request
//   bench_web events [LINES_PER_S] [SECONDS]  one SSE reader against that many log lines/s
//   WEB_THREADS=N sets the server's thread count (the controller's default otherwise);
//   CLIENT_NICE=N runs the clients at that nice level.
#include "helmhouse/supervision/StatusReport.h"
#include "helmhouse/web/WebServer.h"
#include "helmhouse/web/WebToken.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
int Connect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// A client's connection, kept alive as a browser or a scraper keeps it, or one per request.
class StatusClient {
public:
    StatusClient(quint16 port, QByteArray request, bool keepAlive)
        : m_port(port), m_request(std::move(request)), m_keepAlive(keepAlive)
    {
    }
    ~StatusClient() { Close(); }

    // True when a whole 200 answer came.
    bool Request()
    {
        if (m_fd < 0 && (m_fd = Connect(m_port)) < 0)
            return false;
        if (::send(m_fd, m_request.constData(), size_t(m_request.size()), MSG_NOSIGNAL) != m_request.size()) {
            Close();
            return false;
        }
        // The head, then as much body as its Content-Length says.
        m_answer.clear();
        qsizetype headEnd = -1, want = -1;
        char buffer[8192];
        while (want < 0 || m_answer.size() < want) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_answer.append(buffer, n);
            if (headEnd < 0 && (headEnd = m_answer.indexOf("\r\n\r\n")) >= 0) {
                const qsizetype at = m_answer.indexOf("Content-Length: ");
                if (at < 0 || at > headEnd)
                    break;
                want = headEnd + 4 + m_answer.mid(at + 16, 12).split('\r').first().toLongLong();
            }
        }
        const bool whole =
            want > 0 && m_answer.size() == want && m_answer.startsWith("HTTP/1.1 200") && m_answer.endsWith("}");
        if (!whole || !m_keepAlive)
            Close();
        return whole;
    }

private:
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    quint16 m_port;
    QByteArray m_request;
    bool m_keepAlive;
    int m_fd = -1;
    QByteArray m_answer;
};

// The client process: CLIENTS threads for SECONDS; prints "requests failures p50 p99 max"
// (milliseconds) on one line.
int Clients(quint16 port, const QByteArray& token, int amount, int seconds, int intervalMs, bool keepAlive)
{
    // CLIENT_NICE=N: the clients, which stand for other machines, yield to the controller.
    if (const char* nice = std::getenv("CLIENT_NICE"))
        ::setpriority(PRIO_PROCESS, 0, std::atoi(nice));
    const QByteArray request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                               (keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(amount));
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < amount; ++c)
        clients.emplace_back([&, c] {
            StatusClient client(port, request, keepAlive);
            latencies[size_t(c)].reserve(size_t(seconds) * 2000);
            // Paced clients start spread over one interval, not all at once.
            if (intervalMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs * c / amount));
            QElapsedTimer t;
            while (!stop) {
                t.start();
                if (!client.Request())
                    ++failures;
                latencies[size_t(c)].push_back(double(t.nsecsElapsed()) / 1e6);
                if (intervalMs > 0) {
                    const qint64 left = intervalMs - t.elapsed();
                    if (left > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(left));
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : clients)
        t.join();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all.empty() ? 0.0 : all[size_t(q * double(all.size() - 1))]; };
    std::printf("%zu %d %.3f %.3f %.3f\n", all.size(), failures.load(), at(0.5), at(0.99),
                all.empty() ? 0.0 : all.back());
    return 0;
}

RunState ExampleState()
{
    RunState state;
    state.controllerPid = ::getpid();
    state.phase = ControllerPhase::Running;
    for (auto& s : state.servers) {
        s.checked = true;
        s.state = ServerState::Running;
    }
    return state;
}
struct BenchPlan {
    QString mode;
    int intervalMs = 0;
    bool keepAlive = true;
    int amount = 0; // clients, or log lines per second
    int seconds = 0;
};

// The event loop: a 1 ms timer and how late it fires.
struct StallProbe {
    qint64 longest = 0;
    QElapsedTimer loop;
    qint64 last = -1;
    QTimer tick;

    void Start()
    {
        loop.start();
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = loop.elapsed();
            if (last >= 0)
                longest = std::max(longest, now - last - 1);
            last = now;
        });
        tick.start(1);
    }
};

int RunStatusClients(QCoreApplication& app, quint16 port, const QByteArray& token, const BenchPlan& plan,
                     StallProbe& stall)
{
    QProcess clients;
    clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer wall;
    QObject::connect(&clients, &QProcess::finished, &app, [&] {
        stall.tick.stop();
        app.quit();
    });
    wall.start();
    clients.start(QCoreApplication::applicationFilePath(),
                  {"client", QString::number(port), QString::fromLatin1(token), QString::number(plan.amount),
                   QString::number(plan.seconds), QString::number(plan.intervalMs),
                   plan.keepAlive ? QStringLiteral("keep-alive") : QStringLiteral("close")});
    app.exec();
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const QList<QByteArray> figures = clients.readAllStandardOutput().simplified().split(' ');
    if (clients.exitCode() != 0 || figures.size() != 5) {
        std::fprintf(stderr, "the client process failed\n");
        return 1;
    }
    const double requests = figures[0].toDouble();
    std::printf("%d clients%s%s, %.1f s: %.0f requests, %.0f requests/s, %s failed; latency p50 %.2f ms, "
                "p99 %.2f ms, max %.2f ms; longest event-loop stall %lld ms\n",
                plan.amount, plan.keepAlive ? "" : " (a connection per request)",
                plan.intervalMs > 0 ? qPrintable(QStringLiteral(" (one request each per %1 ms)").arg(plan.intervalMs))
                                    : "",
                elapsed, requests, requests / double(plan.seconds), figures[1].constData(), figures[2].toDouble(),
                figures[3].toDouble(), figures[4].toDouble(), static_cast<long long>(stall.longest));
    return 0;
}

struct StreamCounts {
    std::atomic<qint64> received{0}, gaps{0}, dropped{0};
    std::atomic<bool> done{false};
};

// The reader: counts the lines and checks their numbers follow without a gap.
void ReadEventStream(quint16 port, const QByteArray& token, quint64 base, qint64 total, StreamCounts& counts)
{
    const int fd = Connect(port);
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const QByteArray request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                               "\r\nLast-Event-ID: " + QByteArray::number(base) + "\r\n\r\n";
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray pending;
    char buffer[65536];
    quint64 expected = base + 1;
    while (counts.received < total) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, n);
        qsizetype start = 0, end;
        while ((end = pending.indexOf('\n', start)) >= 0) {
            const QByteArray line = pending.mid(start, end - start);
            start = end + 1;
            if (line.startsWith("id: ")) {
                const quint64 id = line.mid(4).toULongLong();
                if (id != expected)
                    ++counts.gaps;
                expected = id + 1;
                ++counts.received;
            } else if (line == "event: dropped")
                ++counts.dropped;
        }
        pending.remove(0, start);
    }
    ::close(fd);
    counts.done = true;
}

void RunEventStream(QCoreApplication& app, ConsoleFeed& feed, quint16 port, const QByteArray& token,
                    const BenchPlan& plan, const StallProbe& stall)
{
    const int amount = plan.amount;
    const int seconds = plan.seconds;
    const qint64 total = qint64(amount) * seconds;
    StreamCounts counts;
    const quint64 base = feed.LogTotal();
    std::thread reader([&] { ReadEventStream(port, token, base, total, counts); });
    // The controller writes the lines in the bursts in which servers send them.
    QElapsedTimer clock;
    clock.start();
    qint64 written = 0;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        const qint64 due = std::min(total, clock.elapsed() * amount / 1000);
        for (; written < due; ++written)
            feed.AppendLog(
                QStringLiteral("[2026/12/16 3:00:00] Playport: 日志 %1 abcdefghijklmnopqrstuvwxyz").arg(written));
        if (written >= total && (counts.done || clock.elapsed() > seconds * 1000 + 10000)) {
            writer.stop();
            app.quit();
        }
    });
    writer.start(5);
    app.exec();
    const double elapsed = double(clock.elapsed()) / 1000.0;
    reader.join();
    std::printf("SSE: %lld lines written at %d/s; the reader got %lld (%.0f lines/s over %.1f s), %lld gaps, "
                "%lld dropped notices; longest event-loop stall %lld ms\n",
                static_cast<long long>(written), amount, static_cast<long long>(counts.received.load()),
                double(counts.received.load()) / elapsed, elapsed, static_cast<long long>(counts.gaps.load()),
                static_cast<long long>(counts.dropped.load()), static_cast<long long>(stall.longest));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && std::strcmp(argv[1], "client") == 0)
        return Clients(quint16(std::atoi(argv[2])), argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                       std::strcmp(argv[7], "close") != 0);
    QCoreApplication app(argc, argv);
    BenchPlan plan;
    plan.mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("status");
    plan.intervalMs = argc > 4 ? std::atoi(argv[4]) : 0;
    plan.keepAlive = !(argc > 5 && std::strcmp(argv[5], "close") == 0);
    plan.amount = argc > 2 ? std::atoi(argv[2]) : (plan.mode == "status" ? 200 : 40000);
    plan.seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    QTemporaryDir dir;
    ConsoleFeed feed;
    ConsoleSnapshot snapshot;
    snapshot.state = ExampleState();
    snapshot.statusJson =
        QJsonDocument(StatusJson(snapshot.state, OwnStatusFacts(snapshot.state))).toJson(QJsonDocument::Compact);
    feed.Publish(snapshot);
    WebServerOptions options;
    options.plan.host = "127.0.0.1";
    options.plan.port = 0;
    options.plan.loopback = true;
    options.treeDirectory = dir.path();
    if (const char* threads = std::getenv("WEB_THREADS"))
        options.threads = std::atoi(threads);
    WebServer server(feed, {}, options);
    QString error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    const quint16 port = server.Port();
    WebTokenProblem tokenProblem;
    const QByteArray token = LoadOrCreateWebToken(dir.path(), &tokenProblem).toLatin1();

    StallProbe stall;
    stall.Start();
    // The state published every 100 ms, as the controller does.
    QTimer publish;
    QObject::connect(&publish, &QTimer::timeout, [&] { feed.Publish(snapshot); });
    publish.start(100);

    if (plan.mode == "status") {
        if (RunStatusClients(app, port, token, plan, stall) != 0)
            return 1;
    } else {
        RunEventStream(app, feed, port, token, plan, stall);
    }
    server.Stop();
    return 0;
}
