#include "platform/MessageTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct Received {
    quint32 wParam;
    quint32 dataWord;
    QByteArray payload;
};

// Runs an endpoint on its own thread so that the test thread can send synchronously.
class EndpointThread {
public:
    explicit EndpointThread(quint32 handle, int delayMs = 0)
    {
        m_thread.reset(QThread::create([this, handle, delayMs] {
            MessageEndpoint endpoint(handle, [this, delayMs](quint32 w, quint32 d, const QByteArray& p) {
                if (delayMs)
                    QThread::msleep(static_cast<unsigned long>(delayMs));
                received.append({w, d, p});
                return 7u;
            });
            listening = endpoint.Listen();
            ready = true;
            QEventLoop loop;
            m_loop = &loop;
            loop.exec();
            m_loop = nullptr;
        }));
        m_thread->start();
        while (!ready)
            QThread::msleep(5);
    }
    ~EndpointThread()
    {
        while (!m_loop)
            QThread::msleep(5);
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        m_thread->wait();
    }
    QList<Received> received; // read only after a synchronous send has returned
    std::atomic<bool> listening{false};

private:
    std::atomic<bool> ready{false};
    std::atomic<QEventLoop*> m_loop{nullptr};
    std::unique_ptr<QThread> m_thread;
};

quint32 TestHandle(int n)
{
    return 0x70000000u + static_cast<quint32>(getpid()) * 8u + static_cast<quint32>(n);
}

int RawConnectPath(const QByteArray& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int RawConnect(quint32 handle)
{
    return RawConnectPath(QFile::encodeName(EndpointPath(handle)));
}
} // namespace

TEST(Protocol, RoundTripAndPayloadText)
{
    EndpointThread endpoint(TestHandle(1));
    ASSERT_TRUE(endpoint.listening);
    MessageConnection connection;
    ASSERT_TRUE(connection.Connect(TestHandle(1)));
    quint32 result = 0;
    ASSERT_TRUE(connection.Send(MakeWParam(1001, 3), 0, MakePayload("hello"), 2000, nullptr, &result));
    ASSERT_TRUE(connection.Send(MakeWParam(1002, 3), 9, QByteArray("a\0b", 3), 2000));
    EXPECT_EQ(result, 7u);
    ASSERT_EQ(endpoint.received.size(), 2);
    EXPECT_EQ(endpoint.received[0].wParam >> 16, 1001u);
    EXPECT_EQ(endpoint.received[0].wParam & 0xFF, 3u);
    EXPECT_EQ(endpoint.received[0].payload.size(), 12); // 2 * (length + 1)
    EXPECT_EQ(PayloadText(endpoint.received[0].payload), "hello");
    EXPECT_EQ(PayloadText(endpoint.received[1].payload), "a"); // up to the first zero byte
    EXPECT_EQ(endpoint.received[1].dataWord, 9u);
}

TEST(Protocol, ALiveEndpointKeepsItsName)
{
    EndpointThread first(TestHandle(6));
    ASSERT_TRUE(first.listening);
    MessageEndpoint second(TestHandle(6), nullptr);
    QString error;
    EXPECT_FALSE(second.Listen(&error));
    EXPECT_TRUE(error.contains("in use"));
    ASSERT_TRUE(SendCopyData(TestHandle(6), MakeWParam(1001, 0), 0, MakePayload("x"), 2000));
    EXPECT_EQ(first.received.size(), 1);
}

TEST(Protocol, PeersOfAnotherUserAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // A message directory of this test's own: the shared one must never be opened up, not
    // even for a moment, while other tests use it.
    QTemporaryDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0711), 0);
    struct Restore {
        bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        QByteArray value = qgetenv("XDG_RUNTIME_DIR");
        ~Restore() { had ? (void)qputenv("XDG_RUNTIME_DIR", value) : (void)qunsetenv("XDG_RUNTIME_DIR"); }
    } restore;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    EndpointThread endpoint(TestHandle(7));
    ASSERT_TRUE(endpoint.listening);
    // Let the other user reach the socket at all; the endpoint itself must turn it away.
    const QByteArray dir = QFile::encodeName(MessageDirectory());
    const QByteArray socketPath = QFile::encodeName(EndpointPath(TestHandle(7)));
    ASSERT_EQ(::chmod(dir.constData(), 0711), 0); // (the directory is refused while it is open)
    ::chmod(socketPath.constData(), 0777);
    // The child reports through a pipe: Qt's own child handling may collect its exit status.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char outcome = '2'; // could not become the other user
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const int fd = RawConnectPath(socketPath); // the root's directory, not this user's
            outcome = '3';                             // could not connect
            if (fd >= 0) {
                char frame[14] = {};
                qToLittleEndian<quint32>(MakeWParam(1007, 0), frame);
                qToLittleEndian<quint32>(2, frame + 8);
                char answer[4];
                // The endpoint may close before the frame is out: no SIGPIPE for that.
                const bool answered =
                    ::send(fd, frame, sizeof frame, MSG_NOSIGNAL) == sizeof frame && ::read(fd, answer, 4) == 4;
                outcome = answered ? '4' : '0';
            }
        }
        (void)::write(report[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char outcome = '?';
    while (::read(report[0], &outcome, 1) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    ::chmod(dir.constData(), 0700);
    EXPECT_EQ(outcome, '0'); // connected, then closed without an answer
    EXPECT_TRUE(endpoint.received.isEmpty());
}

TEST(Protocol, OversizeAndBrokenFramesAreDroppedWithoutEffect)
{
    EndpointThread endpoint(TestHandle(2));
    // A frame that claims more than 1 MiB: the connection is closed.
    int fd = RawConnect(TestHandle(2));
    ASSERT_GE(fd, 0);
    char header[12];
    qToLittleEndian<quint32>(MakeWParam(1001, 0), header);
    qToLittleEndian<quint32>(0, header + 4);
    qToLittleEndian<quint32>(kMaxPayload + 1, header + 8);
    ASSERT_EQ(::write(fd, header, 12), 12);
    char answer[4];
    EXPECT_EQ(::read(fd, answer, 4), 0); // closed, no answer
    ::close(fd);
    // A frame broken off mid-payload.
    fd = RawConnect(TestHandle(2));
    qToLittleEndian<quint32>(100, header + 8);
    ASSERT_EQ(::write(fd, header, 12), 12);
    ASSERT_EQ(::write(fd, "short", 5), 5);
    ::close(fd);
    // The endpoint still works and saw nothing of the two.
    ASSERT_TRUE(SendCopyData(TestHandle(2), MakeWParam(1000, 0), 0, MakePayload("1"), 2000));
    ASSERT_EQ(endpoint.received.size(), 1);
    EXPECT_EQ(PayloadText(endpoint.received[0].payload), "1");
}

TEST(Protocol, FailuresAndTimeOut)
{
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(SendCopyData(TestHandle(3), MakeWParam(2000, 0), 0, MakePayload(""), 5000, &error));
    EXPECT_LT(timer.elapsed(), 1000); // no endpoint: fails at once
    EXPECT_FALSE(error.isEmpty());

    EndpointThread slow(TestHandle(4), 1500);
    timer.restart();
    EXPECT_FALSE(SendCopyData(TestHandle(4), MakeWParam(2000, 0), 0, MakePayload(""), 300, &error));
    EXPECT_EQ(error, "time-out");
    EXPECT_LT(timer.elapsed(), 1400);
}

TEST(Protocol, CliSendsOneMessage)
{
    EndpointThread endpoint(TestHandle(5));
    QProcess cli;
    cli.start(HELMHOUSE_CLI,
              {"send", QString::number(TestHandle(5)), "1007", QString::fromUtf8("启动"), "--sender", "7"});
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    ASSERT_EQ(endpoint.received.size(), 1);
    EXPECT_EQ(endpoint.received[0].wParam, MakeWParam(1007, 7));
    EXPECT_EQ(PayloadText(endpoint.received[0].payload), QByteArray::fromHex("c6f4b6af")); // code page 936

    cli.start(HELMHOUSE_CLI, {"send", "12345", "1001", "x"});
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_TRUE(cli.readAllStandardError().startsWith("helmhouse-cli: window 12345: "));
}

TEST(Protocol, AFloodOfHeldConnectionsDoesNotSilenceAServer)
{
    EndpointThread endpoint(TestHandle(7));
    ASSERT_TRUE(endpoint.listening);
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        const int fd = RawConnect(TestHandle(7));
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    // A well-behaved server still gets through, and is answered.
    QString error;
    EXPECT_TRUE(SendCopyData(TestHandle(7), MakeWParam(1001, 2), 0, MakePayload("still heard"), 3000, &error))
        << error.toStdString();
    ASSERT_FALSE(endpoint.received.isEmpty());
    EXPECT_EQ(PayloadText(endpoint.received.last().payload), "still heard");
    // Most of the flood was closed by the endpoint: at most 64 stay open.
    int closed = 0;
    for (int fd : held) {
        char byte;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
            ++closed;
        ::close(fd);
    }
    EXPECT_GE(closed, 200 - int(MessageEndpoint::kMaxConnections));
}

TEST(Protocol, AReceiverThatDoesNotAcceptCostsOnlyTheTimeOut)
{
    // A socket that listens but never accepts, its queue filled.
    const quint32 handle = TestHandle(6);
    const QByteArray path = QFile::encodeName(EndpointPath(handle));
    ::unlink(path.constData());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(SendCopyData(handle, MakeWParam(2000, 0), 0, MakePayload(""), 500, &error));
    EXPECT_LT(timer.elapsed(), 3000);
    for (int fd : queued)
        ::close(fd);
    ::close(listener);
    ::unlink(path.constData());
}
