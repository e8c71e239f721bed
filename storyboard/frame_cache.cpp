/*
 * Fetches still frames of the session's movie by 500 ms key and keeps them. `frame` answers from
 * `_frames`, or joins the `Request` already in `_inFlight` for that key, or starts one thumbnail
 * call of its own. When that call returns, the bytes are cached, with the oldest keys in `_order`
 * dropped beyond `kLimit`, or the failure text goes to `_failed`. Then `finish` wakes every joined
 * waiter with the same answer.
 */
#include "storyboard/frame_cache.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <vector>

namespace brimloft {

// One host call shared by the fetch that started it and by every request that joined it;
// `finished` lets a late joiner skip suspending.
struct FrameCache::Request {
    bool finished = false;
    std::optional<QByteArray> bytes;
    std::vector<std::coroutine_handle<>> waiters;

    // Wakes every request that joined this one, each on a later turn of the event loop, so that
    // none of them runs inside the code that finished the fetch.
    void finish(std::optional<QByteArray> result) {
        finished = true;
        bytes = std::move(result);
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }
};

// Waits until a shared request has its answer.
struct FrameCache::Join {
    std::shared_ptr<Request> request;
    bool await_ready() const noexcept { return request->finished; }
    void await_suspend(std::coroutine_handle<> waiter) const { request->waiters.push_back(waiter); }
    std::optional<QByteArray> await_resume() const { return request->bytes; }
};

FrameCache::FrameCache(MethodChannelCapture& capture, const EditSession& session,
                       std::function<void(const std::string&)> failed)
    : _capture(capture), _session(session), _failed(std::move(failed)) {}

// C++ `%` keeps the dividend's sign, so a negative time is folded up: -700 % 500 is -200, which
// becomes 300, giving key -1000 rather than -500.
std::int64_t FrameCache::keyOf(std::int64_t sourceMs) {
    std::int64_t remainder = sourceMs % kStepMs;
    if (remainder < 0) {
        remainder += kStepMs;
    }
    return sourceMs - remainder;
}

std::optional<QByteArray> FrameCache::cached(std::int64_t key) const {
    const auto found = _frames.find(key);
    if (found == _frames.end()) {
        return std::nullopt;
    }
    return found->second;
}

QCoro::Task<std::optional<QByteArray>> FrameCache::frame(std::int64_t sourceMs) {
    const std::int64_t key = keyOf(sourceMs);
    if (auto hit = cached(key)) {
        co_return hit;
    }
    if (const auto inFlight = _inFlight.find(key); inFlight != _inFlight.end()) {
        // A named awaiter: g++ 12 destroys a temporary awaiter in `co_return co_await` twice.
        const Join join{inFlight->second};
        std::optional<QByteArray> shared = co_await join;
        co_return shared;
    }
    auto request = std::make_shared<Request>();
    _inFlight[key] = request;
    // The wait below may outlive the cache, so after it the cache is reached only through this
    // weak pointer.
    const std::weak_ptr<FrameCache> weak = weak_from_this();
    MethodChannelCapture& capture = _capture;
    std::optional<QByteArray> bytes;
    std::optional<std::string> failure;
    try {
        bytes = co_await capture.thumbnail(_session.mediaPath(), key);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (const auto self = weak.lock()) {
        const auto mine = self->_inFlight.find(key);
        // The entry is removed only if it is still this request, so another fetch's entry for the
        // key is never dropped.
        if (mine != self->_inFlight.end() && mine->second == request) {
            self->_inFlight.erase(mine);
        }
        if (bytes) {
            // `.second` is true only for a new key, so a key fetched again is not queued twice in
            // `_order`.
            if (self->_frames.insert_or_assign(key, *bytes).second) {
                self->_order.push_back(key);
            }
            while (self->_order.size() > kLimit) {
                self->_frames.erase(self->_order.front());
                self->_order.pop_front();
            }
        } else if (failure) {
            self->_failed(*failure);
        }
    }
    // This runs even when the cache is gone, so joined requests still get their answer.
    request->finish(bytes);
    co_return bytes;
}

}  // namespace brimloft
