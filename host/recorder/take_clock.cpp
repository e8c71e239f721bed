/*
 * Keeps a list of pauses as [from, to) capture spans, in the order they were made, with at most
 * one still open at the back, and every query walks that list under one mutex. pause and resume
 * open and close the back entry; movieTimeUs, pieceOf and recordedParts subtract or count the
 * closed spans before a stamp, and captureTimeUs adds them back to go the other way.
 */
#include "host/recorder/take_clock.h"

#include <algorithm>
#include <limits>

namespace brimloft::host {
namespace {
// The end of a pause that has not been resumed; any stamp compares below it.
constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();
}

void TakeClock::pause(std::int64_t atUs) {
    const std::lock_guard lock(_mutex);
    if (!_pauses.empty() && _pauses.back().second == kOpen) {
        return;
    }
    // A pause before the start is moved to the start, so no span reaches before _startUs.
    _pauses.emplace_back(std::max(atUs, _startUs), kOpen);
}

void TakeClock::resume(std::int64_t atUs) {
    const std::lock_guard lock(_mutex);
    if (_pauses.empty() || _pauses.back().second != kOpen) {
        return;
    }
    // A resume before its own pause began gives an empty span rather than a negative one.
    _pauses.back().second = std::max(atUs, _pauses.back().first);
}

bool TakeClock::paused() const {
    const std::lock_guard lock(_mutex);
    return !_pauses.empty() && _pauses.back().second == kOpen;
}

std::optional<std::int64_t> TakeClock::movieTimeUs(std::int64_t captureUs) const {
    const std::lock_guard lock(_mutex);
    if (captureUs < _startUs) {
        return std::nullopt;
    }
    std::int64_t pausedUs = 0;
    for (const auto& [from, to] : _pauses) {
        // With start 0 and a pause [100, 150), a stamp of 200 maps to 200 - 50 = 150.
        if (captureUs >= to) {
            pausedUs += to - from;
        } else if (captureUs >= from) {
            return std::nullopt;
        }
    }
    return captureUs - _startUs - pausedUs;
}

int TakeClock::pieceOf(std::int64_t captureUs) const {
    const std::lock_guard lock(_mutex);
    int piece = 0;
    for (const auto& [from, to] : _pauses) {
        if (captureUs >= to) {
            ++piece;
        }
    }
    return piece;
}

std::vector<TakeClock::Part> TakeClock::recordedParts(std::int64_t fromUs, std::int64_t toUs) const {
    const std::lock_guard lock(_mutex);
    std::vector<Part> parts;
    std::int64_t pieceStart = _startUs;
    std::int64_t pausedUs = 0;  // paused before pieceStart
    for (std::size_t i = 0; i <= _pauses.size(); ++i) {
        const std::int64_t pieceEnd = i < _pauses.size() ? _pauses[i].first : kOpen;
        const std::int64_t from = std::max(fromUs, pieceStart);
        const std::int64_t to = std::min(toUs, pieceEnd);
        if (from < to) {
            parts.push_back(Part{from, from - _startUs - pausedUs, to - from, static_cast<int>(i)});
        }
        // An open pause ends the walk: nothing after it is recorded yet.
        if (i == _pauses.size() || _pauses[i].second == kOpen) {
            break;
        }
        pausedUs += _pauses[i].second - _pauses[i].first;
        pieceStart = _pauses[i].second;
    }
    return parts;
}

std::int64_t TakeClock::movieEndUs(std::int64_t nowUs) const {
    std::int64_t endUs = nowUs;
    {
        const std::lock_guard lock(_mutex);
        if (!_pauses.empty() && _pauses.back().second == kOpen) {
            endUs = std::min(nowUs, _pauses.back().first);
        }
    }
    // The lock is released first, since movieTimeUs takes the same non-recursive mutex.
    if (endUs <= _startUs) {
        return 0;
    }
    // The last instant before the end maps onto the movie; the end itself is one past it.
    const std::optional<std::int64_t> mapped = movieTimeUs(endUs - 1);
    return mapped ? *mapped + 1 : 0;
}

std::optional<std::int64_t> TakeClock::captureTimeUs(std::int64_t movieUs) const {
    const std::lock_guard lock(_mutex);
    std::int64_t captureUs = _startUs + movieUs;
    for (const auto& [from, to] : _pauses) {
        // A pause starting exactly at the position still shifts it: with start 0 and a pause [100,
        // 150), movie 100 maps to capture 150.
        if (from > captureUs) {
            break;  // the position is reached before this pause
        }
        if (to == kOpen) {
            return std::nullopt;
        }
        captureUs += to - from;
    }
    return captureUs;
}

}  // namespace brimloft::host
