// Still frames of the open recording by source time, fetched through the capture host and kept
// per 500 ms, at most 240, the oldest inserted going first. Requests for a frame already on its
// way share that one host call.
//
// UI thread only. Owned by the store through std::shared_ptr; a fetch holds the cache weakly: a
// frame serves the page, and when the store is gone its answer goes only to those who asked.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "host_client/capture_channel.h"
#include "storyboard/edit_session.h"

namespace brimloft {

class FrameCache : public std::enable_shared_from_this<FrameCache> {
  public:
    static constexpr std::size_t kLimit = 240;
    static constexpr std::int64_t kStepMs = 500;

    // `failed` hears the text of each failed fetch, once per host call. The capture client and
    // the session must outlive the cache.
    FrameCache(MethodChannelCapture& capture, const EditSession& session,
               std::function<void(const std::string&)> failed);

    // The cache key of a source time: rounded down to a multiple of 500 ms.
    static std::int64_t keyOf(std::int64_t sourceMs);

    // The frame of a source time: a cached key answers at once; otherwise the host's thumbnail
    // of the movie at the key's time (480 px wide at most). None when the host fails; nothing is
    // cached then, so the next request asks again.
    QCoro::Task<std::optional<QByteArray>> frame(std::int64_t sourceMs);

    // The cached keys, oldest inserted first; the frame of a key, if cached.
    const std::deque<std::int64_t>& keys() const { return _order; }
    std::optional<QByteArray> cached(std::int64_t key) const;

  private:
    struct Request;
    struct Join;

    MethodChannelCapture& _capture;
    const EditSession& _session;
    std::function<void(const std::string&)> _failed;
    std::unordered_map<std::int64_t, QByteArray> _frames;
    std::deque<std::int64_t> _order;
    std::map<std::int64_t, std::shared_ptr<Request>> _inFlight;
};

}  // namespace brimloft
