// Runs the event loop until a condition holds, for tests whose next state comes from several
// queued steps (channel replies, layouts, a worker's result) rather than one signal.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace brimloft::test {

// Gives whether `done` held before `timeout`. Between checks the loop sleeps until the next event
// arrives, so a busy machine only makes it slower, never wrong. The result is the test's to
// assert: a release or a reply that never comes must fail the test.
template <typename Condition>
[[nodiscard]] bool settle(Condition done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // The timer both ends the last wait for events and says that the time is up.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeout);
    while (!done() && deadline.isActive()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

}  // namespace brimloft::test
