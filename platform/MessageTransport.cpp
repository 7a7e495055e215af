/*
 * Carries window messages between processes of one user over Unix stream sockets named by a window
 * handle inside a private per-user directory. Each request is a 12-byte little-endian header
 * (wParam, dataWord, payload length) followed by the payload, and it is answered with a 4-byte
 * little-endian result. MessageEndpoint listens, accepts peers with this user's id, buffers their
 * bytes, cuts frames with NextFrame and calls the handler once per frame. MessageConnection
 * connects within a time-out and sends one frame, and while it waits it can let a given endpoint
 * answer incoming messages, so two windows that call each other go on answering.
 */
#include "platform/MessageTransport.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QtEndian>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

QString MessageDirectory(QString* error)
{
    // Uses $XDG_RUNTIME_DIR/helmhouse, or /tmp/helmhouse-<uid> when the variable is empty or
    // unset.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString dir = runtime.isEmpty() ? QStringLiteral("/tmp/helmhouse-%1").arg(getuid())
                                          : QString::fromLocal8Bit(runtime) + QStringLiteral("/helmhouse");
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
        return {};
    }
    struct stat st {};
    // lstat does not follow a link, so the checks apply to the name itself: a real directory,
    // owned by this user, with no group or other permission bits (mode 0755 is refused, 0700
    // accepted).
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 0077) != 0) {
        // Someone else's directory (or a link) in /tmp must never carry our messages.
        if (error)
            *error = QStringLiteral("%1 is not a private directory of this user").arg(dir);
        return {};
    }
    return dir;
}

QString EndpointPath(quint32 handle)
{
    const QString dir = MessageDirectory();
    // With no usable directory the path is empty, which ConnectTo reports as no endpoint.
    return dir.isEmpty() ? QString() : dir + u'/' + QString::number(handle);
}

quint32 ProcessWindowHandle()
{
    // X11 ids stay below 2^29; the high bit keeps these apart from them.
    return 0x80000000u | static_cast<quint32>(getpid());
}

QByteArray MakePayload(const QByteArray& text)
{
    // The buffer is twice the text length plus one, zero-filled, with the text at the front: "ab"
    // gives six bytes, a and b followed by four zeros.
    QByteArray buffer(2 * (text.size() + 1), '\0');
    std::memcpy(buffer.data(), text.constData(), static_cast<size_t>(text.size()));
    return buffer;
}

QByteArray PayloadText(const QByteArray& payload)
{
    // Cuts at the first zero byte, which gives back the text MakePayload stored; a payload with no
    // zero comes back whole.
    const qsizetype zero = payload.indexOf('\0');
    return zero < 0 ? payload : payload.left(zero);
}

FrameStatus NextFrame(const QByteArray& buffer, qsizetype& offset, Frame& frame)
{
    // On NeedMore the offset stays put; it moves only on Complete. Example: a header with count 5
    // followed by 3 payload bytes gives NeedMore, and 5 bytes give Complete with offset advanced
    // by 17.
    if (offset < 0 || buffer.size() - offset < 12)
        return FrameStatus::NeedMore;
    const char* head = buffer.constData() + offset;
    const quint32 count = qFromLittleEndian<quint32>(head + 8);
    // The length is checked as soon as the header is in, so an oversized frame ends the connection
    // without waiting for its payload.
    if (count > kMaxPayload)
        return FrameStatus::Invalid;
    if (buffer.size() - offset < 12 + qsizetype(count))
        return FrameStatus::NeedMore;
    frame.wParam = qFromLittleEndian<quint32>(head);
    frame.dataWord = qFromLittleEndian<quint32>(head + 4);
    frame.payload = buffer.mid(offset + 12, count);
    offset += 12 + qsizetype(count);
    return FrameStatus::Complete;
}

