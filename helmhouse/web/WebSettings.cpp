/*
 * Reads the [Web] section into WebSettings, lists it back as "[Web] Key=value" lines, and turns it
 * into a WebPlan. PlanWebServer checks in a fixed order: address and port, then the certificate
 * pair, then plain HTTP off loopback. The first failure sets error and returns at once, so fields
 * set after that point stay at their defaults.
 */
#include "helmhouse/web/WebSettings.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <optional>

WebSettings LoadWebSettings(const IniFile& file)
{
    const QString web = QStringLiteral("Web");
    WebSettings s;
    s.Listen = file.ReadString(web, QStringLiteral("Listen"), {}).trimmed();
    s.Certificate = file.ReadString(web, QStringLiteral("Certificate"), {}).trimmed();
    s.Key = file.ReadString(web, QStringLiteral("Key"), {}).trimmed();
    s.AllowPlainRemote = file.ReadBool(web, QStringLiteral("AllowPlainRemote"), false);
    s.OpenMetrics = file.ReadBool(web, QStringLiteral("OpenMetrics"), false);
    s.PublicOrigin = file.ReadString(web, QStringLiteral("PublicOrigin"), {}).trimmed();
    while (s.PublicOrigin.endsWith(u'/'))
        s.PublicOrigin.chop(1);
    return s;
}

QStringList WebSettingsListing(const WebSettings& s)
{
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    return {QStringLiteral("[Web] Listen=") + s.Listen,
            QStringLiteral("[Web] Certificate=") + s.Certificate,
            QStringLiteral("[Web] Key=") + s.Key,
            QStringLiteral("[Web] AllowPlainRemote=") + flag(s.AllowPlainRemote),
            QStringLiteral("[Web] OpenMetrics=") + flag(s.OpenMetrics),
            QStringLiteral("[Web] PublicOrigin=") + s.PublicOrigin};
}

namespace {
// A dotted IPv4 address in its plain form; nullopt for anything else (names, IPv6).
std::optional<std::array<int, 4>> ParseIPv4(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        octets[size_t(i)] = parts[i].toInt(&ok);
        // The first-digit check rejects signs and leading spaces ("+1", " 1", "-0"), and the size
        // check rejects "0001". A leading zero is read as decimal: "010" gives 10.
        if (!ok || parts[i].isEmpty() || parts[i].size() > 3 || !parts[i].front().isDigit() || octets[size_t(i)] > 255)
            return std::nullopt;
    }
    return octets;
}

QString InTree(const QString& path, const QString& treeDirectory)
{
    return QDir::isAbsolutePath(path) ? path : QDir(treeDirectory).filePath(path);
}
} // namespace

WebPlan PlanWebServer(const WebSettings& s, const QString& treeDirectory)
{
    WebPlan plan;
    // The last colon splits host from port, and colon > 0 demands a non-empty host. Empty Listen,
    // ":8730" and "8730" all end in the error below, since the port then stays unparsed.
    const qsizetype colon = s.Listen.lastIndexOf(u':');
    bool portOk = false;
    const uint port = colon > 0 ? s.Listen.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? s.Listen.left(colon) : QString();
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
    const std::optional<std::array<int, 4>> address = ParseIPv4(host);
    if (!portOk || port == 0 || port > 65535 || !address) {
        plan.error = QStringLiteral("[Web] Listen=%1: 应为 IPv4 地址和端口，例如 127.0.0.1:8730").arg(s.Listen);
        return plan;
    }
    plan.host =
        QStringLiteral("%1.%2.%3.%4").arg((*address)[0]).arg((*address)[1]).arg((*address)[2]).arg((*address)[3]);
    plan.port = quint16(port);
    // Any 127.x.x.x counts as loopback, including "localhost" after its mapping above.
    plan.loopback = (*address)[0] == 127;
    if (!s.Certificate.isEmpty() || !s.Key.isEmpty()) {
        // Setting either file demands both: each must be non-empty and readable, with a relative
        // path taken from treeDirectory.
        for (const QString& file : {s.Certificate, s.Key})
            if (file.isEmpty() || !QFileInfo(InTree(file, treeDirectory)).isReadable()) {
                plan.error = QStringLiteral("[Web] Certificate= 和 Key= 应为两个可读的 PEM 文件，%1 不是")
                                 .arg(file.isEmpty() ? QStringLiteral("空值") : file);
                return plan;
            }
        plan.tls = true;
    }
    // Plain HTTP on a non-loopback address is refused unless AllowPlainRemote is set; with it, the
    // plan still starts but carries a warning.
    if (!plan.loopback && !plan.tls) {
        if (!s.AllowPlainRemote) {
            plan.error = QStringLiteral("[Web] Listen=%1 不是环回地址：请设置 Certificate= 和 Key= 使用 HTTPS，"
                                        "或经 SSH 隧道访问，或设置 AllowPlainRemote=1")
                             .arg(s.Listen);
            return plan;
        }
        plan.warning = QStringLiteral("警告: 网页控制台在 %1:%2 上不使用 TLS（AllowPlainRemote=1），"
                                      "令牌和会话以明文传输")
                           .arg(plan.host)
                           .arg(plan.port);
    }
    return plan;
}
