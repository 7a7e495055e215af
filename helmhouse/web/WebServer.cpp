#include "helmhouse/web/WebServer.h"

#include "helmhouse/web/MetricsText.h"
#include "helmhouse/web/WebToken.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <civetweb.h>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {
// Nothing outside the compiled-in page: no inline script or style, no other host.
const char* const kPolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                            "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
const char* const kCookie = "helmhouse_session";
constexpr qint64 kSessionMs = 12LL * 3600 * 1000;
constexpr size_t kMaxSessions = 64;
constexpr long long kMaxBody = 1024;
// Failed logins: each answer waits, and a peer that keeps failing is locked out for a time
// that doubles, so guessing goes at a few tries a minute whatever the client does.
constexpr int kFailureDelayMs = 300;
constexpr int kFreeFailures = 5;
constexpr qint64 kMaxLockMs = 5 * 60 * 1000;

struct StaticFile {
    const char* path;
    const char* resource;
    const char* type;
};
constexpr StaticFile kStatic[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/icon.svg", ":/web/icon.svg", "image/svg+xml"},
};

// The API answers only after a login; each path takes one method.
struct ApiRoute {
    const char* path;
    bool post;
};
constexpr ApiRoute kApiRoutes[] = {{"/api/status", false}, {"/api/log", false},     {"/api/events", false},
                                   {"/api/tasks", false},  {"/api/session", false}, {"/metrics", false},
                                   {"/api/start", true},   {"/api/stop", true},     {"/api/logout", true}};

const ApiRoute* FindApiRoute(QByteArrayView path)
{
    for (const ApiRoute& route : kApiRoutes)
        if (path == route.path)
            return &route;
    return nullptr;
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Compares without an early exit, so that the time taken says nothing about the secret.
bool SameSecret(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

const char* StatusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "bad request";
    case 401:
        return "token or session required";
    case 403:
        return "refused: cross-origin request or missing X-CSRF-Token";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 409:
        return "refused by the controller: a stop is under way";
    case 411:
        return "length required";
    case 413:
        return "request body too large";
    case 429:
        return "too many failed logins: wait";
    case 503:
        return "busy";
    case 504:
        return "the controller did not answer";
    default:
        return "error";
    }
}

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the process's locale.
QByteArray HttpDate(time_t when)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm t{};
    ::gmtime_r(&when, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                  kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The head of an answer; no Content-Length for a stream (ContentLength < 0).
QByteArray ResponseHead(int status, const char* type, qint64 contentLength, const Headers& extra, time_t now)
{
    QByteArray head;
    head.reserve(640);
    head += "HTTP/1.1 " + QByteArray::number(status) + ' ' + mg_get_response_code_text(nullptr, status) +
            "\r\nContent-Security-Policy: " + kPolicy +
            "\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: same-origin"
            "\r\nCache-Control: no-store\r\nDate: " +
            HttpDate(now) + "\r\nContent-Type: " + type + "\r\n";
    if (contentLength >= 0)
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    for (const auto& [name, value] : extra)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

bool IsHead(mg_connection* c)
{
    return std::strcmp(mg_get_request_info(c)->request_method, "HEAD") == 0;
}

// The whole answer in one write: civetweb's own header functions send each line by itself,
// which costs a system call and, on a kept-alive connection, a packet each.
void Respond(mg_connection* c, int status, const char* type, const QByteArray& body, const Headers& extra = {})
{
    QByteArray out = ResponseHead(status, type, body.size(), extra, ::time(nullptr));
    if (!IsHead(c))
        out += body;
    mg_write(c, out.constData(), size_t(out.size()));
}

void RespondJson(mg_connection* c, int status, const QJsonObject& object, const Headers& extra = {})
{
    Respond(c, status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), extra);
}

// Errors carry fixed texts only: nothing of the request goes back. The answer asks the
// client to close; a request it sends all the same is checked like any other.
void RespondError(mg_connection* c, int status, Headers extra = {})
{
    extra.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
    RespondJson(c, status, QJsonObject{{"error", QString::fromLatin1(StatusText(status))}}, extra);
}

QByteArray Header(mg_connection* c, const char* name)
{
    const char* value = mg_get_header(c, name);
    return value ? QByteArray(value) : QByteArray();
}

QByteArray CookieValue(mg_connection* c, const char* name)
{
    char buffer[256];
    const char* cookies = mg_get_header(c, "Cookie");
    if (!cookies || mg_get_cookie(cookies, name, buffer, sizeof buffer) <= 0)
        return {};
    return QByteArray(buffer);
}

// The body of a small request, read against a deadline: a client that sends it a byte at a
// time loses its connection instead of holding a thread. Nullopt: too large or too slow.
std::optional<QByteArray> ReadBody(mg_connection* c, int timeoutMs, int* status)
{
    const long long length = mg_get_request_info(c)->content_length;
    if (length <= 0)
        return QByteArray();
    if (length > kMaxBody) {
        *status = 413;
        return std::nullopt;
    }
    QByteArray body;
    QElapsedTimer clock;
    clock.start();
    char byte = 0;
    while (body.size() < length) {
        if (clock.elapsed() > timeoutMs || mg_read(c, &byte, 1) != 1) {
            *status = 400;
            return std::nullopt;
        }
        body.append(byte);
    }
    return body;
}

// Every request, before civetweb looks for a handler of its own (which takes a lock that all
// its threads share) or for a file: the server answers each one itself.
int HandleRequest(mg_connection* conn)
{
    return static_cast<WebServer*>(mg_get_request_info(conn)->user_data)->Handle(conn);
}

// The server's threads yield to the controller's event loop when the machine is busy:
// many clients slow the page, not the supervision of the game servers.
void* LowerPriority(const mg_context*, int)
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    return nullptr;
}

