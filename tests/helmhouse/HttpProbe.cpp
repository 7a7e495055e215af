/*
 * Builds raw HTTP/1.1 requests, sends them over a loopback socket bound to a chosen source
 * address, and splits the reply into status, head and body. HttpRequest gives the bytes that
 * HttpExchange sends. Header searches the head of a reply. FreePort lets a test choose a port
 * before a server listens on it.
 */
#include "tests/helmhouse/HttpProbe.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray HttpReply::Header(const QByteArray& name) const
{
    // Head lines keep their '\r' after the split on '\n'; trimmed() removes it. Names match
    // without regard to case, and the first matching line wins.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

quint16 FreePort()
{
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. The
    // socket is closed at once, so another process may take the port before the test uses it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

QByteArray HttpRequest(quint16 port, const QByteArray& method, const QByteArray& path, const HttpHeaders& headers,
                       const QByteArray& body)
{
    QByteArray out =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    // POST always carries Content-Length, 0 for an empty body; other methods send it only when
    // there is a body.
    if (!body.isEmpty() || method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

HttpReply HttpExchange(quint16 port, const QByteArray& request, int timeoutMs, const char* from)
{
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding first fixes the source address, so a test can connect from another loopback address.
    // Any bind or connect failure returns status 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may answer and close before it has read everything
        sent += n;
    }
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    char buffer[16384];
    // Reads until the server closes, recv fails or the overall deadline passes; each poll waits
    // only for the time left.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int left = int(timeoutMs - clock.elapsed());
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (!data.startsWith("HTTP/1.") || end < 0)
        return reply;
    reply.head = data.left(end);
    reply.body = data.mid(end + 4);
    // The status is the three characters after "HTTP/1.x ", at offset 9. A reply without a blank
    // line after its head counts as no answer.
    reply.status = data.mid(9, 3).toInt();
    return reply;
}
