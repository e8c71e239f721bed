// Writes a new movie made of ranges of a source movie, played back to back. Whole groups of
// pictures inside a range are copied as they are; only the pictures from a range's start to its
// next keyframe and from its last keyframe to its end are encoded again, with parameter sets of
// their own so that both kinds play as one stream. The sound is encoded again in a few parallel
// pieces, sample-exact at every join. Blocking; runs on a worker thread.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/source_range.h"

namespace brimloft::host {

class ThreadBudget;

// One picture of the source in presentation order, for planning.
struct PlanFrame {
    std::int64_t pts = 0;       // in the source's time base
    std::int64_t duration = 0;  // until the next picture
    bool cutPoint = false;      // a closed group of pictures starts here: copying may start
};

struct Piece {
    enum class Kind { copy, encode };
    Kind kind = Kind::copy;
    std::int64_t begin = 0;  // presentation index of the first picture
    std::int64_t end = 0;    // one past the last
};

struct RangePlan {
    std::int64_t begin = 0;     // presentation index of its first picture
    std::int64_t end = 0;       // one past its last
    std::int64_t firstPts = 0;  // source time of its first picture
    std::int64_t length = 0;    // what it lasts, in the source's time base
    std::int64_t outStart = 0;  // where it starts in the new movie, same time base
    std::vector<Piece> pieces;
};

// Which pictures each range keeps and how each span is written. Ranges that keep no picture
// (empty, or past the end) are left out. `canCopy` false encodes every range whole;
// `lastGroupWhole` false (a movie cut short) never copies the group that runs to the end.
// Throws ArgumentError for a range that ends before it starts or starts before zero.
std::vector<RangePlan> planRanges(const std::vector<PlanFrame>& frames, AVRational timeBase,
                                  const std::vector<SourceRange>& ranges, bool canCopy,
                                  bool lastGroupWhole = true);

struct ExportOptions {
    // The sound is encoded in pieces of about this length, several at once.
    double audioPieceSeconds = 30;
    int audioThreads = 6;
    // Spans around the cuts are encoded this many at once.
    int videoThreads = 3;
    // The threads beside the export's own each hold a slot of it while they run: only as many
    // start as it has free. Null: as many as asked for.
    ThreadBudget* budget = nullptr;
};

struct ExportSummary {
    std::int64_t frames = 0;        // pictures in the new movie
    std::int64_t copiedFrames = 0;  // of which copied
    std::int64_t durationUs = 0;    // length of the picture track
    std::int64_t audioSamples = 0;  // 0 without sound
};

// What stops an export that its caller cancelled.
class ExportCancelled : public Error {
  public:
    ExportCancelled() : Error("the export was cancelled") {}
};

// Writes the movie to a temporary file beside `outPath` and renames it into place when complete;
// on any failure or a cancel nothing is left behind and an older file at `outPath` stays.
// `cancelled` is polled from the working threads. Throws Error (MediaError, FileError,
// ArgumentError) or ExportCancelled.
ExportSummary exportMovie(const std::string& sourcePath, const std::vector<SourceRange>& ranges,
                          const std::string& outPath, const std::function<bool()>& cancelled,
                          const ExportOptions& options = {});

}  // namespace brimloft::host
