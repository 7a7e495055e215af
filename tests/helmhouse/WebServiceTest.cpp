// The web console of a real controller with stand-in servers, reached over real sockets:
// who gets in, what a request may make it do, and what a hostile client cannot.
#include "tests/helmhouse/HttpProbe.h"
#include "tests/helmhouse/ServerTree.h"
#include "tests/helmhouse/ServiceHarness.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A self-signed certificate for 127.0.0.1 and its key, made by the openssl command.
void MakeCertificate(const QString& certificate, const QString& key)
{
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate});
    EXPECT_TRUE(openssl.waitForFinished(60000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
}

// The TCP ports a process listens on, from its descriptors and the kernel's socket table.
QList<quint16> ListeningPorts(pid_t pid)
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target.contains("socket:["))
            inodes.insert(target.section('[', 1).section(']', 0, 0).toLatin1());
    }
    QList<quint16> ports;
    for (const QByteArray& line : ReadAll("/proc/net/tcp").split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[3] == "0A" && inodes.contains(fields[9]))
            ports.append(QString::fromLatin1(fields[1]).section(u':', 1).toUShort(nullptr, 16));
    }
    return ports;
}

// A tree of seven stand-ins, its controller started with the console on a free port, and
// the servers running.
class WebConsole : public ::testing::Test {
protected:
    // More of [Web] for a fixture of its own.
    virtual QByteArray WebSection() { return "Listen=127.0.0.1:" + QByteArray::number(m_port) + "\r\n"; }
    void SetUp() override
    {
        m_root = m_dir.path();
        m_port = FreePort();
        MakeServerTree(m_root, "ReadyDelay=100\r\nLogLines=1\r\n", "StopTimeOut=1500\r\n[Web]\r\n" + WebSection());
        m_guard = std::make_unique<StandinGuard>(m_root);
        m_controller = std::make_unique<Controller>(m_root);
        ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(m_root, {"Keyport"}); }, 60000));
        m_token = ReadAll(m_root + "/helmhouse.web-token").trimmed();
        ASSERT_EQ(m_token.size(), 64);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Phase() == "running"; }, 10000));
    }
    void TearDown() override
    {
        m_controller.reset();
        m_guard.reset();
    }

    HttpHeaders Bearer() const { return {{"Authorization", "Bearer " + m_token}}; }
    QByteArray Origin() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    HttpReply Get(const QByteArray& path, const HttpHeaders& headers, const char* from = "127.0.0.1")
    {
        return HttpExchange(m_port, HttpRequest(m_port, "GET", path, headers), 15000, from);
    }
    HttpReply Post(const QByteArray& path, const HttpHeaders& headers, const QByteArray& body = {},
                   const char* from = "127.0.0.1")
    {
        return HttpExchange(m_port, HttpRequest(m_port, "POST", path, headers, body), 15000, from);
    }
    virtual QByteArray StatusBody() { return Get("/api/status", Bearer()).body; }
    QString Phase()
    {
        return QJsonDocument::fromJson(StatusBody()).object()["controller"].toObject()["phase"].toString();
    }
    QString Log() const
    {
        return QString::fromUtf8(
            ReadAll(m_root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
    }
    bool AnyStopAsked() const
    {
        for (const char* d : kDirs)
            if (Journal(m_root, d).contains("received 2000"))
                return true;
        return false;
    }
    // The servers were asked to stop one after the other in the stop order, and all ended.
    void ExpectStoppedInOrder()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return Phase() == "idle"; }, 60000));
        ExpectStopRequestsInOrder(m_root);
    }
    // A session of the page: its cookie and its CSRF token.
    std::pair<QByteArray, QByteArray> LogIn()
    {
        const HttpReply reply = Post("/api/login", {{"Origin", Origin()}, {"Content-Type", "application/json"}},
                                     R"({"token":")" + m_token + R"("})");
        const QByteArray cookie = reply.Header("Set-Cookie");
        return {cookie.left(cookie.indexOf(';')),
                QJsonDocument::fromJson(reply.body).object()["csrf"].toString().toLatin1()};
    }

    QTemporaryDir m_dir;
    QString m_root;
    quint16 m_port = 0;
    QByteArray m_token;
    std::unique_ptr<StandinGuard> m_guard;
    std::unique_ptr<Controller> m_controller;
};
} // namespace

