// The Messages API records: wire forms, reply decoding with its type and range checks, and the
// error kinds with their text forms.
#include "kiv_ai/messages.h"

#include <gtest/gtest.h>

#include <limits>

namespace brimloft::kiv {
namespace {

using Json = nlohmann::ordered_json;

TEST(AiWireTest, RequestIsCompactJsonWithKeysInOrder) {
    const AiRequest request{
        .model = "claude-opus-4-8",
        .maxTokens = 4096,
        .messages = {AiMessage{.role = AiRole::user, .content = "Hi \"there\"\n"}},
        .system = "Be brief."};
    EXPECT_EQ(request.toJson().dump(),
              R"({"model":"claude-opus-4-8","max_tokens":4096,"messages":[{"role":"user",)"
              R"("content":"Hi \"there\"\n"}],"system":"Be brief."})");
}

TEST(AiWireTest, StopReasonsFromTheWire) {
    const std::vector<std::pair<std::optional<std::string_view>, AiStop>> table = {
        {"end_turn", AiStop::endTurn},
        {"max_tokens", AiStop::maxTokens},
        {"tool_use", AiStop::toolUse},
        {"stop_sequence", AiStop::stopSequence},
        {"pause_turn", AiStop::pauseTurn},
        {"refusal", AiStop::refusal},
        {"END_TURN", AiStop::unknown},
        {"model_context_window_exceeded", AiStop::unknown},
        {"", AiStop::unknown},
        {std::nullopt, AiStop::unknown},
    };
    for (const auto& [wire, stop] : table) {
        EXPECT_EQ(aiStopFromWire(wire), stop) << (wire ? std::string(*wire) : "(none)");
    }
}

TEST(AiWireTest, TextJoinsTheTextBlocksOnly) {
    const Json reply = Json::parse(R"({"content": [
        {"type": "text", "text": "Hel"},
        {"type": "tool_use", "id": "t1", "name": "x", "input": {}},
        "stray",
        {"type": "text", "text": 7},
        {"type": "thinking", "text": "hidden"},
        {"type": "text", "text": "lo"}]})");
    EXPECT_EQ(AiResponse::fromJson(reply).text, "Hello");
    EXPECT_EQ(AiResponse::fromJson(Json::parse(R"({"content": "Hello"})")).text, "");
    EXPECT_EQ(AiResponse::fromJson(Json::object()).text, "");
}

TEST(AiWireTest, ReplyFieldsAndTheirAbsence) {
    const AiResponse full = AiResponse::fromJson(Json::parse(R"({
        "model": "claude-opus-4-8", "stop_reason": "refusal",
        "stop_details": {"type": "refusal", "category": "cyber"},
        "usage": {"input_tokens": 12, "output_tokens": 3.9, "cache_read_input_tokens": null}})"));
    EXPECT_EQ(full.model, "claude-opus-4-8");
    EXPECT_EQ(full.stopReason, AiStop::refusal);
    EXPECT_EQ(full.refusalCategory, "cyber");
    EXPECT_EQ(full.usage, (AiUsage{.inputTokens = 12, .outputTokens = 3}));

    const AiResponse bare = AiResponse::fromJson(
        Json::parse(R"({"model": null, "stop_details": {"category": 5}, "usage": "none"})"));
    EXPECT_EQ(bare.model, std::nullopt);
    EXPECT_EQ(bare.stopReason, AiStop::unknown);
    EXPECT_EQ(bare.refusalCategory, std::nullopt);
    EXPECT_EQ(bare.usage, std::nullopt);
}

TEST(AiWireTest, UsageCountsAreCheckedBeforeTheyBecomeIntegers) {
    struct Case {
        const char* count;
        std::optional<std::int64_t> expected;  // none: a type error
    };
    const std::vector<Case> table = {
        {"0", 0},
        {"-3.7", -3},
        {"41.99", 41},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9.3e18", std::nullopt},
        {"-9.3e18", std::nullopt},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const Case& c : table) {
        const Json reply =
            Json::parse(std::string(R"({"usage": {"output_tokens": )") + c.count + "}}");
        if (c.expected) {
            EXPECT_EQ(AiResponse::fromJson(reply).usage->outputTokens, *c.expected) << c.count;
        } else {
            try {
                AiResponse::fromJson(reply);
                ADD_FAILURE() << c.count << " was accepted";
            } catch (const FormatError& error) {
                EXPECT_STREQ(error.what(),
                             "Messages API reply: \"usage\".\"output_tokens\" is not a count "
                             "that fits 64 bits")
                    << c.count;
            }
        }
    }
}

TEST(AiWireTest, NonFiniteCountsAreTypeErrors) {
    // JSON text cannot carry these, but a decoded document handed in from elsewhere can.
    for (const double odd :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        Json reply = Json::object();
        reply["usage"]["input_tokens"] = odd;
        EXPECT_THROW(AiResponse::fromJson(reply), FormatError) << odd;
    }
}

TEST(AiWireTest, ModelAndStopReasonMustBeText) {
    EXPECT_THROW(AiResponse::fromJson(Json::parse(R"({"model": 4})")), FormatError);
    EXPECT_THROW(AiResponse::fromJson(Json::parse(R"({"stop_reason": ["end_turn"]})")),
                 FormatError);
}

TEST(AiErrorTest, FromResponseReadsWhatItCanAndKeepsTheRest) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    const std::vector<Case> table = {
        {401,
         R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         "AiException(401 authentication_error): invalid x-api-key"},
        {502, "<html>Bad gateway</html>", "AiException(502 api_error): <html>Bad gateway</html>"},
        {400, R"({"error":{"type":"invalid_request_error"}})",
         R"(AiException(400 invalid_request_error): {"error":{"type":"invalid_request_error"}})"},
        {400, R"({"error":{"type":7,"message":"m"}})",
         R"(AiException(400 api_error): {"error":{"type":7,"message":"m"}})"},
        {400, R"({"error":{"type":"overloaded_error","message":["m"]}})",
         R"(AiException(400 overloaded_error): {"error":{"type":"overloaded_error","message":["m"]}})"},
        {429, R"({"error":{"type":null,"message":"slow down"}})",
         "AiException(429 api_error): slow down"},
        {500, R"({"error":"boom"})", R"(AiException(500 api_error): {"error":"boom"})"},
        {404, "", "AiException(404 api_error): "},
    };
    for (const Case& c : table) {
        const AiException error =
            AiException::fromResponse(AiHttpResponse{.statusCode = c.status, .body = c.body});
        EXPECT_EQ(error.what(), c.text);
        EXPECT_EQ(error.statusCode(), c.status);
    }
}

TEST(AiErrorTest, RefusalTextNamesTheCategory) {
    EXPECT_STREQ(AiRefusedException(std::nullopt).what(), "AiRefusedException(unspecified)");
    EXPECT_STREQ(AiRefusedException("cyber").what(), "AiRefusedException(cyber)");
}

}  // namespace
}  // namespace brimloft::kiv
