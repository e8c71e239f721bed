// The records of one exchange with the Anthropic Messages API, their JSON wire forms, and the two
// AI error kinds. Plain values with no knowledge of recordings; usable from any one thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace brimloft::kiv {

enum class AiRole { user };

// The role's wire name ("user").
std::string_view aiRoleName(AiRole role);

struct AiMessage {
    AiRole role = AiRole::user;
    std::string content{};

    // {"role": …, "content": …}, in this order; the content as a plain string.
    nlohmann::ordered_json toJson() const;
    bool operator==(const AiMessage&) const = default;
};

struct AiRequest {
    std::string model{};
    std::int64_t maxTokens = 0;
    std::vector<AiMessage> messages{};
    std::string system{};

    // {"model", "max_tokens", "messages", "system"}, in this order.
    nlohmann::ordered_json toJson() const;
};

enum class AiStop { endTurn, maxTokens, toolUse, stopSequence, pauseTurn, refusal, unknown };

// "end_turn" → endTurn, …, "refusal" → refusal; anything else, or none, → unknown.
AiStop aiStopFromWire(std::optional<std::string_view> wire);

struct AiUsage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cacheReadInputTokens = 0;
    std::int64_t cacheCreationInputTokens = 0;
    bool operator==(const AiUsage&) const = default;
};

struct AiResponse {
    std::string text{};
    AiStop stopReason = AiStop::unknown;
    std::optional<std::string> refusalCategory{};
    std::optional<std::string> model{};
    std::optional<AiUsage> usage{};  // none when the reply has no usage object

    // Decodes a reply object: the text blocks of "content" joined, the refusal category of
    // "stop_details", "model", "stop_reason" and "usage". Throws FormatError (a type error) when
    // "model" or "stop_reason" is neither text nor absent, or a usage count is not a number that
    // fits a 64-bit integer after truncation.
    static AiResponse fromJson(const nlohmann::ordered_json& object);
};

// One HTTP exchange as the transport hands it to its send function.
struct AiHttpRequest {
    std::string url{};
    std::vector<std::pair<std::string, std::string>> headers{};  // in sending order
    std::string body{};
};

struct AiHttpResponse {
    int statusCode = 0;
    std::string body{};  // decoded as text, UTF-8
};

// A reply of the API other than 200, or a 200 whose body is not a JSON object. Text:
// "AiException(<status> <type>): <message>".
class AiException : public Error {
  public:
    AiException(int statusCode, std::string type, std::string message);

    // Status from the reply; type and message from its {"error": {"type", "message"}} object
    // where the body has one, else "api_error" and the whole body.
    static AiException fromResponse(const AiHttpResponse& response);

    int statusCode() const { return _statusCode; }
    const std::string& type() const { return _type; }
    const std::string& message() const { return _message; }

  private:
    int _statusCode;
    std::string _type;
    std::string _message;
};

// The model declined to answer. Text: "AiRefusedException(<category or unspecified>)". Not a
// kind of AiException: it is never retried and carries no status.
class AiRefusedException : public Error {
  public:
    explicit AiRefusedException(std::optional<std::string> category);
    const std::optional<std::string>& category() const { return _category; }

  private:
    std::optional<std::string> _category;
};

}  // namespace brimloft::kiv
