/*
 * Implements the Storyboard edit model over a borrowed Sidecar, keeping no state of its own: every
 * method reads or rewrites the sidecar's `segments` and `order` directly. Ids are looked up by
 * first match, either by a linear scan for single edits or through a hash index built per call
 * when the whole cut is walked. Every use of `order` goes through `_order`, so a sidecar flagged
 * with a non-text order element is refused before anything changes. Edits check their arguments
 * before their first write, and time sums go through the checked `plus` and `minus` helpers.
 */
#include "core/storyboard.h"

#include <algorithm>
#include <unordered_map>

#include "base/errors.h"
#include "core/checked_time.h"

namespace brimloft {
namespace {

using checked::minus;
using checked::plus;

[[noreturn]] void unknownSegment(std::string_view id) {
    throw ArgumentError("unknown segment " + std::string(id));
}

// The first segment of each id, built once per call so that reading the cut stays linear.
class SegmentIndex {
  public:
    explicit SegmentIndex(const std::vector<Segment>& segments) {
        _byId.reserve(segments.size());
        for (const Segment& segment : segments) {
            // `emplace` keeps an existing key, so with duplicate ids the first segment wins, as in
            // `_segIndex`. The keys view the segments' own id strings, so the index is only valid
            // while the vector is unchanged.
            _byId.emplace(segment.id, &segment);
        }
    }
    const Segment& at(std::string_view id) const {
        const auto found = _byId.find(id);
        if (found == _byId.end()) {
            unknownSegment(id);
        }
        return *found->second;
    }

  private:
    std::unordered_map<std::string_view, const Segment*> _byId;
};

}  // namespace

std::vector<std::string>& Storyboard::_order() const {
    if (_sidecar->orderTypeError) {
        throw FormatError(*_sidecar->orderTypeError);
    }
    return _sidecar->order;
}

// Returns an index rather than a reference so that `split` can re-read the segment after a reserve
// that may reallocate the vector.
std::size_t Storyboard::_segIndex(std::string_view id) const {
    const auto& segments = _sidecar->segments;
    const auto found = std::find_if(segments.begin(), segments.end(),
                                    [&](const Segment& segment) { return segment.id == id; });
    if (found == segments.end()) {
        unknownSegment(id);
    }
    return static_cast<std::size_t>(found - segments.begin());
}

Segment& Storyboard::_seg(std::string_view id) const {
    return _sidecar->segments[_segIndex(id)];
}

// States are not checked here; an id in `order` naming no segment throws ArgumentError.
std::vector<const Segment*> Storyboard::kept() const {
    const auto& order = _order();
    const SegmentIndex index(_sidecar->segments);
    std::vector<const Segment*> result;
    result.reserve(order.size());
    for (const std::string& id : order) {
        result.push_back(&index.at(id));
    }
    return result;
}

std::vector<const Segment*> Storyboard::deleted() const {
    std::vector<const Segment*> result;
    for (const Segment& segment : _sidecar->segments) {
        if (segment.state == segment_state::deleted) {
            result.push_back(&segment);
        }
    }
    return result;
}

// Example: kept [1000, 3000) and [5000, 6000) give 2000 + 1000 = 3000.
std::int64_t Storyboard::renderedDurationMs() const {
    std::int64_t total = 0;
    for (const Segment* segment : kept()) {
        total = plus(total, minus(segment->sourceOutMs, segment->sourceInMs));
    }
    return total;
}

std::pair<std::string, std::string> Storyboard::split(std::string_view id, std::int64_t atMs) {
    auto& order = _order();
    auto& segments = _sidecar->segments;
    const std::size_t firstIndex = _segIndex(id);
    const Segment& first = segments[firstIndex];
    // The interval is open, so neither piece can be empty: for [1000, 3000), only 1001 … 2999
    // pass.
    if (!(first.sourceInMs < atMs && atMs < first.sourceOutMs)) {
        throw ArgumentError("split point " + std::to_string(atMs) + " outside (" +
                            std::to_string(first.sourceInMs) + ", " +
                            std::to_string(first.sourceOutMs) + ")");
    }
    // Example: "s1" becomes "s1b", or "s1bb" when "s1b" already exists.
    std::string newId = first.id + "b";
    while (std::any_of(segments.begin(), segments.end(),
                       [&](const Segment& segment) { return segment.id == newId; })) {
        newId += "b";
    }
    Segment second{
        .id = newId,
        .sourceInMs = atMs,
        .sourceOutMs = first.sourceOutMs,
        .state = first.state,
    };
    const auto inOrder = std::find(order.begin(), order.end(), first.id);
    const bool cutHoldsFirst = inOrder != order.end();
    // Kept as a position, because the reserve below may reallocate `order` and invalidate
    // `inOrder`. Only the first occurrence of the id is followed.
    const auto orderPosition = inOrder - order.begin();

    // Allocate before changing anything, so that the edit cannot stop half-way.
    segments.reserve(segments.size() + 1);
    order.reserve(order.size() + 1);

    // Goes through `segments[firstIndex]` because `first` may dangle after the reserve. Example:
    // [1000, 3000) split at 2000 leaves [1000, 2000) here and [2000, 3000) in the new piece.
    std::string firstId = segments[firstIndex].id;
    segments[firstIndex].sourceOutMs = atMs;
    segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(firstIndex) + 1,
                    std::move(second));
    if (cutHoldsFirst) {
        order.insert(order.begin() + orderPosition + 1, newId);
    }
    return {std::move(firstId), std::move(newId)};
}

