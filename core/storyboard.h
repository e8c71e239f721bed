// The edit model of one recording: cuts, trims, deletes, restores and reorders the segments of a
// Sidecar in place, and derives the cut's length, its render plan and its transcript in output
// time. UI thread only; no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sidecar.h"
#include "base/source_range.h"

namespace brimloft {

// A transcript cue moved onto the cut's timeline (output time).
struct OutputCue {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text{};
    bool operator==(const OutputCue&) const = default;
};

// Works over a Sidecar it does not own; the sidecar must outlive the Storyboard. All state lives
// in the sidecar, so other code may change the sidecar between calls.
//
// Every edit either succeeds or throws ArgumentError and changes nothing. Every operation that
// uses `order` throws FormatError when the sidecar was read with a non-text element in it.
class Storyboard {
  public:
    explicit Storyboard(Sidecar& sidecar) : _sidecar(&sidecar) {}

    Sidecar& sidecar() const { return *_sidecar; }

    // The segments named by `order`, in that order (an id named twice gives the segment twice),
    // whatever their state. The pointers are the sidecar's own segments: they show later trims
    // and state changes, and stay valid until a segment is added or removed (a split).
    std::vector<const Segment*> kept() const;
    // The segments whose state is "deleted", in the order of `segments`; pointers as for kept().
    std::vector<const Segment*> deleted() const;
    // The cut's length: the sum of the lengths of kept().
    std::int64_t renderedDurationMs() const;

    // Splits a segment at source time `atMs`, strictly inside it. The second piece gets the id
    // with "b" appended (more "b"s while that id is taken), the first piece's state, no title
    // and no extension data, and follows the first in `segments` and, when the first is in the
    // cut, in `order`. Returns (first id, second id). Cues keep their segId.
    std::pair<std::string, std::string> split(std::string_view id, std::int64_t atMs);
    // Sets a segment's bounds; a missing bound keeps its current value. The result must lie in
    // 0 … durationMs and be at least 1 ms long; other segments are not consulted.
    void trim(std::string_view id, std::optional<std::int64_t> inMs,
              std::optional<std::int64_t> outMs);
    // Marks the segment deleted and takes its first occurrence out of `order`.
    void deleteSegment(std::string_view id);
    // Marks a segment that is not "kept" as kept and puts it back where it was in the cut: before
    // the kept segment that follows it most closely in source time (ties: the later in the list),
    // at the end when none follows it. A scrap restored from the middle of a take plays in its
    // place; a cut reordered by hand keeps its order around it.
    void restoreSegment(std::string_view id);
    // Moves the id's first occurrence in `order` to `newIndex`, counted after its removal and
    // clamped to the list (negative: first; past the end: last).
    void reorder(std::string_view id, std::int64_t newIndex);

    // (sourceInMs, sourceOutMs) of each kept segment, in cut order.
    std::vector<SourceRange> renderPlan() const;
    // The cues of the kept segments on the cut's timeline, in cut order and then cue order. A cue
    // belongs to the segment its segId names; one that starts outside that segment is dropped,
    // one that runs past its end is cut there. Linear in segments + cues.
    std::vector<OutputCue> outputCues() const;

  private:
    // The first segment with the id; ArgumentError "unknown segment <id>" when there is none.
    Segment& _seg(std::string_view id) const;
    std::size_t _segIndex(std::string_view id) const;
    // `order`, after refusing a sidecar whose order held a non-text element.
    std::vector<std::string>& _order() const;

    Sidecar* _sidecar;
};

}  // namespace brimloft
