/*
 * Splits a take of `durationMs` at every pause and scrap edge. Each piece is marked kept or
 * deleted, and the ids of the kept pieces are listed in order.
 */
#include "recording/take_segments.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace brimloft {
namespace {

std::string segmentId(std::size_t position) {
    char text[32];
    std::snprintf(text, sizeof text, "seg_%02zu", position);
    return text;
}

}  // namespace

TakeSegments buildTakeSegments(std::int64_t durationMs, const std::vector<std::int64_t>& pauses,
                               const std::vector<ScrapRange>& scraps) {
    // The set keeps the cuts sorted and without duplicates. A pause at 0, or at or past the end,
    // adds nothing.
    std::set<std::int64_t> cuts{0, durationMs};
    for (const std::int64_t pause : pauses) {
        if (pause > 0 && pause < durationMs) {
            cuts.insert(pause);
        }
    }
    std::vector<ScrapRange> scrapped;
    for (const ScrapRange& scrap : scraps) {
        // Scraps are clamped into the movie, and one that is empty or reversed after clamping is
        // ignored. For example, 9000–12000 in a 10000 ms take becomes 9000–10000.
        const std::int64_t from =
            std::clamp<std::int64_t>(scrap.fromMs, 0, std::max<std::int64_t>(durationMs, 0));
        const std::int64_t to =
            std::clamp<std::int64_t>(scrap.toMs, 0, std::max<std::int64_t>(durationMs, 0));
        if (from < to) {
            scrapped.push_back({from, to});
            cuts.insert(from);
            cuts.insert(to);
        }
    }

    TakeSegments take;
    for (auto next = cuts.begin(), at = next++; next != cuts.end(); at = next++) {
        const std::int64_t a = *at;
        const std::int64_t b = *next;
        if (b - a <= 0) {
            continue;
        }
        // The midpoint decides whether a piece lies in a scrap. Both edges of every scrap are
        // cuts, so no piece straddles one.
        const std::int64_t middle = (a + b) / 2;
        const bool isScrapped = std::any_of(
            scrapped.begin(), scrapped.end(),
            [middle](const ScrapRange& r) { return r.fromMs <= middle && middle < r.toMs; });
        Segment segment;
        // Ids count every segment, deleted ones too, starting from seg_01.
        segment.id = segmentId(take.segments.size() + 1);
        segment.sourceInMs = a;
        segment.sourceOutMs = b;
        segment.state = std::string(isScrapped ? segment_state::deleted : segment_state::kept);
        if (!isScrapped) {
            take.order.push_back(segment.id);
        }
        take.segments.push_back(std::move(segment));
    }
    return take;
}

}  // namespace brimloft
