#include "kiv_ai/transport.h"

namespace brimloft::kiv {

AnthropicMessagesTransport::AnthropicMessagesTransport(AiSend send, std::string apiKey,
                                                       std::string baseUrl,
                                                       std::string anthropicVersion)
    : _send(std::move(send)),
      _apiKey(std::move(apiKey)),
      _baseUrl(std::move(baseUrl)),
      _anthropicVersion(std::move(anthropicVersion)) {}

std::vector<std::pair<std::string, std::string>> AnthropicMessagesTransport::_headers() const {
    return {
        {"content-type", "application/json"},
        {"x-api-key", _apiKey},
        {"anthropic-version", _anthropicVersion},
    };
}

AiHttpRequest AnthropicMessagesTransport::httpRequestFor(const AiRequest& request) const {
    // Text that is not UTF-8 goes out with U+FFFD in its place rather than failing the request.
    return AiHttpRequest{
        .url = _baseUrl + std::string(messagesPath),
        .headers = _headers(),
        .body =
            request.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
    };
}

QCoro::Task<AiResponse> AnthropicMessagesTransport::send(AiRequest request) const {
    // The exchange runs on copies, so the transport may go away while the request is out.
    return _exchange(_send, httpRequestFor(request));
}

QCoro::Task<AiResponse> AnthropicMessagesTransport::_exchange(AiSend send, AiHttpRequest request) {
    const AiHttpResponse response = co_await send(std::move(request));
    if (response.statusCode != 200) {
        throw AiException::fromResponse(response);
    }
    const auto body = nlohmann::ordered_json::parse(response.body, nullptr, false);
    if (!body.is_object()) {
        throw AiException(200, "invalid_response", "body was not JSON: " + response.body);
    }
    co_return AiResponse::fromJson(body);
}

}  // namespace brimloft::kiv
