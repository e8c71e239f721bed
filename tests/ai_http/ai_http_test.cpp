// The configured AI client over the real HTTP function, against a loopback server that speaks the
// Messages API: the request on the wire, retries with their waits on a fake clock, the error
// texts, reply decoding and the no-progress limit.
#include "ai_http/ai_http.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <memory>

#include "base/errors.h"
#include "tests/support/http_peers/messages_server.h"
#include "tests/support/run_task.h"

namespace brimloft::kiv {
namespace {

using namespace std::chrono_literals;
namespace api = test::messages_api;
using test::runTask;

// Waits that only move a clock of the test's own, and are recorded.
struct RecordedWaits {
    std::chrono::milliseconds now{0};
    std::vector<std::chrono::milliseconds> waits;
};

QCoro::Task<void> fakeSleep(std::shared_ptr<RecordedWaits> clock, std::chrono::milliseconds delay) {
    clock->waits.push_back(delay);
    clock->now += delay;
    co_return;
}

class AiHttpTest : public ::testing::Test {
  protected:
    AiServiceSettings settings(std::chrono::milliseconds noProgressLimit = 10s) {
        return AiServiceSettings{
            .baseUrl = server.baseUrl(),
            .noProgressLimit = noProgressLimit,
            .sleep = [c = clock](std::chrono::milliseconds delay) { return fakeSleep(c, delay); },
        };
    }
    AiClient client(std::string_view key) { return *aiClientOrNull(key, settings()); }
    AiClient client() { return client(server.apiKey()); }

    // The text form of whatever `ask` fails with.
    std::string failureOf(const AiClient& ai) {
        try {
            runTask(ai.ask("prompt", "system"));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no failure)";
    }

    test::MessagesServer server;
    std::shared_ptr<RecordedWaits> clock = std::make_shared<RecordedWaits>();
};

TEST_F(AiHttpTest, TheRequestOnTheWire) {
    server.enqueue(api::text("Hi"));
    const AiClient ai = client("  " + server.apiKey() + "\n");
    EXPECT_EQ(runTask(ai.ask("Héllo \"you\"\nthere", "Be brief.")), "Hi");

    ASSERT_EQ(server.requests().size(), 1u);
    const test::ReceivedRequest& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url.path(), "/v1/messages");
    const QByteArray body =
        R"({"model":"claude-opus-4-8","max_tokens":4096,"messages":[{"role":"user","content":)"
        "\"H\xC3\xA9llo \\\"you\\\"\\nthere\"}],\"system\":\"Be brief.\"}";
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header("content-length"), std::to_string(body.size()));

    // Our three headers, with these exact names and values, in this order.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& header : request.headerOrder) {
        const QByteArray name = QByteArray::fromStdString(header.first);
        if (name.compare("content-type", Qt::CaseInsensitive) == 0 ||
            name.compare("x-api-key", Qt::CaseInsensitive) == 0 ||
            name.toLower().startsWith("anthropic-")) {
            ours.push_back(header);
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"content-type", "application/json"},
        {"x-api-key", server.apiKey()},
        {"anthropic-version", "2023-06-01"},
    };
    EXPECT_EQ(ours, expected);
}

