/*
 * Tests that a Storyboard edits a Sidecar in place and reads the cut from it. The edits are
 * splitting, trimming, deleting, restoring and reordering segments; the reads are kept segments,
 * duration, render plan and output cues. Helpers build sidecars whose order lists the kept
 * segments in list order. They also check the invariants every edit must keep, and assert that a
 * refused edit throws ArgumentError with exact text and leaves the sidecar unchanged. Slow
 * reference walks recompute cues, lookups and restore places, so that a seeded random walk of
 * edits, undo and redo can check Storyboard, CutIndex and EditHistory against them after each
 * step. The board keeps referring to the sidecar it was built on, so the tests mutate or reassign
 * that sidecar between calls and each read sees its current state.
 */
#include "core/storyboard.h"

#include <gtest/gtest.h>

#include <deque>

#include <functional>
#include <random>
#include <set>

#include "base/errors.h"
#include "core/cut_index.h"
#include "core/edit_history.h"
#include "tests/support/sidecars.h"

namespace brimloft {
namespace {

using test::seg;

// Builds a cue tagged with segId spanning start to end in source time; several tests pass an end
// before the start on purpose.
TranscriptCue cue(std::string segId, std::int64_t start, std::int64_t end, std::string text) {
    return TranscriptCue{
        .segId = std::move(segId), .startMs = start, .endMs = end, .text = std::move(text)};
}

// Takes kept in cut order and deleted in list order, the way the recorder writes them.
Sidecar sidecarOf(std::vector<Segment> segments, std::int64_t durationMs = 60000) {
    // durationMs is the bound trims are checked against; the default 60000 leaves room for the
    // small segments most tests use.
    Sidecar sidecar{.generator = "brimloft/0.1.0", .file = "Take.mov", .durationMs = durationMs};
    for (const Segment& segment : segments) {
        if (segment.state == segment_state::kept) {
            sidecar.order.push_back(segment.id);
        }
    }
    // The segments are moved only after the loop, because the loop reads their states to build the
    // order.
    sidecar.segments = std::move(segments);
    return sidecar;
}

// Keeps order and repeats, so a mismatch in the cut prints as readable ids.
std::vector<std::string> ids(const std::vector<const Segment*>& segments) {
    std::vector<std::string> result;
    for (const Segment* segment : segments) {
        result.push_back(segment->id);
    }
    return result;
}

// What the edits promise to keep true: every id of the cut names a kept segment, once, and every
// deleted segment is out of the cut.
void expectConsistent(const Sidecar& sidecar, const std::string& after) {
    std::set<std::string> seen;
    for (const std::string& id : sidecar.order) {
        // A linear lookup that finds the first segment with the id, the same one the cut resolves
        // to.
        const auto found = std::find_if(sidecar.segments.begin(), sidecar.segments.end(),
                                        [&](const Segment& s) { return s.id == id; });
        // An ASSERT in a void helper returns from the helper only, so callers that must stop check
        // HasFailure themselves.
        ASSERT_NE(found, sidecar.segments.end()) << after << ": " << id << " has no segment";
        EXPECT_EQ(found->state, "kept") << after << ": " << id;
        EXPECT_TRUE(seen.insert(id).second) << after << ": " << id << " twice in the cut";
    }
    std::set<std::string> segmentIds;
    for (const Segment& segment : sidecar.segments) {
        EXPECT_TRUE(segmentIds.insert(segment.id).second) << after << ": duplicate " << segment.id;
        // Every state other than deleted, not only kept, must appear exactly once in the order.
        if (segment.state == "deleted") {
            EXPECT_EQ(seen.count(segment.id), 0u) << after << ": deleted " << segment.id;
        } else {
            EXPECT_EQ(seen.count(segment.id), 1u) << after << ": kept " << segment.id << " not cut";
        }
        // Every segment keeps a positive length; trim refuses equal bounds and split refuses a
        // segment's end points.
        EXPECT_LT(segment.sourceInMs, segment.sourceOutMs) << after << ": " << segment.id;
    }
}

// Expects `edit` to be refused with exactly `text` and to leave the sidecar as it was.
void expectRefused(Sidecar& sidecar, const std::function<void()>& edit, const std::string& text) {
    // Copied before the edit and compared after it, whether the edit threw or not.
    const Sidecar before = sidecar;
    try {
        edit();
        // ADD_FAILURE rather than FAIL, so the comparison below still runs; an exception of any
        // other type escapes and fails the test.
        ADD_FAILURE() << "accepted; expected " << text;
    } catch (const ArgumentError& error) {
        // The whole message is matched, including the "Invalid argument(s): " prefix.
        EXPECT_EQ(std::string(error.what()), text);
    }
    EXPECT_EQ(sidecar, before) << "a refused edit changed the sidecar: " << text;
}

TEST(StoryboardTest, SplitInsideASegment) {
    Sidecar sidecar =
        sidecarOf({seg("seg_01", 0, 1000), seg("seg_02", 1000, 5000), seg("seg_03", 5000, 9000)});
    sidecar.segments[1].title = "Middle";
    sidecar.segments[1].extra["note"] = "kept on the first piece";
    Storyboard board(sidecar);
    const std::int64_t length = board.renderedDurationMs();

    // The original keeps its id and the first half, 1000 to 3000; the new piece gets the id plus
    // "b" and the rest, 3000 to 5000.
    EXPECT_EQ(board.split("seg_02", 3000),
              std::make_pair(std::string("seg_02"), std::string("seg_02b")));
    expectConsistent(sidecar, "split");
    EXPECT_EQ(ids(board.kept()),
              (std::vector<std::string>{"seg_01", "seg_02", "seg_02b", "seg_03"}));
    // Title and extra stay on the first piece; the new piece equals a bare seg, so neither carries
    // over to it.
    EXPECT_EQ(sidecar.segments[1], (Segment{.id = "seg_02",
                                            .sourceInMs = 1000,
                                            .sourceOutMs = 3000,
                                            .title = "Middle",
                                            .extra = {{"note", "kept on the first piece"}}}));
    EXPECT_EQ(sidecar.segments[2], seg("seg_02b", 3000, 5000));
    // A split moves no time out of the cut: 1000 + 2000 + 2000 + 4000 = 9000 before and after.
    EXPECT_EQ(board.renderedDurationMs(), length);

    // Taken names get more "b"s; later splits of the first piece keep inserting right after it.
    EXPECT_EQ(board.split("seg_02", 2000).second, "seg_02bb");
    EXPECT_EQ(board.split("seg_02", 1500).second, "seg_02bbb");
    expectConsistent(sidecar, "three splits");
    // Each new piece is inserted directly after seg_02, pushing earlier new pieces later, so the
    // names run in reverse order of creation while the times still run in source order.
    EXPECT_EQ(ids(board.kept()), (std::vector<std::string>{"seg_01", "seg_02", "seg_02bbb",
                                                           "seg_02bb", "seg_02b", "seg_03"}));
    // The plan is each cut segment's source range in cut order; here the ranges tile 0 to 9000
    // with no gap.
    EXPECT_EQ(
        board.renderPlan(),
        (std::vector<SourceRange>{
            {0, 1000}, {1000, 1500}, {1500, 2000}, {2000, 3000}, {3000, 5000}, {5000, 9000}}));
}

TEST(StoryboardTest, SplittingADeletedSegmentKeepsBothPiecesOutOfTheCut) {
    Sidecar sidecar = sidecarOf({seg("seg_01", 0, 4000), seg("seg_02", 4000, 8000, "deleted")});
    Storyboard board(sidecar);
    // The point 6000 is inside the deleted 4000 to 8000; split works whatever the segment's state.
    board.split("seg_02", 6000);
    expectConsistent(sidecar, "split deleted");
    // Both pieces stay deleted, with the new piece listed after its original.
    EXPECT_EQ(ids(board.deleted()), (std::vector<std::string>{"seg_02", "seg_02b"}));
    EXPECT_EQ(sidecar.order, std::vector<std::string>{"seg_01"});
}

TEST(StoryboardTest, RefusedEditsChangeNothing) {
    // seg_01 starts at 1000, not 0, so the split bounds show in the messages; 10000 is the limit
    // for trims.
    Sidecar sidecar = sidecarOf({seg("seg_01", 1000, 5000), seg("seg_02", 5000, 8000, "deleted"),
                                 seg("seg_01b", 8000, 9000)},
                                10000);
    sidecar.cues = {cue("seg_01", 1200, 1800, "hello")};
    Storyboard board(sidecar);
    struct Case {
        std::function<void()> edit;
        std::string text;
    };
    // A split point must lie strictly inside the segment. For trim, a nullopt bound takes the
    // segment's current value and the message prints the resolved pair; in must be at least 0, out
    // at most the movie duration, and in below out. reorder reports a deleted id and an unknown id
    // with the same words.
    const Case cases[] = {
        {[&] { board.split("seg_01", 1000); },
         "Invalid argument(s): split point 1000 outside (1000, 5000)"},
        {[&] { board.split("seg_01", 5000); },
         "Invalid argument(s): split point 5000 outside (1000, 5000)"},
        {[&] { board.split("seg_01", -7); },
         "Invalid argument(s): split point -7 outside (1000, 5000)"},
        {[&] { board.split("nope", 2000); }, "Invalid argument(s): unknown segment nope"},
        {[&] { board.trim("seg_01", 1000, 10001); },
         "Invalid argument(s): invalid trim [1000, 10001] for seg_01"},
        {[&] { board.trim("seg_01", -1, std::nullopt); },
         "Invalid argument(s): invalid trim [-1, 5000] for seg_01"},
        {[&] { board.trim("seg_01", 3000, 3000); },
         "Invalid argument(s): invalid trim [3000, 3000] for seg_01"},
        {[&] { board.trim("seg_01", 6000, std::nullopt); },
         "Invalid argument(s): invalid trim [6000, 5000] for seg_01"},
        {[&] { board.trim("seg_01", std::nullopt, 500); },
         "Invalid argument(s): invalid trim [1000, 500] for seg_01"},
        {[&] { board.trim("", 0, 1); }, "Invalid argument(s): unknown segment "},
        {[&] { board.deleteSegment("seg_9"); }, "Invalid argument(s): unknown segment seg_9"},
        {[&] { board.restoreSegment("seg_9"); }, "Invalid argument(s): unknown segment seg_9"},
        {[&] { board.reorder("seg_02", 0); },
         "Invalid argument(s): seg_02 not in order (deleted?)"},
        {[&] { board.reorder("seg_9", 0); }, "Invalid argument(s): seg_9 not in order (deleted?)"},
    };
    // All cases share one board and sidecar, relying on each refusal having left the sidecar as it
    // was.
    for (const Case& c : cases) {
        expectRefused(sidecar, c.edit, c.text);
    }
}

TEST(StoryboardTest, TrimChecksOnlyTheMovieBounds) {
    Sidecar sidecar = sidecarOf({seg("seg_01", 0, 4000), seg("seg_02", 4000, 8000)}, 10000);
    Storyboard board(sidecar);
    board.trim("seg_02", std::nullopt, 10000);  // the movie's last millisecond is allowed
    EXPECT_EQ(sidecar.segments[1].sourceOutMs, 10000);
    board.trim("seg_02", 2000, std::nullopt);  // may grow over a neighbour
    EXPECT_EQ(sidecar.segments[1].sourceInMs, 2000);
    // seg_01 may cover the whole movie and so overlap seg_02 entirely; trims look at no neighbour.
    board.trim("seg_01", 0, 10000);
    board.trim("seg_01", 4321, 4322);  // 1 ms is the shortest
    // The plan follows the order, seg_01 then seg_02, even though seg_02's range now contains
    // seg_01's.
    EXPECT_EQ(board.renderPlan(), (std::vector<SourceRange>{{4321, 4322}, {2000, 10000}}));
    // Both bounds nullopt resolve to the current ones and are accepted with no change.
    board.trim("seg_01", std::nullopt, std::nullopt);
    EXPECT_EQ(sidecar.segments[0].sourceInMs, 4321);
}

TEST(StoryboardTest, DeleteRestoreAndReorder) {
    Sidecar sidecar = sidecarOf({seg("A", 0, 1000), seg("B", 1000, 2000), seg("C", 2000, 3000)});
    Storyboard board(sidecar);
    // The lambda captures the sidecar by reference, so each call copies the order as it stands
    // then.
    const auto cut = [&] { return sidecar.order; };
    using Ids = std::vector<std::string>;

    board.deleteSegment("A");
    expectConsistent(sidecar, "delete A");
    EXPECT_EQ(cut(), (Ids{"B", "C"}));
    const Sidecar afterDelete = sidecar;
    board.deleteSegment("A");  // again: no error, no change
    EXPECT_EQ(sidecar, afterDelete);

    board.restoreSegment("A");  // back where it was: first
    expectConsistent(sidecar, "restore A");
    EXPECT_EQ(cut(), (Ids{"A", "B", "C"}));
    // Restoring a segment that is already kept is accepted and leaves the order alone.
    board.restoreSegment("A");
    EXPECT_EQ(cut(), (Ids{"A", "B", "C"}));

    // Positions past either end clamp: 99 puts A last and -3 puts it first.
    board.reorder("A", 99);
    EXPECT_EQ(cut(), (Ids{"B", "C", "A"}));
    board.reorder("A", -3);
    EXPECT_EQ(cut(), (Ids{"A", "B", "C"}));
    board.reorder("A", 1);  // counted after the removal
    EXPECT_EQ(cut(), (Ids{"B", "A", "C"}));
    // C moves from the end to index 0.
    board.reorder("C", 0);
    EXPECT_EQ(cut(), (Ids{"C", "B", "A"}));
    // With A taken out of C, B, A, index 2 is the end again, so nothing moves.
    board.reorder("A", 2);
    EXPECT_EQ(cut(), (Ids{"C", "B", "A"}));
    expectConsistent(sidecar, "reorders");
    // Reordering keeps the length: three segments of 1000 ms each give 3000.
    EXPECT_EQ(board.renderedDurationMs(), 3000);

    // A kept segment missing from the cut stays missing: restore only acts on another state.
    sidecar.order = {"B"};
    // A is still in state kept, so restore does nothing even though the order lacks it.
    board.restoreSegment("A");
    EXPECT_EQ(cut(), Ids{"B"});
    // A state that is neither kept nor deleted is restored like a deleted one: A becomes kept and
    // goes before B, which follows it in source time.
    sidecar.segments[0].state = "hidden";
    board.restoreSegment("A");
    EXPECT_EQ(cut(), (Ids{"A", "B"}));
    EXPECT_EQ(sidecar.segments[0].state, "kept");
}

// The commonest restore: a scrap from the middle of a take plays in its place again, and a cut
// the user reordered keeps its order around the restored piece.
TEST(StoryboardTest, RestorePutsASegmentBackWhereItWas) {
    Sidecar sidecar = sidecarOf({seg("seg_01", 0, 10000), seg("seg_02", 10000, 20000, "deleted"),
                                 seg("seg_03", 20000, 30000), seg("seg_04", 30000, 40000)});
    Storyboard board(sidecar);
    // seg_03 is the first kept segment after seg_02 in source time, so seg_02 returns to index 1.
    board.restoreSegment("seg_02");
    EXPECT_EQ(sidecar.order, (std::vector<std::string>{"seg_01", "seg_02", "seg_03", "seg_04"}));
    EXPECT_EQ(board.renderPlan(),
              (std::vector<SourceRange>{{0, 10000}, {10000, 20000}, {20000, 30000}, {30000, 40000}}));

    // Reordered: seg_04, seg_01, seg_03. seg_02 goes before seg_03, the next kept in source time.
    board.deleteSegment("seg_02");
    board.reorder("seg_04", 0);
    board.restoreSegment("seg_02");
    EXPECT_EQ(sidecar.order, (std::vector<std::string>{"seg_04", "seg_01", "seg_02", "seg_03"}));
    // The last in source time goes to the end; the first before the earliest kept.
    board.deleteSegment("seg_04");
    board.deleteSegment("seg_01");
    board.restoreSegment("seg_04");
    board.restoreSegment("seg_01");
    // Trace: after the deletes the order is seg_02, seg_03; seg_04 is appended, then seg_01 goes
    // before seg_02 at index 0, giving source order again.
    EXPECT_EQ(sidecar.order, (std::vector<std::string>{"seg_01", "seg_02", "seg_03", "seg_04"}));
    expectConsistent(sidecar, "restores");

    // An order naming a missing segment is refused before anything changes.
    board.deleteSegment("seg_03");
    // The order is now seg_01, seg_02, seg_04 and then ghost, an id that no segment has.
    sidecar.order.push_back("ghost");
    // The refusal comes before seg_03's state or the order changes, as expectRefused checks.
    expectRefused(sidecar, [&] { board.restoreSegment("seg_03"); },
                  "Invalid argument(s): unknown segment ghost");
}

TEST(StoryboardTest, KeptFollowsTheOrderAsWritten) {
    Sidecar sidecar =
        sidecarOf({seg("A", 0, 1000), seg("B", 1000, 3000, "deleted"), seg("A", 5000, 6000)});
    sidecar.order = {"B", "A", "A"};  // state is not consulted; repeats repeat; first id wins
    Storyboard board(sidecar);
    // kept() returns pointers into sidecar.segments, and a repeated id yields the same pointer
    // twice.
    const auto kept = board.kept();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], &sidecar.segments[1]);
    EXPECT_EQ(kept[1], &sidecar.segments[0]);
    EXPECT_EQ(kept[2], &sidecar.segments[0]);
    // The duration adds one length per order entry, 2000 + 1000 + 1000 = 4000; the second segment
    // named A, 5000 to 6000, is never reached.
    EXPECT_EQ(board.renderedDurationMs(), 4000);
    sidecar.segments[0].sourceOutMs = 500;  // the returned segments are the sidecar's own
    EXPECT_EQ(kept[1]->sourceOutMs, 500);
}

