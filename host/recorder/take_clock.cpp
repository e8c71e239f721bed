#include "host/recorder/take_clock.h"

#include <algorithm>
#include <limits>

namespace brimloft::host {
namespace {

constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();

// The first frame after a piece that ends at `endUs`: the piece's pictures fill frames up to
// 3/4 of a frame after their own time (the frame pacer's leeway), never one that starts later.
std::int64_t nextPieceUs(std::int64_t endUs, int fps) {
    const std::int64_t frame = (4 * endUs * fps + 3 * 1000000) / (4 * 1000000) + 1;
    return (frame * 1000000 + fps - 1) / fps;
}

}  // namespace

void TakeClock::pause(std::int64_t atUs) {
    const std::lock_guard lock(_mutex);
    if (!_pauses.empty() && _pauses.back().toUs == kOpen) {
        return;
    }
    const std::int64_t fromUs = std::max(atUs, _startUs);
    std::int64_t pieceCaptureUs = _startUs;
    std::int64_t pieceMovieUs = 0;
    if (!_pauses.empty()) {
        pieceCaptureUs = _pauses.back().toUs;
        pieceMovieUs = _pauses.back().movieUs;
    }
    const std::int64_t endUs = pieceMovieUs + std::max<std::int64_t>(0, fromUs - pieceCaptureUs);
    _pauses.push_back(Pause{fromUs, kOpen, nextPieceUs(endUs, _fps)});
}

void TakeClock::resume(std::int64_t atUs) {
    const std::lock_guard lock(_mutex);
    if (_pauses.empty() || _pauses.back().toUs != kOpen) {
        return;
    }
    _pauses.back().toUs = std::max(atUs, _pauses.back().fromUs);
}

bool TakeClock::paused() const {
    const std::lock_guard lock(_mutex);
    return !_pauses.empty() && _pauses.back().toUs == kOpen;
}

std::optional<std::int64_t> TakeClock::resumesAtUs() const {
    const std::lock_guard lock(_mutex);
    if (_pauses.empty() || _pauses.back().toUs != kOpen) {
        return std::nullopt;
    }
    return _pauses.back().movieUs;
}

std::optional<std::int64_t> TakeClock::movieTimeUs(std::int64_t captureUs) const {
    const std::lock_guard lock(_mutex);
    if (captureUs < _startUs) {
        return std::nullopt;
    }
    std::int64_t pieceCaptureUs = _startUs;
    std::int64_t pieceMovieUs = 0;
    for (const Pause& pause : _pauses) {
        if (captureUs < pause.fromUs) {
            break;
        }
        if (captureUs < pause.toUs) {
            return std::nullopt;
        }
        pieceCaptureUs = pause.toUs;
        pieceMovieUs = pause.movieUs;
    }
    return pieceMovieUs + captureUs - pieceCaptureUs;
}

int TakeClock::pieceOf(std::int64_t captureUs) const {
    const std::lock_guard lock(_mutex);
    int piece = 0;
    for (const Pause& pause : _pauses) {
        if (captureUs >= pause.toUs) {
            ++piece;
        }
    }
    return piece;
}

std::vector<TakeClock::Part> TakeClock::recordedParts(std::int64_t fromUs, std::int64_t toUs) const {
    const std::lock_guard lock(_mutex);
    std::vector<Part> parts;
    std::int64_t pieceStart = _startUs;
    std::int64_t pieceMovieUs = 0;
    for (std::size_t i = 0; i <= _pauses.size(); ++i) {
        const std::int64_t pieceEnd = i < _pauses.size() ? _pauses[i].fromUs : kOpen;
        const std::int64_t from = std::max(fromUs, pieceStart);
        const std::int64_t to = std::min(toUs, pieceEnd);
        if (from < to) {
            parts.push_back(
                Part{from, pieceMovieUs + from - pieceStart, to - from, static_cast<int>(i)});
        }
        if (i == _pauses.size() || _pauses[i].toUs == kOpen) {
            break;
        }
        pieceStart = _pauses[i].toUs;
        pieceMovieUs = _pauses[i].movieUs;
    }
    return parts;
}

std::int64_t TakeClock::movieEndUs(std::int64_t nowUs) const {
    std::int64_t endUs = nowUs;
    {
        const std::lock_guard lock(_mutex);
        if (!_pauses.empty() && _pauses.back().toUs == kOpen) {
            endUs = std::min(nowUs, _pauses.back().fromUs);
        }
    }
    if (endUs <= _startUs) {
        return 0;
    }
    // The last instant before the end maps onto the movie; the end itself is one past it.
    const std::optional<std::int64_t> mapped = movieTimeUs(endUs - 1);
    return mapped ? *mapped + 1 : 0;
}

std::optional<std::int64_t> TakeClock::captureTimeUs(std::int64_t movieUs) const {
    const std::lock_guard lock(_mutex);
    std::int64_t pieceCaptureUs = _startUs;
    std::int64_t pieceMovieUs = 0;
    for (const Pause& pause : _pauses) {
        if (movieUs < pieceMovieUs + pause.fromUs - pieceCaptureUs) {
            break;  // the position is reached before this pause
        }
        if (pause.toUs == kOpen) {
            return std::nullopt;
        }
        pieceCaptureUs = pause.toUs;
        pieceMovieUs = pause.movieUs;
        if (movieUs < pieceMovieUs) {
            return pieceCaptureUs;  // on the seam after the pause: reached as the take resumes
        }
    }
    return pieceCaptureUs + movieUs - pieceMovieUs;
}

}  // namespace brimloft::host
