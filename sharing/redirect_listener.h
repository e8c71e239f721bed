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

#include "sharing/request_head.h"

class QTcpSocket;

namespace brimloft {

// Starts a one-shot timer that calls `expired` once after `delay`; dropping the returned handle
// before then cancels it. Replaceable so that tests run the wait on a clock of their own.
using TimerHandle = std::shared_ptr<void>;
using StartTimer =
    std::function<TimerHandle(std::chrono::milliseconds delay, std::function<void()> expired)>;

// Qt's timers on the current thread's event loop.
StartTimer qtTimers();

// Waits for the browser's redirect: a request for "/" whose "state" is the one the sign-in sent
// to Google. Any local process can reach the port, so nothing else ends the wait: other requests
// are answered 404, a head over 16 KiB is refused, each connection gets 10 seconds, and at most
// 16 are held (a new one pushes out the oldest), so no peer can lock the browser out or use up
// the app's file descriptors. Peers outside the loopback network are closed unanswered. Once the
// redirect has come, or the time has run out, it stops listening and drops every other
// connection. The redirect is answered with `answer`, or with the fallback page when the
// listener goes away unanswered.
class RedirectListener final : public QObject {
    Q_OBJECT

  public:
    enum class Outcome { waiting, request, timedOut, cancelled };

    RedirectListener(StartTimer startTimer, QByteArray fallbackPage, QByteArray state);
    ~RedirectListener() override;

    // Listens on 127.0.0.1, on a port the system chooses, for at most `limit`. Throws Error when
    // the port cannot be opened.
    void listen(std::chrono::milliseconds limit);
    quint16 port() const { return _port; }

    // Ends the wait as `cancelled` (the user gave up on the browser); nothing once it has ended.
    void cancel() { _finish(Outcome::cancelled); }

    // Completes when the redirect has come, the time has run out or the wait was cancelled.
    QCoro::Task<Outcome> wait();
    Outcome outcome() const { return _outcome; }
    // The method and the decoded query of the redirect.
    const QByteArray& method() const { return _method; }
    const QUrlQuery& query() const { return _query; }

    // Sends an HTML page with status 200 as the answer to the redirect, then closes that
    // connection. Later calls do nothing.
    void answer(const QByteArray& html);

  signals:
    void finished();

  private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        TimerHandle deadline;
    };

    void _accept();
    void _read(QTcpSocket* socket);
    void _refuse(QTcpSocket* socket, const QByteArray& status);
    void _drop(QTcpSocket* socket);
    void _forget(QTcpSocket* socket);
    void _finish(Outcome outcome);
    void _dropOthers();

    StartTimer _startTimer;
    QByteArray _fallbackPage;
    QByteArray _state;
    QTcpServer _server;
    quint16 _port = 0;
    TimerHandle _timer;
    std::vector<Connection> _connections;
    QPointer<QTcpSocket> _taken;
    bool _answered = false;
    Outcome _outcome = Outcome::waiting;
    QByteArray _method;
    QUrlQuery _query;
};

}  // namespace brimloft