TEST(StoryboardTest, EmptyCut) {
    Sidecar sidecar = sidecarOf({seg("A", 0, 1000, "deleted")});
    // A cue on a deleted segment yields no output cue, so every read of the empty cut is empty.
    sidecar.cues = {cue("A", 0, 500, "gone")};
    Storyboard board(sidecar);
    EXPECT_TRUE(board.kept().empty());
    EXPECT_EQ(board.renderedDurationMs(), 0);
    EXPECT_TRUE(board.renderPlan().empty());
    EXPECT_TRUE(board.outputCues().empty());
}

TEST(StoryboardTest, AnOrderIdWithoutSegmentFailsEveryReadOfTheCut) {
    Sidecar sidecar = sidecarOf({seg("A", 0, 1000)});
    sidecar.order.push_back("ghost");
    // Building the board does not look up the order; the bad id is found only when the cut is
    // read.
    Storyboard board(sidecar);
    const std::string text = "Invalid argument(s): unknown segment ghost";
    const std::function<void()> reads[] = {
        [&] { board.kept(); }, [&] { board.renderedDurationMs(); }, [&] { board.renderPlan(); },
        [&] { board.outputCues(); }};
    // Each read throws with the same text and leaves the sidecar as it was.
    for (const auto& read : reads) {
        expectRefused(sidecar, read, text);
    }
}

