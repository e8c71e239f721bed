// Turns the pauses found in a take's sound into cuts of the current storyboard: which pieces of
// the source leave the cut, how many pauses that removes and how much shorter the cut gets. A
// pause is measured as the viewer hears it, in the cut: quiet at the end of one kept segment and
// the start of the next runs on as one pause. Pure computation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/source_range.h"

namespace brimloft {

// How long a pause must be to go.
enum class PauseLength { gentle, normal, tight };
std::int64_t minimumPauseMs(PauseLength length);

struct TightenProposal {
    // Pieces of the source to take out of the cut, in source order, none overlapping or touching.
    std::vector<SourceRange> removed;
    int pauses = 0;            // pauses of the cut that go
    std::int64_t savedMs = 0;  // how much shorter the cut gets
    bool operator==(const TightenProposal&) const = default;
};

// The ranges sorted by start, with overlapping or touching ones joined.
std::vector<SourceRange> mergedRanges(std::vector<SourceRange> ranges);

// `plan`: the kept segments' source ranges in cut order (a range may come twice). `stretches`:
// the quiet stretches of the source, in source order, not overlapping. A pause goes when at least
// `minPauseMs` of it is in the cut.
TightenProposal proposeTighten(std::span<const SourceRange> plan,
                               std::span<const SourceRange> stretches, std::int64_t minPauseMs);

}  // namespace brimloft
