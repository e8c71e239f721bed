// The AI client: one conversation with the model through the Messages transport, with bounded
// retry of rate-limit and server failures, and a refusal turned into an error. UI thread; holds
// only configuration, so a client may serve several calls at once.
#pragma once

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kiv_ai/messages.h"
#include "kiv_ai/transport.h"

namespace brimloft::kiv {

// Completes after the delay before retry number `retry` (zero-based).
using AiBackoff = std::function<QCoro::Task<void>(int retry)>;
// Completes after the given time; the clock a backoff waits on.
using AiSleep = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

// The delay before retry `retry`: 250 ms × 2^retry, saturating at the longest representable
// delay; 0 for a retry number of 64 or more, and for a negative one.
std::chrono::milliseconds backoffDelay(int retry);

// Waits on Qt's timers (a single-shot timer on the calling thread's event loop).
QCoro::Task<void> timerSleep(std::chrono::milliseconds delay);

// The standard backoff: waits `backoffDelay(retry)` on `sleep`.
AiBackoff defaultBackoff(AiSleep sleep = timerSleep);

class AiClient {
  public:
    AiClient(AnthropicMessagesTransport transport, std::string model, std::int64_t maxTokens,
             int maxRetries, AiBackoff backoff);

    // The reply text of a one-message conversation; AiRefusedException when the model refused.
    // A reply cut short by the token limit is returned as it is.
    QCoro::Task<std::string> ask(std::string prompt, std::string system) const;
    // `prompt` as the one user message, through `complete`.
    QCoro::Task<AiResponse> prompt(std::string prompt, std::string system) const;
    // Sends the conversation, retrying an AiException with status 429 or 500 and above up to
    // `maxRetries` times after `backoff(retry)`; every other failure passes at once.
    QCoro::Task<AiResponse> complete(std::vector<AiMessage> messages, std::string system) const;

    const AnthropicMessagesTransport& transport() const { return _transport; }
    const std::string& model() const { return _model; }
    std::int64_t maxTokens() const { return _maxTokens; }
    int maxRetries() const { return _maxRetries; }

  private:
    // Each call runs on its own copy of the client, so nothing dangles when the caller drops
    // the client during the wait.
    static QCoro::Task<std::string> _ask(AiClient client, std::string prompt, std::string system);
    static QCoro::Task<AiResponse> _sendWithRetry(AiClient client, AiRequest request);

    AnthropicMessagesTransport _transport;
    std::string _model;
    std::int64_t _maxTokens;
    int _maxRetries;
    AiBackoff _backoff;
};

}  // namespace brimloft::kiv
