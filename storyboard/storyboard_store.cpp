#include "storyboard/storyboard_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <coroutine>
#include <exception>

#include "base/errors.h"
#include "host_client/host_failures.h"
#include "base/start_detached.h"

namespace brimloft {

struct StoryboardStore::ThumbRequest {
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

// Waits until a shared frame request has its answer.
struct StoryboardStore::JoinRequest {
    std::shared_ptr<ThumbRequest> request;
    bool await_ready() const noexcept { return request->finished; }
    void await_suspend(std::coroutine_handle<> waiter) const { request->waiters.push_back(waiter); }
    std::optional<QByteArray> await_resume() const { return request->bytes; }
};

namespace {

// Numbers the stores of one run for their host job ids.
std::uint64_t storeCount = 0;

QCoro::Task<std::optional<QByteArray>> noFrame() {
    co_return std::nullopt;
}

}  // namespace

// ---- Making and loading ----

std::shared_ptr<StoryboardStore> StoryboardStore::create(
    MethodChannelCapture& capture, std::string sidecarPath,
    std::unique_ptr<MethodChannelPlayer> player, WallClock clock) {
    auto store = std::make_shared<StoryboardStore>(MadeByCreate{}, capture, std::move(sidecarPath),
                                                   std::move(player), std::move(clock));
    store->attachPlayer();
    return store;
}

StoryboardStore::StoryboardStore(MadeByCreate, MethodChannelCapture& capture,
                                 std::string sidecarPath,
                                 std::unique_ptr<MethodChannelPlayer> player, WallClock clock)
    : _capture(capture),
      _sidecarPath(std::move(sidecarPath)),
      _jobId("storyboard " + std::to_string(++storeCount)),
      _tempFolder(std::filesystem::temp_directory_path()),
      _player(std::move(player)),
      _clock(std::move(clock)) {}

StoryboardStore::~StoryboardStore() = default;

void StoryboardStore::attachPlayer() {
    // The handlers hold the store weakly: a report never keeps a closed editor alive.
    const std::weak_ptr<StoryboardStore> weak = weak_from_this();
    _player->setEventHandlers(
        [weak] {
            if (const auto self = weak.lock()) {
                self->_onPlayerEnded();
            }
        },
        [weak](std::int64_t ms) {
            if (const auto self = weak.lock()) {
                self->_onPlayerPosition(ms);
            }
        });
}

void StoryboardStore::load() {
    Sidecar read = readSidecarFile(_sidecarPath);
    // Reading the cut once refuses an order that names a missing segment before anything changes.
    const Storyboard check(read);
    check.renderedDurationMs();
    _sidecar = std::move(read);
    ++_revision;
    const auto cut = _storyboard.kept();
    _selectedId = cut.empty() ? std::nullopt : std::optional<std::string>(cut.front()->id);
    notify();
}

void StoryboardStore::_save() {
    ++_revision;
    writeSidecarFile(_sidecarPath, _sidecar);
}

// ---- Undoable steps ----

void StoryboardStore::_mutate(const std::function<void()>& change) {
    std::string snapshot = _sidecar.toCompactText();
    ++_cutVersion;
    _planDirty = true;
    if (_playing) {
        _playing = false;
        // Not waited for: the editor already shows playback paused, and a pause the player
        // refuses is only logged.
        startDetached(_player->pause());
    }
    _errorText.reset();
    bool changed = false;
    try {
        change();
        changed = true;
        _save();
        // Kept at its exact size: the encoder's spare capacity would double the history's memory.
        snapshot.shrink_to_fit();
        _undoStack.push_back(std::move(snapshot));
        while (_undoStack.size() > kUndoLimit) {
            _undoStack.pop_front();
        }
    } catch (const std::exception& error) {
        _errorText = error.what();
        if (!changed) {
            // A step of several model calls that fails part way leaves nothing behind; a single
            // refused call has changed nothing anyway. The snapshot is our own encoding, so
            // reading it back does not fail.
            _sidecar = Sidecar::parse(snapshot);
        }
    }
    const std::int64_t total = totalMs();
    if (_playheadMs >= total && total > 0) {
        _playheadMs = total - 1;
    }
    notify();
}

void StoryboardStore::undo() {
    if (_undoStack.empty()) {
        return;
    }
    ++_cutVersion;
    _planDirty = true;
    if (_playing) {
        _playing = false;
        startDetached(_player->pause());  // as in an edit
    }
    try {
        Sidecar restored = Sidecar::parse(_undoStack.back());
        _undoStack.pop_back();
        _sidecar = std::move(restored);
        _save();
    } catch (const std::exception& error) {
        _errorText = error.what();
    }
    notify();
}

void StoryboardStore::_splitAtOutput(std::int64_t t) {
    std::int64_t offset = 0;
    for (const Segment* segment : _storyboard.kept()) {
        const std::int64_t length = segment->sourceOutMs - segment->sourceInMs;
        if (offset < t && t < offset + length) {
            _storyboard.split(segment->id, segment->sourceInMs + t - offset);
            return;
        }
        offset += length;
    }
}

void StoryboardStore::snipMarkedRange() {
    if (!_markInMs || !_markOutMs || *_markInMs >= *_markOutMs) {
        return;
    }
    const std::int64_t in = *_markInMs;
    const std::int64_t out = *_markOutMs;
    _mutate([&] {
        _splitAtOutput(out);
        _splitAtOutput(in);
        std::vector<std::string> inside;
        std::int64_t offset = 0;
        for (const Segment* segment : _storyboard.kept()) {
            const std::int64_t end = offset + segment->sourceOutMs - segment->sourceInMs;
            if (offset >= in && end <= out) {
                inside.push_back(segment->id);
            }
            offset = end;
        }
        for (const std::string& id : inside) {
            _storyboard.deleteSegment(id);
        }
    });
    _markInMs.reset();
    _markOutMs.reset();
    const std::int64_t total = totalMs();
    _playheadMs = total > 0 ? std::clamp<std::int64_t>(in, 0, total - 1) : 0;
    notify();
}

void StoryboardStore::splitHere() {
    const auto at = locate(_playheadMs);
    if (!at) {
        return;
    }
    _mutate([&] { _storyboard.split(at->seg.id, at->sourceMs); });
}

void StoryboardStore::trimStartHere() {
    const auto at = locate(_playheadMs);
    if (!at) {
        return;
    }
    _mutate([&] { _storyboard.trim(at->seg.id, at->sourceMs, std::nullopt); });
}

void StoryboardStore::trimEndHere() {
    const auto at = locate(_playheadMs);
    if (!at) {
        return;
    }
    _mutate([&] { _storyboard.trim(at->seg.id, std::nullopt, at->sourceMs + 1); });
}

void StoryboardStore::deleteSegment(const std::string& id) {
    _mutate([&] {
        _storyboard.deleteSegment(id);
        if (_selectedId == id) {
            const auto cut = _storyboard.kept();
            _selectedId = cut.empty() ? std::nullopt : std::optional<std::string>(cut.front()->id);
        }
    });
}

void StoryboardStore::restoreSegment(const std::string& id) {
    _mutate([&] { _storyboard.restoreSegment(id); });
}

void StoryboardStore::reorderKept(std::int64_t oldIndex, std::int64_t newIndex) {
    _mutate([&] {
        const auto cut = _storyboard.kept();
        if (oldIndex < 0 || oldIndex >= static_cast<std::int64_t>(cut.size())) {
            throw ArgumentError("no kept segment at index " + std::to_string(oldIndex));
        }
        const std::string id = cut[static_cast<std::size_t>(oldIndex)]->id;
        _storyboard.reorder(id, oldIndex < newIndex ? newIndex - 1 : newIndex);
    });
}

// ---- Playhead, selection and marks ----

std::int64_t StoryboardStore::_clampToCut(std::int64_t ms) const {
    return std::clamp<std::int64_t>(ms, 0, std::max<std::int64_t>(totalMs() - 1, 0));
}

void StoryboardStore::setPlayhead(std::int64_t ms) {
    _playheadMs = _clampToCut(ms);
    if (const auto at = locate(_playheadMs)) {
        _selectedId = at->seg.id;
    }
    notify();
}

void StoryboardStore::scrubTo(std::int64_t ms) {
    setPlayhead(ms);
    if (_playerLoaded) {
        startDetached(_player->seek(_playheadMs));  // a miss is only logged: play seeks anew
    }
}

void StoryboardStore::select(const std::string& id) {
    _selectedId = id;
    _playheadMs = outputStartOf(id);
    notify();
}

void StoryboardStore::setMarkIn() {
    _markInMs = _playheadMs;
    if (_markOutMs && _playheadMs >= *_markOutMs) {
        _markOutMs.reset();
    }
    notify();
}

void StoryboardStore::setMarkOut() {
    _markOutMs = _playheadMs;
    if (_markInMs && *_markInMs >= _playheadMs) {
        _markInMs.reset();
    }
    notify();
}

void StoryboardStore::toggleShowDeleted() {
    _showDeleted = !_showDeleted;
    notify();
}

// ---- Lookups ----

std::optional<LocatedPosition> StoryboardStore::locate(std::int64_t outputMs) const {
    const auto cut = _storyboard.kept();
    if (cut.empty()) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    for (const Segment* segment : cut) {
        const std::int64_t length = segment->sourceOutMs - segment->sourceInMs;
        if (outputMs < offset + length) {
            return LocatedPosition{*segment, segment->sourceInMs + outputMs - offset};
        }
        offset += length;
    }
    return LocatedPosition{*cut.back(), cut.back()->sourceOutMs - 1};
}

std::int64_t StoryboardStore::outputStartOf(const std::string& id) const {
    std::int64_t offset = 0;
    for (const Segment* segment : _storyboard.kept()) {
        if (segment->id == id) {
            return offset;
        }
        offset += segment->sourceOutMs - segment->sourceInMs;
    }
    return 0;
}

std::optional<std::int64_t> StoryboardStore::outputMsForSource(std::int64_t sourceMs) const {
    std::int64_t offset = 0;
    for (const Segment* segment : _storyboard.kept()) {
        if (segment->sourceInMs <= sourceMs && sourceMs < segment->sourceOutMs) {
            return offset + sourceMs - segment->sourceInMs;
        }
        offset += segment->sourceOutMs - segment->sourceInMs;
    }
    return std::nullopt;
}

// ---- Playback ----

QCoro::Task<void> StoryboardStore::togglePlay() {
    if (kept().empty()) {
        co_return;
    }
    // Held weakly: playback serves the page, so a store whose page is gone is not kept for it.
    // After each wait the toggle goes on only when the store still lives and the player was not
    // disposed meanwhile (its "stop" wins); it starts playing only when the cut did not change
    // meanwhile (the player would hold an older cut). No owner is held across a wait.
    const std::weak_ptr<StoryboardStore> weak = weak_from_this();
    const std::uint64_t epoch = _playerEpoch;
    const std::uint64_t cutVersion = _cutVersion;
    const auto stillOurs = [&weak, epoch]() -> std::shared_ptr<StoryboardStore> {
        auto self = weak.lock();
        return self && self->_playerEpoch == epoch ? self : nullptr;
    };

    _errorText.reset();
    std::optional<std::string> failure;
    try {
        if (_playing) {
            co_await _player->pause();
            const auto self = stillOurs();
            if (!self) {
                co_return;
            }
            self->_playing = false;
        } else {
            if (_planDirty) {
                co_await _player->load(mediaPath(), _storyboard.renderPlan());
                const auto self = stillOurs();
                if (!self) {
                    co_return;
                }
                self->_playerLoaded = true;
                if (self->_cutVersion == cutVersion) {
                    self->_planDirty = false;
                }
            }
            std::optional<QCoro::Task<void>> call;
            if (const auto self = stillOurs()) {
                if (self->_cutVersion == cutVersion) {
                    call = self->_player->seek(self->_clampToCut(self->_playheadMs));
                }
            } else {
                co_return;
            }
            if (call) {
                co_await std::move(*call);
                call.reset();
                if (const auto self = stillOurs()) {
                    if (self->_cutVersion == cutVersion) {
                        call = self->_player->play();
                    }
                } else {
                    co_return;
                }
            }
            if (call) {
                co_await std::move(*call);
                const auto self = stillOurs();
                if (!self) {
                    co_return;
                }
                self->_playing = self->_cutVersion == cutVersion;
            }
        }
    } catch (const std::exception& error) {
        failure = plainHostFailure(error);
    }
    const auto self = stillOurs();
    if (!self) {
        co_return;
    }
    if (failure) {
        self->_errorText = failure;
        self->_playing = false;
    }
    self->notify();
}

void StoryboardStore::_onPlayerPosition(std::int64_t ms) {
    if (!_playing) {
        return;  // a late report after a pause must not move a playhead the user placed
    }
    setPlayhead(ms);
}

void StoryboardStore::_onPlayerEnded() {
    _playing = false;
    notify();
}

void StoryboardStore::closePage() {
    _playing = false;
    _playerLoaded = false;
    _planDirty = true;
    ++_playerEpoch;
    // Nobody waits for these any more: a render or recognition for a closed page only costs time.
    startDetached(_player->stop());
    startDetached(_capture.cancelJobs(_jobId));
    notify();
}

// ---- Thumbnails ----

std::int64_t StoryboardStore::thumbKey(std::int64_t sourceMs) {
    std::int64_t remainder = sourceMs % kThumbStepMs;
    if (remainder < 0) {
        remainder += kThumbStepMs;
    }
    return sourceMs - remainder;
}

std::optional<QByteArray> StoryboardStore::cachedThumb(std::int64_t key) const {
    const auto found = _thumbCache.find(key);
    if (found == _thumbCache.end()) {
        return std::nullopt;
    }
    return found->second;
}

QCoro::Task<std::optional<QByteArray>> StoryboardStore::_thumb(std::int64_t sourceMs) {
    const std::int64_t key = thumbKey(sourceMs);
    if (auto cached = cachedThumb(key)) {
        co_return cached;
    }
    if (const auto inFlight = _thumbsInFlight.find(key); inFlight != _thumbsInFlight.end()) {
        // A named awaiter: g++ 12 destroys a temporary awaiter in `co_return co_await` twice.
        const JoinRequest join{inFlight->second};
        std::optional<QByteArray> shared = co_await join;
        co_return shared;
    }
    auto request = std::make_shared<ThumbRequest>();
    _thumbsInFlight[key] = request;
    // Held weakly: a frame serves the page; when the store is gone the answer goes only to the
    // requests that wait for it.
    const std::weak_ptr<StoryboardStore> weak = weak_from_this();
    MethodChannelCapture& capture = _capture;
    std::optional<QByteArray> bytes;
    std::optional<std::string> failure;
    try {
        bytes = co_await capture.thumbnail(mediaPath(), key);
    } catch (const std::exception& error) {
        failure = plainHostFailure(error);
    }
    if (const auto self = weak.lock()) {
        const auto mine = self->_thumbsInFlight.find(key);
        if (mine != self->_thumbsInFlight.end() && mine->second == request) {
            self->_thumbsInFlight.erase(mine);
        }
        if (bytes) {
            if (self->_thumbCache.insert_or_assign(key, *bytes).second) {
                self->_thumbOrder.push_back(key);
            }
            while (self->_thumbOrder.size() > kThumbLimit) {
                self->_thumbCache.erase(self->_thumbOrder.front());
                self->_thumbOrder.pop_front();
            }
        } else {
            self->_errorText = failure;
            self->notify();
        }
    }
    request->finish(bytes);
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> StoryboardStore::frameAtPlayhead() {
    const auto at = locate(_playheadMs);
    if (!at) {
        return noFrame();
    }
    return _thumb(at->sourceMs);
}

QCoro::Task<std::optional<QByteArray>> StoryboardStore::segmentThumb(const Segment& segment) {
    return _thumb(segment.sourceInMs);
}

// ---- The live stores ----

StoryboardStores::StoryboardStores(MethodChannelCapture& capture, ChannelMessenger& messenger,
                                   WallClock clock)
    : _capture(capture), _messenger(messenger), _clock(std::move(clock)) {}

std::string StoryboardStores::_key(const std::string& sidecarPath) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(sidecarPath, error);
    return error ? std::filesystem::path(sidecarPath).lexically_normal().string()
                 : canonical.string();
}

std::shared_ptr<StoryboardStore> StoryboardStores::find(const std::string& sidecarPath) const {
    const auto found = _stores.find(_key(sidecarPath));
    return found == _stores.end() ? nullptr : found->second.lock();
}

std::shared_ptr<StoryboardStore> StoryboardStores::open(const std::string& sidecarPath) {
    std::erase_if(_stores, [](const auto& entry) { return entry.second.expired(); });
    const std::string key = _key(sidecarPath);
    if (const auto found = _stores.find(key); found != _stores.end()) {
        auto live = found->second.lock();
        live->attachPlayer();
        return live;
    }
    auto store = StoryboardStore::create(_capture, sidecarPath,
                                         std::make_unique<MethodChannelPlayer>(_messenger), _clock);
    store->load();
    _stores[key] = store;
    return store;
}

}  // namespace brimloft
