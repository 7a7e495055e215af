// The web console's parts that need no server: where it may listen, the token file, the
// metrics text and the log feed.
#include "helmhouse/web/ConsoleFeed.h"
#include "helmhouse/web/MetricsText.h"
#include "helmhouse/web/WebSettings.h"
#include "helmhouse/web/WebToken.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(WebSettings, WhereTheConsoleMayListen)
{
    // The key and certificate files must exist under the base directory for the TLS case; the
    // refusal at the end depends on this directory.
    QTemporaryDir dir;
    WriteAll(dir.filePath("cert.pem"), "x");
    WriteAll(dir.filePath("key.pem"), "x");
    // One row per listen string. An empty error means the plan is allowed, and only then are host,
    // port, TLS and warning compared.
    struct Case {
        const char* listen;
        bool tls, allowPlain;
        const char* error; // part of the refusal; empty: allowed
        bool warning;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8730", false, false, "", false, "127.0.0.1", 8730},
        {"localhost:8731", false, false, "", false, "127.0.0.1", 8731},
        {"127.8.9.10:1", false, false, "", false, "127.8.9.10", 1},
        {"0.0.0.0:8730", false, false, "不是环回地址", false, "", 0},
        {"192.168.1.5:8730", false, false, "不是环回地址", false, "", 0},
        {"0.0.0.0:8730", true, false, "", false, "0.0.0.0", 8730},
        {"0.0.0.0:8730", false, true, "", true, "0.0.0.0", 8730},
        {"127.0.0.1", false, false, "应为 IPv4 地址和端口", false, "", 0},
        {"127.0.0.1:0", false, false, "应为 IPv4 地址和端口", false, "", 0},
        {"127.0.0.1:70000", false, false, "应为 IPv4 地址和端口", false, "", 0},
        {"[::1]:8730", false, false, "应为 IPv4 地址和端口", false, "", 0},
        {"example.org:8730", false, false, "应为 IPv4 地址和端口", false, "", 0},
        {"127.0.0.1.5:80", false, false, "应为 IPv4 地址和端口", false, "", 0},
        {"127.0.0.256:80", false, false, "应为 IPv4 地址和端口", false, "", 0},
    };
    // Each case starts from fresh default settings, so no TLS or plain-remote flag carries over
    // from the row before.
    for (const Case& c : cases) {
        WebSettings s;
        s.Listen = QString::fromLatin1(c.listen);
        s.AllowPlainRemote = c.allowPlain;
        if (c.tls) {
            // The certificate is given as a relative name and the key as an absolute path. The TLS
            // row still passes, so relative names resolve against the directory handed to
            // PlanWebServer.
            s.Certificate = "cert.pem";
            s.Key = dir.filePath("key.pem");
        }
        const WebPlan plan = PlanWebServer(s, dir.path());
        // contains("") is always true, so for allowed rows this check passes trivially and the
        // next line does the real work.
        EXPECT_TRUE(plan.error.contains(QString::fromUtf8(c.error))) << c.listen << ": " << plan.error.toStdString();
        // *c.error == 0 is true only for an empty C string. Any refusal must therefore come with a
        // non-empty message, and an allowed plan must have none.
        EXPECT_EQ(plan.error.isEmpty(), *c.error == 0) << c.listen;
        if (plan.error.isEmpty()) {
            EXPECT_EQ(plan.host, QLatin1String(c.host)) << c.listen;
            EXPECT_EQ(plan.port, c.port) << c.listen;
            EXPECT_EQ(plan.tls, c.tls) << c.listen;
            EXPECT_EQ(!plan.warning.isEmpty(), c.warning) << c.listen;
        }
    }
    // A key that is not there is no TLS: refused, not served in the clear.
    WebSettings s;
    s.Listen = "0.0.0.0:8730";
    s.Certificate = "cert.pem";
    s.Key = "missing.pem";
    EXPECT_TRUE(PlanWebServer(s, dir.path()).error.contains("missing.pem"));
}

