#include "core/tighten.h"

#include <algorithm>

namespace brimloft {
namespace {

std::int64_t length(const SourceRange& range) {
    return range.outMs - range.inMs;
}

// The parts of `stretches` inside `range`, in source order.
std::vector<SourceRange> quietIn(const SourceRange& range, std::span<const SourceRange> stretches) {
    std::vector<SourceRange> parts;
    // The first stretch that ends after the range starts.
    auto it = std::upper_bound(
        stretches.begin(), stretches.end(), range.inMs,
        [](std::int64_t at, const SourceRange& stretch) { return at < stretch.outMs; });
    for (; it != stretches.end() && it->inMs < range.outMs; ++it) {
        const SourceRange part{std::max(it->inMs, range.inMs), std::min(it->outMs, range.outMs)};
        if (length(part) > 0) {
            parts.push_back(part);
        }
    }
    return parts;
}

}  // namespace

std::int64_t minimumPauseMs(PauseLength length) {
    switch (length) {
        case PauseLength::gentle:
            return 1000;
        case PauseLength::normal:
            return 600;
        case PauseLength::tight:
            return 350;
    }
    return 600;
}

std::vector<SourceRange> mergedRanges(std::vector<SourceRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const SourceRange& a, const SourceRange& b) { return a.inMs < b.inMs; });
    std::vector<SourceRange> merged;
    for (const SourceRange& range : ranges) {
        if (!merged.empty() && range.inMs <= merged.back().outMs) {
            merged.back().outMs = std::max(merged.back().outMs, range.outMs);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

TightenProposal proposeTighten(std::span<const SourceRange> plan,
                               std::span<const SourceRange> stretches, std::int64_t minPauseMs) {
    // The pauses as the cut plays them: runs of quiet source pieces that follow one another in
    // the cut without sound between.
    struct Pause {
        std::vector<SourceRange> pieces;
        std::int64_t ms = 0;
    };
    std::vector<Pause> pauses;
    bool quietToTheEnd = false;  // the previous kept segment ended in quiet
    for (const SourceRange& segment : plan) {
        const std::vector<SourceRange> parts = quietIn(segment, stretches);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const bool continues = i == 0 && quietToTheEnd && parts[i].inMs == segment.inMs;
            if (!continues) {
                pauses.emplace_back();
            }
            pauses.back().pieces.push_back(parts[i]);
            pauses.back().ms += length(parts[i]);
        }
        quietToTheEnd = !parts.empty() && parts.back().outMs == segment.outMs;
    }

    TightenProposal proposal;
    for (const Pause& pause : pauses) {
        if (pause.ms >= minPauseMs) {
            ++proposal.pauses;
            proposal.removed.insert(proposal.removed.end(), pause.pieces.begin(),
                                    pause.pieces.end());
        }
    }
    proposal.removed = mergedRanges(std::move(proposal.removed));
    // What the cut loses: every place the removed source plays, a segment named twice included.
    for (const SourceRange& segment : plan) {
        for (const SourceRange& part : quietIn(segment, proposal.removed)) {
            proposal.savedMs += length(part);
        }
    }
    return proposal;
}

}  // namespace brimloft
