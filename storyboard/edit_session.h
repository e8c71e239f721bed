// The open recording as the editor edits it: the sidecar and the storyboard over it, the index of
// its cut, the undo and redo history, and the editing cursor (playhead, selected segment, in and
// out marks).
//
// Every edit is one step of the history and is saved at once; an edit, an undo or a redo either
// ends saved or changes nothing (a refused edit or a failed save puts the cut back as it was).
// What is not an edit — a transcript, an AI title, a hand-off record — is written through `amend`
// and takes no step, so an undo never takes it back. No Qt and no waits; UI thread only. Shared
// through std::shared_ptr by the store and by every operation running on it (`HeldSession`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cut_index.h"
#include "core/edit_history.h"
#include "core/sidecar.h"
#include "core/storyboard.h"

namespace brimloft {

// A stretch of the cut: output times [startMs, endMs).
struct CutSpan {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const CutSpan&) const = default;
};

class EditSession {
  public:
    explicit EditSession(std::string sidecarPath);
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    // ---- The recording ----
    const std::string& sidecarPath() const { return _sidecarPath; }
    const Sidecar& sidecar() const { return _sidecar; }
    const Storyboard& storyboard() const { return _storyboard; }
    // Rebuilt whenever the cut changes, so reading it costs no walk over the segments.
    const CutIndex& cut() const { return _cut; }
    std::string mediaPath() const { return moviePathFor(_sidecarPath, _sidecar); }
    const EditHistory& history() const { return _history; }
    // Moves at the load and at every save: what a view drew from the sidecar may be out of date.
    std::uint64_t revision() const { return _revision; }
    // Moves whenever the segments or the order change: a player holding an older cut must load
    // this one.
    std::uint64_t cutVersion() const { return _cutVersion; }

    // ---- The cursor: output times ----
    std::int64_t playheadMs() const { return _playheadMs; }
    const std::optional<std::string>& selectedId() const { return _selectedId; }
    std::optional<std::int64_t> markInMs() const { return _markInMs; }
    std::optional<std::int64_t> markOutMs() const { return _markOutMs; }

    // ---- Reading and writing ----
    // Reads the sidecar, forgets the history and selects the first kept segment. Throws the read
    // or decode error, or "unknown segment <id>" when the order names a missing segment; the
    // session is then unchanged.
    void load();
    // Writes the whole sidecar atomically; throws FileError.
    void save();
    // Changes what is not the cut (cues, chapters, title, extension records) and saves; no step.
    // A failed save throws and keeps the change in memory, for the next save to write.
    void amend(const std::function<void(Sidecar&)>& change);
    // The same on a copy that replaces the sidecar only once it is written: a failed save (or a
    // change that throws) leaves nothing behind.
    void amendAtomically(const std::function<void(Sidecar&)>& change);

    // ---- Edits: one step each ----
    // A refusal throws ArgumentError and a failed save FileError; either way the cut stays as it
    // was. Afterwards, in every case, the playhead is clamped into the cut (an undo may have left
    // it past the end).
    // The edits at the playhead do nothing on an empty cut.
    void splitHere();
    void trimStartHere();
    void trimEndHere();
    // Takes stretches of the cut out in one step, so that one undo brings them all back: the cut
    // is split at both ends of each span and what lies between is deleted. Spans are output times
    // of the cut as it stands before the step, in any order; overlapping or touching spans count
    // as one, the parts outside the cut and empty or reversed spans as nothing. Does nothing
    // (no step) when nothing remains. A selected segment that goes selects the one under the
    // playhead.
    void snipSpans(std::vector<CutSpan> spans);
    // Does nothing unless both marks are set, in < out (`canSnip`). Snips [in, out) (snipSpans),
    // clears the marks and puts the playhead at the former in mark, even when the step fails.
    bool canSnip() const;
    void snipMarkedRange();
    // Deleting the selected segment selects the first kept one.
    void deleteSegment(const std::string& id);
    void restoreSegment(const std::string& id);
    // Indexes of the filmstrip's reorderable list: newIndex counts before the dragged item is
    // taken out.
    void reorderKept(std::int64_t oldIndex, std::int64_t newIndex);
    // Take back or re-apply the newest step (EditHistory) and save. False when there is none.
    // A failed save throws FileError and leaves the cut and both lists as they were. The playhead,
    // the selection and the marks stay.
    bool undo();
    bool redo();

    // ---- Moving the cursor ----
    // Clamps the playhead into the cut and selects the segment under it.
    void setPlayhead(std::int64_t ms);
    // Selects a segment and puts the playhead at its start in the cut.
    void select(const std::string& id);
    // A mark at the playhead; the other mark goes when the two would be out of order.
    void setMarkIn();
    void setMarkOut();

  private:
    // One step: the change, the save, the history. A change that throws or a save that fails
    // puts the segments and order back.
    void _step(const std::function<void()>& change);
    // Undo or redo with the save, all or nothing.
    bool _travel(bool back);
    void _cutChanged();
    void _selectFirstKept();
    // A selected segment no longer in the cut gives way to the one under the playhead.
    void _reselectIfGone();
    std::int64_t _clamped(std::int64_t ms) const;

    std::string _sidecarPath;
    Sidecar _sidecar;
    Storyboard _storyboard{_sidecar};
    CutIndex _cut;
    EditHistory _history;
    std::uint64_t _revision = 0;
    std::uint64_t _cutVersion = 0;
    std::int64_t _playheadMs = 0;
    std::optional<std::string> _selectedId;
    std::optional<std::int64_t> _markInMs;
    std::optional<std::int64_t> _markOutMs;
};

}  // namespace brimloft
