// Runs the event loop until a condition holds, for widget tests whose next state comes from
// several queued steps rather than one signal.
#pragma once

#include <QCoreApplication>

namespace brimloft::test {

// Gives up after many turns; returns whether the condition held.
template <typename Condition>
bool settle(Condition done) {
    for (int turn = 0; turn < 2000 && !done(); ++turn) {
        QCoreApplication::processEvents();
    }
    return done();
}

}  // namespace brimloft::test
