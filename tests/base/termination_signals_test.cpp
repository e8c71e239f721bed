#include "base/termination_signals.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <csignal>

namespace brimloft {
namespace {

// The first signal arrives on the event loop; the second ends the process as it would without us.
void signalTwice(int signalNumber) {
    TerminationSignals termination;
    QSignalSpy received(&termination, &TerminationSignals::received);
    ::raise(signalNumber);
    if (!received.wait(10000) || received.first().first().toInt() != signalNumber) {
        std::_Exit(4);
    }
    ::raise(signalNumber);
    std::_Exit(0);
}

TEST(TerminationSignalsTest, FirstSignalIsDeliveredAndTheSecondEndsTheProcess) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(signalTwice(signalNumber), ::testing::KilledBySignal(signalNumber), "")
            << signalNumber;
    }
}

TEST(TerminationSignalsTest, OneHandlerPerProcessAndDefaultsComeBack) {
    {
        TerminationSignals termination;
        EXPECT_ANY_THROW(TerminationSignals second);
    }
    EXPECT_EXIT(::raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "")
        << "the handler is gone with its object";
    TerminationSignals again;  // and can be made anew
}

}  // namespace
}  // namespace brimloft