TEST_F(WebConsole, WithoutTheTokenNothingIsShownOrDone)
{
    // From another loopback address than the test's own requests: these failures slow that
    // address down, not ours.
    const char* stranger = "127.0.0.3";
    struct Case {
        QByteArray method, path;
        HttpHeaders headers;
        int status;
    } cases[] = {
        {"GET", "/api/status", {}, 401},
        {"GET", "/api/log?since=0", {}, 401},
        {"GET", "/api/events", {}, 401},
        {"GET", "/metrics", {}, 401},
        {"POST", "/api/stop", {}, 401},
        {"POST", "/api/stop", {{"Cookie", "helmhouse_session=0123456789abcdef"}}, 401},
        {"POST", "/api/stop", {{"Authorization", "Bearer " + QByteArray(64, 'a')}}, 401},
        {"POST", "/api/stop", {{"Authorization", "Basic YWRtaW46YWRtaW4="}}, 401},
    };
    for (const Case& c : cases) {
        const HttpReply reply = HttpExchange(m_port, HttpRequest(m_port, c.method, c.path, c.headers), 15000, stranger);
        EXPECT_EQ(reply.status, c.status) << c.method.constData() << " " << c.path.constData();
        EXPECT_FALSE(reply.body.contains("Vaulthost")) << c.path.constData();
    }
    // A command by GET is no command, whatever the credentials.
    EXPECT_EQ(Get("/api/stop", Bearer()).status, 405);
    EXPECT_EQ(Get("/api/start", Bearer()).status, 405);
    QTest::qWait(1000);
    EXPECT_FALSE(AnyStopAsked());
    EXPECT_EQ(Phase(), "running");
    EXPECT_FALSE(Log().contains(U("停止游戏服务器")));
    EXPECT_TRUE(Log().contains(U("网页控制台: 已拒绝来自 127.0.0.3 的")));
}

TEST_F(WebConsole, SessionCookieNeedsTheSameOriginAndTheCsrfHeader)
{
    // A login posted by another site's page is refused.
    EXPECT_EQ(Post("/api/login", {{"Origin", "http://evil.example"}}, R"({"token":")" + m_token + R"("})").status, 403);
    EXPECT_EQ(Post("/api/login", {}, R"({"token":")" + m_token + R"("})").status, 403); // no origin at all

    const HttpReply login = Post("/api/login", {{"Origin", Origin()}}, R"({"token":")" + m_token + R"("})");
    ASSERT_EQ(login.status, 200);
    const QByteArray setCookie = login.Header("Set-Cookie");
    EXPECT_TRUE(setCookie.startsWith("helmhouse_session=")) << setCookie.constData();
    EXPECT_TRUE(setCookie.contains("; HttpOnly")) << setCookie.constData();
    EXPECT_TRUE(setCookie.contains("; SameSite=Strict")) << setCookie.constData();
    EXPECT_FALSE(setCookie.contains("Secure")) << "no TLS here: " << setCookie.constData();
    EXPECT_FALSE(login.body.contains(m_token));
    const auto [cookie, csrf] = LogIn();
    ASSERT_EQ(csrf.size(), 64);

    // The status is what helmhouse-cli status --json says.
    const HttpReply status = Get("/api/status", {{"Cookie", cookie}});
    ASSERT_EQ(status.status, 200);
    const CliResult cli = RunCli(m_root, {"status", "--json"});
    ASSERT_EQ(cli.exitCode, 0);
    const QJsonObject web = QJsonDocument::fromJson(status.body).object();
    const QJsonObject local = QJsonDocument::fromJson(cli.out).object();
    EXPECT_EQ(web.keys(), local.keys());
    EXPECT_EQ(web["controller"], local["controller"]);
    EXPECT_EQ(web["servers"], local["servers"]);

    struct Case {
        const char* what;
        HttpHeaders headers;
    } refused[] = {
        {"no CSRF header", {{"Cookie", cookie}, {"Origin", Origin()}}},
        {"a wrong CSRF header", {{"Cookie", cookie}, {"Origin", Origin()}, {"X-CSRF-Token", QByteArray(64, '0')}}},
        {"another origin", {{"Cookie", cookie}, {"Origin", "http://evil.example"}, {"X-CSRF-Token", csrf}}},
        {"a look-alike origin", {{"Cookie", cookie}, {"Origin", Origin() + ".evil.example"}, {"X-CSRF-Token", csrf}}},
        {"no origin and no referer", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}}},
        {"another site's referer", {{"Cookie", cookie}, {"Referer", "http://evil.example/"}, {"X-CSRF-Token", csrf}}},
        {"a bearer request from another origin",
         {{"Authorization", "Bearer " + m_token}, {"Origin", "http://evil.example"}}},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(Post("/api/stop", c.headers).status, 403) << c.what;
    }
    QTest::qWait(1000);
    EXPECT_FALSE(AnyStopAsked());

    const HttpReply stop = Post("/api/stop", {{"Cookie", cookie}, {"Origin", Origin()}, {"X-CSRF-Token", csrf}});
    EXPECT_EQ(stop.status, 200) << stop.body.constData();
    ExpectStoppedInOrder();
    EXPECT_TRUE(Log().contains(U("网页控制台 127.0.0.1: 停止游戏服务器")));

    // After the logout the cookie opens nothing.
    EXPECT_EQ(Post("/api/logout", {{"Cookie", cookie}, {"Origin", Origin()}, {"X-CSRF-Token", csrf}}).status, 200);
    EXPECT_EQ(Get("/api/status", {{"Cookie", cookie}}).status, 401);
}

