// One exchange with the Anthropic Messages API over an injected HTTP function: builds the
// request, checks the status and decodes the reply. No retry here. UI thread; holds only
// configuration, and each call works on its own copy of it.
#pragma once

#include <QCoroTask>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_ai/messages.h"

namespace brimloft::kiv {

// The HTTP function: POSTs `body` to `url` with the headers and answers the status and the body
// as text. It fails (throws) only when no HTTP answer came back at all.
using AiSend = std::function<QCoro::Task<AiHttpResponse>(AiHttpRequest)>;

class AnthropicMessagesTransport {
  public:
    static constexpr std::string_view messagesPath = "/v1/messages";

    // `baseUrl`: scheme and host of the endpoint, without a trailing slash.
    AnthropicMessagesTransport(AiSend send, std::string apiKey, std::string baseUrl,
                               std::string anthropicVersion);

    // One exchange. Fails with AiException for a status other than 200 or a 200 body that is
    // not a JSON object, with FormatError for a reply object of the wrong shape, and with
    // whatever the send function throws.
    QCoro::Task<AiResponse> send(AiRequest request) const;

    // The HTTP request `send` makes for `request`: URL, the three headers in order, compact JSON.
    AiHttpRequest httpRequestFor(const AiRequest& request) const;

    const std::string& baseUrl() const { return _baseUrl; }
    const std::string& anthropicVersion() const { return _anthropicVersion; }
    // The key itself is kept private: nothing needs to read it back.
    bool hasApiKey() const { return !_apiKey.empty(); }

  private:
    std::vector<std::pair<std::string, std::string>> _headers() const;
    static QCoro::Task<AiResponse> _exchange(AiSend send, AiHttpRequest request);

    AiSend _send;
    std::string _apiKey;
    std::string _baseUrl;
    std::string _anthropicVersion;
};

}  // namespace brimloft::kiv
