/*
 * Checks the time arithmetic of a cut. SourceTimeMap finds which source range owns a time.
 * CutIndex lays the ordered kept segments of a Storyboard end to end and maps output times to
 * source times and back. SegmentTagger and retagOrphanCues pick a segment id for a transcript
 * time. Each test builds a Sidecar with cutOf or from plain segments, wraps it in a Storyboard
 * where a cut is needed, and checks the results at boundaries, in gaps and past both ends.
 */
#include "core/cut_index.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/sidecars.h"

namespace brimloft {
namespace {

using test::seg;

// Fixes the generator, movie name and 60000 ms length, so each test varies only the segments and
// their cut order.
Sidecar cutOf(std::vector<Segment> segments, std::vector<std::string> order) {
    return Sidecar{.generator = "brimloft/0.1.0",
                   .file = "Take.mp4",
                   .durationMs = 60000,
                   .segments = std::move(segments),
                   .order = std::move(order)};
}

// Ranges are half-open. 1000 is owned by range 0, but 5000, the end of range 0, falls to range 1,
// and 9000 falls to no range. The empty range 3 never owns 6000, so range 1 keeps it.
TEST(SourceTimeMapTest, EachStretchBelongsToTheFirstRangeHoldingIt) {
    // 2 overlaps 0 and 1 and is given last; 3 is empty; 4 lies apart.
    const SourceTimeMap map({{1000, 5000}, {4000, 8000}, {0, 9000}, {6000, 6000}, {20000, 21000}});
    struct Case {
        std::int64_t at;
        std::optional<std::size_t> owner;
    };
    for (const Case& c : {Case{-1, std::nullopt}, Case{0, 2}, Case{999, 2}, Case{1000, 0},
                          Case{4999, 0}, Case{5000, 1}, Case{6000, 1}, Case{7999, 1},
                          Case{8000, 2}, Case{8999, 2}, Case{9000, std::nullopt},
                          Case{19999, std::nullopt}, Case{20000, 4}, Case{21000, std::nullopt}}) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(map.firstHolding(c.at), c.owner);
    }
    // A map with no ranges owns nothing.
    EXPECT_EQ(SourceTimeMap(std::vector<SourceRange>{}).firstHolding(0), std::nullopt);
}

TEST(CutIndexTest, MapsBothWaysAcrossAReorderedCut) {
    // Cut B (10000 to 12000), A (0 to 4000), an empty piece E, and A again.
    Sidecar sidecar = cutOf({seg("A", 0, 4000), seg("D", 4000, 10000, "deleted"),
                             seg("B", 10000, 12000), seg("E", 12000, 12000)},
                            {"B", "A", "E", "A"});
    // Pieces sit end to end in cut order: B covers output 0 to 2000, A 2000 to 6000, E has no
    // length at 6000, and the second A covers 6000 to 10000.
    const CutIndex cut{Storyboard(sidecar)};
    ASSERT_EQ(cut.pieces().size(), 4u);
    EXPECT_EQ(cut.totalMs(), 10000);
    EXPECT_EQ(cut.pieces()[3].outputStartMs, 6000);

    struct Where {
        std::int64_t t;
        std::size_t piece;
        std::int64_t sourceMs;
    };
    // Times before the cut clamp to the first piece's start, and times at or past 10000 clamp to
    // the last millisecond of the last piece. 6000 lands in piece 3, not in the empty piece 2.
    // Within a piece the source time is its in point plus the offset, so 5999 gives 0 + (5999 -
    // 2000) = 3999.
    for (const Where& w : {Where{-50, 0, 10000}, Where{0, 0, 10000}, Where{1999, 0, 11999},
                           Where{2000, 1, 0}, Where{5999, 1, 3999}, Where{6000, 3, 0},
                           Where{9999, 3, 3999}, Where{10000, 3, 3999}, Where{99999, 3, 3999}}) {
        SCOPED_TRACE(w.t);
        const auto at = cut.locate(w.t);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->piece, w.piece);
        EXPECT_EQ(at->sourceMs, w.sourceMs);
    }
    // A cut splits only strictly inside a piece.
    for (const std::int64_t t : {0, 2000, 6000, 10000, -1}) {
        EXPECT_FALSE(cut.strictlyInside(t)) << t;
    }
    // 2001 is one millisecond into piece 1, whose source starts at 0.
    EXPECT_EQ(cut.strictlyInside(2001)->sourceMs, 1);
    EXPECT_EQ(cut.strictlyInside(1)->piece, 0u);

