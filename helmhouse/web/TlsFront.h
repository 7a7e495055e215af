#pragma once
// HTTPS for the web console: Qt's TLS (OpenSSL 3) on a thread of its own, in front of the
// HTTP server listening on a loopback port. Each client's connection is decrypted and
// carried byte for byte to the server on a connection of its own; nothing of HTTP is read
// here. Debian's civetweb cannot do TLS itself with OpenSSL 3 (docs/operating.md).
// The server asks PeerOf for the client behind a connection, for its log and throttling.
#include <QString>
#include <memory>
#include <mutex>
#include <unordered_map>

class QThread;
class TlsRelay;

class TlsFront final {
public:
    TlsFront(QString host, quint16 port, QString certificate, QString key, quint16 backendPort);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // False, with Error set, when the certificate or key cannot be used or the port opened.
    bool Start(QString* error);
    // Closes every connection and ends the thread.
    void Stop();
    [[nodiscard]] quint16 Port() const { return m_listeningPort; }
    // The client's address for a connection that reaches the server from this loopback
    // port; empty when it is none of ours.
    [[nodiscard]] QString PeerOf(quint16 loopbackPort) const;

private:
    friend class TlsRelay;
    void Enter(quint16 loopbackPort, const QString& peer);
    void Leave(quint16 loopbackPort, const QString& peer);

    QString m_host;
    quint16 m_port;
    QString m_certificate;
    QString m_key;
    quint16 m_backendPort;
    quint16 m_listeningPort = 0;
    std::unique_ptr<QThread> m_thread;
    TlsRelay* m_relay = nullptr; // lives on m_thread
    mutable std::mutex m_mutex;
    std::unordered_map<quint16, QString> m_peers;
};