TEST_F(AiHttpTest, OverloadedTwiceThenAnAnswer) {
    server.enqueue(api::error(529, "overloaded_error", "Overloaded"));
    server.enqueue(api::error(529, "overloaded_error", "Overloaded"));
    server.enqueue(api::text("third time"));
    EXPECT_EQ(runTask(client().ask("p", "s")), "third time");
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(clock->waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
    EXPECT_EQ(clock->now, 750ms);
}

TEST_F(AiHttpTest, OverloadedThreeTimesFailsWithTheLastReply) {
    server.enqueue(api::error(529, "overloaded_error", "Overloaded"));
    server.enqueue(api::error(503, "api_error", "upstream"));
    server.enqueue(api::error(529, "overloaded_error", "Overloaded (third)"));
    server.enqueue(api::text("never asked for"));
    EXPECT_EQ(failureOf(client()), "AiException(529 overloaded_error): Overloaded (third)");
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(clock->waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
}

TEST_F(AiHttpTest, RateLimitAndServerErrorsAreRetried) {
    for (const int status : {429, 500, 502, 503, 529, 599}) {
        server.enqueue(api::error(status, "rate_limit_error", "slow down"));
        server.enqueue(api::text("ok"));
        clock->waits.clear();
        const std::size_t before = server.requests().size();
        EXPECT_EQ(runTask(client().ask("p", "s")), "ok") << status;
        EXPECT_EQ(server.requests().size() - before, 2u) << status;
        EXPECT_EQ(clock->waits, (std::vector<std::chrono::milliseconds>{250ms})) << status;
    }
}

TEST_F(AiHttpTest, ClientErrorsAreNotRetried) {
    struct Case {
        test::CannedResponse answer;
        std::string text;
    };
    const std::vector<Case> table = {
        {api::error(400, "invalid_request_error", "max_tokens: too large"),
         "AiException(400 invalid_request_error): max_tokens: too large"},
        {api::error(403, "permission_error", "no access to this model"),
         "AiException(403 permission_error): no access to this model"},
        {api::error(404, "not_found_error", "model: claude-opus-4-8"),
         "AiException(404 not_found_error): model: claude-opus-4-8"},
        {api::error(413, "request_too_large", "Request exceeds the maximum size"),
         "AiException(413 request_too_large): Request exceeds the maximum size"},
        {api::raw(200, "text/plain", "hello"),
         "AiException(200 invalid_response): body was not JSON: hello"},
        {api::raw(200, "application/json", "[1, 2]"),
         "AiException(200 invalid_response): body was not JSON: [1, 2]"},
    };
    for (const Case& c : table) {
        // Nothing else is scripted: a retry would meet the server's "no scripted answer" 500.
        server.enqueue(c.answer);
        const std::size_t before = server.requests().size();
        EXPECT_EQ(failureOf(client()), c.text);
        EXPECT_EQ(server.requests().size() - before, 1u) << c.text;
    }
    EXPECT_TRUE(clock->waits.empty());
}

TEST_F(AiHttpTest, AWrongKeyIsRefusedWithoutShowingIt) {
    const std::string wrong = "sk-ant-wrong-key-4242";
    const std::string text = failureOf(client(wrong));
    EXPECT_EQ(text, "AiException(401 authentication_error): invalid x-api-key");
    EXPECT_EQ(text.find("4242"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AiHttpTest, ErrorBodiesThatAreNotTheApisShape) {
    server.enqueue(api::raw(400, "text/html", "<h1>Bad request</h1>"));
    EXPECT_EQ(failureOf(client()), "AiException(400 api_error): <h1>Bad request</h1>");
    server.enqueue(api::raw(400, "application/json",
                            R"({"type":"error","error":{"type":"invalid_request_error"}})"));
    EXPECT_EQ(
        failureOf(client()),
        R"(AiException(400 invalid_request_error): {"type":"error","error":{"type":"invalid_request_error"}})");
}

TEST_F(AiHttpTest, RepliesAreDecoded) {
    server.enqueue(api::message({api::textBlock("Hel"),
                                 R"({"type":"tool_use","id":"toolu_1","name":"f","input":{}})",
                                 api::textBlock("lo")}));
    EXPECT_EQ(runTask(client().ask("p", "s")), "Hello");

    server.enqueue(api::text("{\"title\": \"Cut sh", "max_tokens"));
    EXPECT_EQ(runTask(client().ask("p", "s")), "{\"title\": \"Cut sh");

    server.enqueue(api::text("naïve ✓"));
    EXPECT_EQ(runTask(client().ask("p", "s")), "naïve ✓") << "JSON without a charset is UTF-8";

    server.enqueue(api::raw(200, "application/json; charset=ISO-8859-1",
                            "{\"content\":[{\"type\":\"text\",\"text\":\"caf\xE9\"}]}"));
    EXPECT_EQ(runTask(client().ask("p", "s")), "café");

    server.enqueue(api::message({}));
    const AiResponse response = runTask(client().prompt("p", "s"));
    EXPECT_EQ(response.model, "claude-opus-4-8");
    EXPECT_EQ(response.stopReason, AiStop::endTurn);
    EXPECT_EQ(response.usage, (AiUsage{.inputTokens = 412, .outputTokens = 96}));
}

TEST_F(AiHttpTest, RefusalsFailAsk) {
    server.enqueue(api::refusal("cyber"));
    EXPECT_EQ(failureOf(client()), "AiRefusedException(cyber)");
    server.enqueue(api::refusal(std::nullopt));
    EXPECT_EQ(failureOf(client()), "AiRefusedException(unspecified)");
    EXPECT_EQ(server.requests().size(), 2u) << "a refusal is not retried";
}

TEST_F(AiHttpTest, AServerThatNeverAnswersRunsIntoTheLimit) {
    server.enqueue(api::silence());
    server.enqueue(api::text("never asked for"));
    const AiClient ai = *aiClientOrNull(server.apiKey(), settings(300ms));
    try {
        runTask(ai.ask("p", "s"));
        FAIL() << "no time-out";
    } catch (const TimeoutError& error) {
        EXPECT_STREQ(error.what(),
                     "The AI service sent nothing for 0.3 s; the request was given up.");
    }
    EXPECT_EQ(server.requests().size(), 1u) << "a time-out is not retried";
    EXPECT_TRUE(clock->waits.empty());
}

TEST_F(AiHttpTest, AReplyCutOffHalfwayIsANetworkError) {
    server.enqueue(api::cutOff(api::text("A long answer that never ends")));
    server.enqueue(api::text("never asked for"));
    try {
        runTask(client().ask("p", "s"));
        FAIL() << "a half reply was taken for an answer";
    } catch (const AiNetworkError& error) {
        EXPECT_STRNE(error.what(), "");
    }
    EXPECT_EQ(server.requests().size(), 1u) << "a broken transfer is not retried";
}

TEST_F(AiHttpTest, NoServerAtAllIsANetworkError) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    AiServiceSettings nowhere = settings();
    nowhere.baseUrl = "http://127.0.0.1:" + std::to_string(port);
    const AiClient ai = *aiClientOrNull("sk-ant-secret-77", nowhere);
    const std::string text = failureOf(ai);
    EXPECT_EQ(text, "Connection refused");
    EXPECT_TRUE(clock->waits.empty());
}

TEST(AiClientOrNullTest, ABlankKeyGivesNoClient) {
    for (const char* key : {"", " ", "  \t\n ", "\u00A0\u3000"}) {
        EXPECT_FALSE(aiClientOrNull(key).has_value()) << '"' << key << '"';
    }
}

TEST(AiClientOrNullTest, TheConfiguredClient) {
    const std::optional<AiClient> ai = aiClientOrNull(" sk-ant-x ");
    ASSERT_TRUE(ai.has_value());
    EXPECT_EQ(ai->model(), "claude-opus-4-8");
    EXPECT_EQ(ai->maxTokens(), 4096);
    EXPECT_EQ(ai->maxRetries(), 2);
    EXPECT_EQ(ai->transport().anthropicVersion(), "2023-06-01");
    // The build's endpoint: a scheme and a host, nothing after them.
    const std::string& base = ai->transport().baseUrl();
    EXPECT_EQ(base, AiServiceSettings::standard().baseUrl);
    EXPECT_TRUE(base.starts_with("https://") || base.starts_with("http://")) << base;
    EXPECT_FALSE(base.ends_with("/")) << base;
    const AiHttpRequest request = ai->transport().httpRequestFor(AiRequest{});
    EXPECT_EQ(request.url, base + "/v1/messages");
    EXPECT_EQ(request.headers[1], (std::pair<std::string, std::string>{"x-api-key", "sk-ant-x"}));
}

}  // namespace
}  // namespace brimloft::kiv