TEST_F(WebConsole, HostileRequestsGetNothingAndTheServerLivesOn)
{
    // Only the compiled-in files are served: no path reaches the disk.
    for (const char* path : {"/../helmhouse.web-token", "/%2e%2e/helmhouse.web-token", "/app.js/../../Config.ini",
                             "/..%2fConfig.ini", "/%2e%2e%2f%2e%2e%2fetc/passwd", "//etc/passwd", "/Config.ini",
                             "/helmhouse.web-token", "/Logs/", "/app.js%00.html", "/./app.js/.."}) {
        const HttpReply reply =
            HttpExchange(m_port, "GET " + QByteArray(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(reply.status == 404 || reply.status == 400) << path << " " << reply.status;
        EXPECT_FALSE(reply.body.contains(m_token)) << path;
        EXPECT_FALSE(reply.body.contains("[GameConf]")) << path;
    }
    // The page itself: strict policy, nothing from elsewhere.
    const HttpReply page = Get("/", {});
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains(U("停止游戏服务器").toUtf8()));
    EXPECT_EQ(page.Header("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
              "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(page.Header("Access-Control-Allow-Origin").isEmpty());
    EXPECT_FALSE(page.body.contains("http://"));
    EXPECT_FALSE(page.body.contains("https://"));

    // An oversized head or body is refused without being read to its end.
    const HttpReply bigHead =
        Get("/api/status", {{"X-Padding", QByteArray(64 * 1024, 'a')}, {"Authorization", "Bearer " + m_token}});
    EXPECT_TRUE(bigHead.status == 0 || bigHead.status == 400 || bigHead.status == 413 || bigHead.status == 431)
        << bigHead.status;
    QElapsedTimer clock;
    clock.start();
    const HttpReply bigBody =
        HttpExchange(m_port, "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) +
                                 "\r\nOrigin: " + Origin() + "\r\nContent-Length: 100000000\r\n\r\n{");
    EXPECT_EQ(bigBody.status, 413);
    // The connection ends at the latest when the request time-outs run out, not after 100 MB.
    EXPECT_LT(clock.elapsed(), 14000);

    // A client that sends one byte a second loses its connection once the request time is up,
    // and meanwhile the others are served.
    const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray dribble = "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Slow: " + QByteArray(100, 'a');
    clock.restart();
    bool closed = false;
    for (qsizetype i = 0; i < dribble.size() && clock.elapsed() < 30000 && !closed; ++i) {
        closed = ::send(slow, dribble.constData() + i, 1, MSG_NOSIGNAL) != 1;
        char byte = 0;
        const ssize_t n = ::recv(slow, &byte, 1, MSG_DONTWAIT);
        closed = closed || n == 0 || (n == 1); // an answer (400) also ends it
        if (i == 2) {
            EXPECT_EQ(Get("/api/status", Bearer()).status, 200); // served while the slow one dribbles
        }
        QTest::qWait(1000);
    }
    ::close(slow);
    EXPECT_TRUE(closed);
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(Phase(), "running");
    EXPECT_FALSE(AnyStopAsked());
}

TEST_F(WebConsole, ThousandBadLoginsAreSlowedLoggedAndTheControllerStaysResponsive)
{
    const char* guesser = "127.0.0.4";
    int refused = 0, locked = 0, other = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 1000 && clock.elapsed() < 120000; ++i) {
        const QByteArray guess = QByteArray::number(i).rightJustified(64, '0');
        const HttpReply reply = Post("/api/login", {{"Origin", Origin()}}, R"({"token":")" + guess + R"("})", guesser);
        (reply.status == 401 ? refused : reply.status == 429 ? locked : other)++;
    }
    EXPECT_EQ(refused + locked, 1000);
    EXPECT_EQ(other, 0);
    // Only the first few guesses were even compared; every later one was turned away.
    EXPECT_LE(refused, 8);
    // The right token does not help a locked-out address either.
    EXPECT_EQ(Post("/api/login", {{"Origin", Origin()}}, R"({"token":")" + m_token + R"("})", guesser).status, 429);
    EXPECT_TRUE(Log().contains(U("网页控制台: 已拒绝来自 127.0.0.4 的错误令牌登录（连续第 1 次）")));
    EXPECT_TRUE(Log().contains(U("秒内不再接受来自 127.0.0.4 的尝试")));

    // Others get in, and the controller's own thread answers at once.
    clock.restart();
    EXPECT_EQ(Get("/api/status", Bearer()).status, 200);
    const HttpReply stop = Post("/api/stop", Bearer());
    EXPECT_EQ(stop.status, 200) << stop.body.constData();
    EXPECT_LT(clock.elapsed(), 5000);
    ExpectStoppedInOrder();
}

TEST_F(WebConsole, LogStreamMetricsAndTokenRenewal)
{
    // The stream: the state first, then the log lines with their numbers.
    const HttpReply events = HttpExchange(m_port, HttpRequest(m_port, "GET", "/api/events", Bearer()), 2000);
    EXPECT_EQ(events.status, 200);
    EXPECT_EQ(events.Header("Content-Type"), "text/event-stream; charset=utf-8");
    EXPECT_TRUE(events.body.contains("event: status\ndata: {\"controller\":"));
    EXPECT_TRUE(events.body.contains(U("游戏控制器启动成功...").toUtf8()));
    EXPECT_TRUE(events.body.contains("\nid: "));

    const HttpReply log = Get("/api/log?since=0", Bearer());
    ASSERT_EQ(log.status, 200);
    const QJsonObject lines = QJsonDocument::fromJson(log.body).object();
    EXPECT_EQ(lines["first"].toInt(), 1);
    EXPECT_TRUE(lines["lines"].toArray().first().toString().endsWith(U("游戏控制器启动成功...")));
    const int last = lines["last"].toInt();
    const HttpReply later = Get("/api/log?since=" + QByteArray::number(last), Bearer());
    EXPECT_EQ(QJsonDocument::fromJson(later.body).object()["first"].toInt(), last + 1);

    const HttpReply metrics = Get("/metrics", Bearer());
    ASSERT_EQ(metrics.status, 200);
    EXPECT_TRUE(metrics.Header("Content-Type").startsWith("text/plain; version=0.0.4"));
    for (const char* server : {"Vaulthost", "Keyhost", "Tallyhost", "Realmhost", "Playport", "Pickport", "Keyport"})
        EXPECT_TRUE(metrics.body.contains("helmhouse_server_up{server=\"" + QByteArray(server) + "\"} 1\n")) << server;
    EXPECT_TRUE(metrics.body.contains("helmhouse_controller_phase{phase=\"running\"} 1\n"));

    // A new token: the old one and its sessions open nothing any more.
    const auto [cookie, csrf] = LogIn();
    EXPECT_EQ(Get("/api/status", {{"Cookie", cookie}}).status, 200);
    const CliResult renewed = RunCli(m_root, {"web-token", "--renew"});
    ASSERT_EQ(renewed.exitCode, 0);
    const QByteArray token = renewed.out.trimmed();
    ASSERT_EQ(token.size(), 64);
    EXPECT_NE(token, m_token);
    QTest::qWait(1500);
    EXPECT_EQ(Get("/api/status", {{"Authorization", "Bearer " + token}}).status, 200);
    EXPECT_EQ(Get("/api/status", {{"Cookie", cookie}}).status, 401);
    EXPECT_EQ(Get("/api/status", Bearer()).status, 401);
    EXPECT_EQ(RunCli(m_root, {"web-token"}).out.trimmed(), token);
}

TEST(WebConsoleSetup, OffByDefaultAndNoPlainRemote)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=100\r\n",
                   "[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n"
                   "[Tallyhost]\r\nGetStart=0\r\n[Pickport]\r\nGetStart=0\r\n"
                   "[Keyport]\r\nGetStart=0\r\n[Playport]\r\nCount=0\r\n");
    const StandinGuard guard(root);
    const quint16 port = FreePort();
    {
        // No [Web]: nothing listens and no token is made.
        Controller controller(root, {"--unattended"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost"}); }, 30000));
        EXPECT_FALSE(QFile::exists(root + "/helmhouse.web-token"));
        controller.Signal(SIGTERM);
        ASSERT_TRUE(controller.Finished(30000));
    }
    {
        // All addresses without TLS: refused, said on stderr, and the controller runs on.
        Controller controller(root, {"--web", "0.0.0.0:" + QString::number(port)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root + "/helmhouse.state"); }, 30000));
        QTest::qWait(500);
        EXPECT_EQ(HttpExchange(port, HttpRequest(port, "GET", "/", {}), 2000).status, 0);
        EXPECT_EQ(controller.Process().state(), QProcess::Running);
        controller.Signal(SIGTERM);
        ASSERT_TRUE(controller.Finished(30000));
        EXPECT_TRUE(controller.Errors().contains(U("不是环回地址").toUtf8()));
        EXPECT_FALSE(QFile::exists(root + "/helmhouse.web-token"));
    }
    {
        // HTTPS asked for with files that are no certificate: refused, never served plain.
        WriteAll(root + "/cert.pem", "-----BEGIN CERTIFICATE-----\n");
        WriteAll(root + "/key.pem", "-----BEGIN PRIVATE KEY-----\n");
        const QByteArray config = ReadAll(root + "/Config.ini");
        WriteAll(root + "/Config.ini", config + "[Web]\r\nCertificate=cert.pem\r\nKey=key.pem\r\n");
        Controller controller(root, {"--web", "127.0.0.1:" + QString::number(port)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root + "/helmhouse.state"); }, 30000));
        QTest::qWait(500);
        EXPECT_EQ(HttpExchange(port, HttpRequest(port, "GET", "/", {}), 2000).status, 0);
        controller.Signal(SIGTERM);
        ASSERT_TRUE(controller.Finished(30000));
        EXPECT_TRUE(controller.Errors().contains(
            U("网页控制台未启动: HTTPS 无法在 127.0.0.1:%1 启动: Certificate=%2/cert.pem 不是 PEM 证书")
                .arg(port)
                .arg(root)
                .toUtf8()))
            << controller.Errors().constData();
        WriteAll(root + "/Config.ini", config);
    }
    {
        // On purpose: served, with a warning in the log at the start.
        WriteAll(root + "/Config.ini", ReadAll(root + "/Config.ini") + "[Web]\r\nAllowPlainRemote=1\r\n");
        Controller controller(root, {"--web", "0.0.0.0:" + QString::number(port)});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return HttpExchange(port, HttpRequest(port, "GET", "/", {}), 2000).status == 200; }, 30000));
        const QString log =
            QString::fromUtf8(ReadAll(root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
        EXPECT_TRUE(log.contains(U("警告: 网页控制台在 0.0.0.0:") + QString::number(port) +
                                 U(" 上不使用 TLS（AllowPlainRemote=1）")));
        controller.Signal(SIGTERM);
        ASSERT_TRUE(controller.Finished(30000));
    }
}

