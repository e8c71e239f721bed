#include "host/recorder/take_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brimloft::host {
namespace {

constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();
// How far after its own time the frame pacer may put a picture: the last picture before a pause
// may fill the frame that starts up to this much of a frame after the pause.
constexpr double kPacerLeeway = 0.75;
// How far before the grid known so far a stamp may come, in frames, and still be taken for early.
constexpr double kEarliest = 0.25;
// How far a late stamp draws the grid forward: enough to follow a grabber whose period is longer
// than the movie's frame by a hundred parts in a million, little enough that a very late wake
// hardly moves it.
constexpr double kFollowUs = 4;

}  // namespace

void TakeClock::pause(std::int64_t atUs) {
    const std::lock_guard lock(_mutex);
    if (!_pauses.empty() && _pauses.back().toUs == kOpen) {
        return;
    }
    _pauses.push_back(Pause{std::max(atUs, _startUs), kOpen, 0});
}

void TakeClock::resume(std::int64_t atUs, std::optional<std::int64_t> gridUs) {
    const std::lock_guard lock(_mutex);
    if (_pauses.empty() || _pauses.back().toUs != kOpen) {
        return;
    }
    Pause& pause = _pauses.back();
    pause.toUs = std::max(atUs, pause.fromUs);
    std::int64_t pieceCaptureUs = _startUs;
    std::int64_t pieceMovieUs = 0;
    if (_pauses.size() > 1) {
        const Pause& before = _pauses[_pauses.size() - 2];
        pieceCaptureUs = before.toUs;
        pieceMovieUs = before.movieUs;
    }
    pause.movieUs = pieceStartUs(pause, pieceCaptureUs, pieceMovieUs, gridUs);
}

std::int64_t TakeClock::pieceStartUs(const Pause& pause, std::int64_t pieceCaptureUs,
                                     std::int64_t pieceMovieUs,
                                     std::optional<std::int64_t> gridUs) const {
    const std::int64_t endUs = pieceMovieUs + std::max<std::int64_t>(0, pause.fromUs - pieceCaptureUs);
    if (!gridUs) {
        return endUs;
    }
    const double frameUs = 1e6 / _fps;
    // How long after the resume the grabber takes its next picture.
    double firstGrabUs = std::fmod(static_cast<double>(*gridUs - pause.toUs), frameUs);
    if (firstGrabUs < 0) {
        firstGrabUs += frameUs;
    }
    // That picture goes to a frame of its own, after any the last picture may fill, and the
    // piece's sound begins no earlier than the movie's end before the pause.
    const double frame = std::max(std::floor(static_cast<double>(endUs) / frameUs + kPacerLeeway) + 1,
                                  std::ceil((static_cast<double>(endUs) + firstGrabUs) / frameUs));
    return std::llround(frame * frameUs - firstGrabUs);
}

bool TakeClock::paused() const {
    const std::lock_guard lock(_mutex);
    return !_pauses.empty() && _pauses.back().toUs == kOpen;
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

void CaptureGrid::note(std::int64_t stampUs) {
    const auto stamp = static_cast<double>(stampUs);
    if (!_pointUs) {
        _pointUs = stamp;
        return;
    }
    // The grid time the grabber woke for, and how late: a stamp is taken for late by up to 3/4
    // of a frame, for early by less.
    const double grid =
        *_pointUs + std::floor((stamp - *_pointUs) / _frameUs + kEarliest) * _frameUs;
    const double late = stamp - grid;
    _pointUs = late < 0 ? stamp : grid + std::min(late, kFollowUs);
}

std::optional<std::int64_t> CaptureGrid::pointUs() const {
    if (!_pointUs) {
        return std::nullopt;
    }
    return std::llround(*_pointUs);
}

}  // namespace brimloft::host
