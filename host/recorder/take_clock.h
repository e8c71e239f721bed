// The movie's clock: maps capture times (microseconds on FFmpeg's wall clock, which x11grab and
// the pulse input both stamp with) to positions in the movie, leaving paused spans out.
// Picture and sound are both placed by it. A grabber that keeps its own steady grid of grab
// times meets the movie's frame grid at some fraction of a frame, and a resume at any moment
// would change that fraction: the picture, rounded to the frame grid, would then sit up to half a
// frame from its sound, differently in every piece. So each piece after a pause starts where the
// grabber's grid falls exactly on the movie's frames, on the first frame that the last picture
// before the pause cannot hold; the seam repeats that picture over a frame or so of silence.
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

    // Both are idempotent: a second pause while paused changes nothing. `gridUs` is a capture
    // time on the grabber's grid (CaptureGrid); without it (pictures that come only when the
    // screen changes) the piece goes on where the pause began.
    void pause(std::int64_t atUs);
    void resume(std::int64_t atUs, std::optional<std::int64_t> gridUs = std::nullopt);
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
    struct Pause {
        std::int64_t fromUs;   // capture time
        std::int64_t toUs;     // capture time; open while paused
        std::int64_t movieUs;  // where the piece after it starts; set by the resume
    };
    std::int64_t pieceStartUs(const Pause& pause, std::int64_t pieceCaptureUs,
                              std::int64_t pieceMovieUs, std::optional<std::int64_t> gridUs) const;

    mutable std::mutex _mutex;
    std::int64_t _startUs;
    int _fps;
    std::vector<Pause> _pauses;
};

// Where a grabber that paces itself takes its pictures: it aims at a steady grid of times and
// wakes a little after each, never before. Follows the grid from the stamps: a stamp earlier
// than the grid known so far moves it back at once, later ones draw it forward by a few
// microseconds at most (the grabber's period and the movie's frame differ by a fraction of a
// microsecond; clocks drift by less than that). Not thread-safe.
class CaptureGrid {
  public:
    explicit CaptureGrid(int fps) : _frameUs(1e6 / fps) {}
    void note(std::int64_t stampUs);
    // A time on the grid, near the last stamp; none before the first.
    std::optional<std::int64_t> pointUs() const;

  private:
    double _frameUs;
    std::optional<double> _pointUs;
};

}  // namespace brimloft::host
