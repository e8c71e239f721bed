// Turns SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in a terminal) into a Qt signal
// on the UI thread, so that the program can end its work before it quits. The signal handler
// only writes one byte into a pipe; everything else runs from the event loop.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace brimloft {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; one object per process. The first signal is delivered as
    // `received`; the handlers then go back to the system's default, so that a second signal
    // ends the program at once, as the user who sends it again expects.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts the system's default handlers back.
    ~TerminationSignals() override;

  signals:
    void received(int signalNumber);

  private:
    void _readSignal();

    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace brimloft
