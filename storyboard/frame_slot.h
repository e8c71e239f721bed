// One still picture a view shows (the preview's frame at the playhead, a filmstrip tile), fetched
// through the store. It asks only when the picture's 500 ms key changes, so a failed frame — whose
// message notifies the store and rebuilds the views — is not asked for again on every rebuild; an
// answer for a key the view has already left is dropped. No widgets; UI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>

#include "storyboard/storyboard_store.h"

namespace brimloft {

class FrameSlot : public QObject {
    Q_OBJECT
  public:
    // Holds the store weakly: a slot never keeps a closed editor alive.
    explicit FrameSlot(const std::shared_ptr<StoryboardStore>& store, QObject* parent = nullptr);

    // The frame to show: of source time `sourceMs`, or none. Asks the store only when the key
    // differs from the one shown.
    void show(std::optional<std::int64_t> sourceMs);
    // The frame of the current key, once it arrived; none while loading or after a failure.
    const std::optional<QByteArray>& bytes() const { return _bytes; }
    std::optional<std::int64_t> key() const { return _key; }

  signals:
    // The bytes for the current key arrived (or failed).
    void changed();

  private:
    QCoro::Task<void> _fetch(std::int64_t key);

    std::weak_ptr<StoryboardStore> _store;
    std::optional<std::int64_t> _key;
    std::optional<QByteArray> _bytes;
};

}  // namespace brimloft
