// A small HTTP/1.1 server on 127.0.0.1 for tests: reads each request (head and a body of known
// length, streamed so that a large body is counted and hashed without being kept) and answers it
// from a handler. UI thread only.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;

namespace brimloft::test {

struct ReceivedRequest {
    QByteArray method;
    QUrl url;  // the request target on the server's origin, query included
    std::map<std::string, std::string> headers;  // names in lower case; the last one wins
    std::vector<std::pair<std::string, std::string>> headerOrder;  // as sent
    QByteArray body;        // the body, when it was no longer than the keep limit
    qint64 bodyBytes = 0;   // always counted
    QByteArray bodySha256;  // always computed
    QHostAddress peer;

    std::string header(const std::string& lowerName) const;
};

struct CannedResponse {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers{};
    QByteArray body{};
    // Close the connection without answering, or never answer at all.
    bool hangUp = false;
    bool silent = false;
    // Announce the whole body but send only this many bytes of it, then close (a transfer cut
    // off halfway); negative: the whole body.
    qint64 sendBodyBytes = -1;

    static CannedResponse json(int status, const std::string& body);
};

class LoopbackHttpServer final : public QObject {
    Q_OBJECT

  public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer() override;

    // "http://127.0.0.1:<port>".
    std::string origin() const;
    quint16 port() const { return _server.serverPort(); }
    // Bodies longer than this are counted and hashed but not kept. Default 16 MB.
    void setKeepBodyLimit(qint64 bytes) { _keepLimit = bytes; }
    const std::vector<ReceivedRequest>& requests() const { return _requests; }

  signals:
    void requestHandled();

  private:
    struct Connection;
    void _accept();
    void _read(Connection& connection);
    void _handle(Connection& connection);

    Handler _handler;
    QTcpServer _server;
    qint64 _keepLimit = 16 * 1024 * 1024;
    std::vector<ReceivedRequest> _requests;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> _connections;
};

}  // namespace brimloft::test
