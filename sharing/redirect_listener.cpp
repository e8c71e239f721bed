#include "sharing/redirect_listener.h"

#include <QCoroSignal>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "base/errors.h"

namespace brimloft {
namespace {

// A browser's request head is a few hundred bytes; anything far larger is not a redirect.
constexpr qint64 maxHeadBytes = 16 * 1024;
// A browser opens a connection or two (one may be a preconnect that never sends anything) and
// sends its request at once; more, or longer, is another process holding the port's resources.
constexpr std::size_t maxConnections = 16;
constexpr std::chrono::seconds connectionTime(10);

// Compares without stopping at the first difference, so the time taken says nothing about how
// much of the state a caller guessed.
bool sameText(const QByteArray& a, const QByteArray& b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const QByteArray& longer = a.size() >= b.size() ? a : b;
    for (qsizetype i = 0; i < longer.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

QByteArray plainAnswer(const QByteArray& status) {
    return "HTTP/1.1 " + status +
           "\r\n"
           "Content-Length: 0\r\n"
           "Connection: close\r\n\r\n";
}

}  // namespace

StartTimer qtTimers() {
    return [](std::chrono::milliseconds delay, std::function<void()> expired) -> TimerHandle {
        // Stopped before deletion, so a dropped handle never fires even while the timer waits for
        // the event loop to delete it.
        std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) {
            t->stop();
            t->deleteLater();
        });
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(expired));
        timer->start(delay);
        return timer;
    };
}

RedirectListener::RedirectListener(StartTimer startTimer, QByteArray fallbackPage,
                                   QByteArray state)
    : _startTimer(std::move(startTimer)),
      _fallbackPage(std::move(fallbackPage)),
      _state(std::move(state)) {
    connect(&_server, &QTcpServer::newConnection, this, &RedirectListener::_accept);
}

RedirectListener::~RedirectListener() {
    _timer.reset();
    _server.close();
    answer(_fallbackPage);
    _dropOthers();
}

void RedirectListener::listen(std::chrono::milliseconds limit) {
    // IPv4 loopback only: no other machine can reach the port, and the redirect address names it.
    if (!_server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        throw Error("Cannot open a local port for the Google sign-in: " +
                    _server.errorString().toStdString());
    }
    _port = _server.serverPort();
    _timer = _startTimer(limit, [this] { _finish(Outcome::timedOut); });
}

QCoro::Task<RedirectListener::Outcome> RedirectListener::wait() {
    if (_outcome == Outcome::waiting) {
        co_await qCoro(this, &RedirectListener::finished);
    }
    co_return _outcome;
}

void RedirectListener::_accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        // Binding to 127.0.0.1 keeps other hosts out, but a local address of another interface
        // can still connect; such a peer is not the user's browser.
        if (_outcome != Outcome::waiting || !socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The oldest connection makes room: a peer that holds connections open can delay the
        // browser's by at most the time it takes to open sixteen new ones.
        if (_connections.size() >= maxConnections) {
            _drop(_connections.front().socket);
        }
        // Qt would otherwise buffer whatever the peer sends; one head is all that is read.
        socket->setReadBufferSize(maxHeadBytes + 4);
        _connections.push_back({socket, _startTimer(connectionTime, [this, socket] {
                                    _drop(socket);
                                })});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { _forget(socket); });
        // Also once the listener is gone: the redirect's connection outlives it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void RedirectListener::_read(QTcpSocket* socket) {
    if (_outcome != Outcome::waiting) {
        return;
    }
    const QByteArray seen = socket->peek(maxHeadBytes + 4);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() > maxHeadBytes) {
            _refuse(socket, "431 Request Header Fields Too Large");
        }
        return;
    }
    const std::optional<RequestHead> request = readRequestHead(seen.left(end));
    if (!request || request->path != QLatin1String("/") ||
        !sameText(request->query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)
                      .toUtf8(),
                  _state)) {
        _refuse(socket, "404 Not Found");
        return;
    }
    _taken = socket;
    _method = request->method;
    _query = request->query;
    _finish(Outcome::request);
}

void RedirectListener::_refuse(QTcpSocket* socket, const QByteArray& status) {
    // Still counted and timed until it is closed: a peer that never reads the answer holds it.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    socket->write(plainAnswer(status));
    socket->disconnectFromHost();
}

void RedirectListener::_drop(QTcpSocket* socket) {
    _forget(socket);
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
}

void RedirectListener::_forget(QTcpSocket* socket) {
    const auto found = std::find_if(_connections.begin(), _connections.end(),
                                    [socket](const Connection& c) { return c.socket == socket; });
    if (found != _connections.end()) {
        // Moved out first: dropping the deadline may run code that looks at the list.
        const Connection gone = std::move(*found);
        _connections.erase(found);
    }
}

void RedirectListener::_finish(Outcome outcome) {
    if (_outcome != Outcome::waiting) {
        return;
    }
    _outcome = outcome;
    _timer.reset();
    _server.close();
    _dropOthers();
    emit finished();
}

void RedirectListener::_dropOthers() {
    // Aborting a socket can report its disconnection at once, which edits the list.
    const std::vector<Connection> connections = std::move(_connections);
    _connections.clear();
    for (const Connection& connection : connections) {
        if (connection.socket && connection.socket != _taken) {
            connection.socket->abort();
            connection.socket->deleteLater();
        }
    }
}

void RedirectListener::answer(const QByteArray& html) {
    if (_answered || !_taken) {
        return;
    }
    _answered = true;
    QByteArray response =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n"
        "Connection: close\r\n"
        "Content-Length: " +
        QByteArray::number(html.size()) + "\r\n\r\n" + html;
    // The connection outlives the listener until the page has been handed to the peer.
    _taken->setParent(nullptr);
    _taken->write(response);
    _taken->disconnectFromHost();
    if (_taken->state() == QAbstractSocket::UnconnectedState) {
        _taken->deleteLater();
    }
}

}  // namespace brimloft