int LogMessage(const mg_connection*, const char*)
{
    return 1; // civetweb's own lines stay out of stderr; refusals are answered, not printed
}
int ServeStatic(mg_connection* conn, const StaticFile& file, bool get)
{
    if (!get) {
        RespondError(conn, 405, {{"Allow", "GET, HEAD"}});
        return 405;
    }
    QFile resource(QString::fromLatin1(file.resource));
    resource.open(QIODevice::ReadOnly);
    Respond(conn, 200, file.type, resource.readAll());
    return 200;
}

} // namespace

WebServer::WebServer(ConsoleFeed& feed, WebControllerPort port, WebServerOptions options)
    : m_feed(feed), m_port(std::move(port)), m_options(std::move(options))
{
}

WebServer::~WebServer()
{
    Stop();
}

bool WebServer::Start(QString* error)
{
    WebTokenProblem tokenProblem;
    m_token = LoadOrCreateWebToken(m_options.treeDirectory, &tokenProblem).toLatin1();
    if (m_token.isEmpty()) {
        *error = tokenProblem.LogText();
        return false;
    }
    m_tokenStamp =
        QFileInfo(WebTokenPath(m_options.treeDirectory)).lastModified().toString(Qt::ISODateWithMs).toLatin1();
    m_tokenChecked = NowMs();
    static std::once_flag initialised;
    std::call_once(initialised, [] { mg_init_library(0); });

    // Under TLS the server listens on a loopback port of its own behind the TLS front.
    const QByteArray ports = m_options.plan.tls
                                 ? QByteArray("127.0.0.1:0")
                                 : QStringLiteral("%1:%2").arg(m_options.plan.host).arg(m_options.plan.port).toLatin1();
    const QByteArray threads = QByteArray::number(m_options.threads);
    const QByteArray timeout = QByteArray::number(m_options.requestTimeoutMs);
    const QByteArray keepAlive = QByteArray::number(m_options.keepAliveMs);
    std::vector<const char*> settings = {"listening_ports", ports.constData(), "num_threads", threads.constData(),
                                         "request_timeout_ms", timeout.constData(), "keep_alive_timeout_ms",
                                         keepAlive.constData(), "max_request_size", "8192", "enable_keep_alive", "yes",
                                         // Many clients at once wait to be accepted, not to connect again.
                                         "listen_backlog", "1024", "connection_queue", "64",
                                         // Each answer goes out in one write: nothing to gather.
                                         "tcp_nodelay", "1", "enable_directory_listing", "no",
                                         "enable_auth_domain_check", "no",
                                         // Paths are matched as sent: an escape (%2e, %00) matches nothing.
                                         "decode_url", "no"};
    settings.push_back(nullptr);
    mg_callbacks callbacks{};
    callbacks.log_message = LogMessage;
    callbacks.begin_request = HandleRequest;
    callbacks.init_thread = LowerPriority;
    char startError[256] = {};
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = settings.data();
    mg_error_data errorData{};
    errorData.text = startError;
    errorData.text_buffer_size = sizeof startError;
    m_context = mg_start2(&init, &errorData);
    if (!m_context) {
        *error = QStringLiteral("无法监听 %1: %2").arg(QString::fromLatin1(ports), QString::fromLocal8Bit(startError));
        return false;
    }
    mg_server_port listening[4] = {};
    if (mg_get_server_ports(m_context, 4, listening) > 0)
        m_listeningPort = quint16(listening[0].port);
    if (m_options.plan.tls) {
        m_front = std::make_unique<TlsFront>(m_options.plan.host, m_options.plan.port, m_options.certificate,
                                             m_options.key, m_listeningPort);
        QString frontError;
        if (!m_front->Start(&frontError)) {
            *error = QStringLiteral("HTTPS 无法在 %1:%2 启动: %3")
                         .arg(m_options.plan.host)
                         .arg(m_options.plan.port)
                         .arg(frontError);
            m_front.reset();
            Stop();
            return false;
        }
        m_listeningPort = m_front->Port();
    }
    return true;
}

