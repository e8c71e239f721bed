/*
 * Supplies the retry pacing and the request path of the AI client. `complete` and `ask` pass a
 * copy of the client into static coroutines. `_sendWithRetry` loops on the transport and waits
 * through `_backoff` between attempts, while `_ask` turns a refusal into an exception.
 * backoffDelay, timerSleep and defaultBackoff compose into the standard wait.
 */
#include "kiv_ai/client.h"

#include <QCoroTimer>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace brimloft::kiv {

std::chrono::milliseconds backoffDelay(int retry) {
    using std::chrono::milliseconds;
    if (retry < 0 || retry >= 64) {
        return milliseconds(0);
    }
    constexpr std::int64_t kFirstMs = 250;
    // Shifting the maximum right by retry gives the largest start value that can be shifted left
    // without overflow. For retry 3, 250 << 3 is 2000 ms. For retry 55 the limit is 255 and the
    // delay still fits; for 56 it is 127 and the delay saturates.
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max() >> retry;
    if (kFirstMs > limit) {
        return milliseconds::max();
    }
    return milliseconds(kFirstMs << retry);
}

QCoro::Task<void> timerSleep(std::chrono::milliseconds delay) {
    // A QTimer counts in int milliseconds; a longer wait is taken in pieces.
    constexpr std::chrono::milliseconds kLongestPiece(std::numeric_limits<int>::max());
    // A wait of milliseconds::max(), for example, runs as a long series of int-sized pieces, each
    // on a fresh single-shot timer.
    while (delay > std::chrono::milliseconds(0)) {
        const auto piece = std::min(delay, kLongestPiece);
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(piece);
        co_await qCoro(timer).waitForTimeout();
        delay -= piece;
    }
}

AiBackoff defaultBackoff(AiSleep sleep) {
    return [sleep = std::move(sleep)](int retry) { return sleep(backoffDelay(retry)); };
}

AiClient::AiClient(AnthropicMessagesTransport transport, std::string model, std::int64_t maxTokens,
                   int maxRetries, AiBackoff backoff)
    : _transport(std::move(transport)),
      _model(std::move(model)),
      _maxTokens(maxTokens),
      _maxRetries(maxRetries),
      _backoff(std::move(backoff)) {}

QCoro::Task<std::string> AiClient::ask(std::string prompt, std::string system) const {
    return _ask(*this, std::move(prompt), std::move(system));
}

QCoro::Task<AiResponse> AiClient::prompt(std::string prompt, std::string system) const {
    return complete({AiMessage{.role = AiRole::user, .content = std::move(prompt)}},
                    std::move(system));
}

QCoro::Task<AiResponse> AiClient::complete(std::vector<AiMessage> messages,
                                           std::string system) const {
    return _sendWithRetry(*this, AiRequest{.model = _model,
                                           .maxTokens = _maxTokens,
                                           .messages = std::move(messages),
                                           .system = std::move(system)});
}

QCoro::Task<std::string> AiClient::_ask(AiClient client, std::string prompt, std::string system) {
    const AiResponse response = co_await client.prompt(std::move(prompt), std::move(system));
    if (response.stopReason == AiStop::refusal) {
        throw AiRefusedException(response.refusalCategory);
    }
    co_return response.text;
}

QCoro::Task<AiResponse> AiClient::_sendWithRetry(AiClient client, AiRequest request) {
    // Attempt 0 is the first send, so maxRetries 2 allows up to three sends, with backoff(0) and
    // backoff(1) between them. An exception that is not an AiException is not caught here and
    // passes at once.
    for (int attempt = 0;; ++attempt) {
        try {
            co_return co_await client._transport.send(request);
        } catch (const AiException& error) {
            const bool retryable = error.statusCode() == 429 || error.statusCode() >= 500;
            if (!retryable || attempt >= client._maxRetries) {
                throw;
            }
        }
        // co_await is not allowed inside a handler, so the wait comes after it.
        co_await client._backoff(attempt);
    }
}

}  // namespace brimloft::kiv
