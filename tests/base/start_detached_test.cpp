// The detach helper: an operation left running ends on its own, and whatever escapes it is logged
// once with qWarning and handed to the caller's failure step, whatever kind of error it is.
#include "base/start_detached.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tests/support/log_capture.h"
#include "tests/support/settle.h"

namespace brimloft {
namespace {

// Holds the operations below until the test opens it.
class Gate : public QObject {
    Q_OBJECT
  public:
    // One emission resumes every operation waiting on the gate, so the last test runs both of its
    // operations with a single open.
    void open() { emit opened(); }
  signals:
    void opened();
};

// Waits for `gate`, then runs `body`: the failure comes after the caller has moved on.
QCoro::Task<void> afterGate(Gate& gate, std::function<void()> body) {
    // Suspends until the next emission of `opened`, so startDetached returns before `body` runs.
    co_await qCoro(&gate, &Gate::opened);
    body();
}

// Same as afterGate, but with a result, to show that startDetached also takes a task that returns
// a value.
QCoro::Task<int> numberAfterGate(Gate& gate, std::function<void()> body) {
    co_await qCoro(&gate, &Gate::opened);
    body();
    co_return 1;
}

class StartDetachedTest : public ::testing::Test {
  protected:
    Gate gate;
    test::LogCapture log;
    std::vector<std::string> failures;
    // Collects each text handed to the failure step; the first test clears it for every case.
    DetachedFailure recordFailure = [this](const std::string& text) { failures.push_back(text); };
};

TEST_F(StartDetachedTest, EveryKindOfEscapedErrorIsLoggedOnceAndHandedOn) {
    const struct {
        const char* kind;
        std::function<void()> fail;
        std::string text;
    } cases[] = {
        {"file error", [] { throw FileError("Cannot open \"a.key\": Permission denied"); },
         "Cannot open \"a.key\": Permission denied"},
        {"argument error", [] { throw ArgumentError("out before in"); },
         "Invalid argument(s): out before in"},
        {"state error", [] { throw StateError("no recording open"); },
         "Bad state: no recording open"},
        {"standard runtime error", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
        {"out of memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"not an exception at all", [] { throw 42; }, "an error of unknown kind"},
    };
    // Each case covers one kind of thrown value. std::bad_alloc reports its own what(), and a
    // thrown int becomes "an error of unknown kind".
    for (const auto& c : cases) {
        log.lines.clear();
        failures.clear();
        startDetached(afterGate(gate, c.fail), recordFailure);
        // Nothing can be logged before the gate opens, because the body has not run yet.
        EXPECT_TRUE(log.lines.empty()) << c.kind << ": nothing has failed yet";
        gate.open();
        // The failure step is awaited first; by then exactly one warning line must exist, ending
        // in the same text that was handed on.
        ASSERT_TRUE(test::settle([&] { return !failures.empty(); })) << c.kind;
        ASSERT_EQ(log.lines.size(), 1u) << c.kind;
        EXPECT_EQ(log.lines[0].type, QtWarningMsg) << c.kind;
        EXPECT_TRUE(log.lines[0].text.endsWith(QString::fromStdString(c.text)))
            << c.kind << ": " << log.lines[0].text.toStdString();
        EXPECT_EQ(failures, std::vector<std::string>{c.text}) << c.kind;
    }
}

TEST_F(StartDetachedTest, WithoutAFailureStepTheErrorIsStillLogged) {
    // No failure step is given, so the warning log is the only trace of the error.
    startDetached(afterGate(gate, [] { throw FileError("Cannot write \"prefs.json\""); }));
    gate.open();
    ASSERT_TRUE(test::settle([&] { return !log.lines.empty(); }));
    EXPECT_EQ(log.lines[0].type, QtWarningMsg);
    EXPECT_TRUE(log.lines[0].text.contains("Cannot write \"prefs.json\""));
}

TEST_F(StartDetachedTest, AnOperationWithAResultFailsTheSameWay) {
    startDetached(numberAfterGate(gate, [] { throw std::runtime_error("no answer"); }),
                  recordFailure);
    gate.open();
    ASSERT_TRUE(test::settle([&] { return !failures.empty(); }));
    EXPECT_EQ(failures, std::vector<std::string>{"no answer"});
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].text.endsWith("no answer"));
}

TEST_F(StartDetachedTest, AnOperationThatSucceedsRunsToItsEndAndSaysNothing) {
    int ran = 0;
    // Neither task is kept by the test; each must still run to its end once the gate opens.
    startDetached(afterGate(gate, [&] { ++ran; }), recordFailure);
    startDetached(numberAfterGate(gate, [&] { ++ran; }), recordFailure);
    EXPECT_EQ(ran, 0);
    gate.open();
    ASSERT_TRUE(test::settle([&] { return ran == 2; })) << "both ran though nobody held them";
    // Twenty more turns of the event loop give any late warning or failure the chance to arrive
    // before silence is checked.
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace brimloft

#include "start_detached_test.moc"
