/*
 * Maps between output time and source time for a cut, and tags transcript cues with segment ids.
 * SourceTimeMap flattens overlapping source ranges into sorted stretches, each owned by the
 * lowest-indexed range covering it, so one binary search finds a time's owner. CutIndex lays the
 * kept segments end to end and keeps such a map over their ranges in cut order for the reverse
 * lookup; SegmentTagger keeps one over all segments in list order.
 */
#include "core/cut_index.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/checked_time.h"

namespace brimloft {

// ---- SourceTimeMap ----

SourceTimeMap::SourceTimeMap(const std::vector<SourceRange>& ranges) {
    // A sweep over every range end: at each boundary the ranges that start there join the open
    // set and those that end there leave it; the stretch up to the next boundary belongs to the
    // open range given first.
    std::vector<std::size_t> byStart;
    std::vector<std::size_t> byEnd;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Empty and reversed ranges are left out, so they never own a stretch.
        if (ranges[i].inMs < ranges[i].outMs) {
            byStart.push_back(i);
            byEnd.push_back(i);
        }
    }
    std::sort(byStart.begin(), byStart.end(),
              [&](std::size_t a, std::size_t b) { return ranges[a].inMs < ranges[b].inMs; });
    std::sort(byEnd.begin(), byEnd.end(),
              [&](std::size_t a, std::size_t b) { return ranges[a].outMs < ranges[b].outMs; });
    std::set<std::size_t> open;
    std::size_t nextStart = 0;
    std::size_t nextEnd = 0;
    while (nextStart < byStart.size() || nextEnd < byEnd.size()) {
        std::int64_t at = INT64_MAX;
        if (nextStart < byStart.size()) {
            at = ranges[byStart[nextStart]].inMs;
        }
        if (nextEnd < byEnd.size()) {
            at = std::min(at, ranges[byEnd[nextEnd]].outMs);
        }
        // Ends leave before starts join at the same boundary, so [0,10) and [10,20) hand over at
        // 10; open is ordered by index, so its first element is the range given first. Example:
        // [0,10) as 0 and [5,20) as 1 give stretches 0 owned by 0, 10 owned by 1, 20 owned by
        // none.
        while (nextEnd < byEnd.size() && ranges[byEnd[nextEnd]].outMs == at) {
            open.erase(byEnd[nextEnd++]);
        }
        while (nextStart < byStart.size() && ranges[byStart[nextStart]].inMs == at) {
            open.insert(byStart[nextStart++]);
        }
        const std::optional<std::size_t> owner =
            open.empty() ? std::nullopt : std::optional(*open.begin());
        // A stretch is added only when the owner changes; the last boundary always opens an
        // ownerless stretch, so times past every range find none.
        if (_stretches.empty() || _stretches.back().owner != owner) {
            _stretches.push_back(Stretch{at, owner});
        }
    }
}

std::optional<std::size_t> SourceTimeMap::firstHolding(std::int64_t sourceMs) const {
    const auto after =
        std::upper_bound(_stretches.begin(), _stretches.end(), sourceMs,
                         [](std::int64_t value, const Stretch& s) { return value < s.startMs; });
    // Before the first stretch, or with no ranges at all, nothing holds the time.
    if (after == _stretches.begin()) {
        return std::nullopt;
    }
    return std::prev(after)->owner;
}

// ---- CutIndex ----

CutIndex::CutIndex(const Storyboard& storyboard) {
    const std::vector<const Segment*> cut = storyboard.kept();
    _pieces.reserve(cut.size());
    std::vector<SourceRange> ranges;
    ranges.reserve(cut.size());
    std::int64_t offset = 0;
    for (const Segment* segment : cut) {
        const std::int64_t length = checked::minus(segment->sourceOutMs, segment->sourceInMs);
        _pieces.push_back(Piece{.id = segment->id,
                                .title = segment->title,
                                .sourceInMs = segment->sourceInMs,
                                .sourceOutMs = segment->sourceOutMs,
                                .outputStartMs = offset});
        // Ranges go in cut order, so an index the map returns is an index into _pieces, and
        // overlapping sources resolve to the earlier piece in the cut.
        ranges.push_back(SourceRange{segment->sourceInMs, segment->sourceOutMs});
        // Example: lengths 3000 and 2000 give output starts 0 and 3000 and a total of 5000.
        offset = checked::plus(offset, length);
    }
    _totalMs = offset;
    _bySource = SourceTimeMap(ranges);
    _firstById.reserve(_pieces.size());
    for (std::size_t i = 0; i < _pieces.size(); ++i) {
        // try_emplace keeps the first piece of a repeated id; the keys view strings inside
        // _pieces, which this constructor no longer changes.
        _firstById.try_emplace(_pieces[i].id, i);
    }
}