namespace {
// The console behind a TLS proxy: the browser's origin is the proxy's.
class WebConsoleBehindProxy : public WebConsole {
protected:
    QByteArray WebSection() override { return WebConsole::WebSection() + "PublicOrigin=" + kProxy + "/\r\n"; }
    static constexpr const char* kProxy = "https://game.example.org";
};
} // namespace

TEST_F(WebConsoleBehindProxy, TheProxysOriginIsOursAndCookiesAreSecure)
{
    const QByteArray body = R"({"token":")" + m_token + R"("})";
    // The proxy's origin and our own are accepted; what only looks like them is not.
    for (const QByteArray& origin : {QByteArray(kProxy), Origin()}) {
        const HttpReply login = Post("/api/login", {{"Origin", origin}}, body);
        ASSERT_EQ(login.status, 200) << origin.constData();
        // The browser reaches the page over HTTPS: the cookie goes only there.
        EXPECT_TRUE(login.Header("Set-Cookie").endsWith("; Secure")) << login.Header("Set-Cookie").constData();
    }
    for (const char* origin : {"http://game.example.org", "https://game.example.org.evil.example",
                               "https://game.example.org:8443", "https://evil.example"})
        EXPECT_EQ(Post("/api/login", {{"Origin", origin}}, body).status, 403) << origin;

    const HttpReply login = Post("/api/login", {{"Origin", kProxy}}, body);
    const QByteArray setCookie = login.Header("Set-Cookie");
    const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));
    const QByteArray csrf = QJsonDocument::fromJson(login.body).object()["csrf"].toString().toLatin1();
    // A state-changing request under the session: the proxy's origin or its page as referer.
    EXPECT_EQ(
        Post("/api/logout", {{"Cookie", cookie}, {"Origin", "https://evil.example"}, {"X-CSRF-Token", csrf}}).status,
        403);
    EXPECT_EQ(Post("/api/logout",
                   {{"Cookie", cookie}, {"Referer", "https://game.example.org.evil.example/"}, {"X-CSRF-Token", csrf}})
                  .status,
              403);
    EXPECT_EQ(Get("/api/status", {{"Cookie", cookie}}).status, 200); // still logged in
    const HttpReply logout =
        Post("/api/logout", {{"Cookie", cookie}, {"Referer", QByteArray(kProxy) + "/"}, {"X-CSRF-Token", csrf}});
    EXPECT_EQ(logout.status, 200);
    EXPECT_TRUE(logout.Header("Set-Cookie").contains("Max-Age=0; Secure")) << logout.Header("Set-Cookie").constData();
    EXPECT_EQ(Get("/api/status", {{"Cookie", cookie}}).status, 401);
}

