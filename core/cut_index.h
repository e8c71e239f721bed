// The mapping between the cut's timeline (output time) and the movie's (source time), built once
// from the kept segments and answered by binary search: the playhead's segment and source time,
// a source time's place in the cut, a segment's start in the cut. Plain values; one thread at a
// time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sidecar.h"
#include "core/storyboard.h"

namespace brimloft {

// Source ranges in a priority order (the order they were given); answers which is the first, in
// that order, to hold a source time. Overlapping ranges are allowed: each stretch of source time
// belongs to the first range that holds it. Built in O(n log n), asked in O(log n).
class SourceTimeMap {
  public:
    SourceTimeMap() = default;
    // `ranges[i]` is [inMs, outMs); an empty or reversed range holds nothing.
    explicit SourceTimeMap(const std::vector<SourceRange>& ranges);

    // The index of the first range holding `sourceMs`, or none.
    std::optional<std::size_t> firstHolding(std::int64_t sourceMs) const;

  private:
    // Stretches [startMs, next stretch's startMs) and the range that owns each; a stretch owned by
    // no range holds none.
    struct Stretch {
        std::int64_t startMs = 0;
        std::optional<std::size_t> owner;
    };
    std::vector<Stretch> _stretches;
};

// The cut of one storyboard, indexed. Every sum is overflow-checked while building (a crafted
// sidecar whose times do not fit 64 bits throws FormatError, as the edit model does), so the
// lookups cannot overflow.
class CutIndex {
  public:
    // One kept segment in cut order, copied: the index stays valid while the sidecar changes,
    // until it is rebuilt.
    struct Piece {
        std::string id;
        std::optional<std::string> title;
        std::int64_t sourceInMs = 0;
        std::int64_t sourceOutMs = 0;
        std::int64_t outputStartMs = 0;
        std::int64_t lengthMs() const { return sourceOutMs - sourceInMs; }
    };
    // A point of the cut: the piece's index and a source time in it.
    struct Located {
        std::size_t piece = 0;
        std::int64_t sourceMs = 0;
    };

    CutIndex() = default;
    // Throws what `Storyboard::kept` throws, and FormatError when the cut's length overflows.
    explicit CutIndex(const Storyboard& storyboard);

    const std::vector<Piece>& pieces() const { return _pieces; }
    bool empty() const { return _pieces.empty(); }
    std::int64_t totalMs() const { return _totalMs; }

    // The piece under output time `t` and the source time there: the last piece starting at or
    // before t (a t before 0 counts as 0); at or past the end, the last millisecond of the last
    // piece; none for an empty cut.
    std::optional<Located> locate(std::int64_t t) const;
    // The piece that holds output time `t` strictly inside (not at its first millisecond), with
    // the source time there: where a cut at `t` splits something. None on a boundary, at 0, at or
    // past the end.
    std::optional<Located> strictlyInside(std::int64_t t) const;
    // The output time of source time `s` in the first piece, in cut order, that holds it; none
    // when no piece does.
    std::optional<std::int64_t> outputMsForSource(std::int64_t s) const;
    // The output start of the first piece with the id; 0 when the cut has none.
    std::int64_t outputStartOf(std::string_view id) const;

  private:
    std::vector<Piece> _pieces;
    std::int64_t _totalMs = 0;
    SourceTimeMap _bySource;
    std::unordered_map<std::string_view, std::size_t> _firstById;  // views into _pieces' ids
};

// The id of the first segment (in list order, kept or deleted) whose [sourceInMs, sourceOutMs)
// holds a source time; the last segment's id when none does; "seg_01" when there are no segments.
// Built once over the segments, so tagging many cues costs O(log n) each.
class SegmentTagger {
  public:
    explicit SegmentTagger(const std::vector<Segment>& segments);
    std::string tagFor(std::int64_t sourceMs) const;

  private:
    const std::vector<Segment>& _segments;
    SourceTimeMap _map;
};

// Gives each cue whose segId names no segment the tag of its start (SegmentTagger); the others
// keep theirs. Used after an undo or redo took segments away.
void retagOrphanCues(Sidecar& sidecar);

}  // namespace brimloft
