// Puts each captured picture on the movie's frame grid. The grabber paces itself on a grid of its
// own, offset from the movie's; rounding each stamp alone would let jitter put two captures in one
// slot and leave the next empty. So a capture goes one slot after the last unless the gap says
// otherwise, and is pulled back to its own time only when the two part by most of a frame. Slots
// that no capture reached repeat the picture before them, so the movie keeps its frame rate.
// A source that sends pictures only when they change (a screen-cast stream) leaves slots empty
// for seconds on a still screen: repeatThrough() fills them as time passes, and a change that
// arrives late for a slot already repeated shows in the next one rather than being dropped.
// Not thread-safe: the video thread owns it.
#pragma once

#include <cstdint>
#include <optional>

namespace brimloft::host {

class FramePacer {
  public:
    explicit FramePacer(int fps) : _fps(fps) {}

    // Which slots a capture at `movieUs` fills: [repeatFrom, from) repeat the previous picture,
    // [from, to] show the new one. None when it falls into a slot another capture filled (it is
    // dropped).
    struct Placement {
        std::int64_t repeatFrom = 0;
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    // The first capture after a pause (`afterPause`) goes to the slot of its own time, so that no
    // pause carries the grid's lag into the rest of the movie.
    std::optional<Placement> place(std::int64_t movieUs, bool afterPause = false);

    // The slots [first, last] that repeat the last picture: those after the last filled whose
    // time for a capture is over by `movieUs` (a capture goes to the slot nearest its time, so a
    // slot's time is over half a frame after it starts). None before the first picture, or when
    // no slot is due.
    struct Repeat {
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    std::optional<Repeat> repeatThrough(std::int64_t movieUs);
    // Where a slot's time for a capture is over: the movie time repeatThrough() fills it at.
    std::int64_t slotClosesUs(std::int64_t slot) const;

    // The last slot filled; -1 before the first picture.
    std::int64_t lastSlot() const { return _lastSlot; }
    // Where the movie's picture ends: after the last slot filled.
    std::int64_t endUs() const;
    std::int64_t missed() const { return _missed; }          // slots repeated for want of a capture
    std::int64_t duplicated() const { return _duplicated; }  // captures dropped into filled slots
    std::int64_t repeated() const { return _repeated; }      // slots repeated by repeatThrough()

  private:
    std::int64_t slotFor(std::int64_t movieUs, bool afterPause);

    int _fps;
    std::int64_t _lastSlot = -1;
    std::int64_t _lastCaptureSlot = -1;  // the last slot a capture filled
    double _lastExact = 0;
    std::int64_t _missed = 0;
    std::int64_t _duplicated = 0;
    std::int64_t _repeated = 0;
};

}  // namespace brimloft::host