void Storyboard::trim(std::string_view id, std::optional<std::int64_t> inMs,
                      std::optional<std::int64_t> outMs) {
    Segment& segment = _seg(id);
    const std::int64_t a = inMs.value_or(segment.sourceInMs);
    const std::int64_t b = outMs.value_or(segment.sourceOutMs);
    // Example: on [1000, 3000), trim(3000, none) gives a = b = 3000 and is refused.
    if (a < 0 || b > _sidecar->durationMs || a >= b) {
        throw ArgumentError("invalid trim [" + std::to_string(a) + ", " + std::to_string(b) +
                            "] for " + std::string(id));
    }
    segment.sourceInMs = a;
    segment.sourceOutMs = b;
}

void Storyboard::deleteSegment(std::string_view id) {
    auto& order = _order();
    Segment& segment = _seg(id);
    segment.state = segment_state::deleted;
    // Only the first occurrence is erased; a second copy of the id stays in the cut.
    const auto found = std::find(order.begin(), order.end(), id);
    if (found != order.end()) {
        order.erase(found);
    }
}

void Storyboard::restoreSegment(std::string_view id) {
    auto& order = _order();
    auto& segments = _sidecar->segments;
    const std::size_t index = _segIndex(id);
    // Returning here keeps a repeated restore from adding the id to `order` twice.
    if (segments[index].state == segment_state::kept) {
        return;
    }
    // Back where it was: before the kept segment that follows it most closely in source time
    // (by start, then by place in the list), at the end of the cut when none follows it.
    std::unordered_map<std::string_view, std::size_t> listIndex;
    listIndex.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        listIndex.try_emplace(segments[i].id, i);
    }
    // Compares (start, list index) pairs, so segments with equal starts are still strictly
    // ordered.
    const auto after = [&](std::size_t a, std::size_t b) {
        return std::pair(segments[a].sourceInMs, a) > std::pair(segments[b].sourceInMs, b);
    };
    std::size_t at = order.size();
    std::optional<std::size_t> next;
    for (std::size_t position = 0; position < order.size(); ++position) {
        const auto found = listIndex.find(order[position]);
        if (found == listIndex.end()) {
            unknownSegment(order[position]);
        }
        const std::size_t candidate = found->second;
        // Keeps the smallest candidate after the restored one. Example: restoring a segment that
        // starts at 2000 into [s0@0, s3@5000, s2@3000] picks s2 at position 2, giving [s0, s3,
        // restored, s2].
        if (after(candidate, index) && (!next || after(*next, candidate))) {
            next = candidate;
            at = position;
        }
    }
    order.reserve(order.size() + 1);
    segments[index].state = segment_state::kept;
    order.emplace(order.begin() + static_cast<std::ptrdiff_t>(at), id);
}

void Storyboard::reorder(std::string_view id, std::int64_t newIndex) {
    auto& order = _order();
    const auto found = std::find(order.begin(), order.end(), id);
    if (found == order.end()) {
        throw ArgumentError(std::string(id) + " not in order (deleted?)");
    }
    // Example: [a, b, c] with reorder(a, 2) becomes [b, c], then [b, c, a]; newIndex 99 clamps to
    // 2, and -5 clamps to 0.
    std::string moved = std::move(*found);
    order.erase(found);
    const auto size = static_cast<std::int64_t>(order.size());
    const std::int64_t at = std::clamp<std::int64_t>(newIndex, 0, size);
    order.insert(order.begin() + at, std::move(moved));
}

std::vector<SourceRange> Storyboard::renderPlan() const {
    std::vector<SourceRange> plan;
    for (const Segment* segment : kept()) {
        plan.push_back(SourceRange{segment->sourceInMs, segment->sourceOutMs});
    }
    return plan;
}

std::vector<OutputCue> Storyboard::outputCues() const {
    const std::vector<const Segment*> cut = kept();
    const auto& cues = _sidecar->cues;

    // Cues by segment id, each list in cue order: one pass over the cues, then one lookup per
    // kept segment.
    std::unordered_map<std::string_view, std::vector<const TranscriptCue*>> cuesBySegment;
    // Only ids in the cut are seeded, so the single pass over the cues skips cues of other
    // segments. A segment that appears twice in the cut shares one list.
    cuesBySegment.reserve(cut.size());
    for (const Segment* segment : cut) {
        cuesBySegment.try_emplace(segment->id);
    }
    for (const TranscriptCue& cue : cues) {
        const auto found = cuesBySegment.find(cue.segId);
        if (found != cuesBySegment.end()) {
            found->second.push_back(&cue);
        }
    }

    std::vector<OutputCue> result;
    std::int64_t offset = 0;
    for (const Segment* segment : cut) {
        // `find` cannot miss here, because every id in the cut was seeded above.
        for (const TranscriptCue* cue : cuesBySegment.find(segment->id)->second) {
            if (cue->startMs < segment->sourceInMs || cue->startMs >= segment->sourceOutMs) {
                continue;
            }
            // Example: a segment [1000, 3000) at offset 4000 with cue [2500, 3500) gives end 3000
            // and output [5500, 6000). A cue whose end is before its start becomes zero-length.
            const std::int64_t end = std::clamp(cue->endMs, cue->startMs, segment->sourceOutMs);
            result.push_back(OutputCue{
                .startMs = plus(offset, minus(cue->startMs, segment->sourceInMs)),
                .endMs = plus(offset, minus(end, segment->sourceInMs)),
                .text = cue->text,
            });
        }
        // The offset advances for every kept segment, including those with no cues, so later cues
        // line up with the render plan.
        offset = plus(offset, minus(segment->sourceOutMs, segment->sourceInMs));
    }
    return result;
}

}  // namespace brimloft