void WebServer::Stop()
{
    if (!m_context)
        return;
    m_feed.Close();
    if (m_front)
        m_front->Stop(); // no new connections, and the open ones end
    mg_stop(m_context);
    m_context = nullptr;
}

QByteArray WebServer::CurrentToken()
{
    // helmhouse-cli web-token --renew replaces the file: the new token holds from then on,
    // and the sessions made with the old one end.
    const qint64 now = NowMs();
    if (now - m_tokenChecked >= 1000) {
        m_tokenChecked = now;
        const QByteArray stamp =
            QFileInfo(WebTokenPath(m_options.treeDirectory)).lastModified().toString(Qt::ISODateWithMs).toLatin1();
        if (stamp != m_tokenStamp) {
            m_tokenStamp = stamp;
            WebTokenProblem problem;
            const QByteArray token = LoadOrCreateWebToken(m_options.treeDirectory, &problem).toLatin1();
            if (!token.isEmpty() && token != m_token) {
                m_token = token;
                m_sessions.clear();
            }
        }
    }
    return m_token;
}

bool WebServer::PeerMayTry(const QString& peer, qint64* retryAfter)
{
    const auto it = m_throttles.find(peer);
    if (it == m_throttles.end())
        return true;
    const qint64 wait = it->lockedUntil - NowMs();
    if (wait <= 0)
        return true;
    ++it->refused;
    *retryAfter = (wait + 999) / 1000;
    return false;
}