std::optional<CutIndex::Located> CutIndex::locate(std::int64_t t) const {
    if (_pieces.empty()) {
        return std::nullopt;
    }
    if (t >= _totalMs) {
        return Located{_pieces.size() - 1, _pieces.back().sourceOutMs - 1};
    }
    t = std::max<std::int64_t>(t, 0);
    // The last piece starting at or before t. Pieces of no length share their start with the
    // next piece, which is the one holding t.
    const auto after = std::upper_bound(
        _pieces.begin(), _pieces.end(), t,
        [](std::int64_t value, const Piece& piece) { return value < piece.outputStartMs; });
    // prev(after) is valid because t is at least 0 and the first piece starts at 0. Example:
    // starts 0, 3000, 3000 and t = 3000 give index 2, past the empty piece 1.
    const auto index = static_cast<std::size_t>(std::prev(after) - _pieces.begin());
    const Piece& piece = _pieces[index];
    // t - outputStartMs is below the piece's length, so the sum stays inside the piece.
    return Located{index, piece.sourceInMs + (t - piece.outputStartMs)};
}

std::optional<CutIndex::Located> CutIndex::strictlyInside(std::int64_t t) const {
    if (t <= 0 || t >= _totalMs) {
        return std::nullopt;
    }
    // Here 0 < t < total, so the cut is not empty and locate has a value.
    const auto at = locate(t);
    if (_pieces[at->piece].outputStartMs == t) {
        return std::nullopt;
    }
    return at;
}

std::optional<std::int64_t> CutIndex::outputMsForSource(std::int64_t s) const {
    const auto owner = _bySource.firstHolding(s);
    if (!owner) {
        return std::nullopt;
    }
    const Piece& piece = _pieces[*owner];
    // Example: sourceInMs 10000, outputStartMs 3000 and s = 10500 give 3500.
    return piece.outputStartMs + (s - piece.sourceInMs);
}

std::int64_t CutIndex::outputStartOf(std::string_view id) const {
    const auto found = _firstById.find(id);
    // A missing id and an id whose piece opens the cut both give 0.
    return found == _firstById.end() ? 0 : _pieces[found->second].outputStartMs;
}

// ---- Cue tags ----

namespace {

std::vector<SourceRange> rangesOf(const std::vector<Segment>& segments) {
    std::vector<SourceRange> ranges;
    ranges.reserve(segments.size());
    for (const Segment& segment : segments) {
        ranges.push_back(SourceRange{segment.sourceInMs, segment.sourceOutMs});
    }
    return ranges;
}

}  // namespace

// Only a reference to the segments is kept: they must outlive the tagger and stay unchanged while
// it tags.
SegmentTagger::SegmentTagger(const std::vector<Segment>& segments)
    : _segments(segments), _map(rangesOf(segments)) {}

std::string SegmentTagger::tagFor(std::int64_t sourceMs) const {
    if (const auto owner = _map.firstHolding(sourceMs)) {
        return _segments[*owner].id;
    }
    return _segments.empty() ? std::string("seg_01") : _segments.back().id;
}

void retagOrphanCues(Sidecar& sidecar) {
    std::unordered_set<std::string_view> ids;
    ids.reserve(sidecar.segments.size());
    for (const Segment& segment : sidecar.segments) {
        ids.insert(segment.id);
    }
    std::optional<SegmentTagger> tagger;
    for (TranscriptCue& cue : sidecar.cues) {
        if (ids.contains(cue.segId)) {
            continue;
        }
        // The tagger and its map are built only when a first orphan cue turns up.
        if (!tagger) {
            tagger.emplace(sidecar.segments);
        }
        cue.segId = tagger->tagFor(cue.startMs);
    }
}

}  // namespace brimloft
