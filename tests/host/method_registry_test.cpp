/*
 * Exercises MethodRegistry serving a named channel on a ChannelMessenger, with a MethodChannel on
 * the app end making the calls. Added methods answer with their results, and unknown or empty
 * method names fail with "not implemented". A thrown MethodCallError becomes the failure's cause,
 * and adding a name again replaces its handler. The registry's own channel reaches the app's
 * handler, and once the registry is destroyed, calls still in flight find no handler.
 */
#include "host/method_registry.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/run_task.h"

namespace brimloft::host {
namespace {

using test::runTask;

// A coroutine handler that answers with its string argument repeated twice, so "ab" gives "abab".
QCoro::Task<ChannelValue> echoTwice(ChannelValue arguments) {
    const std::string text = arguments.asString();
    co_return text + text;
}

// Calls `method` with "x" and gives the ChannelError's cause. It gives "(answered)" when the call
// succeeds, so a comparison with an expected cause then fails visibly.
std::string failureCause(MethodChannel& app, const std::string& method) {
    try {
        runTask(app.invokeMethod(method, "x"));
    } catch (const ChannelError& error) {
        return error.cause();
    }
    return "(answered)";
}

TEST(MethodRegistryTest, AddedMethodsAnswerAndOthersAreNotImplemented) {
    ChannelMessenger messenger;
    MethodRegistry registry(messenger, "test/host");
    MethodChannel app(messenger, "test/host", ChannelEnd::app);
    // "echo" is added as a function returning a task. "refuse" and "count" pass plain functions
    // through answerAtOnce.
    registry.add("echo", [](ChannelValue arguments) { return echoTwice(std::move(arguments)); });
    registry.add("refuse", answerAtOnce([](const ChannelValue&) -> ChannelValue {
                     throw MethodCallError("refused on purpose");
                 }));
    registry.add("count", answerAtOnce([](const ChannelValue& arguments) {
                     return ChannelValue(static_cast<std::int64_t>(arguments.asString().size()));
                 }));

    EXPECT_EQ(runTask(app.invokeMethod("echo", "ab")), ChannelValue("abab"));
    // "abc" has size 3, returned as a 64-bit integer.
    EXPECT_EQ(runTask(app.invokeMethod("count", "abc")), ChannelValue(3));
    EXPECT_EQ(failureCause(app, "refuse"), "refused on purpose");
    EXPECT_EQ(failureCause(app, "export"), "not implemented");
    // An empty method name is treated like any unknown one.
    EXPECT_EQ(failureCause(app, ""), "not implemented");

    // Adding again replaces.
    registry.add("count", answerAtOnce([](const ChannelValue&) { return ChannelValue(-1); }));
    EXPECT_EQ(runTask(app.invokeMethod("count", "abc")), ChannelValue(-1));
}

TEST(MethodRegistryTest, CallsToTheApplicationGoThroughItsChannel) {
    ChannelMessenger messenger;
    MethodRegistry registry(messenger, "test/host");
    MethodChannel app(messenger, "test/host", ChannelEnd::app);
    std::string seen;
    app.setMethodCallHandler([&seen](MethodCall call) -> QCoro::Task<ChannelValue> {
        seen = call.method + ":" + call.arguments.asString();
        co_return true;
    });
    // The call goes out through registry.channel() and is answered by the app's handler, which
    // records method and argument as "captureError:disk".
    EXPECT_EQ(runTask(registry.channel().invokeMethod("captureError", "disk")), ChannelValue(true));
    EXPECT_EQ(seen, "captureError:disk");
}

TEST(MethodRegistryTest, DestroyedRegistryNoLongerServesItsChannel) {
    ChannelMessenger messenger;
    MethodChannel app(messenger, "test/host", ChannelEnd::app);
    int calls = 0;
    // Held in an optional built in place, so the registry can be destroyed mid-test while the
    // messenger and the app channel live on.
    std::optional<MethodRegistry> registry(std::in_place, messenger, "test/host");
    registry->add("ping", answerAtOnce([&calls](const ChannelValue&) {
                      ++calls;
                      return ChannelValue("pong");
                  }));
    EXPECT_EQ(runTask(app.invokeMethod("ping")), ChannelValue("pong"));

    // A call sent now is delivered on a later turn, after the registry is gone.
    auto late = app.invokeMethod("ping");
    // The registry is reset after the call is sent but before the task runs, so its delivery finds
    // nothing serving the channel.
    registry.reset();
    try {
        runTask(std::move(late));
        ADD_FAILURE() << "a call reached a destroyed registry";
    } catch (const ChannelError& error) {
        EXPECT_EQ(error.cause(), "no handler on the other end");
    }
    // The count stays at 1, so the late ping never reached the destroyed registry's handler.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace brimloft::host