void WebServer::NoteFailure(const QString& peer, const QString& what)
{
    QString line;
    {
        const std::lock_guard lock(m_mutex);
        if (m_throttles.size() > 4096 && !m_throttles.contains(peer))
            m_throttles.clear(); // many addresses: start over rather than grow without end
        Throttle& t = m_throttles[peer];
        ++t.failures;
        line = QStringLiteral("网页控制台: 已拒绝来自 %1 的%2（连续第 %3 次）").arg(peer, what).arg(t.failures);
        if (t.failures >= kFreeFailures) {
            const qint64 lockMs = std::min<qint64>(kMaxLockMs, 1000LL << std::min(t.failures - kFreeFailures, 20));
            t.lockedUntil = NowMs() + lockMs;
            line += QStringLiteral("；%1 秒内不再接受来自 %2 的尝试（此前锁定期间已拒绝 %3 次）")
                        .arg(lockMs / 1000)
                        .arg(peer)
                        .arg(t.refused);
            t.refused = 0;
        }
    }
    if (m_port.log)
        m_port.log(line);
    std::this_thread::sleep_for(std::chrono::milliseconds(kFailureDelayMs));
}

void WebServer::NoteSuccess(const QString& peer)
{
    const std::lock_guard lock(m_mutex);
    m_throttles.remove(peer);
}

WebServer::AuthResult WebServer::Authenticate(mg_connection* conn, const QString& peer)
{
    AuthResult result;
    const QByteArrayView authorization(mg_get_header(conn, "Authorization"));
    char session[256] = {};
    const char* cookies = mg_get_header(conn, "Cookie");
    if (cookies && mg_get_cookie(cookies, kCookie, session, sizeof session) <= 0)
        session[0] = 0;
    if (authorization.isEmpty() && session[0] == 0)
        return result;
    qint64 retry = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (!PeerMayTry(peer, &retry)) {
            result.kind = Auth::Locked;
            result.csrf = QByteArray::number(retry);
            return result;
        }
        if (!authorization.isEmpty()) {
            if (authorization.startsWith("Bearer ") && SameSecret(authorization.sliced(7).trimmed(), CurrentToken()))
                result.kind = Auth::Bearer;
        } else {
            CurrentToken();
            const auto it = m_sessions.find(QByteArray::fromRawData(session, qsizetype(std::strlen(session))));
            if (it != m_sessions.end() && it->second.expires > NowMs()) {
                result.kind = Auth::Cookie;
                result.csrf = it->second.csrf;
            }
        }
    }
    if (result.kind == Auth::None) {
        result.kind = Auth::Bad;
        NoteFailure(peer, authorization.isEmpty() ? QStringLiteral("未知会话") : QStringLiteral("错误令牌"));
    }
    return result;
}

std::shared_ptr<const WebServer::BuiltAnswer> WebServer::StatusAnswer()
{
    const quint64 version = m_feed.Version();
    const time_t now = ::time(nullptr);
    std::shared_ptr<const BuiltAnswer> answer = m_statusAnswer.load();
    if (answer && answer->version == version && answer->second == now)
        return answer;
    // While one thread makes the new answer, the others serve the last one.
    std::unique_lock build(m_statusBuild, std::try_to_lock);
    if (!build.owns_lock() && answer)
        return answer;
    if (!build.owns_lock())
        build.lock();
    answer = m_statusAnswer.load();
    if (answer && answer->version == version && answer->second == now)
        return answer;
    const auto snapshot = m_feed.Snapshot();
    auto made = std::make_shared<BuiltAnswer>();
    made->version = snapshot->version;
    made->second = now;
    made->bytes = ResponseHead(200, "application/json", snapshot->statusJson.size(), {}, now);
    made->headLength = made->bytes.size();
    made->bytes += snapshot->statusJson;
    m_statusAnswer.store(made);
    return made;
}

bool WebServer::SameOrigin(mg_connection* conn) const
{
    const QByteArray host = Header(conn, "Host");
    if (host.isEmpty())
        return false;
    const QByteArray origin = QByteArray(m_options.plan.tls ? "https://" : "http://") + host;
    // Behind a TLS proxy the browser's origin is the proxy's, named in [Web] PublicOrigin=.
    const QByteArray published = m_options.publicOrigin.toLatin1();
    const QByteArray sent = Header(conn, "Origin");
    if (!sent.isEmpty())
        return sent == origin || (!published.isEmpty() && sent == published);
    // Without Origin a same-origin page still names itself in Referer.
    const QByteArray referer = Header(conn, "Referer");
    return referer.startsWith(origin + '/') || (!published.isEmpty() && referer.startsWith(published + '/'));
}

