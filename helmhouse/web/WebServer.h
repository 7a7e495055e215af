#pragma once
// The web console: an HTTP server (civetweb) on threads of its own, behind a TlsFront for HTTPS. It reads what the
// controller publishes in a ConsoleFeed and hands start and stop to the controller through
// Port; it never touches the controller's objects. docs/operating.md describes the API.
#include "helmhouse/web/ConsoleFeed.h"
#include "helmhouse/web/TlsFront.h"
#include "helmhouse/web/WebSettings.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

struct mg_context;
struct mg_connection;
struct mg_request_info;

enum class WebCommand { Start, Stop };
enum class CommandOutcome { Done, Refused, NoAnswer };

// The controller as the server sees it; both are called on the server's threads.
struct WebControllerPort {
    // Runs the command on the controller's thread and waits for its answer.
    std::function<CommandOutcome(WebCommand, const QString& peer)> command;
    // A line for the controller's log; must not wait for the controller.
    std::function<void(const QString&)> log;
};

struct WebServerOptions {
    WebPlan plan;
    QString certificate; // absolute paths, with plan.tls
    QString key;
    QString treeDirectory; // where helmhouse.web-token is
    bool openMetrics = false;
    QString publicOrigin; // "https://game.example.org" when a TLS proxy forwards to us
    // Civetweb gives each connection a thread for as long as it lasts, kept alive or not:
    // enough threads for every client and the event streams (maxEventStreams), most of them
    // asleep. Beyond them new connections wait in the queue.
    int threads = 256;
    int requestTimeoutMs = 5000; // a whole request head, however slowly it comes
    int keepAliveMs = 5000;      // how long an idle connection keeps its thread
    int maxEventStreams = 8;
};

class WebServer final {
public:
    WebServer(ConsoleFeed& feed, WebControllerPort port, WebServerOptions options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // False, with Error set, when the token cannot be had or the port cannot be opened.
    bool Start(QString* error);
    // Ends the event streams and waits for every request to end.
    void Stop();
    [[nodiscard]] quint16 Port() const { return m_listeningPort; }

    // Handles one request; public for civetweb's callback.
    int Handle(mg_connection* conn);

private:
    struct Session {
        QByteArray csrf;
        qint64 expires = 0; // ms since epoch
    };
    struct Throttle {
        int failures = 0;       // in a row
        qint64 lockedUntil = 0; // ms since epoch
        int refused = 0;        // attempts refused while locked
    };
    enum class Auth { None, Bad, Locked, Bearer, Cookie };
    struct AuthResult {
        Auth kind = Auth::None;
        QByteArray csrf;
    };

    QByteArray CurrentToken();
    AuthResult Authenticate(mg_connection* conn, const QString& peer);
    // False (and the peer answered 429) while the peer is locked out after failed logins.
    bool PeerMayTry(const QString& peer, qint64* retryAfter);
    void NoteFailure(const QString& peer, const QString& what);
    void NoteSuccess(const QString& peer);
    bool SameOrigin(mg_connection* conn) const;
    // The whole answer to GET /api/status, made once per published state and second.
    struct BuiltAnswer {
        quint64 version = 0;
        time_t second = 0;
        QByteArray bytes;
        qsizetype headLength = 0;
    };
    std::shared_ptr<const BuiltAnswer> StatusAnswer();
    // Cookies only over HTTPS once the browser reaches us through it.
    bool SecureCookies() const;

    void Login(mg_connection* conn, const QString& peer);
    void Logout(mg_connection* conn);
    void Events(mg_connection* conn);
    void Command(mg_connection* conn, const AuthResult& auth, const QString& peer, WebCommand command);
    // The client's address; empty under TLS when the request did not come through the front.
    QString ClientPeer(const mg_request_info& ri) const;
    // One API route for a logged-in client; returns the status sent.
    int AnswerApi(mg_connection* conn, QByteArrayView path, const AuthResult& auth, const QString& peer);
    void AnswerTasks(mg_connection* conn);
    void AnswerLog(mg_connection* conn);
    void AnswerMetrics(mg_connection* conn);

    ConsoleFeed& m_feed;
    WebControllerPort m_port;
    WebServerOptions m_options;
    mg_context* m_context = nullptr;
    std::unique_ptr<TlsFront> m_front; // with TLS
    quint16 m_listeningPort = 0;

    std::mutex m_mutex; // the token, the sessions and the throttles
    QByteArray m_token;
    qint64 m_tokenChecked = 0;
    QByteArray m_tokenStamp;
    std::map<QByteArray, Session> m_sessions;
    QHash<QString, Throttle> m_throttles;
    std::atomic<int> m_streams{0};
    std::atomic<std::shared_ptr<const BuiltAnswer>> m_statusAnswer;
    std::mutex m_statusBuild; // one thread makes a new answer, the others take the one before
};