namespace {
struct CurlReply {
    int status = 0;
    QByteArray head, body;
};

// HTTPS on all addresses with a certificate made for the test; requests go through curl.
class WebConsoleOverTls : public WebConsole {
protected:
    QByteArray WebSection() override
    {
        MakeCertificate(m_dir.filePath("web-cert.pem"), m_dir.filePath("web-key.pem"));
        // Not loopback and no AllowPlainRemote: allowed, since it is HTTPS.
        return "Listen=0.0.0.0:" + QByteArray::number(m_port) +
               "\r\nCertificate=web-cert.pem\r\nKey=" + m_dir.filePath("web-key.pem").toUtf8() + "\r\n";
    }
    QByteArray Url(const QByteArray& path) const { return "https://127.0.0.1:" + QByteArray::number(m_port) + path; }
    QByteArray TlsOrigin() const { return "https://127.0.0.1:" + QByteArray::number(m_port); }
    CurlReply Curl(const QByteArray& method, const QByteArray& path, const HttpHeaders& headers,
                   const QByteArray& body = {}, const char* from = "127.0.0.1")
    {
        QStringList args = {"-sS",         "-i", "--max-time", "20",  "--cacert", m_dir.filePath("web-cert.pem"),
                            "--interface", from, "-X",         method};
        for (const auto& [name, value] : headers)
            args << "-H" << name + ": " + value;
        if (!body.isEmpty())
            args << "-H"
                 << "Content-Type: application/json"
                 << "--data-binary" << body;
        args << Url(path);
        QProcess curl;
        curl.start("curl", args);
        curl.waitForFinished(30000);
        const QByteArray out = curl.readAllStandardOutput();
        CurlReply reply;
        const qsizetype split = out.indexOf("\r\n\r\n");
        reply.head = out.left(split);
        reply.body = split < 0 ? QByteArray() : out.mid(split + 4);
        if (out.startsWith("HTTP/"))
            reply.status = out.mid(out.indexOf(' ') + 1, 3).toInt();
        return reply;
    }
    static QByteArray HeaderOf(const CurlReply& reply, const QByteArray& name)
    {
        for (const QByteArray& line : reply.head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ":"))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    QByteArray StatusBody() override { return Curl("GET", "/api/status", Bearer()).body; }
};
} // namespace

