// The movie's clock: maps capture times (microseconds on FFmpeg's wall clock, which x11grab and
// the pulse input both stamp with) to positions in the movie, leaving paused spans out.
// Picture and sound are both placed by it, so each recorded piece keeps them together. The
// picture sits on a frame grid: a piece's last picture may stand up to 3/4 of a frame after its
// own time, so every piece after a pause starts on the first frame that picture cannot hold.
// Its first picture then lands within half a frame of its own time, as its sound does exactly;
// the seam repeats the last picture over a fraction of a frame of silence.
// Thread-safe: the UI thread pauses and resumes while the capture threads map their stamps.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace brimloft::host {

class TakeClock {
  public:
    TakeClock(std::int64_t startUs, int fps) : _startUs(startUs), _fps(fps) {}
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
    // Where the piece after the current pause starts in the movie; none unless paused.
    std::optional<std::int64_t> resumesAtUs() const;
    // The capture time at which the movie reaches `movieUs`, if no pause comes before; none while
    // paused at or before that position (the resume decides).
    std::optional<std::int64_t> captureTimeUs(std::int64_t movieUs) const;

  private:
    struct Pause {
        std::int64_t fromUs;    // capture time
        std::int64_t toUs;      // capture time; open while paused
        std::int64_t movieUs;   // where the piece after it starts
    };

    mutable std::mutex _mutex;
    std::int64_t _startUs;
    int _fps;
    std::vector<Pause> _pauses;
};

}  // namespace brimloft::host
