// A loopback stand-in for the Anthropic Messages API, on the shared loopback HTTP server: it checks
// requests as the service does (path, method, key, version header, JSON body) and answers each
// well-formed one with the next scripted reply (a message with content blocks and a stop reason,
// a refusal, an API error, a raw body, a reply cut off halfway, or no answer at all). UI thread.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_peers/loopback_http.h"

namespace brimloft::test {

// Scripted replies, in the shared server's response form.
namespace messages_api {

// A text block object, as it appears in "content".
std::string textBlock(const std::string& text);
// A message reply: "content" holds the given blocks (each a JSON object text), then the stop
// reason, and "stop_details" with the category when one is given.
CannedResponse message(const std::vector<std::string>& contentBlocks,
                       const std::string& stopReason = "end_turn",
                       std::optional<std::string> refusalCategory = std::nullopt);
// A message whose content is one text block.
CannedResponse text(const std::string& text, const std::string& stopReason = "end_turn");
// The model declined: stop reason "refusal", with the category when given.
CannedResponse refusal(std::optional<std::string> category);
// {"type": "error", "error": {"type": …, "message": …}} with the status.
CannedResponse error(int status, const std::string& type, const std::string& message);
CannedResponse raw(int status, const QByteArray& contentType, QByteArray body);
// Reads the request and never answers.
CannedResponse silence();
// The reply, with its whole length announced but only half of the body sent before the
// connection closes.
CannedResponse cutOff(CannedResponse response);

}  // namespace messages_api

class MessagesServer {
  public:
    // `apiKey`: the one key the server accepts; others get the service's 401.
    explicit MessagesServer(std::string apiKey = "sk-ant-test-0123456789");

    // "http://127.0.0.1:<port>".
    std::string baseUrl() const { return _http.origin(); }
    const std::string& apiKey() const { return _apiKey; }

    // Answers well-formed requests in this order; with nothing left, a 500 api_error.
    void enqueue(CannedResponse response) { _script.push_back(std::move(response)); }
    const std::vector<ReceivedRequest>& requests() const { return _http.requests(); }

  private:
    CannedResponse _answer(const ReceivedRequest& request);

    std::string _apiKey;
    std::deque<CannedResponse> _script;
    LoopbackHttpServer _http;
};

}  // namespace brimloft::test
