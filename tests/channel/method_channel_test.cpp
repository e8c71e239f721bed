/*
 * Checks MethodChannel, the named request and reply channel between the app and host ends of one
 * ChannelMessenger. A call from one end is handled on a later event-loop turn by the handler set
 * on the other end with the same name, and its reply or failure is returned through a QCoro task.
 * Failures are ChannelErrors whose text names the method, the channel and the cause. The tests
 * cover replacing and removing handlers, a pending call outliving the object that made it, and
 * messengers destroyed while a call is still pending.
 */
#include "channel/method_channel.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QCoroTask>
#include <QTest>
#include <memory>

#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"

namespace brimloft {
namespace {

class MethodChannelTest : public ::testing::Test {
  protected:
    // Runs a call to completion and gives back its failure text, or "" when it succeeded.
    std::string failureOf(QCoro::Task<ChannelValue> call) {
        try {
            test::runTask(std::move(call));
        } catch (const ChannelError& error) {
            return error.what();
        }
        return "";
    }

    // Both ends share this messenger and are declared after it, so they are destroyed before it.
    ChannelMessenger messenger;
    MethodChannel app{messenger, "brimloft/capture", ChannelEnd::app};
    MethodChannel host{messenger, "brimloft/capture", ChannelEnd::host};
};

TEST_F(MethodChannelTest, CallReachesTheOtherEndOnALaterTurn) {
    std::vector<MethodCall> received;
    host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<ChannelValue> {
        received.push_back(call);
        co_return ChannelMap{{"path", "/m.mp4"}, {"durationMs", 2000}};
    });

    auto pending = app.invokeMethod("stop", ChannelMap{{"force", false}});
    // invokeMethod only queues the call; the handler runs once runTask lets the event loop turn.
    EXPECT_TRUE(received.empty()) << "the handler must not run inside invokeMethod";
    const ChannelValue reply = test::runTask(std::move(pending));

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "stop");
    // Arguments arrive wrapped as a ChannelValue that holds the map sent.
    EXPECT_EQ(received[0].arguments, ChannelValue(ChannelMap{{"force", false}}));
    EXPECT_EQ(reply.asMap().find("durationMs")->asInt(), 2000);
}

TEST_F(MethodChannelTest, FailuresNameTheChannelTheMethodAndTheCause) {
    host.setMethodCallHandler([](MethodCall call) -> QCoro::Task<ChannelValue> {
        if (call.method == "start") {
            // Three kinds of failure: a MethodCallError carries its message, any other
            // std::exception its what() text, and MethodNotImplemented the words "not
            // implemented".
            throw MethodCallError("cannot write /ro/take.mp4");
        }
        if (call.method == "pause") {
            throw std::runtime_error("encoder stopped");
        }
        throw MethodNotImplemented();
        // Unreachable, but a co_ statement is what makes the lambda a coroutine able to return
        // QCoro::Task.
        co_return {};
    });
    EXPECT_EQ(failureOf(app.invokeMethod("start")),
              "\"start\" on brimloft/capture failed: cannot write /ro/take.mp4");
    EXPECT_EQ(failureOf(app.invokeMethod("pause")),
              "\"pause\" on brimloft/capture failed: encoder stopped");
    EXPECT_EQ(failureOf(app.invokeMethod("export")),
              "\"export\" on brimloft/capture failed: not implemented");

    // Nothing serves brimloft/player on the host end, so the failure is reported as a missing
    // handler rather than as a channel error.
    MethodChannel player(messenger, "brimloft/player", ChannelEnd::app);
    EXPECT_EQ(failureOf(player.invokeMethod("load")),
              "\"load\" on brimloft/player failed: no handler on the other end");
}

