/*
 * Holds one sidecar under edit, together with the storyboard and a CutIndex of kept pieces derived
 * from it, and the playhead, selection and in/out marks. Each edit runs through _step. _step
 * rebuilds the index and saves, records undo history only after a successful save, and restores
 * segments and order when anything throws. Undo and redo go through _travel, which undoes its own
 * move when the save fails. _revision rises with every load and save attempt, and _cutVersion with
 * every rebuild of the index.
 */
#include "storyboard/edit_session.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "base/errors.h"

namespace brimloft {

EditSession::EditSession(std::string sidecarPath) : _sidecarPath(std::move(sidecarPath)) {}

// ---- Reading and writing ----

void EditSession::load() {
    // A read that throws leaves the session untouched.
    Sidecar read = readSidecarFile(_sidecarPath);
    // Indexing the cut once refuses an order that names a missing segment before anything changes.
    CutIndex cut{Storyboard(read)};
    _sidecar = std::move(read);
    _cut = std::move(cut);
    _history.clear();
    ++_revision;
    ++_cutVersion;
    _selectFirstKept();
}

void EditSession::save() {
    // The revision rises before the write, so it rises even when the write throws.
    ++_revision;
    writeSidecarFile(_sidecarPath, _sidecar);
}

void EditSession::amend(const std::function<void(Sidecar&)>& change) {
    // Unlike amendAtomically, the change stays in memory when the write throws.
    change(_sidecar);
    save();
}

void EditSession::amendAtomically(const std::function<void(Sidecar&)>& change) {
    // The change works on a copy, and memory takes it only after the write succeeds. A throw from
    // the change or from the write leaves both memory and file as they were.
    Sidecar changed = _sidecar;
    change(changed);
    writeSidecarFile(_sidecarPath, changed);
    _sidecar = std::move(changed);
    ++_revision;
}

// ---- Steps ----

void EditSession::_cutChanged() {
    _cut = CutIndex(_storyboard);
    ++_cutVersion;
}

void EditSession::_step(const std::function<void()>& change) {
    // Only segments and order are snapshotted, so the rollback below restores just those two.
    EditHistory::Before before = EditHistory::before(_sidecar);
    try {
        change();
        _cutChanged();
        save();
    } catch (...) {
        // A step of several model calls that fails part way, or one whose save failed, leaves the
        // cut as it was: what the editor shows stays what the file holds.
        _sidecar.segments = std::move(before.segments);
        _sidecar.order = std::move(before.order);
        _cutChanged();
        _playheadMs = _clamped(_playheadMs);
        throw;
    }
    // History is recorded only after the save succeeded, so undo never returns to a state the file
    // never held.
    _history.record(std::move(before), _sidecar);
    _playheadMs = _clamped(_playheadMs);
}

bool EditSession::_travel(bool back) {
    // An undo or redo may tag cues anew (EditHistory); their tags come back with a failed save.
    std::vector<std::string> tags;
    // Tags are kept by position, and the restore below writes them back by the same index.
    tags.reserve(_sidecar.cues.size());
    for (const TranscriptCue& cue : _sidecar.cues) {
        tags.push_back(cue.segId);
    }
    if (!(back ? _history.undo(_sidecar) : _history.redo(_sidecar))) {
        return false;
    }
    _cutChanged();
    try {
        save();
    } catch (...) {
        // Moves the other way to return the sidecar to what the file still holds.
        if (back) {
            _history.redo(_sidecar);
        } else {
            _history.undo(_sidecar);
        }
        for (std::size_t i = 0; i < tags.size(); ++i) {
            _sidecar.cues[i].segId = std::move(tags[i]);
        }
        _cutChanged();
        throw;
    }
    return true;
}

bool EditSession::undo() {
    return _travel(true);
}

bool EditSession::redo() {
    return _travel(false);
}

// ---- Edits ----

void EditSession::splitHere() {
    const auto at = _cut.locate(_playheadMs);
    // No piece under the playhead, as in an empty cut: nothing changes.
    if (!at) {
        return;
    }
    const std::string id = _cut.pieces()[at->piece].id;
    _step([&] { _storyboard.split(id, at->sourceMs); });
}

void EditSession::trimStartHere() {
    const auto at = _cut.locate(_playheadMs);
    if (!at) {
        return;
    }
    const std::string id = _cut.pieces()[at->piece].id;
    _step([&] { _storyboard.trim(id, at->sourceMs, std::nullopt); });
}

void EditSession::trimEndHere() {
    const auto at = _cut.locate(_playheadMs);
    if (!at) {
        return;
    }
    const std::string id = _cut.pieces()[at->piece].id;
    // The end passed is one past the source millisecond under the playhead, so that millisecond
    // stays in the segment.
    _step([&] { _storyboard.trim(id, std::nullopt, at->sourceMs + 1); });
}

void EditSession::snipSpans(std::vector<CutSpan> spans) {
    // Clipped to the cut, sorted and merged: what is left are disjoint spans with gaps between.
    const std::int64_t total = _cut.totalMs();
    // With a total of 10000, the spans [-500,300], [9000,12000] and [400,400] become [0,300] and
    // [9000,10000], and the empty one is dropped.
    std::erase_if(spans, [total](CutSpan& span) {
        span.startMs = std::max<std::int64_t>(span.startMs, 0);
        span.endMs = std::min(span.endMs, total);
        return span.startMs >= span.endMs;
    });
    if (spans.empty()) {
        return;
    }
    std::sort(spans.begin(), spans.end(),
              [](const CutSpan& a, const CutSpan& b) { return a.startMs < b.startMs; });
    // Starting from the first span and checking it again is harmless. Touching spans merge because
    // of the <= test: [0,300], [200,500], [500,600] give [0,600].
    std::vector<CutSpan> merged{spans.front()};
    for (const CutSpan& span : spans) {
        if (span.startMs <= merged.back().endMs) {
            merged.back().endMs = std::max(merged.back().endMs, span.endMs);
        } else {
            merged.push_back(span);
        }
    }
    _step([&] {
        // The last span first: taking it out leaves the output times of those before it as they
        // were, so every span still names what it named.
        for (auto span = merged.rbegin(); span != merged.rend(); ++span) {
            const CutIndex before(_storyboard);
            // Both points from the cut as it stands: splitting at the end first leaves the piece
            // under the start where it was.
            const auto endPoint = before.strictlyInside(span->endMs);
            const auto startPoint = before.strictlyInside(span->startMs);
            // A point not returned needs no split.
            if (endPoint) {
                _storyboard.split(before.pieces()[endPoint->piece].id, endPoint->sourceMs);
            }
            if (startPoint) {
                _storyboard.split(before.pieces()[startPoint->piece].id, startPoint->sourceMs);
            }
            std::vector<std::string> inside;
            const CutIndex split(_storyboard);
            // Only pieces lying wholly within the span are taken; ids are collected first, then
            // deleted.
            for (const CutIndex::Piece& piece : split.pieces()) {
                if (piece.outputStartMs >= span->startMs &&
                    piece.outputStartMs + piece.lengthMs() <= span->endMs) {
                    inside.push_back(piece.id);
                }
            }
            for (const std::string& id : inside) {
                _storyboard.deleteSegment(id);
            }
        }
    });
    // The selected piece may have been snipped; the choice falls back to the piece under the
    // playhead.
    _reselectIfGone();
}

void EditSession::_reselectIfGone() {
    const bool kept = _selectedId && std::any_of(_cut.pieces().begin(), _cut.pieces().end(),
                                                 [&](const CutIndex::Piece& piece) {
                                                     return piece.id == *_selectedId;
                                                 });
    if (!kept) {
        const auto at = _cut.locate(_playheadMs);
        _selectedId = at ? std::optional(_cut.pieces()[at->piece].id) : std::nullopt;
    }
}

bool EditSession::canSnip() const {
    return _markInMs && _markOutMs && *_markInMs < *_markOutMs;
}

void EditSession::snipMarkedRange() {
    if (!canSnip()) {
        return;
    }
    const std::int64_t in = *_markInMs;
    const std::int64_t out = *_markOutMs;
    // The failure is held so the marks are cleared and the playhead moved even when the snip
    // throws; it is rethrown at the end.
    std::exception_ptr failure;
    try {
        snipSpans({CutSpan{in, out}});
    } catch (...) {
        failure = std::current_exception();
    }
    _markInMs.reset();
    _markOutMs.reset();
    const std::int64_t total = _cut.totalMs();
    // The playhead goes to where the span began, clamped to the last millisecond: an in of 9000 in
    // a cut now 8000 long gives 7999.
    _playheadMs = total > 0 ? std::clamp<std::int64_t>(in, 0, total - 1) : 0;
    _reselectIfGone();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void EditSession::deleteSegment(const std::string& id) {
    _step([&] { _storyboard.deleteSegment(id); });
    // A deleted selection falls back to the first kept piece.
    if (_selectedId == id) {
        _selectFirstKept();
    }
}

void EditSession::restoreSegment(const std::string& id) {
    _step([&] { _storyboard.restoreSegment(id); });
}

void EditSession::reorderKept(std::int64_t oldIndex, std::int64_t newIndex) {
    _step([&] {
        const auto& pieces = _cut.pieces();
        if (oldIndex < 0 || oldIndex >= static_cast<std::int64_t>(pieces.size())) {
            // Thrown inside _step, so the rollback runs and nothing is saved.
            throw ArgumentError("no kept segment at index " + std::to_string(oldIndex));
        }
        const std::string id = pieces[static_cast<std::size_t>(oldIndex)].id;
        // newIndex is a drop position counted before removal. With A B C D, moving A (0) to 3
        // passes 2 and places A after C.
        _storyboard.reorder(id, oldIndex < newIndex ? newIndex - 1 : newIndex);
    });
}

// ---- The cursor ----

std::int64_t EditSession::_clamped(std::int64_t ms) const {
    const std::int64_t total = _cut.totalMs();
    // The last millisecond of the cut; with an empty cut the value is returned unchanged.
    if (ms >= total && total > 0) {
        return total - 1;
    }
    return ms;
}

void EditSession::_selectFirstKept() {
    _selectedId = _cut.empty() ? std::nullopt : std::optional(_cut.pieces().front().id);
}

void EditSession::setPlayhead(std::int64_t ms) {
    // Clamped to [0, total-1], and to 0 for an empty cut; the selection follows only when a piece
    // lies under the playhead.
    _playheadMs = std::clamp<std::int64_t>(ms, 0, std::max<std::int64_t>(_cut.totalMs() - 1, 0));
    if (const auto at = _cut.locate(_playheadMs)) {
        _selectedId = _cut.pieces()[at->piece].id;
    }
}

void EditSession::select(const std::string& id) {
    _selectedId = id;
    _playheadMs = _cut.outputStartOf(id);
}

void EditSession::setMarkIn() {
    _markInMs = _playheadMs;
    // The marks keep in before out: placing in at or after out clears out, and setMarkOut does the
    // same to in.
    if (_markOutMs && _playheadMs >= *_markOutMs) {
        _markOutMs.reset();
    }
}

void EditSession::setMarkOut() {
    _markOutMs = _playheadMs;
    if (_markInMs && *_markInMs >= _playheadMs) {
        _markInMs.reset();
    }
}

}  // namespace brimloft
