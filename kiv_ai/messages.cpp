/*
 * Converts between the AI client's request and response types and the JSON of the Messages API.
 * Outgoing messages and requests are written field by field into ordered JSON. Incoming replies
 * are read leniently where shapes are optional, but a present field of the wrong type throws
 * FormatError through typeError. Error replies become AiException, keeping the raw body when it
 * cannot be read.
 */
#include "kiv_ai/messages.h"

#include <cmath>
#include <limits>

namespace brimloft::kiv {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void typeError(const std::string& what) {
    throw FormatError("Messages API reply: " + what);
}

// Text or absent (null counts as absent); any other type is a type error.
std::optional<std::string> optionalText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    // A present value of another type, a number for example, is a format error rather than absent.
    if (!found->is_string()) {
        typeError(std::string("\"") + key + "\" is not text");
    }
    return found->get<std::string>();
}

// A count read as a number, a real one truncated. The range is checked before the conversion,
// so a huge or non-finite value is a type error and never undefined behaviour.
std::int64_t count(const Json& usage, const char* key) {
    const auto found = usage.find(key);
    if (found == usage.end() || found->is_null()) {
        return 0;
    }
    const Json& value = *found;
    // An unsigned value above the int64 maximum falls out of this branch to the type error below,
    // as do booleans, strings and any other non-number values.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        // Truncation goes toward zero: 3.9 gives 3 and -2.5 gives -2. NaN and infinities fail
        // isfinite.
        const double truncated = std::trunc(value.get<double>());
        // -2^63 is exact in a double; 2^63 is the first value past the range.
        constexpr double kLowest = -9223372036854775808.0;
        constexpr double kBeyond = 9223372036854775808.0;
        if (std::isfinite(truncated) && truncated >= kLowest && truncated < kBeyond) {
            return static_cast<std::int64_t>(truncated);
        }
    }
    typeError(std::string("\"usage\".\"") + key + "\" is not a count that fits 64 bits");
}

}  // namespace

std::string_view aiRoleName(AiRole role) {
    switch (role) {
        case AiRole::user:
            return "user";
    }
    // Reached for any value outside the one listed role, which then also reads as user.
    return "user";
}

Json AiMessage::toJson() const {
    Json object = Json::object();
    object["role"] = std::string(aiRoleName(role));
    object["content"] = content;
    return object;
}

Json AiRequest::toJson() const {
    Json list = Json::array();
    for (const AiMessage& message : messages) {
        list.push_back(message.toJson());
    }
    // With ordered JSON the keys come out in this order, and system is written even when empty.
    Json object = Json::object();
    object["model"] = model;
    object["max_tokens"] = maxTokens;
    object["messages"] = std::move(list);
    object["system"] = system;
    return object;
}

AiStop aiStopFromWire(std::optional<std::string_view> wire) {
    // Absent and unrecognised reasons both map to unknown.
    if (!wire) {
        return AiStop::unknown;
    }
    if (*wire == "end_turn") {
        return AiStop::endTurn;
    }
    if (*wire == "max_tokens") {
        return AiStop::maxTokens;
    }
    if (*wire == "tool_use") {
        return AiStop::toolUse;
    }
    if (*wire == "stop_sequence") {
        return AiStop::stopSequence;
    }
    if (*wire == "pause_turn") {
        return AiStop::pauseTurn;
    }
    if (*wire == "refusal") {
        return AiStop::refusal;
    }
    return AiStop::unknown;
}

AiResponse AiResponse::fromJson(const Json& object) {
    AiResponse response;
    const auto content = object.find("content");
    if (content != object.end() && content->is_array()) {
        // Text blocks are joined in order with no separator. Blocks that are not objects or not of
        // type text add nothing, and neither does a content that is not an array.
        for (const Json& block : *content) {
            if (!block.is_object()) {
                continue;
            }
            const auto type = block.find("type");
            const auto text = block.find("text");
            if (type != block.end() && *type == "text" && text != block.end() &&
                text->is_string()) {
                response.text += text->get<std::string>();
            }
        }
    }
    const auto details = object.find("stop_details");
    if (details != object.end() && details->is_object()) {
        const auto category = details->find("category");
        if (category != details->end() && category->is_string()) {
            response.refusalCategory = category->get<std::string>();
        }
    }
    // Unlike the content and usage reads, model and stop_reason throw FormatError when present
    // with a non-text type.
    response.model = optionalText(object, "model");
    response.stopReason = aiStopFromWire(optionalText(object, "stop_reason"));
    const auto usage = object.find("usage");
    // Usage keeps its default when absent or not an object. Within it, a missing count reads as 0.
    if (usage != object.end() && usage->is_object()) {
        response.usage = AiUsage{
            .inputTokens = count(*usage, "input_tokens"),
            .outputTokens = count(*usage, "output_tokens"),
            .cacheReadInputTokens = count(*usage, "cache_read_input_tokens"),
            .cacheCreationInputTokens = count(*usage, "cache_creation_input_tokens"),
        };
    }
    return response;
}

AiException::AiException(int statusCode, std::string type, std::string message)
    : Error("AiException(" + std::to_string(statusCode) + " " + type + "): " + message),
      _statusCode(statusCode),
      _type(std::move(type)),
      _message(std::move(message)) {}

AiException AiException::fromResponse(const AiHttpResponse& response) {
    std::string type = "api_error";
    std::string message = response.body;
    // Reading stops at the first thing that is not as expected, keeping what was read so far.
    const Json body = Json::parse(response.body, nullptr, false);
    if (body.is_object()) {
        const auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            const auto errorType = error->find("type");
            const bool typeAbsent = errorType == error->end() || errorType->is_null();
            // A type of any other kind stops reading here, so the message also stays the raw body.
            // For example, status 529 with error type x and message y gives "AiException(529 x):
            // y".
            if (typeAbsent || errorType->is_string()) {
                if (!typeAbsent) {
                    type = errorType->get<std::string>();
                }
                const auto errorMessage = error->find("message");
                if (errorMessage != error->end() && errorMessage->is_string()) {
                    message = errorMessage->get<std::string>();
                }
            }
        }
    }
    return AiException(response.statusCode, std::move(type), std::move(message));
}

// A missing category shows as "unspecified" in the text, while the stored category stays empty.
AiRefusedException::AiRefusedException(std::optional<std::string> category)
    : Error("AiRefusedException(" + category.value_or("unspecified") + ")"),
      _category(std::move(category)) {}

}  // namespace brimloft::kiv
