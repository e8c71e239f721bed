// The movie's clock: maps capture times (microseconds on FFmpeg's wall clock, which x11grab and
// the pulse input both stamp with) to positions in the movie, leaving paused spans out.
// Thread-safe: the UI thread pauses and resumes while the capture threads map their stamps.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace brimloft::host {

class TakeClock {
  public:
    explicit TakeClock(std::int64_t startUs) : _startUs(startUs) {}
    std::int64_t startUs() const { return _startUs; }

    // Both are idempotent: a second pause while paused changes nothing.
    void pause(std::int64_t atUs);
    void resume(std::int64_t atUs);
    bool paused() const;

    // The movie position of a capture stamp; none before the start or inside a pause.
    std::optional<std::int64_t> movieTimeUs(std::int64_t captureUs) const;
    // Which recorded piece a capture stamp falls in: 0 before the first pause, then one more
    // after each pause. Something captured in a later piece does not continue what came before.
    int pieceOf(std::int64_t captureUs) const;

    // The parts of the capture span [fromUs, toUs) that are recorded, each with its place in the
    // movie: a chunk of sound that straddles a pause keeps only what lies outside it.
    struct Part {
        std::int64_t captureUs = 0;
        std::int64_t movieUs = 0;
        std::int64_t lengthUs = 0;
        int piece = 0;
    };
    std::vector<Part> recordedParts(std::int64_t fromUs, std::int64_t toUs) const;
    // The movie position reached at `nowUs`: where a stop at that moment ends the movie.
    std::int64_t movieEndUs(std::int64_t nowUs) const;
    // The capture time at which the movie reaches `movieUs`, if no pause comes before; none while
    // paused at or before that position (the resume decides).
    std::optional<std::int64_t> captureTimeUs(std::int64_t movieUs) const;

  private:
    mutable std::mutex _mutex;
    std::int64_t _startUs;
    std::vector<std::pair<std::int64_t, std::int64_t>> _pauses;  // [from, to); open while paused
};

}  // namespace brimloft::host
