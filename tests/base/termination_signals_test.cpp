#include "base/termination_signals.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <chrono>
#include <csignal>
#include <utility>

namespace brimloft {
namespace {

// The first signal arrives on the event loop as `received`; the next ones, while the program
// finishes, as `repeated`, and none of them ends it (exit 0).
void signalThreeTimesWithinThePatience(int first, int second) {
    TerminationSignals termination;
    QSignalSpy received(&termination, &TerminationSignals::received);
    QSignalSpy repeated(&termination, &TerminationSignals::repeated);
    ::raise(first);
    if (!received.wait(10000) || received.first().first().toInt() != first) {
        std::_Exit(4);
    }
    ::raise(second);
    ::raise(first);
    while (repeated.count() < 2 && repeated.wait(10000)) {
    }
    if (repeated.count() != 2 || repeated[0][0].toInt() != second || received.count() != 1) {
        std::_Exit(5);
    }
    std::_Exit(0);
}

TEST(TerminationSignalsTest, LaterSignalsAreNotedAndWaitForTheFirstToBeDealtWith) {
    const std::pair<int, int> orders[] = {{SIGHUP, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGHUP}};
    for (const auto& [first, second] : orders) {
        EXPECT_EXIT(signalThreeTimesWithinThePatience(first, second), ::testing::ExitedWithCode(0),
                    "")
            << first << " then " << second;
    }
}

// Once the patience has run out, a third signal ends the program as it would without us.
void signalThreeTimes(int signalNumber, std::chrono::milliseconds patience) {
    TerminationSignals termination(patience);
    ::raise(signalNumber);
    ::raise(signalNumber);
    ::raise(signalNumber);
    std::_Exit(0);
}

TEST(TerminationSignalsTest, AThirdSignalAfterThePatienceEndsTheProcess) {
    using namespace std::chrono_literals;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(signalThreeTimes(signalNumber, 0ms), ::testing::KilledBySignal(signalNumber),
                    "")
            << signalNumber;
        EXPECT_EXIT(signalThreeTimes(signalNumber, 1h), ::testing::ExitedWithCode(0), "")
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
