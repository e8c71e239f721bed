#include "host/recorder/frame_pacer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brimloft::host {

std::int64_t FramePacer::slotFor(std::int64_t movieUs, bool afterPause) {
    const double exact = static_cast<double>(movieUs) * _fps / 1e6;
    std::int64_t slot = std::llround(exact);
    if (_lastCaptureSlot >= 0 && afterPause) {
        slot = std::max(slot, _lastSlot + 1);
    } else if (_lastCaptureSlot >= 0) {
        const std::int64_t step = std::llround(exact - _lastExact);
        if (step < 1) {
            return _lastCaptureSlot;  // a late capture squeezed in right after the previous one
        }
        slot = _lastCaptureSlot + step;
        if (std::abs(static_cast<double>(slot) - exact) > 0.75) {
            slot = std::llround(exact);
        }
    }
    if (slot > _lastCaptureSlot) {
        _lastExact = exact;
    }
    return slot;
}

std::optional<FramePacer::Placement> FramePacer::place(std::int64_t movieUs, bool afterPause) {
    std::int64_t slot = slotFor(movieUs, afterPause);
    if (slot <= _lastSlot) {
        if (slot <= _lastCaptureSlot) {
            ++_duplicated;
            return std::nullopt;
        }
        // Its slot already repeats the picture before it: a change is shown one slot late rather
        // than lost until the next change.
        slot = _lastSlot + 1;
    }
    Placement placement;
    if (_lastSlot < 0) {
        // The first picture also fills any slots before it.
        placement = {0, 0, slot};
    } else {
        _missed += slot - _lastSlot - 1;
        placement = {_lastSlot + 1, slot, slot};
    }
    _lastSlot = slot;
    _lastCaptureSlot = slot;
    return placement;
}

std::int64_t FramePacer::slotClosesUs(std::int64_t slot) const {
    // A capture goes to the nearest slot: slot n takes captures until n + 1/2 frames.
    return ((2 * slot + 1) * 1000000 + _fps) / (2 * _fps);
}

std::optional<FramePacer::Repeat> FramePacer::repeatThrough(std::int64_t movieUs) {
    if (_lastSlot < 0) {
        return std::nullopt;
    }
    std::int64_t last = _lastSlot;
    while (slotClosesUs(last + 1) <= movieUs) {
        ++last;
    }
    if (last == _lastSlot) {
        return std::nullopt;
    }
    const Repeat repeat{_lastSlot + 1, last};
    _repeated += last - _lastSlot;
    _lastSlot = last;
    return repeat;
}

std::int64_t FramePacer::endUs() const {
    return _lastSlot < 0 ? 0 : ((_lastSlot + 1) * 1000000 + _fps / 2) / _fps;
}

}  // namespace brimloft::host
