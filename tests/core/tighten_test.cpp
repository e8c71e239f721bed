/*
 * Checks proposeTighten, which takes the source ranges of a cut, the quiet stretches of the take
 * and a minimum pause length. It returns the source ranges to remove, the number of pauses and the
 * milliseconds saved. It also checks that the pause length presets rise in order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "core/tighten.h"

namespace brimloft {

// Read by GoogleTest through argument-dependent lookup.
void PrintTo(const TightenProposal& proposal, std::ostream* out) {
    *out << proposal.pauses << " pauses, " << proposal.savedMs << " ms saved, removing";
    // Each removed range prints as its in and out times, so a failed EXPECT_EQ shows which source
    // spans differ.
    for (const SourceRange& range : proposal.removed) {
        *out << ' ' << range.inMs << "…" << range.outMs;
    }
}

namespace {

// A pause is measured after clipping to the cut. In the fourth case 3000…3700 shrinks to
// 3000…3200, which is 200 ms and below 450, so only 6000…7100 survives and 1100 ms is saved. Quiet
// spans that meet across segments join, so in the fifth case 300 + 300 reaches 600 and counts as
// one pause.
TEST(TightenTest, ProposalsForCutsAndPauseLengths) {
    struct Case {
        const char* name;
        std::vector<SourceRange> plan;
        std::vector<SourceRange> stretches;
        std::int64_t minPauseMs;
        TightenProposal expected;
    };
    // These quiet stretches last 400, 700 and 1500 ms, so a minimum of 350 keeps all three and 600
    // drops the first.
    const std::vector<SourceRange> pauses = {{1000, 1400}, {3000, 3700}, {6000, 7500}};
    const std::vector<Case> cases = {
        {"the whole take: every pause at least the minimum goes",
         {{0, 10000}}, pauses, 600, {{{3000, 3700}, {6000, 7500}}, 2, 2200}},
        {"a shorter minimum takes the short pause too",
         {{0, 10000}}, pauses, 350, {{{1000, 1400}, {3000, 3700}, {6000, 7500}}, 3, 2600}},
        {"a pause already outside the cut is not counted",
         {{0, 2000}, {5000, 10000}}, pauses, 350, {{{1000, 1400}, {6000, 7500}}, 2, 1900}},
        {"only the part of a pause inside the cut goes, and counts against the minimum",
         {{0, 3200}, {4000, 7100}}, pauses, 450, {{{6000, 7100}}, 1, 1100}},
        {"quiet at the end of one segment and the start of the next is one pause",
         {{0, 3300}, {7200, 10000}}, pauses, 600, {{{3000, 3300}, {7200, 7500}}, 1, 600}},
        {"pieces of one pause apart in the cut are pauses of their own",
         {{6500, 10000}, {0, 6500}}, pauses, 1000, {{{6500, 7500}}, 1, 1000}},
        {"a segment played twice saves twice",
         {{2000, 4000}, {2000, 4000}}, pauses, 600, {{{3000, 3700}}, 2, 1400}},
        {"a segment that is all pause goes whole",
         {{0, 1000}, {6100, 7400}, {8000, 9000}}, pauses, 600, {{{6100, 7400}}, 1, 1300}},
        {"no pauses", {{0, 10000}}, {}, 350, {}},
        {"an empty cut", {}, pauses, 350, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole proposals relies on TightenProposal's equality, and the trace names the
        // failing case.
        EXPECT_EQ(proposeTighten(c.plan, c.stretches, c.minPauseMs), c.expected);
    }
}

TEST(TightenTest, PauseLengthsGrowFromTightToGentle) {
    EXPECT_LT(minimumPauseMs(PauseLength::tight), minimumPauseMs(PauseLength::normal));
    EXPECT_LT(minimumPauseMs(PauseLength::normal), minimumPauseMs(PauseLength::gentle));
    // The host's own minimum is below the tightest, so every choice has stretches to pick from.
    EXPECT_GE(minimumPauseMs(PauseLength::tight), 250);
}

}  // namespace
}  // namespace brimloft