TEST_F(WebConsoleOverTls, HttpsWithTheClientsAddressAndSecureCookies)
{
    EXPECT_TRUE(Log().contains("网页控制台: https://0.0.0.0:" + QString::number(m_port) + "/")) << Log().toStdString();
    const CurlReply page = Curl("GET", "/", {});
    ASSERT_EQ(page.status, 200) << page.head.constData();
    EXPECT_TRUE(page.body.contains(U("停止游戏服务器").toUtf8()));
    EXPECT_EQ(QJsonDocument::fromJson(Curl("GET", "/api/status", Bearer()).body).object()["servers"].toArray().size(),
              7);
    // Plain HTTP on the HTTPS port gets no answer of the server's.
    EXPECT_EQ(HttpExchange(m_port, HttpRequest(m_port, "GET", "/api/status", Bearer()), 5000).status, 0);

    // Refusals name the client behind TLS, and slow down that client only.
    EXPECT_EQ(Curl("GET", "/api/status", {{"Authorization", "Bearer " + QByteArray(64, 'a')}}, {}, "127.0.0.5").status,
              401);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Log().contains(U("网页控制台: 已拒绝来自 127.0.0.5 的错误令牌（连续第 1 次）")); }, 5000))
        << Log().toStdString();

    // The login's cookie is for HTTPS only; the page's origin is the https one.
    const QByteArray body = R"({"token":")" + m_token + R"("})";
    EXPECT_EQ(Curl("POST", "/api/login", {{"Origin", "http://127.0.0.1:" + QByteArray::number(m_port)}}, body).status,
              403);
    const CurlReply login = Curl("POST", "/api/login", {{"Origin", TlsOrigin()}}, body, "127.0.0.6");
    ASSERT_EQ(login.status, 200) << login.head.constData();
    const QByteArray setCookie = HeaderOf(login, "Set-Cookie");
    EXPECT_TRUE(setCookie.startsWith("helmhouse_session=")) << setCookie.constData();
    EXPECT_TRUE(setCookie.endsWith("; HttpOnly; SameSite=Strict; Max-Age=43200; Secure")) << setCookie.constData();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log().contains(U("网页控制台: 127.0.0.6 已登录")); }, 5000));
    const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));
    const QByteArray csrf = QJsonDocument::fromJson(login.body).object()["csrf"].toString().toLatin1();
    EXPECT_EQ(
        Curl("POST", "/api/stop",
             {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:" + QByteArray::number(m_port)}, {"X-CSRF-Token", csrf}})
            .status,
        403);
    QTest::qWait(500);
    EXPECT_FALSE(AnyStopAsked());
    const CurlReply stop = Curl("POST", "/api/stop",
                                {{"Cookie", cookie}, {"Origin", TlsOrigin()}, {"X-CSRF-Token", csrf}}, {}, "127.0.0.6");
    EXPECT_EQ(stop.status, 200) << stop.head.constData() << stop.body.constData();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log().contains(U("网页控制台 127.0.0.6: 停止游戏服务器")); }, 5000));
    ExpectStoppedInOrder();
}

