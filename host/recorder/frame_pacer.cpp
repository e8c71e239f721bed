#include "host/recorder/frame_pacer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brimloft::host {

std::int64_t FramePacer::slotFor(std::int64_t movieUs, bool afterPause) {
    const double exact = static_cast<double>(movieUs) * _fps / 1e6;
    std::int64_t slot = std::llround(exact);
    if (_lastSlot >= 0 && afterPause) {
        slot = std::max(slot, _lastSlot + 1);
    } else if (_lastSlot >= 0) {
        const std::int64_t step = std::llround(exact - _lastExact);
        if (step < 1) {
            return _lastSlot;  // a late capture squeezed in right after the previous one
        }
        slot = _lastSlot + step;
        if (std::abs(static_cast<double>(slot) - exact) > 0.75) {
            slot = std::llround(exact);
        }
    }
    if (slot > _lastSlot) {
        _lastExact = exact;
    }
    return slot;
}

std::optional<FramePacer::Placement> FramePacer::place(std::int64_t movieUs, bool afterPause) {
    const std::int64_t slot = slotFor(movieUs, afterPause);
    if (slot <= _lastSlot) {
        ++_duplicated;
        return std::nullopt;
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
    return placement;
}

std::int64_t FramePacer::endUs() const {
    return _lastSlot < 0 ? 0 : ((_lastSlot + 1) * 1000000 + _fps / 2) / _fps;
}

}  // namespace brimloft::host