// Per-connection state; lastActive is a sequence number drawn from m_activity, not a time, and a
// higher number means more recent activity.
struct MessageEndpoint::Peer {
    int fd = -1;
    QByteArray buffer;
    QSocketNotifier* notifier = nullptr;
    bool busy = false;   // a handler of this connection is running
    bool paused = false; // its notifier was switched off meanwhile
    quint64 lastActive = 0;
};

MessageEndpoint::MessageEndpoint(quint32 handle, Handler handler, QObject* parent)
    : QObject(parent), m_handle(handle), m_handler(std::move(handler))
{
}

MessageEndpoint::~MessageEndpoint()
{
    // Drop erases each peer as it closes it, so the loop ends; the socket file is removed only
    // when this endpoint did listen.
    while (!m_peers.empty())
        Drop(m_peers.begin()->first);
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        QFile::remove(m_path);
    }
}

bool MessageEndpoint::Listen(QString* error)
{
    QString dirError;
    const QString dir = MessageDirectory(&dirError);
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    };
    if (dir.isEmpty())
        return fail(dirError);
    m_path = dir + u'/' + QString::number(m_handle);
    const QByteArray encoded = QFile::encodeName(m_path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, hence >=; addr was zero-filled, so the zero is
    // already there.
    if (encoded.size() >= qsizetype(sizeof addr.sun_path))
        return fail(QStringLiteral("path too long: %1").arg(m_path));
    std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
    {
        // A live endpoint of that handle keeps its name; only a file left by a crashed
        // window is taken over.
        MessageConnection probe;
        // Connecting tells a live listener from a file left behind: only when nobody answers is
        // the name unlinked and bound again.
        if (probe.Connect(m_handle))
            return fail(QStringLiteral("window handle %1 is in use by another endpoint").arg(m_handle));
    }
    ::unlink(encoded.constData());
    // Non-blocking, so Accept can take connections until EAGAIN without stalling the event loop.
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 64) != 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    m_acceptNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &MessageEndpoint::Accept);
    return true;
}

void MessageEndpoint::DropIdlest()
{
    auto idlest = m_peers.end();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if (!it->second->busy && (idlest == m_peers.end() || it->second->lastActive < idlest->second->lastActive))
            idlest = it;
    if (idlest != m_peers.end())
        Drop(idlest->first);
}

std::vector<int> MessageEndpoint::WatchedDescriptors() const
{
    std::vector<int> fds;
    if (m_listenFd >= 0)
        fds.push_back(m_listenFd);
    for (const auto& [fd, peer] : m_peers)
        if (!peer->busy)
            fds.push_back(fd);
    return fds;
}

void MessageEndpoint::Service(int fd)
{
    if (fd == m_listenFd)
        Accept();
    else
        Read(fd);
}

void MessageEndpoint::Accept()
{
    // A bounded number per wake-up, so a flood of connections cannot hold the window.
    for (int accepted = 0; accepted < 64; ++accepted) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the uid of the connecting process; connections of other users are
        // counted in m_refused and closed.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            ++m_refused;
            ::close(fd);
            continue;
        }
        // A peer that opens connections and holds them cannot use up the descriptors: the
        // longest idle one makes room, so a server that speaks is always heard.
        if (m_peers.size() >= kMaxConnections)
            DropIdlest();
        // Still full when every peer is busy and none could be dropped: the new connection is
        // closed.
        if (m_peers.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        // A new connection counts as the latest activity, so it is not the first to be dropped.
        peer->lastActive = ++m_activity;
        peer->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // The lambda captures only the descriptor; Read looks the peer up again, so a signal that
        // arrives after Drop does nothing.
        connect(peer->notifier, &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
        m_peers[fd] = std::move(peer);
    }
}

void MessageEndpoint::Drop(int fd)
{
    auto it = m_peers.find(fd);
    if (it == m_peers.end())
        return;
    // Disabled and deleted later because Drop can run from within this notifier's own activated
    // signal, through Read.
    it->second->notifier->setEnabled(false);
    it->second->notifier->deleteLater();
    ::close(fd);
    m_peers.erase(it);
}

