/*
 * Ends TLS in front of a plain HTTP server on the loopback. TlsFront checks the certificate and
 * key once, then runs a TlsRelay on its own thread. The relay accepts TLS clients and copies bytes
 * both ways between each client and a new loopback connection to the backend port. While a
 * connection is open, TlsFront maps that connection's loopback local port to the client's address,
 * which PeerOf returns. Start blocks until the listener is up or has failed. Stop deletes the
 * relay on its own thread, ends the thread and clears the port map.
 */
#include "helmhouse/web/TlsFront.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// What waits in a socket's buffers before the other side is read no further: a client that
// reads slowly holds back the server's writes instead of growing our memory.
constexpr qint64 kHighWater = 256 * 1024;
// A single read never takes more than this.
constexpr qint64 kChunk = 64 * 1024;
// This caps both the server's pending queue and the relay's count of open connections.
constexpr int kMaxConnections = 256;
// A client that has not finished its TLS handshake within this time is dropped by the server.
constexpr int kHandshakeMs = 10000;

// For a TLS socket the wait also counts ciphertext not yet sent, since plain bytesToWrite can be
// empty while encrypted bytes are still queued.
qint64 Pending(QAbstractSocket* socket)
{
    const auto* ssl = qobject_cast<QSslSocket*>(socket);
    return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
}

// Copies only while the destination's backlog is under the high-water mark. The rest stays in the
// source's capped read buffer until a bytesWritten signal runs the copy again.
void Pump(QAbstractSocket* from, QAbstractSocket* to)
{
    // Before the backend has connected nothing is copied; the connected handler copies what
    // waited.
    if (to->state() != QAbstractSocket::ConnectedState)
        return;
    while (from->bytesAvailable() > 0 && Pending(to) < kHighWater)
        to->write(from->read(kChunk));
}

// QSslKey must be told the algorithm, so each one is tried in turn and the first non-null key
// wins. An empty PEM gives a null key.
QSslKey ReadKey(const QByteArray& pem)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        const QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}
// Never asks for a pass phrase: an encrypted key is refused before this.
int NoPassphrase(char*, int, int, void*)
{
    // Returning -1 makes OpenSSL treat the pass-phrase request as failed.
    return -1;
}

// True when the key is the private half of the first certificate's public key.
bool KeyFitsCertificate(const QByteArray& certificatePem, const QByteArray& keyPem)
{
    // Both PEMs are parsed with OpenSSL and compared by X509_check_private_key. Any failed parse
    // gives false, and the frees below accept the null results.
    BIO* certificateBio = BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    X509* certificate = certificateBio ? PEM_read_bio_X509(certificateBio, nullptr, NoPassphrase, nullptr) : nullptr;
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, NoPassphrase, nullptr) : nullptr;
    const bool fits = certificate && key && X509_check_private_key(certificate, key) == 1;
    EVP_PKEY_free(key);
    X509_free(certificate);
    BIO_free(keyBio);
    BIO_free(certificateBio);
    ERR_clear_error(); // what failed is told by the answer, not left for Qt's TLS to find
    return fits;
}
} // namespace

class TlsRelay final : public QObject {
public:
    TlsRelay(TlsFront& front, QSslConfiguration configuration)
        : m_front(front), m_configuration(std::move(configuration))
    {
    }

    // Runs on the relay's thread through a blocking call from Start, so the results come back
    // through the pointers.
    bool Listen(const QHostAddress& address, quint16 port, quint16* listening, QString* error)
    {
        // Decrypting runs beside the controller's event loop, not ahead of it.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        m_server = new QSslServer(this);
        m_server->setSslConfiguration(m_configuration);
        m_server->setHandshakeTimeout(kHandshakeMs);
        m_server->setMaxPendingConnections(kMaxConnections);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TlsRelay::Accept);
        // A port of 0 lets the system choose one, which serverPort then reports.
        if (!m_server->listen(address, port)) {
            *error = m_server->errorString();
            return false;
        }
        *listening = m_server->serverPort();
        return true;
    }

