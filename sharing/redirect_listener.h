// The one-shot HTTP listener on 127.0.0.1 that receives the browser's redirect after Google's
// consent page. UI thread only.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

namespace brimloft {

// Starts a one-shot timer that calls `expired` once after `delay`; dropping the returned handle
// before then cancels it. Replaceable so that tests run the wait on a clock of their own.
using TimerHandle = std::shared_ptr<void>;
using StartTimer =
    std::function<TimerHandle(std::chrono::milliseconds delay, std::function<void()> expired)>;

// Qt's timers on the current thread's event loop.
StartTimer qtTimers();

// Accepts connections from loopback peers only (others are closed unanswered and do not count) and
// takes the first complete request head; from then on, or when the time runs out, it stops
// listening and drops every other connection. The taken request is answered with `answer`, or
// with the fallback page when the listener goes away unanswered.
class RedirectListener final : public QObject {
    Q_OBJECT

  public:
    enum class Outcome { waiting, request, timedOut };

    RedirectListener(StartTimer startTimer, QByteArray fallbackPage);
    ~RedirectListener() override;

    // Listens on 127.0.0.1, on a port the system chooses, for at most `limit`. Throws Error when
    // the port cannot be opened.
    void listen(std::chrono::milliseconds limit);
    quint16 port() const { return _port; }

    // Completes when a request has been taken or the time has run out.
    QCoro::Task<Outcome> wait();
    Outcome outcome() const { return _outcome; }
    // The method and the decoded query of the taken request.
    const QByteArray& method() const { return _method; }
    const QUrlQuery& query() const { return _query; }

    // Sends an HTML page with status 200 as the answer to the taken request, then closes that
    // connection. Later calls do nothing.
    void answer(const QByteArray& html);

  signals:
    void finished();

  private:
    void _accept();
    void _read(QTcpSocket* socket);
    void _take(QTcpSocket* socket, const QByteArray& head);
    void _finish(Outcome outcome);
    void _dropOthers();

    StartTimer _startTimer;
    QByteArray _fallbackPage;
    QTcpServer _server;
    quint16 _port = 0;
    TimerHandle _timer;
    std::vector<QPointer<QTcpSocket>> _connections;
    QPointer<QTcpSocket> _taken;
    bool _answered = false;
    Outcome _outcome = Outcome::waiting;
    QByteArray _method;
    QUrlQuery _query;
};

}  // namespace brimloft
