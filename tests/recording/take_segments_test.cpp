/*
 * Tests buildTakeSegments, which cuts a movie of a given length at its pause times and at the
 * edges of its scraps. It numbers the pieces from seg_01, marks the scrapped ones deleted and
 * lists the ids of the rest, in order, as the take's order. describe flattens a result to one line
 * per segment so each table row compares in one step.
 */
#include "recording/take_segments.h"

#include <gtest/gtest.h>

namespace brimloft {
namespace {

// "seg_01 0-20000 kept" for compact comparison.
std::vector<std::string> describe(const TakeSegments& take) {
    std::vector<std::string> lines;
    for (const Segment& s : take.segments) {
        lines.push_back(s.id + " " + std::to_string(s.sourceInMs) + "-" +
                        std::to_string(s.sourceOutMs) + " " + s.state);
        // Every built segment must come without a title or extra fields.
        EXPECT_FALSE(s.title.has_value());
        EXPECT_TRUE(s.extra.empty());
    }
    return lines;
}

TEST(TakeSegmentsTest, CutsAtPausesAndScrapsAndDeletesTheScrapped) {
    struct Case {
        const char* name;
        std::int64_t durationMs;
        std::vector<std::int64_t> pauses;
        std::vector<ScrapRange> scraps;
        std::vector<std::string> segments;
        std::vector<std::string> order;
    };
    // In "overlapping scraps" each range cuts at both its edges, so 15000-30000 becomes three
    // deleted pieces instead of one merged piece.
    const Case cases[] = {
        {"plain take", 60000, {}, {}, {"seg_01 0-60000 kept"}, {"seg_01"}},
        {"pause and scrap",
         60000,
         {20000},
         {{45000, 55000}},
         {"seg_01 0-20000 kept", "seg_02 20000-45000 kept", "seg_03 45000-55000 deleted",
          "seg_04 55000-60000 kept"},
         {"seg_01", "seg_02", "seg_04"}},
        {"overlapping scraps",
         40000,
         {},
         {{15000, 25000}, {20000, 30000}},
         {"seg_01 0-15000 kept", "seg_02 15000-20000 deleted", "seg_03 20000-25000 deleted",
          "seg_04 25000-30000 deleted", "seg_05 30000-40000 kept"},
         {"seg_01", "seg_05"}},
        {"pause on a scrap end, twice the same pause",
         30000,
         {10000, 10000, 20000},
         {{5000, 10000}},
         {"seg_01 0-5000 kept", "seg_02 5000-10000 deleted", "seg_03 10000-20000 kept",
          "seg_04 20000-30000 kept"},
         {"seg_01", "seg_03", "seg_04"}},
        {"scrap past the end is clamped, beyond it ignored, late pauses ignored",
         60000,
         {60000, 61000, 0, -5},
         {{55000, 62000}, {61000, 62000}, {3000, 3000}},
         {"seg_01 0-55000 kept", "seg_02 55000-60000 deleted"},
         {"seg_01"}},
        {"empty movie", 0, {0}, {{0, 10}}, {}, {}},
        {"whole take scrapped", 8000, {}, {{0, 8000}}, {"seg_01 0-8000 deleted"}, {}},
        {"inverted range ignored", 8000, {}, {{6000, 2000}}, {"seg_01 0-8000 kept"}, {"seg_01"}},
    };
    // In the clamping case, the scrap 55000-62000 is cut back to end at 60000. The range
    // 61000-62000 starts past the end, the empty 3000-3000 adds no cut, and pauses at or past
    // 60000 or at or below 0 cut nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TakeSegments take = buildTakeSegments(c.durationMs, c.pauses, c.scraps);
        EXPECT_EQ(describe(take), c.segments);
        EXPECT_EQ(take.order, c.order);
    }
}

// Pauses every 1000 ms up to 99000 give 99 cuts and 100 segments. Ids are padded to two digits,
// and seg_100 simply grows a third.
TEST(TakeSegmentsTest, IdsArePaddedToTwoDigitsAndGrowBeyond) {
    std::vector<std::int64_t> pauses;
    for (std::int64_t at = 1000; at < 100000; at += 1000) {
        pauses.push_back(at);
    }
    const TakeSegments take = buildTakeSegments(100000, pauses, {});
    ASSERT_EQ(take.segments.size(), 100u);
    EXPECT_EQ(take.segments[0].id, "seg_01");
    EXPECT_EQ(take.segments[9].id, "seg_10");
    EXPECT_EQ(take.segments[99].id, "seg_100");
    EXPECT_EQ(take.order.size(), 100u);
}

}  // namespace
}  // namespace brimloft