private:
    // Takes every waiting connection. A socket that is not a QSslSocket, or one over the
    // connection limit, is aborted.
    void Accept()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            auto* client = qobject_cast<QSslSocket*>(socket);
            if (!client || m_open >= kMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++m_open;
            // The client is a child of the server, so deleting the relay deletes the server and
            // every open client.
            client->setParent(m_server); // ends with the server however it ends
            Relay(client);
        }
    }

    void Relay(QSslSocket* client)
    {
        const QString peer = client->peerAddress().toString();
        // The backend socket is a child of the client and is deleted with it.
        auto* backend = new QTcpSocket(client); // goes with the client
        // The capped read buffers let a slow reader push back through TCP instead of filling
        // memory.
        client->setReadBufferSize(kHighWater);
        backend->setReadBufferSize(kHighWater);
        // The port is shared by the handlers below, and 0 means not registered. Setting it back to
        // 0 makes leave safe to call more than once.
        auto entered = std::make_shared<quint16>(0);
        const auto leave = [this, entered, peer] {
            if (*entered)
                m_front.Leave(*entered, peer);
            *entered = 0;
        };
        // The server learns the client from the port this connection comes from: it is
        // known before the first byte of the request is carried.
        connect(backend, &QTcpSocket::connected, client, [this, client, backend, entered, peer] {
            *entered = backend->localPort();
            m_front.Enter(*entered, peer);
            Pump(client, backend);
        });
        connect(client, &QIODevice::readyRead, backend, [client, backend] { Pump(client, backend); });
        connect(backend, &QIODevice::readyRead, client, [client, backend] { Pump(backend, client); });
        // Each bytesWritten signal reruns the copy in the direction that was held back by the
        // high-water mark.
        connect(client, &QIODevice::bytesWritten, backend, [client, backend] { Pump(backend, client); });
        connect(client, &QSslSocket::encryptedBytesWritten, backend, [client, backend] { Pump(backend, client); });
        connect(backend, &QIODevice::bytesWritten, client, [client, backend] { Pump(client, backend); });
        // The server ended the connection (idle too long, or after a refusal): the rest goes out,
        // then the client's ends.
        connect(backend, &QTcpSocket::disconnected, client, [client, backend, leave] {
            // The port is unregistered first. Then the backend's unread data goes to the client
            // before the client is closed.
            leave();
            if (client->state() == QAbstractSocket::ConnectedState) {
                client->write(backend->readAll());
                client->disconnectFromHost();
            }
        });
        connect(backend, &QTcpSocket::errorOccurred, client, [client, backend, leave](QAbstractSocket::SocketError) {
            // Acts only once the backend is down and holds nothing unread, as when the connection
            // is refused. Otherwise the disconnected handler still delivers what remains.
            if (backend->state() == QAbstractSocket::UnconnectedState && backend->bytesAvailable() == 0) {
                leave();
                if (client->state() == QAbstractSocket::ConnectedState)
                    client->disconnectFromHost();
            }
        });
        // When the client goes, the backend is aborted, the client (and its backend) is deleted
        // later, and a connection slot is freed.
        connect(client, &QTcpSocket::disconnected, this, [this, client, backend, leave] {
            leave();
            backend->abort();
            client->deleteLater();
            --m_open;
        });
        // The backend is always reached on the loopback address.
        backend->connectToHost(QHostAddress(QHostAddress::LocalHost), m_front.m_backendPort);
    }

    TlsFront& m_front;
    QSslConfiguration m_configuration;
    QSslServer* m_server = nullptr;
    int m_open = 0;
};

TlsFront::TlsFront(QString host, quint16 port, QString certificate, QString key, quint16 backendPort)
    : m_host(std::move(host)), m_port(port), m_certificate(std::move(certificate)), m_key(std::move(key)),
      m_backendPort(backendPort)
{
}

TlsFront::~TlsFront()
{
    Stop();
}

bool TlsFront::Start(QString* error)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("Qt 没有可用的 TLS（OpenSSL）后端");
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_certificate, QSsl::Pem);
    // A missing or unreadable file gives an empty list.
    if (chain.isEmpty() || chain.first().isNull()) {
        *error = QStringLiteral("Certificate=%1 不是 PEM 证书").arg(m_certificate);
        return false;
    }
    QFile keyFile(m_key);
    // A file that cannot be opened gives an empty PEM, which ReadKey turns into a null key and so
    // into an error.
    const QByteArray keyPem = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
    const QSslKey key = ReadKey(keyPem);
    if (key.isNull()) {
        *error = QStringLiteral("Key=%1 不是未加密的 PEM 私钥").arg(m_key);
        return false;
    }
    // A key of another pair would fail every handshake, each client for itself: said once, here.
    if (!KeyFitsCertificate(chain.first().toPem(), keyPem)) {
        *error = QStringLiteral("Key=%1 与 Certificate=%2 不匹配（私钥不属于该证书）").arg(m_key, m_certificate);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Clients are not asked for certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("web-tls"));
    // The relay is created here and moved to the thread before the thread starts. The blocking
    // invoke returns only after Listen has run there.
    m_relay = new TlsRelay(*this, configuration);
    m_relay->moveToThread(m_thread.get());
    m_thread->start();
    bool listening = false;
    QString listenError;
    quint16 port = 0;
    const QHostAddress address(m_host);
    QMetaObject::invokeMethod(
        m_relay, [&] { listening = m_relay->Listen(address, m_port, &port, &listenError); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        *error = listenError;
        // A failed listen tears the thread and the relay down again.
        Stop();
        return false;
    }
    m_listeningPort = port;
    return true;
}

void TlsFront::Stop()
{
    // Does nothing if Start never made the thread, or if Stop has already run.
    if (!m_thread)
        return;
    TlsRelay* relay = m_relay;
    // The relay and its sockets live on the relay thread, so they are deleted there, before the
    // thread is asked to quit.
    QMetaObject::invokeMethod(
        relay, [relay] { delete relay; }, Qt::BlockingQueuedConnection);
    m_relay = nullptr;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    const std::lock_guard lock(m_mutex);
    // The map is cleared after the thread has ended, so no Enter or Leave from the relay can run
    // alongside.
    m_peers.clear();
}

QString TlsFront::PeerOf(quint16 loopbackPort) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_peers.find(loopbackPort);
    return it == m_peers.end() ? QString() : it->second;
}

void TlsFront::Enter(quint16 loopbackPort, const QString& peer)
{
    const std::lock_guard lock(m_mutex);
    m_peers[loopbackPort] = peer;
}

// Erases only an entry that still holds this peer, so a port already taken by a client from
// another address keeps its entry.
void TlsFront::Leave(quint16 loopbackPort, const QString& peer)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_peers.find(loopbackPort);
    if (it != m_peers.end() && it->second == peer)
        m_peers.erase(it);
}