    // Source to output: the first piece in cut order that holds the time.
    EXPECT_EQ(cut.outputMsForSource(100), 2100);
    // 11000 is 1000 into B, which is piece 0.
    EXPECT_EQ(cut.outputMsForSource(11000), 1000);
    EXPECT_EQ(cut.outputMsForSource(5000), std::nullopt);  // deleted
    // 12000 is B's exclusive end, and E holds nothing.
    EXPECT_EQ(cut.outputMsForSource(12000), std::nullopt);
    // The first appearance of A in the cut counts.
    EXPECT_EQ(cut.outputStartOf("A"), 2000);
    EXPECT_EQ(cut.outputStartOf("E"), 6000);
    // A segment outside the cut gives 0, not nothing.
    EXPECT_EQ(cut.outputStartOf("D"), 0);

    // A deleted segment and an empty order leave a cut with no pieces, where every lookup gives
    // nothing.
    Sidecar none = cutOf({seg("A", 0, 10, "deleted")}, {});
    const CutIndex empty{Storyboard(none)};
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.locate(0), std::nullopt);
    EXPECT_EQ(empty.outputMsForSource(5), std::nullopt);
}

TEST(CutIndexTest, ACutTooLongFor64BitsIsRefusedWhenBuilt) {
    // Two lengths near INT64_MAX overflow the running total of the cut.
    Sidecar sidecar = cutOf({seg("A", 0, INT64_MAX), seg("B", 1, INT64_MAX)}, {"A", "B"});
    EXPECT_THROW(CutIndex{Storyboard(sidecar)}, FormatError);
    // A single segment from INT64_MIN to INT64_MAX has a length that does not fit in 64 bits by
    // itself.
    sidecar = cutOf({seg("A", INT64_MIN, INT64_MAX)}, {"A"});
    EXPECT_THROW(CutIndex{Storyboard(sidecar)}, FormatError);
    // An order id naming no segment is an argument error, not a format error.
    sidecar = cutOf({seg("A", 0, 10)}, {"ghost"});
    EXPECT_THROW(CutIndex{Storyboard(sidecar)}, ArgumentError);
}

TEST(SegmentTaggerTest, TagsCuesWithTheSegmentTheyStartIn) {
    const std::vector<Segment> segments = {
        seg("seg_01", 0, 5000),
        seg("seg_02", 5000, 9000, "deleted"),
        // Trimmed: 9000 to 12000 is in no segment.
        seg("seg_03", 12000, 20000),
        // Reordered lists are walked in list order, so the first match wins.
        seg("seg_04", 15000, 16000),
    };
    const SegmentTagger tagger(segments);
    struct Case {
        std::int64_t ms;
        const char* segId;
    };
    // Segments are tried in list order, deleted ones included, so 5000 is tagged seg_02 and 15500
    // is tagged seg_03 though seg_04 also holds it. Times in no segment, such as 9000, 20000 and
    // -5, take the last listed id.
    for (const Case& c :
         {Case{0, "seg_01"}, Case{4999, "seg_01"}, Case{5000, "seg_02"}, Case{8999, "seg_02"},
          Case{9000, "seg_04"}, Case{11999, "seg_04"}, Case{12000, "seg_03"}, Case{15500, "seg_03"},
          Case{20000, "seg_04"}, Case{-5, "seg_04"}}) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(tagger.tagFor(c.ms), c.segId);
    }
    // With no segments the tag is "seg_01".
    EXPECT_EQ(SegmentTagger({}).tagFor(1234), "seg_01");
}

TEST(SegmentTaggerTest, OnlyCuesNamingNoSegmentAreRetagged) {
    Sidecar sidecar = cutOf({seg("A", 0, 3000), seg("Ab", 3000, 8000)}, {"A", "Ab"});
    sidecar.cues = {{"A", 500, 900, "kept tag"},
                    {"A", 4000, 4500, "a segment that exists, even if it no longer holds it"},
                    {"gone", 3500, 3900, "orphan"},
                    {"gone", 9000, 9100, "orphan past every segment"}};
    // Only cues whose segId names no segment are retagged, by their start time. 3500 falls in Ab.
    // 9000 lies past every segment and takes the last one, Ab. The second cue keeps "A" though Ab
    // holds 4000.
    retagOrphanCues(sidecar);
    std::vector<std::string> tags;
    for (const TranscriptCue& cue : sidecar.cues) {
        tags.push_back(cue.segId);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"A", "A", "Ab", "Ab"}));
}

}  // namespace
}  // namespace brimloft
