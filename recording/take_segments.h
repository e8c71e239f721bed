// Turns a finished take into the segments of its first sidecar: cut at every pause mark and at both
// ends of every scrapped range, with the scrapped pieces deleted.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/extension_records.h"
#include "core/sidecar.h"

namespace brimloft {

struct TakeSegments {
    std::vector<std::string> order;  // ids of the kept segments, in source order
    std::vector<Segment> segments;   // every segment, in source order
};

// Pause marks outside (0, durationMs) are ignored; scrap ends are clamped to the movie and empty
// ranges ignored. Ids are "seg_" and the 1-based position, at least two digits. No side effects.
TakeSegments buildTakeSegments(std::int64_t durationMs, const std::vector<std::int64_t>& pauses,
                               const std::vector<ScrapRange>& scraps);

}  // namespace brimloft
