/*
 * Checks EditHistory, which keeps undo and redo steps for edits made through a Storyboard. A step
 * is made in three moves: take EditHistory::before from the sidecar, let a Storyboard change that
 * sidecar, then call record with the snapshot and the changed sidecar. Undo and redo then move
 * segments and order back and forth and leave cues, title, chapters and extension records as they
 * stand. The tests cover that split, the size of one step, the limits on step count and on bytes,
 * and refusal when the lists were changed outside the history.
 */
#include "core/edit_history.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"
#include "core/storyboard.h"
#include "tests/support/sidecars.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;
using test::seg;

// A kept, a deleted middle S and a kept B, with one cue in each kept segment. The cut skips S.
Sidecar snippedTalk() {
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = "Take.mp4",
                    .durationMs = 20000,
                    .segments = {seg("A", 0, 8000), seg("S", 8000, 12000, "deleted"),
                                 seg("B", 12000, 20000)},
                    .order = {"A", "B"}};
    sidecar.cues = {{"A", 500, 900, "one"}, {"B", 13000, 14000, "two"}};
    return sidecar;
}

// Runs an edit as the editor does: the state before it, the edit, the step.
void edit(EditHistory& history, Sidecar& sidecar, const std::function<void(Storyboard&)>& change) {
    // The snapshot must be taken before the board is built and changed, because the board writes
    // its edits into the same sidecar that record then compares against.
    EditHistory::Before before = EditHistory::before(sidecar);
    Storyboard board(sidecar);
    change(board);
    history.record(std::move(before), sidecar);
}

TEST(EditHistoryTest, UndoAndRedoMoveOnlySegmentsAndOrder) {
    Sidecar sidecar = snippedTalk();
    EditHistory history;
    // With no steps, undo and redo report false and change nothing.
    EXPECT_FALSE(history.undo(sidecar));
    EXPECT_FALSE(history.redo(sidecar));

    const Sidecar start = sidecar;
    edit(history, sidecar, [](Storyboard& b) { b.split("A", 3000); });
    edit(history, sidecar, [](Storyboard& b) { b.restoreSegment("S"); });
    edit(history, sidecar, [](Storyboard& b) { b.reorder("B", 0); });
    const Sidecar edited = sidecar;
    // A split, a restore and a reorder make three steps.
    EXPECT_EQ(history.undoSteps(), 3u);

    // What came after the edits: a transcript, a title, chapters, a record.
    sidecar.cues.push_back({"Ab", 5000, 5500, "said after the split"});
    sidecar.aiTitle = "Title";
    sidecar.chapters = {{0, "Intro"}};
    sidecar.extra["handoff"] = Json{{"exports", Json::array({Json{{"kind", "file"}}})}};
    const Sidecar records = sidecar;

    // Undoing past the split removes segment Ab, so the cue added under it is retagged by its
    // start, 5000, which A holds again.
    while (history.undo(sidecar)) {
    }
    EXPECT_EQ(sidecar.segments, start.segments);
    EXPECT_EQ(sidecar.order, start.order);
    EXPECT_EQ(sidecar.aiTitle, records.aiTitle);
    EXPECT_EQ(sidecar.chapters, records.chapters);
    EXPECT_EQ(sidecar.extra, records.extra);
    // The cue of the piece that is gone is tagged with the segment that now holds its start.
    EXPECT_EQ(sidecar.cues.back(), (TranscriptCue{"A", 5000, 5500, "said after the split"}));
    EXPECT_EQ(history.redoSteps(), 3u);

    while (history.redo(sidecar)) {
    }
    EXPECT_EQ(sidecar.segments, edited.segments);
    EXPECT_EQ(sidecar.order, edited.order);
    // After redo Ab exists again, but the cue keeps "A", because only tags naming no segment are
    // changed.
    EXPECT_EQ(sidecar.cues.back().segId, "A") << "a tag naming a segment that exists stays";

    // A new edit after an undo empties the redo list.
    ASSERT_TRUE(history.undo(sidecar));
    edit(history, sidecar, [](Storyboard& b) { b.deleteSegment("B"); });
    EXPECT_FALSE(history.canRedo());
    // Two steps remain after one undo, and the new edit adds a third.
    EXPECT_EQ(history.undoSteps(), 3u);
}