TEST_F(MethodChannelTest, HostCallsTheAppAndHandlersCanBeReplacedOrRemoved) {
    std::vector<std::string> calls;
    app.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<ChannelValue> {
        calls.push_back("first:" + call.method);
        co_return {};
    });
    test::runTask(host.invokeMethod("hotkeyToggle"));
    // Setting a handler again replaces the first, so a later call reaches only the second.
    app.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<ChannelValue> {
        calls.push_back("second:" + call.method);
        co_return {};
    });
    test::runTask(host.invokeMethod("hotkeyPause"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first:hotkeyToggle", "second:hotkeyPause"}));

    // An empty handler removes the current one, and calls then fail as if no handler had been set.
    app.setMethodCallHandler({});
    EXPECT_EQ(failureOf(host.invokeMethod("hotkeyScrap")),
              "\"hotkeyScrap\" on brimloft/capture failed: no handler on the other end");
}

TEST_F(MethodChannelTest, CallOutlivesTheChannelObjectThatMadeIt) {
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<ChannelValue> { co_return 42; });
    auto client = std::make_unique<MethodChannel>(messenger, "brimloft/capture", ChannelEnd::app);
    auto pending = client->invokeMethod("permissions");
    // The channel object is destroyed before the task runs, yet the reply still arrives, so a
    // pending call does not depend on the object that made it.
    client.reset();
    EXPECT_EQ(test::runTask(std::move(pending)).asInt(), 42);
}

TEST_F(MethodChannelTest, HandlerGoesWithItsChannelObjectButNotWithAnEarlierOwner) {
    auto first = std::make_unique<MethodChannel>(messenger, "brimloft/player", ChannelEnd::host);
    first->setMethodCallHandler([](MethodCall) -> QCoro::Task<ChannelValue> { co_return 1; });
    MethodChannel player(messenger, "brimloft/player", ChannelEnd::app);
    EXPECT_EQ(test::runTask(player.invokeMethod("load")).asInt(), 1);

    // A second host end takes over the name; dropping the first must leave the second serving.
    auto second = std::make_unique<MethodChannel>(messenger, "brimloft/player", ChannelEnd::host);
    second->setMethodCallHandler([](MethodCall) -> QCoro::Task<ChannelValue> { co_return 2; });
    // Destroying the first host end must not clear the name now served by the second; only the
    // current owner's destruction removes the handler.
    first.reset();
    EXPECT_EQ(test::runTask(player.invokeMethod("load")).asInt(), 2);

    second.reset();
    // Once the second owner is gone as well, nobody serves the name.
    EXPECT_EQ(failureOf(player.invokeMethod("load")),
              "\"load\" on brimloft/player failed: no handler on the other end");
}

TEST(MethodChannelLifetimeTest, CallPendingWhenTheMessengerGoesFailsInsteadOfCrashing) {
    auto messenger = std::make_unique<ChannelMessenger>();
    MethodChannel host(*messenger, "brimloft/capture", ChannelEnd::host);
    host.setMethodCallHandler([](MethodCall) -> QCoro::Task<ChannelValue> { co_return 1; });
    // The calling channel is a temporary destroyed at the end of this statement; only the returned
    // task keeps the call.
    auto pending =
        MethodChannel(*messenger, "brimloft/capture", ChannelEnd::app).invokeMethod("permissions");
    // The messenger is destroyed before the event loop turns, so the queued call is never
    // delivered and the task ends with "the channel is closed".
    messenger.reset();
    try {
        test::runTask(std::move(pending));
        FAIL() << "the call succeeded";
    } catch (const ChannelError& error) {
        EXPECT_STREQ(error.what(),
                     "\"permissions\" on brimloft/capture failed: the channel is closed");
    }
}

TEST_F(MethodChannelTest, AnAnswerThatComesAfterTheMessengerWentIsAFailure) {
    auto gone = std::make_unique<ChannelMessenger>();
    MethodChannel host(*gone, "brimloft/capture", ChannelEnd::host);
    // The handler waits on this gate, so the reply can be held back until the messenger is gone.
    test::ReplyGate gate;
    bool handling = false;
    host.setMethodCallHandler([&](MethodCall) -> QCoro::Task<ChannelValue> {
        handling = true;
        co_await qCoro(&gate, &test::ReplyGate::released);
        co_return 1;
    });
    auto pending =
        MethodChannel(*gone, "brimloft/capture", ChannelEnd::app).invokeMethod("permissions");
    // Spins the event loop until the handler has started, so the messenger is destroyed in the
    // middle of the call and not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return handling; }));
    gone.reset();
    gate.release();
    // The handler then finishes with 1, but a reply arriving after the messenger is gone is
    // reported as a closed channel, not as success.
    EXPECT_EQ(failureOf(std::move(pending)),
              "\"permissions\" on brimloft/capture failed: the channel is closed");
}

}  // namespace
}  // namespace brimloft
