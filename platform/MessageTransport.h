#pragma once
// The copy-data messages between the controller and the servers, over Unix-domain stream
// sockets. Each receiving window listens on <private dir>/<handle>; a message is
//   u32 wParam (code << 16 | sender), u32 data word, u32 byte count, payload
// little-endian, answered by a u32 result once it has been handled. The private directory
// is $XDG_RUNTIME_DIR/helmhouse or /tmp/helmhouse-<uid>, mode 0700, owned by the user.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

constexpr quint32 kMaxPayload = 1024 * 1024;

// The private directory, created when missing; empty (and Error set) when it is unsafe.
QString MessageDirectory(QString* error = nullptr);
QString EndpointPath(quint32 handle);

// A handle for a window that has no X11 id of its own (offscreen, tests): unique while
// this process lives, never a value X11 hands out.
quint32 ProcessWindowHandle();

inline quint32 MakeWParam(quint16 code, quint16 sender)
{
    return (quint32(code) << 16) | sender;
}
// Text in a buffer of 2 * (length + 1) bytes: the text, its zero byte, zeros after it.
QByteArray MakePayload(const QByteArray& text);
// The text up to the first zero byte.
QByteArray PayloadText(const QByteArray& payload);

// One frame of the stream.
struct Frame {
    quint32 wParam = 0;
    quint32 dataWord = 0;
    QByteArray payload;
};
enum class FrameStatus { Complete, NeedMore, Invalid };
// Reads the frame that starts at offset: Complete moves offset past it; NeedMore leaves it;
// Invalid (a byte count over 1 MiB) means the connection must be closed.
FrameStatus NextFrame(const QByteArray& buffer, qsizetype& offset, Frame& frame);

// Receives messages for one handle. The handler runs on the thread of the endpoint,
// inside its event loop; the sender waits until it returns.
class MessageEndpoint final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageEndpoint)
public:
    using Handler = std::function<quint32(quint32 wParam, quint32 dataWord, const QByteArray& payload)>;
    MessageEndpoint(quint32 handle, Handler handler, QObject* parent = nullptr);
    ~MessageEndpoint() override;

    [[nodiscard]] bool Listen(QString* error = nullptr);
    [[nodiscard]] quint32 Handle() const { return m_handle; }
    [[nodiscard]] int RefusedPeers() const { return m_refused; }
    [[nodiscard]] int Connections() const { return int(m_peers.size()); }

    // While this thread waits for the answer to a send of its own, the endpoint goes on
    // answering, as a synchronous window message does: the descriptors to watch, and the
    // work for one that is ready.
    [[nodiscard]] std::vector<int> WatchedDescriptors() const;
    void Service(int fd);

    // At most this many connections stay open; a new one pushes out the longest idle.
    static constexpr size_t kMaxConnections = 64;
    // At most this many bytes are read from one connection in one wake-up.
    static constexpr qsizetype kMaxReadPerWake = 256 * 1024;

private:
    struct Peer;
    void Accept();
    void Read(int fd);
    void Drop(int fd);
    void DropIdlest();

    quint32 m_handle;
    Handler m_handler;
    int m_listenFd = -1;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QString m_path;
    int m_refused = 0;
    // Raw sockets: a message is a read, a handler call and a 4-byte answer, nothing more.
    std::map<int, std::unique_ptr<Peer>> m_peers;
    quint64 m_activity = 0; // a counter that orders the peers by their last message
};

// A connection to one receiver that can carry many messages.
class MessageConnection final {
public:
    MessageConnection() = default;
    ~MessageConnection();
    MessageConnection(const MessageConnection&) = delete;
    MessageConnection& operator=(const MessageConnection&) = delete;

    // Gives up after timeoutMs when the receiver does not accept.
    [[nodiscard]] bool Connect(quint32 target, QString* error = nullptr, int timeoutMs = 3000);
    // Sends one message and waits for its answer; false on any failure or time-out. While it
    // waits, serve (when given) goes on answering messages sent to this thread's endpoint.
    [[nodiscard]] bool Send(quint32 wParam, quint32 dataWord, const QByteArray& payload, int timeoutMs,
                            QString* error = nullptr, quint32* result = nullptr, MessageEndpoint* serve = nullptr);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    // Connect for an endpoint named by its path (one its owner recorded).
    [[nodiscard]] bool ConnectPath(const QString& path, QString* error = nullptr, int timeoutMs = 3000);
    // The process that made the receiving socket; 0 when not connected or unknown.
    [[nodiscard]] qint64 PeerPid() const;

private:
    bool ConnectTo(const QString& path, const QString& name, QString* error, int timeoutMs);
    int m_fd = -1;
};

// One message on a fresh connection.
bool SendCopyData(quint32 target, quint32 wParam, quint32 dataWord, const QByteArray& payload, int timeoutMs,
                  QString* error = nullptr, MessageEndpoint* serve = nullptr);