TEST(EditHistoryTest, AStepHoldsOnlyTheStretchThatChanged) {
    Sidecar sidecar = snippedTalk();
    // A thousand one-millisecond segments make a step that held every segment easy to tell apart
    // from one that held only the trimmed one.
    for (int i = 0; i < 1000; ++i) {
        sidecar.segments.push_back(seg("long_segment_id_" + std::to_string(i), 20000 + i, 20001 + i));
        sidecar.order.push_back(sidecar.segments.back().id);
    }
    sidecar.durationMs = 21000;
    EditHistory history;
    edit(history, sidecar, [](Storyboard& b) { b.trim("A", 100, std::nullopt); });
    const std::size_t oneTrim = history.bytes();
    EXPECT_LT(oneTrim, 1000u) << "one segment, not a thousand";
    // Moving the first to the last place holds the whole order, once.
    edit(history, sidecar, [&](Storyboard& b) { b.reorder("A", 99999); });
    EXPECT_GT(history.bytes() - oneTrim, 1000 * sizeof(std::string));
    EXPECT_LT(history.bytes() - oneTrim, 1002 * (sizeof(std::string) + 40));
}

TEST(EditHistoryTest, BoundedBySteps) {
    Sidecar sidecar = snippedTalk();
    EditHistory history;
    for (int i = 1; i <= 101; ++i) {
        // Trim i sets A's end to 8000 - i, so 101 steps go past kStepLimit.
        edit(history, sidecar, [i](Storyboard& b) { b.trim("A", std::nullopt, 8000 - i); });
    }
    EXPECT_EQ(history.undoSteps(), EditHistory::kStepLimit);
    while (history.undo(sidecar)) {
    }
    // 7999 is the state after the first trim, so undoing every kept step stops there.
    EXPECT_EQ(sidecar.segments[0].sourceOutMs, 7999) << "the first step is the one dropped";
}

TEST(EditHistoryTest, BoundedByBytes) {
    Sidecar sidecar = snippedTalk();
    // Extension data of a megabyte on the segment every step changes.
    sidecar.segments[0].extra = Json{{"notes", std::string(1 << 20, 'n')}};
    EditHistory history;
    for (int i = 1; i <= 20; ++i) {
        edit(history, sidecar, [i](Storyboard& b) { b.trim("A", std::nullopt, 8000 - i); });
        ASSERT_LE(history.bytes(), EditHistory::kByteLimit);
    }
    EXPECT_GE(history.undoSteps(), 6u);
    EXPECT_LE(history.undoSteps(), 8u);
    // Undo still reaches back as far as the kept steps go.
    const std::size_t steps = history.undoSteps();
    while (history.undo(sidecar)) {
    }
    // Undoing all kept steps lands on the state after trim 20 - steps. With 7 steps that is 8000 -
    // 13 = 7987.
    EXPECT_EQ(sidecar.segments[0].sourceOutMs, 8000 - 20 + static_cast<std::int64_t>(steps));
}

TEST(EditHistoryTest, ListsChangedBehindItsBackAreRefusedUntouched) {
    Sidecar sidecar = snippedTalk();
    EditHistory history;
    edit(history, sidecar, [](Storyboard& b) { b.split("B", 15000); });
    // Cutting the segments to one and the order to A outside the history makes the recorded step
    // no longer fit the lists.
    sidecar.segments.resize(1);
    sidecar.order = {"A"};
    const Sidecar before = sidecar;
    EXPECT_THROW(history.undo(sidecar), StateError);
    EXPECT_EQ(sidecar, before);
    EXPECT_TRUE(history.canUndo()) << "the step is still there";
}

}  // namespace
}  // namespace brimloft