TEST_F(WebConsoleOverTls, ThePlainPortBehindTheFrontRefusesWhoeverBypassesIt)
{
    // The HTTP server's own port: on loopback, and none of the controller's other listeners.
    QList<quint16> ports = ListeningPorts(m_controller->Pid());
    ASSERT_TRUE(ports.removeOne(m_port)) << "the HTTPS port is not the controller's";
    ASSERT_EQ(ports.size(), 1) << "one plain port behind the front";
    const quint16 plain = ports.first();

    // Right token, right origin, from loopback: still refused, since it did not come through TLS.
    const QByteArray origin = "https://127.0.0.1:" + QByteArray::number(m_port);
    for (const QByteArray& request :
         {HttpRequest(plain, "GET", "/api/status", Bearer()), HttpRequest(plain, "GET", "/", {}),
          HttpRequest(plain, "GET", "/api/events", Bearer()),
          HttpRequest(plain, "POST", "/api/login", {{"Origin", origin}}, R"({"token":")" + m_token + R"("})"),
          HttpRequest(plain, "POST", "/api/stop", {{"Authorization", "Bearer " + m_token}, {"Origin", origin}})}) {
        const HttpReply reply = HttpExchange(plain, request, 5000);
        EXPECT_EQ(reply.status, 403) << request.left(request.indexOf('\r')).constData();
        EXPECT_FALSE(reply.body.contains("Vaulthost"));
        EXPECT_TRUE(reply.Header("Set-Cookie").isEmpty());
    }
    // Also on a connection kept open: the second request is refused like the first.
    const QByteArray keptOpen =
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_token + "\r\n\r\n";
    const HttpReply twice = HttpExchange(plain, keptOpen + keptOpen, 3000);
    EXPECT_EQ(twice.status, 403);
    EXPECT_FALSE(twice.body.contains("HTTP/1.1 200"));
    EXPECT_FALSE(twice.body.contains("Vaulthost"));
    QTest::qWait(1000);
    EXPECT_FALSE(AnyStopAsked());
    // Through the front the same token is served.
    EXPECT_EQ(Curl("GET", "/api/status", Bearer()).status, 200);
}

