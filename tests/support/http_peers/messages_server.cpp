#include "tests/support/http_peers/messages_server.h"

#include <nlohmann/json.hpp>

namespace brimloft::test {
namespace messages_api {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::string textBlock(const std::string& text) {
    return Json{{"type", "text"}, {"text", text}}.dump();
}

CannedResponse message(const std::vector<std::string>& contentBlocks, const std::string& stopReason,
                       std::optional<std::string> refusalCategory) {
    Json content = Json::array();
    for (const std::string& block : contentBlocks) {
        content.push_back(Json::parse(block));
    }
    Json reply = Json::object();
    reply["id"] = "msg_01TestReply";
    reply["type"] = "message";
    reply["role"] = "assistant";
    reply["model"] = "claude-opus-4-8";
    reply["content"] = std::move(content);
    reply["stop_reason"] = stopReason;
    reply["stop_sequence"] = nullptr;
    if (refusalCategory) {
        reply["stop_details"] = Json{{"type", "refusal"}, {"category", *refusalCategory}};
    }
    reply["usage"] = Json{{"input_tokens", 412},
                          {"cache_creation_input_tokens", 0},
                          {"cache_read_input_tokens", 0},
                          {"output_tokens", 96}};
    return raw(200, "application/json", QByteArray::fromStdString(reply.dump()));
}

CannedResponse text(const std::string& text, const std::string& stopReason) {
    return message({textBlock(text)}, stopReason);
}

CannedResponse refusal(std::optional<std::string> category) {
    return message({}, "refusal", std::move(category));
}

CannedResponse error(int status, const std::string& type, const std::string& message) {
    const Json body = {{"type", "error"},
                       {"error", {{"type", type}, {"message", message}}},
                       {"request_id", "req_011TestError"}};
    return raw(status, "application/json", QByteArray::fromStdString(body.dump()));
}

CannedResponse raw(int status, const QByteArray& contentType, QByteArray body) {
    return CannedResponse{
        .status = status,
        .headers = {{"content-type", contentType}, {"request-id", "req_011TestReply"}},
        .body = std::move(body)};
}

CannedResponse silence() {
    return CannedResponse{.silent = true};
}

CannedResponse cutOff(CannedResponse response) {
    response.sendBodyBytes = response.body.size() / 2;
    return response;
}

}  // namespace messages_api

MessagesServer::MessagesServer(std::string apiKey)
    : _apiKey(std::move(apiKey)),
      _http([this](const ReceivedRequest& request) { return _answer(request); }) {}

CannedResponse MessagesServer::_answer(const ReceivedRequest& request) {
    using namespace messages_api;
    // The service's own refusals come before any scripted reply.
    if (request.url.path() != "/v1/messages") {
        return error(404, "not_found_error", "Not Found");
    }
    if (request.method != "POST") {
        return error(405, "invalid_request_error", "Method Not Allowed");
    }
    if (request.header("x-api-key") != _apiKey) {
        return error(401, "authentication_error", "invalid x-api-key");
    }
    if (request.header("anthropic-version").empty()) {
        return error(400, "invalid_request_error", "anthropic-version: header is required");
    }
    if (!nlohmann::json::accept(request.body.toStdString())) {
        return error(400, "invalid_request_error",
                     "There was an error parsing the body of your request.");
    }
    if (_script.empty()) {
        return error(500, "api_error", "no scripted answer left");
    }
    CannedResponse next = std::move(_script.front());
    _script.pop_front();
    return next;
}

}  // namespace brimloft::test