int WebServer::Handle(mg_connection* conn)
{
    const mg_request_info* ri = mg_get_request_info(conn);
    const QByteArrayView method(ri->request_method);
    const QByteArrayView path(ri->local_uri_raw ? ri->local_uri_raw : "");
    const QString peer = ClientPeer(*ri);
    if (m_front && peer.isEmpty()) {
        RespondError(conn, 403);
        return 403;
    }
    const bool get = method == "GET" || method == "HEAD";
    const bool post = method == "POST";

    for (const StaticFile& file : kStatic)
        if (path == file.path)
            return ServeStatic(conn, file, get);
    if (path == "/api/login") {
        if (!post) {
            RespondError(conn, 405, {{"Allow", "POST"}});
            return 405;
        }
        Login(conn, peer);
        return 200;
    }
    // Open metrics need no login; otherwise /metrics is an API route like the others.
    if (path == "/metrics" && m_options.openMetrics && get) {
        AnswerMetrics(conn);
        return 200;
    }

    const ApiRoute* route = FindApiRoute(path);
    if (!route) {
        RespondError(conn, 404);
        return 404;
    }
    if (route->post ? !post : !get) {
        RespondError(conn, 405, {{"Allow", route->post ? "POST" : "GET, HEAD"}});
        return 405;
    }
    const AuthResult auth = Authenticate(conn, peer);
    if (auth.kind == Auth::Locked) {
        RespondError(conn, 429, {{"Retry-After", auth.csrf}});
        return 429;
    }
    if (auth.kind != Auth::Bearer && auth.kind != Auth::Cookie) {
        RespondError(conn, 401, {{"WWW-Authenticate", "Bearer realm=\"helmhouse\""}});
        return 401;
    }
    return AnswerApi(conn, path, auth, peer);
}

QString WebServer::ClientPeer(const mg_request_info& ri) const
{
    const QString peer = QString::fromLatin1(ri.remote_addr);
    if (!m_front)
        return peer;
    // Under TLS every request comes from the front on loopback; the client is behind it.
    // A connection to the private port that skips the front is refused.
    return peer == QLatin1String("127.0.0.1") ? m_front->PeerOf(quint16(ri.remote_port)) : QString();
}

int WebServer::AnswerApi(mg_connection* conn, QByteArrayView path, const AuthResult& auth, const QString& peer)
{
    if (path == "/api/status") {
        const auto answer = StatusAnswer();
        mg_write(conn, answer->bytes.constData(), size_t(IsHead(conn) ? answer->headLength : answer->bytes.size()));
    } else if (path == "/api/tasks") {
        AnswerTasks(conn);
    } else if (path == "/api/log") {
        AnswerLog(conn);
    } else if (path == "/api/session") {
        RespondJson(conn, 200,
                    QJsonObject{{"csrf", QString::fromLatin1(auth.csrf)}, {"bearer", auth.kind == Auth::Bearer}});
    } else if (path == "/metrics") {
        AnswerMetrics(conn);
    } else if (path == "/api/events") {
        Events(conn);
    } else if (path == "/api/logout") {
        if (auth.kind == Auth::Cookie && (!SameOrigin(conn) || !SameSecret(Header(conn, "X-CSRF-Token"), auth.csrf))) {
            RespondError(conn, 403);
            return 403;
        }
        Logout(conn);
    } else {
        Command(conn, auth, peer, path == "/api/start" ? WebCommand::Start : WebCommand::Stop);
    }
    return 200;
}

