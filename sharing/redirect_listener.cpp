#include "sharing/redirect_listener.h"

#include <QCoroSignal>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "base/errors.h"

namespace brimloft {
namespace {

// A browser's request head is a few hundred bytes; anything far larger is not a redirect.
constexpr qint64 maxHeadBytes = 16 * 1024;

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

RedirectListener::RedirectListener(StartTimer startTimer, QByteArray fallbackPage)
    : _startTimer(std::move(startTimer)), _fallbackPage(std::move(fallbackPage)) {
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
        _connections.emplace_back(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void RedirectListener::_read(QTcpSocket* socket) {
    if (_outcome != Outcome::waiting) {
        return;
    }
    const QByteArray seen = socket->peek(maxHeadBytes + 4);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end >= 0) {
        _take(socket, seen.left(end));
    } else if (seen.size() > maxHeadBytes) {
        _take(socket, QByteArray());
    }
}

void RedirectListener::_take(QTcpSocket* socket, const QByteArray& head) {
    _taken = socket;
    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() == 3 && parts[1].startsWith('/')) {
        _method = parts[0];
        const QUrl target = QUrl::fromEncoded("http://127.0.0.1" + parts[1], QUrl::StrictMode);
        if (target.isValid()) {
            _query = QUrlQuery(target);
        }
    }
    _finish(Outcome::request);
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
    for (const QPointer<QTcpSocket>& socket : _connections) {
        if (socket && socket != _taken) {
            socket->abort();
            socket->deleteLater();
        }
    }
    _connections.clear();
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
