// The AI client as the application uses it: `httpAiSend`, the HTTP function over QtNetwork, and
// `aiClientOrNull`, the configured client for a key. UI thread.
#pragma once

#include <QCoroTask>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "kiv_ai/client.h"

namespace brimloft::kiv {

// How long a request may go without any bytes moving before it is given up. The Messages API
// answers a non-streamed request only when the whole reply is written, so this covers the
// model's thinking time: a long reply at the token limit takes a few minutes.
inline constexpr std::chrono::milliseconds kAiNoProgressLimit = std::chrono::minutes(5);

// A request that got no HTTP answer at all (refused connection, unknown host, TLS failure); the
// text is the network layer's own.
class AiNetworkError : public Error {
  public:
    using Error::Error;
};

// POSTs the body to the URL with the headers in order and answers the status and the body as
// text (charset from the reply, UTF-8 when it names none). Redirects are not followed, so the key
// never goes to another host. No progress for `noProgressLimit` ends the request with a
// TimeoutError; no answer at all with AiNetworkError.
QCoro::Task<AiHttpResponse> httpAiSend(
    AiHttpRequest request, std::chrono::milliseconds noProgressLimit = kAiNoProgressLimit);

// Where and how the configured client talks. `standard()` holds the build's endpoint (the
// BRIMLOFT_ANTHROPIC_BASE_URL cache variable), the no-progress limit above and Qt's timers;
// tests point it at a loopback server and a clock of their own.
struct AiServiceSettings {
    std::string baseUrl;  // scheme and host, no trailing slash
    std::chrono::milliseconds noProgressLimit = kAiNoProgressLimit;
    AiSleep sleep = timerSleep;

    static AiServiceSettings standard();
};

inline constexpr const char* kAnthropicVersion = "2023-06-01";
inline constexpr const char* kAiModel = "claude-opus-4-8";
inline constexpr std::int64_t kAiMaxTokens = 4096;
inline constexpr int kAiMaxRetries = 2;

// The client for `key` trimmed of white space at both ends; none when nothing is left.
std::optional<AiClient> aiClientOrNull(std::string_view key);
std::optional<AiClient> aiClientOrNull(std::string_view key, const AiServiceSettings& settings);

}  // namespace brimloft::kiv