TEST(WebConsoleSetup, AKeyOfAnotherPairIsRefusedAtTheStart)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=100\r\n",
                   "[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n"
                   "[Tallyhost]\r\nGetStart=0\r\n[Pickport]\r\nGetStart=0\r\n"
                   "[Keyport]\r\nGetStart=0\r\n[Playport]\r\nCount=0\r\n"
                   "[Web]\r\nCertificate=a-cert.pem\r\nKey=b-key.pem\r\n");
    MakeCertificate(root + "/a-cert.pem", root + "/a-key.pem");
    MakeCertificate(root + "/b-cert.pem", root + "/b-key.pem");
    const StandinGuard guard(root);
    const quint16 port = FreePort();
    Controller controller(root, {"--unattended", "--web", "127.0.0.1:" + QString::number(port)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost"}); }, 30000));
    const QString expected =
        U("网页控制台未启动: HTTPS 无法在 127.0.0.1:%1 启动: Key=%2/b-key.pem 与 Certificate=%2/a-cert.pem "
          "不匹配（私钥不属于该证书）")
            .arg(port)
            .arg(root);
    const QString log =
        QString::fromUtf8(ReadAll(root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
    EXPECT_TRUE(log.contains(expected)) << log.toStdString();
    EXPECT_TRUE(controller.Errors().contains("helmhouse: " + expected.toUtf8())) << controller.Errors().constData();
    // Nothing listens, and the servers run on.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(probe);
    EXPECT_EQ(controller.Process().state(), QProcess::Running);
    controller.Signal(SIGTERM);
    ASSERT_TRUE(controller.Finished(30000));
}

TEST(WebConsoleSetup, AnUntrustedTokenFileIsToldInTheLogInChineseAndByTheCliInEnglish)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    MakeServerTree(root, "ReadyDelay=100\r\n",
                   "[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n"
                   "[Tallyhost]\r\nGetStart=0\r\n[Pickport]\r\nGetStart=0\r\n"
                   "[Keyport]\r\nGetStart=0\r\n[Playport]\r\nCount=0\r\n");
    const QString tokenFile = root + "/helmhouse.web-token";
    WriteAll(tokenFile, QByteArray(64, 'a') + "\n");
    ::chmod(QFile::encodeName(tokenFile).constData(), 0644);
    const StandinGuard guard(root);
    const quint16 port = FreePort();
    Controller controller(root, {"--unattended", "--web", "127.0.0.1:" + QString::number(port)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllReady(root, {"Vaulthost"}); }, 30000));
    const QString expected =
        U("网页控制台未启动: %1 可被其他用户读取（权限 644），不予使用；请运行 helmhouse-cli web-token --renew")
            .arg(tokenFile);
    const QString log =
        QString::fromUtf8(ReadAll(root + "/Logs/helmhouse-" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
    EXPECT_TRUE(log.contains(expected)) << log.toStdString();
    EXPECT_TRUE(controller.Errors().contains("helmhouse: " + expected.toUtf8())) << controller.Errors().constData();
    EXPECT_EQ(HttpExchange(port, HttpRequest(port, "GET", "/", {}), 2000).status, 0);

    const CliResult cli = RunCli(root, {"web-token"});
    EXPECT_EQ(cli.exitCode, 1);
    EXPECT_EQ(cli.out, "");
    EXPECT_EQ(cli.err, "helmhouse-cli: " + tokenFile.toUtf8() +
                           " may be read by others (mode 644): not used; run helmhouse-cli web-token --renew\n");
    controller.Signal(SIGTERM);
    ASSERT_TRUE(controller.Finished(30000));
}

TEST(WebLogs, FollowGoesOnInTheNextDaysFileAfterMidnight)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Logs"));
    const QString today = dir.filePath("Logs/helmhouse-20261216.log");
    const QString tomorrow = dir.filePath("Logs/helmhouse-20261217.log");
    WriteAll(today,
             U("[2026/12/16 23:59:57] 一\n[2026/12/16 23:59:58] Keyport: 二\n[2026/12/16 23:59:58] 三\n").toUtf8());
    QProcess cli; // ended and reaped by its destructor on every path
    cli.setWorkingDirectory(dir.path());
    cli.start(HELMHOUSE_CLI, {"logs", "-f", "--lines", "2"});
    QByteArray out;
    const auto saw = [&](const QString& text) {
        return QTest::qWaitFor(
            [&] {
                out += cli.readAllStandardOutput();
                return out.contains(text.toUtf8());
            },
            10000);
    };
    ASSERT_TRUE(saw(U("三"))) << out.constData();
    // The last line of the day arrives in two writes; then the controller writes the new day's file.
    QFile file(today);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(U("[2026/12/16 23:59:59] 最后").toUtf8());
    file.flush();
    QTest::qWait(500);
    file.write(U("一行\n").toUtf8());
    file.close();
    ASSERT_TRUE(saw(U("最后一行")));
    // A line the controller never finished (it ended within it) does not hold the follow up.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(U("[2026/12/16 23:59:59] 未写完").toUtf8());
    file.close();
    QTest::qWait(500);
    WriteAll(tomorrow, U("[2026/12/17 0:00:00] 次日第一行\n").toUtf8());
    ASSERT_TRUE(saw(U("次日第一行"))) << out.constData();
    QFile next(tomorrow);
    ASSERT_TRUE(next.open(QIODevice::Append));
    next.write(U("[2026/12/17 0:00:01] 次日第二行\n").toUtf8());
    next.close();
    ASSERT_TRUE(saw(U("次日第二行")));
    // Every line once, in order: the last two of the day before the start, then the rest.
    EXPECT_EQ(QString::fromUtf8(out),
              U("[2026/12/16 23:59:58] Keyport: 二\n[2026/12/16 23:59:58] 三\n[2026/12/16 23:59:59] 最后一行\n"
                "[2026/12/16 23:59:59] 未写完\n[2026/12/17 0:00:00] 次日第一行\n[2026/12/17 0:00:01] 次日第二行\n"));
    EXPECT_EQ(cli.state(), QProcess::Running);
}
