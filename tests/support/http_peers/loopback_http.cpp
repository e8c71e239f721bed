/*
 * Accepts TCP connections on an ephemeral localhost port, parses HTTP/1.1 requests framed by a
 * blank line and Content-Length, and hashes each body as it streams in. Every finished request is
 * appended to `_requests` and passed to the handler, and the returned CannedResponse is written
 * back. Per-connection parsing state lives in a map keyed by socket. An entry is removed when its
 * socket disconnects, which is why reading must check that its connection still exists after each
 * answer.
 */
#include "tests/support/http_peers/loopback_http.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <stdexcept>

namespace brimloft::test {

struct LoopbackHttpServer::Connection {
    QTcpSocket* socket = nullptr;
    // This also holds bytes left over after a body, which belong to the next request on the same
    // connection.
    QByteArray head;  // bytes of the head seen so far
    bool inBody = false;
    // Body bytes still to be read for the current request.
    qint64 remaining = 0;
    ReceivedRequest request;
    std::unique_ptr<QCryptographicHash> hash;
};

// Keys are stored lowercased, so callers must pass lowercase names. A missing header gives an
// empty string.
std::string ReceivedRequest::header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

CannedResponse CannedResponse::json(int status, const std::string& body) {
    return CannedResponse{
        .status = status,
        .headers = {{"Content-Type", "application/json; charset=UTF-8"}},
        .body = QByteArray::fromStdString(body),
    };
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : _handler(std::move(handler)) {
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::_accept);
    // Port 0 lets the system choose a free port, which `origin()` then reports.
    if (!_server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        throw std::runtime_error("test server cannot listen: " +
                                 _server.errorString().toStdString());
    }
}

LoopbackHttpServer::~LoopbackHttpServer() {
    for (auto& [socket, connection] : _connections) {
        // The sockets are disconnected from this object first, so their `disconnected` handlers
        // cannot erase map entries while the loop walks the map.
        socket->disconnect(this);
        socket->abort();
    }
}

std::string LoopbackHttpServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(_server.serverPort());
}

void LoopbackHttpServer::_accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        // The raw pointer is captured because ownership moves into the map. It stays valid until
        // the disconnect handler erases the entry.
        Connection* raw = connection.get();
        _connections[socket] = std::move(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { _read(*raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            _connections.erase(socket);
        });
    }
}

void LoopbackHttpServer::_read(Connection& c) {
    QTcpSocket* const socket = c.socket;  // `c` goes away if a handler's answer closes the socket
    while (socket->bytesAvailable() > 0) {
        // The head is read in 4096-byte pieces until a blank line appears. Without one, the loop
        // ends when the socket is drained and resumes on the next `readyRead`.
        if (!c.inBody) {
            c.head += c.socket->read(4096);
            const qsizetype end = c.head.indexOf("\r\n\r\n");
            if (end < 0) {
                continue;
            }
            const QByteArray rest = c.head.mid(end + 4);
            // Splitting on '\n' and trimming each line also drops the '\r'.
            const QList<QByteArray> lines = c.head.left(end).split('\n');
            c.head.clear();
            c.request = ReceivedRequest{};
            c.request.peer = c.socket->peerAddress();
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            c.request.method = requestLine.value(0);
            // Prefixing the origin lets a request target such as "/token?x=1" parse as a full URL
            // with a path and query.
            c.request.url =
                QUrl::fromEncoded(QByteArray::fromStdString(origin()) + requestLine.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                // Lines with no name before a colon are skipped. `headerOrder` keeps the original
                // case and duplicates, while the map keeps the last value under the lowercased
                // name.
                if (colon > 0) {
                    const std::string name = line.left(colon).trimmed().toStdString();
                    const std::string value = line.mid(colon + 1).trimmed().toStdString();
                    c.request.headerOrder.emplace_back(name, value);
                    c.request.headers[QByteArray::fromStdString(name).toLower().toStdString()] =
                        value;
                }
            }
            const std::string length = c.request.header("content-length");
            // Without a Content-Length the body is empty, and the request is handled as soon as
            // its head ends.
            c.remaining = length.empty() ? 0 : std::stoll(length);
            c.hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
            c.inBody = true;
            // What came after the head belongs to the body (or to the next request).
            if (!rest.isEmpty()) {
                // At most `remaining` bytes are taken as body. Anything beyond them is put back in
                // `head` as the start of the next request.
                const QByteArray bodyPart = rest.left(c.remaining);
                c.hash->addData(bodyPart);
                c.request.bodyBytes += bodyPart.size();
                c.request.body += bodyPart;
                c.remaining -= bodyPart.size();
                c.head = rest.mid(bodyPart.size());
            }
        } else if (c.remaining > 0) {
            // Reads at most 256 KiB at a time and never past this body, so the next request's
            // bytes stay in the socket.
            const QByteArray chunk = c.socket->read(std::min<qint64>(c.remaining, 256 * 1024));
            c.hash->addData(chunk);
            c.request.bodyBytes += chunk.size();
            if (c.request.bodyBytes <= _keepLimit) {
                c.request.body += chunk;
            } else {
                c.request.body.clear();
            }
            c.remaining -= chunk.size();
        }
        if (c.inBody && c.remaining == 0) {
            _handle(c);
            // The handler's answer may have aborted or closed the socket, erasing `c`. The saved
            // socket pointer is used to detect that.
            if (!_connections.contains(socket)) {
                return;
            }
        }
    }
}

void LoopbackHttpServer::_handle(Connection& c) {
    // Cleared first so the next bytes on this connection are parsed as a new head.
    c.inBody = false;
    c.request.bodySha256 = c.hash->result();
    if (c.request.bodyBytes > _keepLimit) {
        c.request.body.clear();
    }
    _requests.push_back(c.request);
    // The handler gets a reference to the stored copy, so what it sees is exactly what the request
    // log holds.
    const CannedResponse response = _handler(_requests.back());
    emit requestHandled();
    // A silent response writes nothing and leaves the connection open.
    if (response.silent) {
        return;
    }
    if (response.hangUp) {
        c.socket->abort();
        return;
    }
    // The reason phrase is always "Status". Content-Length always states the full body size, even
    // when a shorter body is sent below.
    QByteArray wire = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    for (const auto& [name, value] : response.headers) {
        wire += name + ": " + value + "\r\n";
    }
    wire += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    // Sends only the first `sendBodyBytes` bytes and then closes, so the client sees a body cut
    // short of its declared length.
    if (response.sendBodyBytes >= 0) {
        c.socket->write(wire + response.body.left(response.sendBodyBytes));
        c.socket->disconnectFromHost();
        return;
    }
    wire += response.body;
    c.socket->write(wire);
}

}  // namespace brimloft::test