void WebServer::AnswerTasks(mg_connection* conn)
{
    const auto snapshot = m_feed.Snapshot();
    QJsonArray tasks;
    for (const ConsoleTask& t : snapshot->tasks)
        tasks.append(QJsonObject{
            {"caption", t.caption}, {"next_run", t.when.toString(Qt::ISODate)}, {"status", t.status}, {"due", t.due}});
    RespondJson(conn, 200, QJsonObject{{"tasks", tasks}});
}

void WebServer::AnswerLog(mg_connection* conn)
{
    const mg_request_info* ri = mg_get_request_info(conn);
    const QUrlQuery query(QString::fromLatin1(ri->query_string ? ri->query_string : ""));
    bool sinceOk = false, linesOk = false;
    const quint64 since = query.queryItemValue("since").toULongLong(&sinceOk);
    int lines = query.queryItemValue("lines").toInt(&linesOk);
    lines = linesOk ? std::clamp(lines, 1, 5000) : 500;
    const LogBatch batch = sinceOk ? m_feed.LinesFrom(since + 1, 5000) : m_feed.Tail(lines);
    QJsonArray array;
    for (const QByteArray& line : batch.lines)
        array.append(QString::fromUtf8(line));
    RespondJson(conn, 200,
                QJsonObject{{"last", qint64(batch.next - 1)},
                            {"first", qint64(batch.next - quint64(batch.lines.size()))},
                            {"dropped", qint64(batch.dropped)},
                            {"lines", array}});
}

void WebServer::AnswerMetrics(mg_connection* conn)
{
    const auto snapshot = m_feed.Snapshot();
    Respond(conn, 200, "text/plain; version=0.0.4; charset=utf-8", MetricsText(*snapshot, m_feed.LogTotal()));
}

void WebServer::Login(mg_connection* conn, const QString& peer)
{
    // Login from another site's page would log the browser into an attacker's session.
    if (!SameOrigin(conn)) {
        RespondError(conn, 403);
        return;
    }
    int status = 0;
    const std::optional<QByteArray> body = ReadBody(conn, m_options.requestTimeoutMs, &status);
    if (!body) {
        RespondError(conn, status);
        return;
    }
    const QByteArray token = QJsonDocument::fromJson(*body).object().value("token").toString().trimmed().toLatin1();
    qint64 retry = 0;
    QByteArray id, csrf;
    {
        const std::lock_guard lock(m_mutex);
        if (!PeerMayTry(peer, &retry)) {
            RespondError(conn, 429, {{"Retry-After", QByteArray::number(retry)}});
            return;
        }
        if (SameSecret(token, CurrentToken())) {
            const qint64 now = NowMs();
            for (auto it = m_sessions.begin(); it != m_sessions.end();)
                it = it->second.expires <= now ? m_sessions.erase(it) : std::next(it);
            if (m_sessions.size() >= kMaxSessions) {
                auto oldest = m_sessions.begin();
                for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
                    if (it->second.expires < oldest->second.expires)
                        oldest = it;
                m_sessions.erase(oldest);
            }
            id = RandomHex(32).toLatin1();
            csrf = RandomHex(32).toLatin1();
            m_sessions[id] = Session{csrf, now + kSessionMs};
        }
    }
    if (id.isEmpty()) {
        NoteFailure(peer, QStringLiteral("错误令牌登录"));
        RespondError(conn, 401);
        return;
    }
    NoteSuccess(peer);
    if (m_port.log)
        m_port.log(QStringLiteral("网页控制台: %1 已登录").arg(peer));
    QByteArray cookie = QByteArray(kCookie) + '=' + id +
                        "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + QByteArray::number(kSessionMs / 1000);
    if (SecureCookies())
        cookie += "; Secure";
    RespondJson(conn, 200, QJsonObject{{"csrf", QString::fromLatin1(csrf)}}, {{"Set-Cookie", cookie}});
}

bool WebServer::SecureCookies() const
{
    return m_options.plan.tls || m_options.publicOrigin.startsWith(QLatin1String("https://"));
}