TEST(StoryboardTest, AnOrderElementThatWasNotTextFailsAtUse) {
    // parse accepts an order holding a number; the error shows only when the order is used.
    Sidecar sidecar = Sidecar::parse(R"({"media": {"file": "a.mov", "durationMs": 9000},
        "segments": [{"id": "A", "sourceInMs": 0, "sourceOutMs": 9000}], "order": ["A", 3]})");
    Storyboard board(sidecar);
    const Sidecar before = sidecar;
    // Reads and edits alike report the bad element by its index in a FormatError, not an
    // ArgumentError, even edits such as deleting A that would otherwise succeed.
    const std::function<void()> uses[] = {
        [&] { board.kept(); },          [&] { board.renderedDurationMs(); },
        [&] { board.renderPlan(); },    [&] { board.outputCues(); },
        [&] { board.split("A", 10); },  [&] { board.deleteSegment("A"); },
        [&] { board.reorder("A", 0); }, [&] { board.restoreSegment("A"); }};
    for (const auto& use : uses) {
        try {
            use();
            ADD_FAILURE() << "used an order holding a number";
        } catch (const FormatError& error) {
            // Matched by substring, so the message may carry more text around the index.
            EXPECT_NE(std::string(error.what()).find("\"order\"[1] is not text"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(sidecar, before);
    }
}

TEST(StoryboardTest, TimesBeyond64BitsAreRefusedNotWrapped) {
    // The one segment's length, INT64_MAX - INT64_MIN, cannot fit in 64 bits, so the duration must
    // throw rather than wrap.
    Sidecar sidecar = sidecarOf({seg("A", INT64_MIN, INT64_MAX)});
    Storyboard board(sidecar);
    EXPECT_THROW(board.renderedDurationMs(), FormatError);
    // Reassigns the sidecar the board refers to: each length fits, but their sum, 2 * INT64_MAX,
    // does not.
    sidecar = sidecarOf({seg("A", 0, INT64_MAX), seg("B", 0, INT64_MAX)});
    EXPECT_THROW(board.renderedDurationMs(), FormatError);
    // B starts in the output after A's INT64_MAX ms, so a cue 5 ms into B lands at INT64_MAX + 5,
    // beyond 64 bits.
    sidecar.cues = {cue("B", 5, 6, "far")};
    EXPECT_THROW(board.outputCues(), FormatError);
}

TEST(StoryboardTest, OutputCuesFollowTheCut) {
    Sidecar sidecar = sidecarOf(
        {seg("A", 0, 4000), seg("D", 4000, 10000, "deleted"), seg("B", 10000, 12000)}, 20000);
    sidecar.cues = {
        cue("B", 10500, 13000, "runs past B's end"),
        cue("B", 9000, 10800, "starts before B"),
        cue("A", 3000, 3500, "late in A"),
        cue("D", 5000, 6000, "deleted words"),
        cue("A", 500, 400, "ends before it starts"),
        cue("B", 12000, 12500, "at B's end"),
        cue("B", 10000, 10001, "at B's start"),
        cue("ghost", 100, 200, "no segment"),
        cue("A", 11000, 11500, "inside B's time, but spoken in A"),
    };
    Storyboard board(sidecar);
    // A cue is kept only if its start lies in its own segment's [in, out); its end is raised to at
    // least the start and cut to out. Cues come in cut order, then cue-list order. Traces: 500 to
    // 400 becomes 500 to 500; the cue from 10500 to 13000 lands at 4000 + 10500 - 10000 = 4500 and
    // ends at 12000, or 6000. The cue at B's end, the one before B, the deleted one, the ghost one
    // and the one at 11000 in A are dropped.
    EXPECT_EQ(board.outputCues(), (std::vector<OutputCue>{
                                      {3000, 3500, "late in A"},
                                      {500, 500, "ends before it starts"},
                                      {4500, 6000, "runs past B's end"},
                                      {4000, 4001, "at B's start"},
                                  }));

    board.reorder("A", 1);
    // With the cut now B then A, B's first listed cue starts at 0 + 10500 - 10000 = 500 and ends
    // at 12000 - 10000 = 2000.
    EXPECT_EQ(board.outputCues()[0], (OutputCue{500, 2000, "runs past B's end"}));

    // After a split, cues past the point still name the first piece and drop out.
    Sidecar one = sidecarOf({seg("S", 0, 8000)});
    one.cues = {cue("S", 1000, 2000, "before"), cue("S", 5000, 6000, "after")};
    Storyboard oneBoard(one);
    oneBoard.split("S", 4000);
    // The after cue at 5000 still names S, which now ends at 4000, so it is dropped rather than
    // moved to the second piece.
    EXPECT_EQ(oneBoard.outputCues(), (std::vector<OutputCue>{{1000, 2000, "before"}}));
}

// The edits and reads written the slow, obvious way, to check the quick ones against.
std::vector<OutputCue> naiveOutputCues(const Sidecar& sidecar) {
    std::vector<OutputCue> result;
    std::int64_t offset = 0;
    for (const std::string& id : sidecar.order) {
        // The find is dereferenced unchecked; this runs only after expectConsistent has passed, so
        // every order id has a segment.
        const Segment& s = *std::find_if(sidecar.segments.begin(), sidecar.segments.end(),
                                         [&](const Segment& x) { return x.id == id; });
        for (const TranscriptCue& c : sidecar.cues) {
            if (c.segId == s.id && c.startMs >= s.sourceInMs && c.startMs < s.sourceOutMs) {
                result.push_back(
                    {offset + c.startMs - s.sourceInMs,
                     offset + std::min(std::max(c.endMs, c.startMs), s.sourceOutMs) - s.sourceInMs,
                     c.text});
            }
        }
        // Each segment in the cut adds its full length, whether or not it had cues.
        offset += s.sourceOutMs - s.sourceInMs;
    }
    return result;
}

// The cut read the slow way: each id of the order looked up by a walk over the segments.
std::vector<const Segment*> naiveKept(const Sidecar& sidecar) {
    std::vector<const Segment*> cut;
    for (const std::string& id : sidecar.order) {
        // The first segment with the id wins, matching how kept() resolves duplicate ids.
        cut.push_back(&*std::find_if(sidecar.segments.begin(), sidecar.segments.end(),
                                     [&](const Segment& s) { return s.id == id; }));
    }
    return cut;
}

// The plain walks over the cut that the cut index replaces, to check it against.
std::optional<std::pair<std::string, std::int64_t>> naiveLocate(const Sidecar& sidecar,
                                                                 std::int64_t t) {
    const auto cut = naiveKept(sidecar);
    if (cut.empty()) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    for (const Segment* s : cut) {
        // A time exactly at a piece's end belongs to the next piece.
        if (t < offset + (s->sourceOutMs - s->sourceInMs)) {
            return std::pair(s->id, s->sourceInMs + t - offset);
        }
        offset += s->sourceOutMs - s->sourceInMs;
    }
    // A time at or past the total clamps to the last millisecond of the last piece.
    return std::pair(cut.back()->id, cut.back()->sourceOutMs - 1);
}

std::optional<std::int64_t> naiveOutputMsForSource(const Sidecar& sidecar, std::int64_t source) {
    std::int64_t offset = 0;
    for (const Segment* s : naiveKept(sidecar)) {
        // The first piece in cut order holding the source wins, so overlapping or repeated pieces
        // give the earliest output time.
        if (s->sourceInMs <= source && source < s->sourceOutMs) {
            return offset + source - s->sourceInMs;
        }
        offset += s->sourceOutMs - s->sourceInMs;
    }
    return std::nullopt;
}

std::int64_t naiveOutputStartOf(const Sidecar& sidecar, const std::string& id) {
    std::int64_t offset = 0;
    for (const Segment* s : naiveKept(sidecar)) {
        if (s->id == id) {
            return offset;
        }
        offset += s->sourceOutMs - s->sourceInMs;
    }
    // An id not in the cut gives 0, the same answer as for the first piece.
    return 0;
}

std::optional<std::pair<std::string, std::int64_t>> naiveSplitPoint(const Sidecar& sidecar,
                                                                    std::int64_t t) {
    std::int64_t offset = 0;
    for (const Segment* s : naiveKept(sidecar)) {
        const std::int64_t length = s->sourceOutMs - s->sourceInMs;
        // Strict on both sides: time 0, a boundary between pieces and the total all give nothing,
        // since a split needs a point inside a segment.
        if (offset < t && t < offset + length) {
            return std::pair(s->id, s->sourceInMs + t - offset);
        }
        offset += length;
    }
    return std::nullopt;
}

// Where a restored segment lands, found the slow way: the segments in source order (ties by list
// position), the first after it that the cut holds; its place in the cut, or the end.
std::size_t naiveRestorePlace(const Sidecar& sidecar, const std::string& id) {
    std::vector<std::size_t> bySource(sidecar.segments.size());
    for (std::size_t i = 0; i < bySource.size(); ++i) {
        bySource[i] = i;
    }
    // stable_sort keeps list order among equal starts, which is the tie rule.
    std::stable_sort(bySource.begin(), bySource.end(), [&](std::size_t a, std::size_t b) {
        return sidecar.segments[a].sourceInMs < sidecar.segments[b].sourceInMs;
    });
    const auto self = std::find_if(bySource.begin(), bySource.end(),
                                   [&](std::size_t i) { return sidecar.segments[i].id == id; });
    for (auto next = self + 1; next != bySource.end(); ++next) {
        const auto inCut =
            std::find(sidecar.order.begin(), sidecar.order.end(), sidecar.segments[*next].id);
        if (inCut != sidecar.order.end()) {
            // The restored id is expected to end up at this index, the place of the first later
            // segment in the cut.
            return static_cast<std::size_t>(inCut - sidecar.order.begin());
        }
    }
    return sidecar.order.size();
}

// The cut index built from the sidecar answers as the walks do, at every boundary and at random.
void expectIndexAgrees(Sidecar& sidecar, std::mt19937& random, const std::string& label) {
    // Built once from a temporary Storyboard and queried only before the sidecar changes again.
    const CutIndex index{Storyboard(sidecar)};
    const auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    // The start, the last millisecond, the total and just past it: the points where locate clamps
    // and strictlyInside must answer nothing.
    std::vector<std::int64_t> times = {0, index.totalMs() - 1, index.totalMs(), index.totalMs() + 3};
    for (int i = 0; i < 8 && !index.empty(); ++i) {
        // The !index.empty() guard keeps pick from being given an upper bound of -1.
        const CutIndex::Piece& piece = index.pieces()[pick(0, index.pieces().size() - 1)];
        times.push_back(piece.outputStartMs);
        times.push_back(piece.outputStartMs + 1);
        // For the first piece this is -1; negative times are skipped below.
        times.push_back(piece.outputStartMs - 1);
    }
    for (int i = 0; i < 8; ++i) {
        times.push_back(pick(0, index.totalMs() + 5));
    }
    for (const std::int64_t t : times) {
        if (t < 0) {
            continue;
        }
        const auto located = index.locate(t);
        const auto naive = naiveLocate(sidecar, t);
        ASSERT_EQ(located.has_value(), naive.has_value()) << label << " t=" << t;
        if (located) {
            ASSERT_EQ(index.pieces()[located->piece].id, naive->first) << label << " t=" << t;
            ASSERT_EQ(located->sourceMs, naive->second) << label << " t=" << t;
        }
        const auto inside = index.strictlyInside(t);
        const auto split = naiveSplitPoint(sidecar, t);
        ASSERT_EQ(inside.has_value(), split.has_value()) << label << " t=" << t;
        if (inside) {
            ASSERT_EQ(index.pieces()[inside->piece].id, split->first) << label << " t=" << t;
            ASSERT_EQ(inside->sourceMs, split->second) << label << " t=" << t;
        }
    }
    for (int i = 0; i < 16; ++i) {
        // Half the sources are random and reach past both ends of the movie; half sit at a
        // segment's out or one before it, where [in, out) decides.
        const std::int64_t source = i < 8 ? pick(-5, sidecar.durationMs + 5)
                                           : sidecar.segments[pick(0, sidecar.segments.size() - 1)]
                                                     .sourceOutMs -
                                                 pick(0, 1);
        ASSERT_EQ(index.outputMsForSource(source), naiveOutputMsForSource(sidecar, source))
            << label << " source=" << source;
    }
    for (int i = 0; i < 8; ++i) {
        // Ids are drawn from all segments, so deleted ones exercise the 0 answer for an id outside
        // the cut.
        const std::string& id = sidecar.segments[pick(0, sidecar.segments.size() - 1)].id;
        ASSERT_EQ(index.outputStartOf(id), naiveOutputStartOf(sidecar, id)) << label << " " << id;
    }
}

// Thousands of edits drawn at random, legal and refused, with undo and redo among them: the
// sidecar stays consistent after each, refusals change nothing, a restore lands where the slow
// search says, the fast reads and the cut index agree with the obvious walks, and the history
// walks back and forth through exactly the states the edits made.
TEST(StoryboardTest, RandomEditWalkStaysConsistent) {
    Sidecar sidecar = sidecarOf(
        {seg("seg_01", 0, 20000), seg("seg_02", 20000, 40000), seg("seg_03", 40000, 60000)});
    // A fixed seed makes every run draw the same edits, so a failure repeats.
    std::mt19937 random(20250203);
    const auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    for (int i = 0; i < 300; ++i) {
        const std::int64_t start = pick(0, 59000);
        // Cues get random segment tags whatever their time, and ends up to 100 ms before their
        // start.
        sidecar.cues.push_back(cue("seg_0" + std::to_string(pick(1, 3)), start,
                                   start + pick(-100, 3000), "cue " + std::to_string(i)));
    }
    Storyboard board(sidecar);
    EditHistory history;
    // The history's model: the cut before each step still undoable, and the undone ones.
    using Cut = std::pair<std::vector<Segment>, std::vector<std::string>>;
    // A deque, so the oldest step can drop off the front when the history's step limit is passed.
    std::deque<Cut> past;
    std::vector<Cut> future;
    int applied = 0;
    int restoresChecked = 0;
    int undone = 0;
    for (int step = 0; step < 2000; ++step) {
        const std::string id = sidecar.segments[pick(0, sidecar.segments.size() - 1)].id;
        // A copy, so its fields stay usable after an edit reshapes the segment list.
        const Segment current = sidecar.segments[pick(0, sidecar.segments.size() - 1)];
        const Sidecar before = sidecar;
        const std::string label = "step " + std::to_string(step);
        // 0 split, 1 trim, 2 delete, 3 restore, 4 and 5 reorder, 6 undo, 7 redo, 8 retag cues.
        const std::int64_t action = pick(0, 8);
        if (action == 8) {
            // A transcription: every cue tagged anew against the segments as they stand, so
            // that undo and redo meet cues naming pieces they take away.
            const SegmentTagger tagger(sidecar.segments);
            for (TranscriptCue& c : sidecar.cues) {
                c.segId = tagger.tagFor(c.startMs);
            }
        } else if (action >= 6) {
            const bool undo = action == 6;
            // undo and redo return whether they had a step to take, which must match the model's
            // stacks.
            ASSERT_EQ(undo ? history.undo(sidecar) : history.redo(sidecar),
                      !(undo ? past.empty() : future.empty()))
                << label;
            if (undo && !past.empty()) {
                ASSERT_EQ(sidecar.segments, past.back().first) << label << ": undo";
                ASSERT_EQ(sidecar.order, past.back().second) << label << ": undo";
                // The state just left becomes the next redo target, mirrored in the model.
                future.push_back(Cut{before.segments, before.order});
                past.pop_back();
                ++undone;
            } else if (!undo && !future.empty()) {
                ASSERT_EQ(sidecar.segments, future.back().first) << label << ": redo";
                ASSERT_EQ(sidecar.order, future.back().second) << label << ": redo";
                past.push_back(Cut{before.segments, before.order});
                future.pop_back();
            }
            // Whatever undo and redo do to cues, each cue must still name a segment that exists.
            for (const TranscriptCue& c : sidecar.cues) {
                ASSERT_TRUE(std::any_of(sidecar.segments.begin(), sidecar.segments.end(),
                                        [&](const Segment& s) { return s.id == c.segId; }))
                    << label << ": a cue names " << c.segId;
            }
        } else {
            // Captured before the edit but recorded only on success, so a refused edit never
            // becomes an undo step.
            EditHistory::Before taken = EditHistory::before(sidecar);
            try {
                switch (action) {
                    case 0:
                        board.split(current.id,
                                    pick(current.sourceInMs - 2, current.sourceOutMs + 2));
                        break;
                    case 1:
                        // Bounds range a little past both ends of the 60000 ms movie and may come
                        // inverted, so many trims are refused.
                        board.trim(id, pick(-5, 60005), pick(-5, 60005));
                        break;
                    case 2:
                        board.deleteSegment(id);
                        break;
                    case 3: {
                        const bool deleted = current.state == segment_state::deleted;
                        // Computed before the restore, against the order without the segment.
                        const std::size_t place = naiveRestorePlace(sidecar, current.id);
                        board.restoreSegment(current.id);
                        // Only a segment that was deleted is checked for placement; restoring a
                        // kept one changes nothing.
                        if (deleted) {
                            ASSERT_LT(place, sidecar.order.size()) << label;
                            ASSERT_EQ(sidecar.order[place], current.id) << label << ": restore";
                            ++restoresChecked;
                        }
                        break;
                    }
                    default:
                        board.reorder(id,
                                      pick(-2, static_cast<std::int64_t>(sidecar.order.size()) + 2));
                        break;
                }
                ++applied;
                history.record(std::move(taken), sidecar);
                past.push_back(Cut{before.segments, before.order});
                // The model drops its oldest step past EditHistory::kStepLimit, so undo must run
                // out at the same point.
                if (past.size() > EditHistory::kStepLimit) {
                    past.pop_front();
                }
                // A successful edit empties the redo side.
                future.clear();
            } catch (const ArgumentError&) {
                ASSERT_EQ(sidecar, before) << label << ": refused edit changed the sidecar";
            }
        }
        expectConsistent(sidecar, label);
        // ASSERTs in the helpers return only from them, so the walk stops here on the first
        // failure.
        if (HasFailure()) {
            return;
        }
        ASSERT_EQ(board.outputCues(), naiveOutputCues(sidecar)) << label;
        std::int64_t total = 0;
        // The duration must equal the sum of the plan's range lengths.
        for (const SourceRange& range : board.renderPlan()) {
            total += range.outMs - range.inMs;
        }
        ASSERT_EQ(board.renderedDurationMs(), total) << label;
        expectIndexAgrees(sidecar, random, label);
        if (HasFailure()) {
            return;
        }
    }
    // The floors make sure the draw reached each kind of path often enough to mean something.
    EXPECT_GT(applied, 500);
    EXPECT_GT(restoresChecked, 20);
    EXPECT_GT(undone, 100);
    // Splits must have grown the list well past the three starting segments.
    EXPECT_GT(sidecar.segments.size(), 20u);
}

}  // namespace
}  // namespace brimloft
