#pragma once
// A raw HTTP/1.1 client for the web console's tests: the exact bytes go out, so that tests
// can send what no well-behaved client would (other origins, huge heads, one byte a second).
#include <QByteArray>
#include <QList>
#include <utility>

struct HttpReply {
    int status = 0; // 0: no answer (refused, closed, timed out)
    QByteArray head;
    QByteArray body;
    [[nodiscard]] QByteArray Header(const QByteArray& name) const;
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A port that was free a moment ago on 127.0.0.1.
quint16 FreePort();
// "METHOD path HTTP/1.1" with Host, Connection: close, the headers and the body.
QByteArray HttpRequest(quint16 port, const QByteArray& method, const QByteArray& path, const HttpHeaders& headers = {},
                       const QByteArray& body = {});
// Sends Request from the loopback address From and reads the answer until the server
// closes or TimeoutMs pass.
HttpReply HttpExchange(quint16 port, const QByteArray& request, int timeoutMs = 15000, const char* from = "127.0.0.1");