void MessageEndpoint::Read(int fd)
{
    auto it = m_peers.find(fd);
    if (it == m_peers.end())
        return;
    Peer* peer = it->second.get();
    if (peer->busy) {
        // The handler runs an event loop (a message box): this connection waits for it.
        peer->notifier->setEnabled(false);
        // paused tells the outer Read to switch the notifier back on once the handler has
        // returned.
        peer->paused = true;
        return;
    }
    char chunk[65536];
    // At most kMaxReadPerWake bytes are taken per wake-up, in 64 KiB chunks; a short chunk means
    // the socket is empty for now, and any rest is left for a later wake-up.
    for (qsizetype read = 0; read < kMaxReadPerWake;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            peer->buffer.append(chunk, n);
            read += n;
            peer->lastActive = ++m_activity;
            if (n < ssize_t(sizeof chunk))
                break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        Drop(fd); // closed by the peer: a message broken off has no effect
        return;
    }
    qsizetype offset = 0;
    for (;;) {
        Frame frame;
        const FrameStatus status = NextFrame(peer->buffer, offset, frame);
        if (status == FrameStatus::Invalid) {
            Drop(fd);
            return;
        }
        if (status == FrameStatus::NeedMore)
            break;
        // busy keeps the peer out of DropIdlest and WatchedDescriptors while the handler runs, and
        // makes a reentered Read pause instead of parsing the same buffer again.
        peer->busy = true;
        const quint32 result = m_handler ? m_handler(frame.wParam, frame.dataWord, frame.payload) : 0;
        // The handler may have dropped this peer, directly or through a nested event loop; peer
        // would then point to freed memory, so the lookup comes before any further use.
        if (m_peers.find(fd) == m_peers.end())
            return;
        peer->busy = false;
        char answer[4];
        qToLittleEndian<quint32>(result, answer);
        // The result goes back as 4 little-endian bytes without waiting; a peer that cannot take
        // them at once is dropped.
        if (::send(fd, answer, 4, MSG_NOSIGNAL | MSG_DONTWAIT) != 4) {
            Drop(fd);
            return;
        }
    }
    // Finished frames are removed in one step; a partial frame stays at the front for the next
    // Read.
    peer->buffer.remove(0, offset);
    if (peer->paused) {
        peer->paused = false;
        peer->notifier->setEnabled(true);
    }
}

MessageConnection::~MessageConnection()
{
    Close();
}

void MessageConnection::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool MessageConnection::Connect(quint32 target, QString* error, int timeoutMs)
{
    return ConnectTo(EndpointPath(target), QStringLiteral("window %1").arg(target), error, timeoutMs);
}

bool MessageConnection::ConnectPath(const QString& path, QString* error, int timeoutMs)
{
    return ConnectTo(path, path, error, timeoutMs);
}

qint64 MessageConnection::PeerPid() const
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // 0 when not connected or when the credentials cannot be read.
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return 0;
    return credentials.pid;
}

bool MessageConnection::ConnectTo(const QString& path, const QString& name, QString* error, int timeoutMs)
{
    Close();
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An empty path (no message directory) or one too long for sun_path fails before a socket is
    // made.
    if (path.isEmpty() || encoded.size() >= qsizetype(sizeof addr.sun_path)) {
        if (error)
            *error = QStringLiteral("no endpoint for %1").arg(name);
        return false;
    }
    std::memcpy(addr.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    // Non-blocking: a receiver that does not accept (its queue full, its thread stuck)
    // costs at most the time-out, never a frozen window.
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int rc = m_fd < 0 ? -1 : ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // EINPROGRESS polls up to 20 ms for writability and takes the outcome from SO_ERROR; EAGAIN
    // means the listener's queue is full, so the connect is retried after 10 ms. Each pass checks
    // the deadline first and turns its expiry into ETIMEDOUT for the message.
    while (rc != 0 && m_fd >= 0 && (errno == EAGAIN || errno == EINTR || errno == EINPROGRESS)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            break;
        }
        if (errno == EINPROGRESS) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
            int soError = 0;
            socklen_t len = sizeof soError;
            if (p.revents != 0 && getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0) {
                rc = soError == 0 ? 0 : -1;
                errno = soError;
            }
            continue;
        }
        ::poll(nullptr, 0, 10); // the queue is full: try again shortly
        rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(strerror(errno)));
        // Any failure leaves the connection closed, with m_fd at -1.
        Close();
        return false;
    }
    return true;
}

