// Turns SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in a terminal) into Qt signals on
// the UI thread, so that the program can end its work before it quits. The signal handler only
// writes one byte into a pipe (and, for the one way out, puts the default action back); everything
// else runs from the event loop.
#pragma once

#include <QObject>
#include <chrono>
#include <memory>

class QSocketNotifier;

namespace brimloft {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // How long a program that is finishing its work is left alone by further signals.
    static constexpr std::chrono::milliseconds defaultPatience{10000};

    // Installs the handlers; one object per process. The first signal is delivered as `received`;
    // later ones while the program finishes (a logout sends SIGHUP, then SIGTERM right after) as
    // `repeated`, and they do not end it. Only SIGKILL, or a third signal `patience` or more after
    // the first, ends the program as the signal's default action would; that is done from the
    // handler itself, so it works even when the event loop is stuck.
    explicit TerminationSignals(std::chrono::milliseconds patience = defaultPatience,
                                QObject* parent = nullptr);
    // Puts the system's default handlers back.
    ~TerminationSignals() override;

  signals:
    void received(int signalNumber);
    void repeated(int signalNumber);

  private:
    void _readSignals();

    std::unique_ptr<QSocketNotifier> _notifier;
    bool _delivered = false;
};

}  // namespace brimloft
