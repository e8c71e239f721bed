// The editor's undo and redo lists. A step holds what one edit changed in a sidecar's segments and
// order — the stretch of each list that differs, as it was — and nothing else: cues, chapters,
// title and extension records written after the edit (a transcript, an AI title, an export or a
// Drive link) stay when the edit is undone. Plain values; one thread at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "core/sidecar.h"

namespace brimloft {

class EditHistory {
  public:
    // Undo keeps at most this many steps, and the two lists together at most about this many
    // bytes of memory (the oldest steps go first): a reorder across a long cut holds a long
    // stretch of the order.
    static constexpr std::size_t kStepLimit = 100;
    static constexpr std::size_t kByteLimit = 8u << 20;

    // The segments and order as they stood before an edit.
    struct Before {
        std::vector<Segment> segments;
        std::vector<std::string> order;
    };
    static Before before(const Sidecar& sidecar) { return Before{sidecar.segments, sidecar.order}; }

    // Records the change from `before` to the sidecar's segments and order now as one step (an
    // edit that changed nothing is a step all the same), empties the redo list, and drops the
    // oldest steps beyond the limits.
    void record(Before before, const Sidecar& after);

    // Puts the segments and order back as they were before the newest step and moves the step to
    // the redo list; false, changing nothing, when there is none. A cue left naming a segment
    // that no longer exists gets the tag of the segment holding its start (retagOrphanCues).
    // Throws StateError, changing nothing, when the sidecar's segments or order were changed
    // outside the history since the step was recorded.
    bool undo(Sidecar& sidecar);
    // The same for the newest undone step, which moves back to the undo list.
    bool redo(Sidecar& sidecar);
    void clear();

    bool canUndo() const { return !_undo.empty(); }
    bool canRedo() const { return !_redo.empty(); }
    std::size_t undoSteps() const { return _undo.size(); }
    std::size_t redoSteps() const { return _redo.size(); }
    // The memory both lists hold, approximately: the steps' objects and the heap their strings
    // and extension data use.
    std::size_t bytes() const { return _bytes; }

  private:
    // Replacing `length` elements at `at` with `elements` turns one state of a list into the other.
    template <typename T>
    struct Splice {
        std::size_t at = 0;
        std::size_t length = 0;
        std::vector<T> elements;
    };
    struct Step {
        Splice<Segment> segments;
        Splice<std::string> order;
        std::size_t bytes = 0;
    };

    static Step stepFrom(Before before, const Sidecar& after);
    // Applies the step, taking its elements, and returns the one that reverses it; StateError,
    // changing nothing, when the step does not fit the lists.
    static Step apply(Step& step, Sidecar& sidecar);
    static std::size_t bytesOf(const Step& step);
    void _trim();

    std::deque<Step> _undo;  // oldest first
    std::deque<Step> _redo;  // the next to redo last
    std::size_t _bytes = 0;
};

}  // namespace brimloft