namespace {
using SteadyClock = std::chrono::steady_clock;

int RemainingMs(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Clamped to 0 once the deadline has passed, so poll returns at once instead of waiting.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until fd is ready; meanwhile the endpoint (when given) answers its own messages.
bool WaitFor(int fd, short events, SteadyClock::time_point deadline, MessageEndpoint* serve = nullptr)
{
    // Polls fd together with the endpoint's listener and idle peers; other descriptors that are
    // ready are serviced, and the wait goes on. A poll time-out, or a poll error other than EINTR,
    // returns false.
    for (;;) {
        std::vector<pollfd> fds{{fd, events, 0}};
        if (serve)
            for (int watched : serve->WatchedDescriptors())
                fds.push_back({watched, POLLIN, 0});
        const int rc = ::poll(fds.data(), nfds_t(fds.size()), RemainingMs(deadline));
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc == 0)
            return false;
        if (rc < 0)
            continue;
        // POLLHUP and POLLERR count as ready, so the following send or recv reports the failure
        // instead of waiting for the deadline.
        if ((fds[0].revents & (events | POLLHUP | POLLERR)) != 0)
            return true;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents != 0)
                serve->Service(fds[i].fd);
    }
}
} // namespace

bool MessageConnection::Send(quint32 wParam, quint32 dataWord, const QByteArray& payload, int timeoutMs, QString* error,
                             quint32* result, MessageEndpoint* serve)
{
    // Each failure closes the connection, so later Sends report not connected until Connect
    // succeeds again.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        Close();
        return false;
    };
    if (m_fd < 0)
        return fail(QStringLiteral("not connected"));
    QByteArray frame(12, '\0');
    qToLittleEndian<quint32>(wParam, frame.data());
    qToLittleEndian<quint32>(dataWord, frame.data() + 4);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), frame.data() + 8);
    frame += payload;
    // One deadline covers both sending the frame and reading the answer.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    qsizetype sent = 0;
    while (sent < frame.size()) {
        if (!WaitFor(m_fd, POLLOUT, deadline, serve))
            return fail(QStringLiteral("time-out"));
        const ssize_t n = ::send(m_fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return fail(QString::fromLocal8Bit(strerror(errno)));
        }
        sent += n;
    }
    char answer[4];
    size_t got = 0;
    while (got < 4) {
        if (!WaitFor(m_fd, POLLIN, deadline, serve))
            return fail(QStringLiteral("time-out"));
        const ssize_t n = ::recv(m_fd, answer + got, 4 - got, 0);
        // End of stream before four bytes: the endpoint closed the connection without answering.
        if (n == 0)
            return fail(QStringLiteral("connection closed"));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return fail(QString::fromLocal8Bit(strerror(errno)));
        }
        got += size_t(n);
    }
    if (result)
        *result = qFromLittleEndian<quint32>(answer);
    return true;
}

bool SendCopyData(quint32 target, quint32 wParam, quint32 dataWord, const QByteArray& payload, int timeoutMs,
                  QString* error, MessageEndpoint* serve)
{
    // Opens a fresh connection for this one message and discards the handler's result; the
    // connection is closed when it goes out of scope.
    MessageConnection connection;
    // The time-out applies to connecting and again to sending, so the call can take up to twice
    // timeoutMs.
    return connection.Connect(target, error, timeoutMs) &&
           connection.Send(wParam, dataWord, payload, timeoutMs, error, nullptr, serve);
}
