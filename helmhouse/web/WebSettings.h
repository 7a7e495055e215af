#pragma once
// [Web] of Config.ini: where the web console listens and how it may be reached. Off unless
// Listen is set (or --web given); plain HTTP only on a loopback address unless asked for.
#include "platform/IniFile.h"

#include <QString>

struct WebSettings {
    QString Listen;                // "127.0.0.1:8730"; empty: no web console
    QString Certificate;           // PEM certificate chain; with Key: HTTPS
    QString Key;                   // PEM private key
    bool AllowPlainRemote = false; // plain HTTP on a non-loopback address, on purpose
    bool OpenMetrics = false;      // /metrics without the token
    QString PublicOrigin;          // "https://host[:port]" of a TLS proxy in front: its origin is ours too
};

WebSettings LoadWebSettings(const IniFile& file);
// "[Web] Key=value" for every key, as loaded (helmhouse-cli settings).
QStringList WebSettingsListing(const WebSettings& settings);

// What the server will do with the settings, or why it will not start.
struct WebPlan {
    QString host; // IPv4 address
    quint16 port = 0;
    bool loopback = false;
    bool tls = false;
    QString error;   // refused: the controller runs without the web console and logs this
    QString warning; // allowed, but said at every start
};
// Relative Certificate and Key paths are taken from TreeDirectory.
WebPlan PlanWebServer(const WebSettings& settings, const QString& treeDirectory);