TEST(WebSettings, ReadFromTheWebSection)
{
    QTemporaryDir dir;
    // Listen under [GameConf] must be ignored, and the [Web] value carries spaces that the loader
    // is expected to trim.
    WriteAll(dir.filePath("Config.ini"), "[GameConf]\r\nListen=9.9.9.9:1\r\n[Web]\r\nListen= 127.0.0.1:8730 \r\n"
                                         "AllowPlainRemote=1\r\nOpenMetrics=1\r\n");
    const WebSettings s = LoadWebSettings(IniFile(dir.filePath("Config.ini")));
    EXPECT_EQ(s.Listen, "127.0.0.1:8730");
    EXPECT_TRUE(s.AllowPlainRemote);
    EXPECT_TRUE(s.OpenMetrics);
    // The file has no [Web] section at all, so the loader falls back to its defaults.
    WriteAll(dir.filePath("Config.ini"), "[GameConf]\r\nStopTimeOut=1\r\n");
    EXPECT_TRUE(LoadWebSettings(IniFile(dir.filePath("Config.ini"))).Listen.isEmpty()); // off by default
}

TEST(WebToken, PrivateFileMadeOnceAndRenewed)
{
    QTemporaryDir dir;
    WebTokenProblem problem;
    const QString token = LoadOrCreateWebToken(dir.path(), &problem);
    // The problem text is printed only if creating the token fails.
    ASSERT_EQ(token.size(), 64) << problem.CliText().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("helmhouse.web-token")).constData(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only owner read and write may remain.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadAll(dir.filePath("helmhouse.web-token")), token.toLatin1() + "\n");
    // A second load returns the stored token instead of making a new one.
    EXPECT_EQ(LoadOrCreateWebToken(dir.path(), &problem), token);
    const QString renewed = RenewWebToken(dir.path(), &problem);
    EXPECT_EQ(renewed.size(), 64);
    EXPECT_NE(renewed, token);
    EXPECT_EQ(LoadOrCreateWebToken(dir.path(), &problem), renewed);
    // Renewal must leave no helmhouse.web-token.new file beside the token.
    EXPECT_FALSE(QFile::exists(dir.filePath("helmhouse.web-token.new")));

    // A token that others could read is no secret any more; one that is not a token is no token.
    // The controller's log says so in Chinese, helmhouse-cli in English.
    const QString path = dir.filePath("helmhouse.web-token");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // Mode 644 makes the load return empty and fill problem in both languages, naming the path and
    // the mode.
    EXPECT_TRUE(LoadOrCreateWebToken(dir.path(), &problem).isEmpty());
    EXPECT_EQ(problem.LogText(),
              path + U(" 可被其他用户读取（权限 644），不予使用；请运行 helmhouse-cli web-token --renew"));
    EXPECT_EQ(problem.CliText(),
              path + " may be read by others (mode 644): not used; run helmhouse-cli web-token --renew");
    ::chmod(QFile::encodeName(path).constData(), 0600);
    // "password" is not 64 characters, so the file holds no usable token even with private
    // permissions.
    WriteAll(path, "password\n");
    ::chmod(QFile::encodeName(path).constData(), 0600);
    EXPECT_TRUE(LoadOrCreateWebToken(dir.path(), &problem).isEmpty());
    EXPECT_EQ(problem.LogText(), path + U(" 中没有令牌；请运行 helmhouse-cli web-token --renew"));
    EXPECT_EQ(problem.CliText(), path + " holds no token: run helmhouse-cli web-token --renew");

    // A tree the token cannot be written into (a file stands where the directory should be).
    QFile::remove(path);
    WriteAll(dir.filePath("plain-file"), "x");
    const QString inFile = dir.filePath("plain-file");
    // A plain file passed as the directory makes the token path unreadable. Renewing the same path
    // then fails as a write.
    EXPECT_TRUE(LoadOrCreateWebToken(inFile, &problem).isEmpty());
    EXPECT_TRUE(problem.LogText().startsWith(U("无法读取 ") + inFile + "/helmhouse.web-token: "))
        << problem.LogText().toStdString();
    EXPECT_TRUE(RenewWebToken(inFile, &problem).isEmpty());
    EXPECT_TRUE(problem.LogText().startsWith(U("无法写入 ") + inFile + "/helmhouse.web-token: "))
        << problem.LogText().toStdString();
    EXPECT_TRUE(problem.CliText().startsWith("cannot write " + inFile + "/helmhouse.web-token: "))
        << problem.CliText().toStdString();
}

