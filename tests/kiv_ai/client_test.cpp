// The client's retry and refusal rules over a scripted HTTP function, and the backoff delays.
// (The same rules against a real HTTP exchange are in the loopback tests of kiv_ui.)
#include "kiv_ai/client.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <variant>

#include "tests/support/run_task.h"

namespace brimloft::kiv {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Each exchange either answers or throws the scripted error.
struct Script {
    std::deque<std::variant<AiHttpResponse, std::exception_ptr>> steps;
    std::vector<AiHttpRequest> seen;
    std::vector<std::chrono::milliseconds> waits;
};

QCoro::Task<AiHttpResponse> scriptedExchange(std::shared_ptr<Script> script,
                                             AiHttpRequest request) {
    script->seen.push_back(std::move(request));
    auto step = std::move(script->steps.front());
    script->steps.pop_front();
    if (auto* failure = std::get_if<std::exception_ptr>(&step)) {
        std::rethrow_exception(*failure);
    }
    co_return std::get<AiHttpResponse>(step);
}

QCoro::Task<void> recordWait(std::shared_ptr<Script> script, std::chrono::milliseconds delay) {
    script->waits.push_back(delay);
    co_return;
}

AiHttpResponse ok(const std::string& text, const std::string& stop = "end_turn") {
    return {200, R"({"content":[{"type":"text","text":")" + text + R"("}],"stop_reason":")" + stop +
                     R"("})"};
}

AiHttpResponse status(int code) {
    return {code, R"({"type":"error","error":{"type":"t)" + std::to_string(code) +
                      R"(","message":"m"}})"};
}

class AiClientTest : public ::testing::Test {
  protected:
    AiClient client(int maxRetries = 2) {
        AiSend send = [s = script](AiHttpRequest request) {
            return scriptedExchange(s, std::move(request));
        };
        AiSleep sleep = [s = script](std::chrono::milliseconds delay) {
            return recordWait(s, delay);
        };
        return AiClient(AnthropicMessagesTransport(send, "k", "https://ai.test", "2023-06-01"),
                        "model-x", 100, maxRetries, defaultBackoff(sleep));
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(AiClientTest, ServerFailuresAreRetriedUpToTheLimit) {
    script->steps = {status(500), status(429), status(503)};
    try {
        runTask(client().ask("p", "s"));
        FAIL() << "no failure";
    } catch (const AiException& error) {
        EXPECT_STREQ(error.what(), "AiException(503 t503): m") << "the last reply's failure";
    }
    EXPECT_EQ(script->seen.size(), 3u);
    EXPECT_EQ(script->waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
}

TEST_F(AiClientTest, AMaximumOfZeroRetriesTriesOnce) {
    script->steps = {status(529)};
    EXPECT_THROW(runTask(client(0).ask("p", "s")), AiException);
    EXPECT_EQ(script->seen.size(), 1u);
    EXPECT_TRUE(script->waits.empty());
}

TEST_F(AiClientTest, OtherFailuresPassAtOnce) {
    const std::vector<std::variant<AiHttpResponse, std::exception_ptr>> failures = {
        status(400),
        status(499),
        AiHttpResponse{200, "not json"},
        AiHttpResponse{200, R"({"model": 1})"},
        std::make_exception_ptr(std::runtime_error("Connection refused")),
    };
    for (const auto& failure : failures) {
        script = std::make_shared<Script>();
        script->steps = {failure, ok("never")};
        EXPECT_ANY_THROW(runTask(client().ask("p", "s")));
        EXPECT_EQ(script->seen.size(), 1u);
        EXPECT_TRUE(script->waits.empty());
    }
}

TEST_F(AiClientTest, RefusalFailsAskButNotPrompt) {
    script->steps = {AiHttpResponse{200, R"({"stop_reason":"refusal","content":[]})"},
                     AiHttpResponse{200, R"({"stop_reason":"refusal","content":[]})"}};
    try {
        runTask(client().ask("p", "s"));
        FAIL() << "no refusal";
    } catch (const AiRefusedException& refusal) {
        EXPECT_STREQ(refusal.what(), "AiRefusedException(unspecified)");
    }
    EXPECT_EQ(runTask(client().prompt("p", "s")).stopReason, AiStop::refusal);
}

TEST_F(AiClientTest, ATextCutShortByTheLimitIsStillAnAnswer) {
    script->steps = {ok("{\\\"title\\\": \\\"Dem", "max_tokens")};
    EXPECT_EQ(runTask(client().ask("p", "s")), "{\"title\": \"Dem");
}

TEST_F(AiClientTest, TheRequestCarriesTheClientsModelAndLimit) {
    script->steps = {ok("fine")};
    runTask(client().ask("Hello", "Sys"));
    ASSERT_EQ(script->seen.size(), 1u);
    EXPECT_EQ(script->seen[0].url, "https://ai.test/v1/messages");
    EXPECT_EQ(script->seen[0].body,
              R"({"model":"model-x","max_tokens":100,"messages":[{"role":"user","content":)"
              R"("Hello"}],"system":"Sys"})");
}

TEST_F(AiClientTest, TheCallOutlivesTheClient) {
    // The caller may drop its client while the request is out; the call keeps its own copy.
    QCoro::Task<std::string> call = [&] {
        const AiClient shortLived = client();
        script->steps = {status(529), ok("late")};
        return shortLived.ask("p", "s");
    }();
    EXPECT_EQ(runTask(std::move(call)), "late");
}

TEST(BackoffTest, DelaysDoubleFrom250MsAndStayInRange) {
    const std::vector<std::pair<int, std::chrono::milliseconds>> table = {
        {0, 250ms},
        {1, 500ms},
        {2, 1000ms},
        {10, 256000ms},
        {55, std::chrono::milliseconds(250LL << 55)},
        {56, std::chrono::milliseconds::max()},
        {63, std::chrono::milliseconds::max()},
        {64, 0ms},
        {1000, 0ms},
        {-1, 0ms},
    };
    for (const auto& [retry, delay] : table) {
        EXPECT_EQ(backoffDelay(retry), delay) << retry;
    }
}

}  // namespace
}  // namespace brimloft::kiv