void WebServer::Logout(mg_connection* conn)
{
    {
        const std::lock_guard lock(m_mutex);
        m_sessions.erase(CookieValue(conn, kCookie));
    }
    const QByteArray cookie =
        QByteArray(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" + (SecureCookies() ? "; Secure" : "");
    RespondJson(conn, 200, QJsonObject{{"ok", true}}, {{"Set-Cookie", cookie}});
}

void WebServer::Command(mg_connection* conn, const AuthResult& auth, const QString& peer, WebCommand command)
{
    // A browser sends the cookie by itself, also for another site's form: a command under a
    // session needs the page's origin and the session's token in a header, which another
    // site can send neither of. A bearer token is never sent by itself; its Origin, if
    // any, must still be ours.
    const bool hasOrigin = !Header(conn, "Origin").isEmpty();
    if ((auth.kind == Auth::Cookie && (!SameOrigin(conn) || !SameSecret(Header(conn, "X-CSRF-Token"), auth.csrf))) ||
        (auth.kind == Auth::Bearer && hasOrigin && !SameOrigin(conn))) {
        RespondError(conn, 403);
        return;
    }
    int status = 0;
    if (!ReadBody(conn, m_options.requestTimeoutMs, &status)) {
        RespondError(conn, status);
        return;
    }
    const CommandOutcome outcome = m_port.command ? m_port.command(command, peer) : CommandOutcome::NoAnswer;
    if (outcome == CommandOutcome::Done)
        RespondJson(conn, 200, QJsonObject{{"ok", true}});
    else
        RespondError(conn, outcome == CommandOutcome::Refused ? 409 : 504);
}

void WebServer::Events(mg_connection* conn)
{
    // Each stream holds a thread for as long as it lasts: a few at a time.
    if (m_streams.fetch_add(1) >= m_options.maxEventStreams) {
        m_streams.fetch_sub(1);
        RespondError(conn, 503, {{"Retry-After", "5"}});
        return;
    }
    const QByteArray lastId = Header(conn, "Last-Event-ID");
    bool resumed = false;
    quint64 next = lastId.toULongLong(&resumed) + 1;
    if (!resumed) {
        const LogBatch tail = m_feed.Tail(500); // a new reader gets the last lines first
        next = tail.next - quint64(tail.lines.size());
    }
    // The stream ends only with its connection.
    const QByteArray head =
        ResponseHead(200, "text/event-stream; charset=utf-8", -1, {{"Connection", "close"}}, ::time(nullptr)) +
        "retry: 2000\n\n";
    quint64 version = 0;
    QElapsedTimer quiet;
    quiet.start();
    bool open = mg_write(conn, head.constData(), size_t(head.size())) == int(head.size());
    while (open && !m_feed.Closed()) {
        QByteArray out;
        const auto snapshot = m_feed.Snapshot();
        if (snapshot->version != version) {
            version = snapshot->version;
            out += "event: status\ndata: " + snapshot->statusJson + "\n\n";
        }
        const LogBatch batch = m_feed.LinesFrom(next, 4096);
        if (batch.dropped > 0)
            out += "event: dropped\ndata: " + QByteArray::number(batch.dropped) + "\n\n";
        quint64 n = batch.next - quint64(batch.lines.size());
        for (const QByteArray& line : batch.lines) {
            // A line never holds a line break: the log is made of single lines.
            QByteArray text = line;
            text.replace('\r', ' ').replace('\n', ' ');
            out += "id: " + QByteArray::number(n++) + "\ndata: " + text + "\n\n";
        }
        next = batch.next;
        if (out.isEmpty() && quiet.elapsed() >= 15000)
            out = ": keep-alive\n\n"; // lets a proxy and the client see the stream live
        if (!out.isEmpty()) {
            quiet.restart();
            open = mg_write(conn, out.constData(), size_t(out.size())) == int(out.size());
        }
        if (open && batch.lines.size() < 4096)
            m_feed.Wait(next, version, 1000);
    }
    m_streams.fetch_sub(1);
}