TEST(WebMetrics, PrometheusTextOfAState)
{
    ConsoleSnapshot snapshot;
    snapshot.state.phase = ControllerPhase::Running;
    // Server 0 has restarts 3 and lastExit "signal 9". It is expected as exit code 137, that is
    // 128 + 9, while "exit 2" on server 1 gives code 2.
    snapshot.state.servers[0].checked = true;
    snapshot.state.servers[0].restarts = 3;
    snapshot.state.servers[0].lastExit = "signal 9";
    snapshot.state.servers[1].lastExit = "exit 2";
    // No process lives under these records: status says stopped, so the metrics say down.
    snapshot.statusJson = R"({"servers":[{"state":"running"},{"state":"stopped"},{"state":"failed"},)"
                          R"({"state":"stopped"},{"state":"stopped"},{"state":"stopped"},{"state":"starting"}]})";
    snapshot.taskRuns = 4;
    snapshot.taskFailures = 1;
    // The second argument is reported as helmhouse_log_lines_total.
    const QByteArray text = MetricsText(snapshot, 12345);
    for (const char* line :
         {"# TYPE helmhouse_server_up gauge\n", "helmhouse_server_up{server=\"Vaulthost\"} 1\n",
          "helmhouse_server_up{server=\"Keyhost\"} 0\n", "helmhouse_server_up{server=\"Tallyhost\"} 0\n",
          "helmhouse_server_up{server=\"Keyport\"} 1\n", "helmhouse_server_restarts_total{server=\"Vaulthost\"} 3\n",
          "helmhouse_server_last_exit_code{server=\"Vaulthost\"} 137\n",
          "helmhouse_server_last_exit_code{server=\"Keyhost\"} 2\n",
          "helmhouse_controller_phase{phase=\"running\"} 1\n", "helmhouse_controller_phase{phase=\"idle\"} 0\n",
          "helmhouse_log_lines_total 12345\n", "helmhouse_watchdog_relaunches_total 3\n",
          "helmhouse_task_runs_total 4\n", "helmhouse_task_failures_total 1\n",
          "# TYPE helmhouse_server_restarts_total counter\n"})
        EXPECT_TRUE(text.contains(line)) << line;
    EXPECT_FALSE(text.contains("last_exit_code{server=\"Tallyhost\"}")); // never ended
    EXPECT_FALSE(text.contains("start_time_seconds{"));                  // nothing runs
    // Every sample line is NAME{labels} VALUE or NAME VALUE.
    for (const QByteArray& line : text.split('\n')) {
        // The split leaves an empty piece after the last newline, and lines starting with '#' are
        // TYPE or HELP lines, so both are skipped.
        if (!line.isEmpty() && !line.startsWith('#')) {
            // Exactly one space means label values and names contain no spaces.
            EXPECT_EQ(line.count(' '), 1) << line.constData();
        }
    }
}

TEST(WebFeed, LinesAreNumberedAndOldOnesDropped)
{
    // The feed keeps at most 4 lines but numbers every appended line from 1.
    ConsoleFeed feed(4);
    EXPECT_EQ(feed.LogTotal(), 0u);
    for (int i = 1; i <= 6; ++i)
        feed.AppendLog(QString::fromUtf8("行 %1").arg(i));
    EXPECT_EQ(feed.LogTotal(), 6u);
    LogBatch batch = feed.LinesFrom(1, 100); // 1 and 2 are gone
    EXPECT_EQ(batch.dropped, 2u);
    ASSERT_EQ(batch.lines.size(), 4);
    EXPECT_EQ(QString::fromUtf8(batch.lines.front()), QString::fromUtf8("行 3"));
    EXPECT_EQ(batch.next, 7u);
    // Starting at 6 yields only the newest line.
    batch = feed.LinesFrom(6, 100);
    EXPECT_EQ(batch.lines.size(), 1);
    // Asking from next (7) returns nothing rather than failing.
    EXPECT_EQ(feed.LinesFrom(7, 100).lines.size(), 0);
    // Tail(2) gives the last two lines, 5 and 6.
    batch = feed.Tail(2);
    ASSERT_EQ(batch.lines.size(), 2);
    EXPECT_EQ(QString::fromUtf8(batch.lines.back()), QString::fromUtf8("行 6"));
    const quint64 version = feed.Snapshot()->version;
    // Each Publish raises the snapshot version by exactly one, even with an empty snapshot.
    feed.Publish({});
    EXPECT_EQ(feed.Snapshot()->version, version + 1);
}
