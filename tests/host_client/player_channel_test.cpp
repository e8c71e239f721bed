/*
 * Tests MethodChannelPlayer, the app's client of the brimloft/player channel, against a
 * ScriptedHost bound to that channel. Outgoing calls must carry exactly their arguments and turn
 * the host's refusal into a ChannelError. Incoming position and ended calls are read strictly and
 * passed to the event handlers a client installs. Only the most recently installed client hears
 * them. listen tags each report with a client name, so the tests can tell which client heard it.
 */
#include "host_client/player_channel.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"

namespace brimloft {
namespace {

class PlayerChannelTest : public ::testing::Test {
  protected:
    // The failure text of a call, or "" when it succeeded.
    static std::string failureOf(QCoro::Task<ChannelValue> task) {
        try {
            const ChannelValue reply = test::runTask(std::move(task));
            EXPECT_TRUE(reply.isNull()) << "incoming calls are answered with an empty success";
        } catch (const ChannelError& error) {
            return error.what();
        }
        return "";
    }
    // name is captured by value, so the handlers keep their own copy; heard belongs to the fixture
    // and outlives every client.
    void listen(MethodChannelPlayer& client, const std::string& name) {
        client.setEventHandlers([this, name] { heard.push_back(name + " ended"); },
                                [this, name](std::int64_t ms) {
                                    heard.push_back(name + " position " + std::to_string(ms));
                                });
    }

    ChannelMessenger messenger;
    test::ScriptedHost host{messenger, kPlayerChannel};
    MethodChannelPlayer player{messenger};
    std::vector<std::string> heard;
};

TEST_F(PlayerChannelTest, CallsCarryTheirArguments) {
    for (const char* method : {"load", "seek", "play", "pause", "stop"}) {
        host.answer(method, {});
    }
    // A path with commas, a semicolon and a non-ASCII letter travels unchanged as one string.
    test::runTask(player.load("/movies/a, b; é.mp4", {{0, 1500}, {4000, 9000}}));
    test::runTask(player.seek(2500));
    test::runTask(player.play());
    test::runTask(player.pause());
    test::runTask(player.stop());

    // methods lists the calls in arrival order.
    EXPECT_EQ(host.methods(), (std::vector<std::string>{"load", "seek", "play", "pause", "stop"}));
    const ChannelValue expectedLoad =
        ChannelMap{{"path", "/movies/a, b; é.mp4"},
                   {"segments", ChannelList{ChannelMap{{"inMs", 0}, {"outMs", 1500}},
                                            ChannelMap{{"inMs", 4000}, {"outMs", 9000}}}}};
    EXPECT_EQ(host.lastArguments("load"), expectedLoad);
    EXPECT_EQ(host.lastArguments("seek"), ChannelValue(ChannelMap{{"ms", 2500}}));
    // Calls without arguments send null.
    for (const char* method : {"play", "pause", "stop"}) {
        EXPECT_TRUE(host.lastArguments(method).isNull()) << method;
    }
}

TEST_F(PlayerChannelTest, ARefusedCallFailsWithTheHostsText) {
    host.fail("play", "nothing loaded");
    try {
        test::runTask(player.play());
        FAIL() << "a refused call must fail";
    } catch (const ChannelError& error) {
        EXPECT_STREQ(error.what(), "\"play\" on brimloft/player failed: nothing loaded");
    }
    // A host without a player at all.
    ChannelMessenger bare;
    // No host listens on this messenger, so nothing answers and the call fails.
    MethodChannelPlayer alone(bare);
    EXPECT_THROW(test::runTask(alone.seek(1)), ChannelError);
}

TEST_F(PlayerChannelTest, IncomingCallsAreReadStrictly) {
    listen(player, "editor");
    struct Case {
        const char* name;
        std::string method;
        ChannelValue arguments;
        std::optional<std::string> heard;  // none: the call is refused and nothing is passed on
    };
    // Extra keys, and any arguments to ended, are ignored. An unknown method is accepted and
    // passes nothing on, which the empty string marks. ms must be an integer, so even 1500.0 is
    // refused, as are text, null, a missing key and non-map arguments.
    const std::vector<Case> cases = {
        {"position", "position", ChannelMap{{"ms", 1500}}, "editor position 1500"},
        {"position with more keys", "position", ChannelMap{{"ms", 0}, {"rate", 1.0}},
         "editor position 0"},
        {"ended", "ended", {}, "editor ended"},
        {"ended with arguments", "ended", ChannelMap{{"ms", 9}}, "editor ended"},
        {"unknown method", "buffering", ChannelMap{{"ms", 3}}, ""},
        {"fractional ms", "position", ChannelMap{{"ms", 1500.5}}, std::nullopt},
        {"whole double ms", "position", ChannelMap{{"ms", 1500.0}}, std::nullopt},
        {"text ms", "position", ChannelMap{{"ms", "1500"}}, std::nullopt},
        {"null ms", "position", ChannelMap{{"ms", nullptr}}, std::nullopt},
        {"missing ms", "position", ChannelMap{{"at", 1500}}, std::nullopt},
        {"no arguments", "position", {}, std::nullopt},
        {"list arguments", "position", ChannelList{1500}, std::nullopt},
    };
    for (const Case& c : cases) {
        heard.clear();
        const std::string failure = failureOf(host.callApp(c.method, c.arguments));
        if (c.heard) {
            EXPECT_EQ(failure, "") << c.name;
            const std::vector<std::string> expected =
                c.heard->empty() ? std::vector<std::string>{} : std::vector{*c.heard};
            EXPECT_EQ(heard, expected) << c.name;
        } else {
            // Every refused case here is a position call, and its reason also begins with the word
            // position.
            EXPECT_NE(failure.find("\"" + c.method + "\" on brimloft/player failed: position"),
                      std::string::npos)
                << c.name << ": " << failure;
            EXPECT_TRUE(heard.empty()) << c.name;
        }
    }
}

// Installing handlers on a newer client takes the reports away from older ones. Destroying a
// client that is no longer the listener leaves the current listener in place.
TEST_F(PlayerChannelTest, TheClientInstalledLastHearsTheReports) {
    listen(player, "first");
    {
        MethodChannelPlayer second(messenger);
        listen(second, "second");
        failureOf(host.callApp("position", ChannelMap{{"ms", 10}}));
        failureOf(host.callApp("ended"));
        EXPECT_EQ(heard, (std::vector<std::string>{"second position 10", "second ended"}));

        // The first client going away does not take the second one's handler with it.
        heard.clear();
        auto third = std::make_unique<MethodChannelPlayer>(messenger);
        listen(*third, "third");
        // second reinstalls after third, so second is the latest listener when third is destroyed.
        listen(second, "second");
        third.reset();
        failureOf(host.callApp("position", ChannelMap{{"ms", 20}}));
        EXPECT_EQ(heard, (std::vector<std::string>{"second position 20"}));
    }
    // Once the listening client is gone, reports reach nobody.
    heard.clear();
    // With second destroyed and first already displaced, the position call is refused.
    EXPECT_NE(failureOf(host.callApp("position", ChannelMap{{"ms", 30}})), "");
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace brimloft
