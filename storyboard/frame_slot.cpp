/*
 * Shows one cached frame: `show` turns a source time into its 500 ms key and starts a fetch only
 * when the key changes. `_fetch` keeps the answer and emits `changed` only if the slot still
 * exists and still shows that key.
 */
#include "storyboard/frame_slot.h"

#include <QPointer>

namespace brimloft {

FrameSlot::FrameSlot(const std::shared_ptr<StoryboardStore>& store, QObject* parent)
    : QObject(parent), _store(store) {}

void FrameSlot::show(std::optional<std::int64_t> sourceMs) {
    const std::optional<std::int64_t> key =
        sourceMs ? std::optional(FrameCache::keyOf(*sourceMs)) : std::nullopt;
    if (key == _key) {
        return;
    }
    _key = key;
    // Old bytes go at once, so a new key reads as loading until its answer arrives.
    _bytes.reset();
    if (key) {
        _fetch(*key);
    }
}

QCoro::Task<void> FrameSlot::_fetch(std::int64_t key) {
    std::optional<QCoro::Task<std::optional<QByteArray>>> request;
    if (const auto store = _store.lock()) {
        request.emplace(store->frames().frame(key));
    } else {
        co_return;
    }
    // The await may outlive this slot; the QPointer becomes null if it is deleted meanwhile.
    const QPointer<FrameSlot> guard(this);
    std::optional<QByteArray> bytes = co_await std::move(*request);
    if (!guard || guard->_key != key) {
        co_return;  // the view is gone, or shows another frame by now
    }
    guard->_bytes = std::move(bytes);
    emit guard->changed();
}

}  // namespace brimloft
