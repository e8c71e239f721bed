// Tightening a take against a scripted host: the pauses it finds become a proposal at three
// lengths, removed in one undoable step or dropped; a take without sound says so; and cutting by
// transcript lines, also one step.
#include <gtest/gtest.h>

#include "store_ops_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

ChannelMap stretch(std::int64_t start, std::int64_t end) {
    return ChannelMap{{"startMs", start}, {"endMs", end}};
}

std::int64_t keptMs(const StoryboardStore& store) {
    return store.session().cut().totalMs();
}

class StoreTightenTest : public StoreOpsFixture<::testing::Test> {
  protected:
    // Over twoPieces (A 0-4000, deleted S 4000-10000, B 10000-12000, cut A B): a pause of 1000 ms
    // in A, one of 400 ms in A, one of 300 ms at A's end that runs on for 400 ms at B's start in
    // the cut, and one in the deleted piece, which the cut never plays.
    StoreTightenTest() {
        host.answer("findSilences",
                    ChannelMap{{"stretches", ChannelList{stretch(1000, 2000), stretch(3000, 3400),
                                                         stretch(3700, 4000), stretch(5000, 9000),
                                                         stretch(10000, 10400)}},
                               {"floorDb", -70.0},
                               {"thresholdDb", -52.0}});
    }
};

TEST_F(StoreTightenTest, ThreeLengthsFromOneSearchThenRemoveIsOneUndoableStep) {
    open(twoPieces());
    const std::string before = fileText();
    runTask(store->tighten());

    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_FALSE(store->findingPauses());
    const ChannelValue sent = host.lastArguments("findSilences");
    EXPECT_EQ(sent.asMap().find("path")->asString(), recordings.path() + "/Take 1.mp4");
    EXPECT_EQ(sent.asMap().find("jobId")->asString(), store->jobId());

    struct Case {
        PauseLength length;
        int pauses;
        std::int64_t savedMs;
        std::vector<CutSpan> spans;
    };
    const std::vector<Case> cases = {
        {PauseLength::normal, 2, 1700, {{1000, 2000}, {3700, 4000}, {4000, 4400}}},
        {PauseLength::gentle, 1, 1000, {{1000, 2000}}},
        {PauseLength::tight, 3, 2100, {{1000, 2000}, {3000, 3400}, {3700, 4000}, {4000, 4400}}},
        {PauseLength::normal, 2, 1700, {{1000, 2000}, {3700, 4000}, {4000, 4400}}},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.length));
        if (!first) {
            store->setPauseLength(c.length);
        }
        first = false;
        const auto& proposed = store->pauseProposal();
        ASSERT_TRUE(proposed);
        EXPECT_EQ(proposed->length, c.length);
        EXPECT_EQ(proposed->proposal.pauses, c.pauses);
        EXPECT_EQ(proposed->proposal.savedMs, c.savedMs);
        EXPECT_EQ(proposed->spans, c.spans);
    }
    // Proposing is not editing: the host was asked once and the file is as it was.
    EXPECT_EQ(host.count("findSilences"), 1);
    EXPECT_EQ(fileText(), before);
    EXPECT_FALSE(store->session().history().canUndo());

    const Sidecar original = store->session().sidecar();
    store->removeProposedPauses();
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_FALSE(store->pauseProposal());
    EXPECT_EQ(keptMs(*store), 6000 - 1700);
    // The removed pauses are deleted segments, restorable one by one.
    std::vector<std::pair<std::int64_t, std::int64_t>> deleted;
    for (const Segment* segment : store->session().storyboard().deleted()) {
        deleted.emplace_back(segment->sourceInMs, segment->sourceOutMs);
    }
    EXPECT_EQ(deleted, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                           {1000, 2000}, {3700, 4000}, {4000, 10000}, {10000, 10400}}));
    EXPECT_EQ(fileText(), store->session().sidecar().toText());

    // One undo brings every pause back, and nothing else was a step.
    store->undo();
    EXPECT_EQ(store->session().sidecar().segments, original.segments);
    EXPECT_EQ(store->session().sidecar().order, original.order);
    EXPECT_EQ(keptMs(*store), 6000);
    EXPECT_FALSE(store->session().history().canUndo());
    store->redo();
    EXPECT_EQ(keptMs(*store), 4300);
}

TEST_F(StoreTightenTest, CancelLeavesTheSidecarAndTheHistoryAlone) {
    open(twoPieces());
    const std::string before = fileText();
    runTask(store->tighten());
    ASSERT_TRUE(store->pauseProposal());
    store->cancelTighten();
    EXPECT_FALSE(store->pauseProposal());
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(keptMs(*store), 6000);
    EXPECT_FALSE(store->session().history().canUndo());
    // Without a proposal, the choices and Remove do nothing.
    store->setPauseLength(PauseLength::tight);
    store->removeProposedPauses();
    EXPECT_FALSE(store->pauseProposal());
    EXPECT_EQ(fileText(), before);
}

TEST_F(StoreTightenTest, AnEditWhileProposingProposesOverTheNewCut) {
    open(twoPieces());
    runTask(store->tighten());
    // B leaves the cut: the pause that ran on into it is now 300 ms, too short at normal.
    store->deleteSegment("B");
    const auto& proposed = store->pauseProposal();
    ASSERT_TRUE(proposed);
    EXPECT_EQ(proposed->proposal.pauses, 1);
    EXPECT_EQ(proposed->proposal.savedMs, 1000);
    EXPECT_EQ(proposed->spans, (std::vector<CutSpan>{{1000, 2000}}));
    // The undo puts B back, and the proposal with it.
    store->undo();
    EXPECT_EQ(store->pauseProposal()->proposal.pauses, 2);
}

TEST_F(StoreTightenTest, AHostRefusalShowsTheHostsWordsAndProposesNothing) {
    open(twoPieces());
    const std::string before = fileText();
    host.fail("findSilences", "The recording has no sound to find pauses in.");
    runTask(store->tighten());
    EXPECT_EQ(store->errorText(), "The recording has no sound to find pauses in.");
    EXPECT_FALSE(store->pauseProposal());
    EXPECT_FALSE(store->findingPauses());
    EXPECT_EQ(fileText(), before);

    // A reply the client cannot read, too.
    host.answer("findSilences", ChannelMap{{"stretches", "none"}});
    runTask(store->tighten());
    ASSERT_TRUE(store->errorText());
    EXPECT_FALSE(store->pauseProposal());
}

TEST_F(StoreTightenTest, ASecondSearchWhileOneRunsIsRefused) {
    open(twoPieces());
    ReplyGate& gate = host.hold("findSilences");
    startDetached(store->tighten());
    ASSERT_TRUE(settle([&] { return host.count("findSilences") == 1; }));
    EXPECT_TRUE(store->findingPauses());
    runTask(store->tighten());
    EXPECT_EQ(store->errorText(),
              "The pauses are already being found; try again when that has finished.");
    EXPECT_FALSE(store->pauseProposal());
    gate.release();
    ASSERT_TRUE(settle([&] { return !store->findingPauses(); }));
    // The refusal is out of date once the search has ended.
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_TRUE(store->pauseProposal());
    EXPECT_EQ(host.count("findSilences"), 1);
}

TEST_F(StoreTightenTest, ClosingThePageCancelsTheSearchWhichHoldsItsStoreToTheEnd) {
    open(twoPieces());
    ReplyGate& gate = host.hold("findSilences");
    startDetached(store->tighten());
    ASSERT_TRUE(settle([&] { return host.count("findSilences") == 1; }));
    const std::string jobId = store->jobId();
    store->closePage();
    ASSERT_TRUE(settle([&] { return host.count("cancelJobs") == 1; }));
    EXPECT_EQ(host.lastArguments("cancelJobs").asMap().find("jobId")->asString(), jobId);
    const std::weak_ptr<StoryboardStore> weak = store;
    store.reset();
    EXPECT_FALSE(weak.expired()) << "the search holds its store";
    // The reply still arrives: the proposal is made on a store nobody shows, which then goes.
    gate.release();
    ASSERT_TRUE(settle([&] { return weak.expired(); }));
}

TEST_F(StoreTightenTest, CuttingTranscriptLinesIsOneStep) {
    Sidecar sidecar = twoPieces();
    // Two of A's lines and B's line go (that one runs past B's end); S's line is outside the cut
    // already, and an index past the cues names nothing.
    sidecar.cues = {{"A", 0, 900, "Hello."},
                    {"A", 2000, 3000, "Second."},
                    {"A", 2800, 3500, "Overlapping."},
                    {"S", 5000, 6000, "Scrapped."},
                    {"B", 11000, 12500, "Ends past the take."}};
    open(sidecar);
    const Sidecar original = store->session().sidecar();
    store->cutCues({4, 1, 3, 2, 99});
    EXPECT_EQ(store->errorText(), std::nullopt);
    // 2000-3500 of A and the last 1000 ms of B.
    EXPECT_EQ(keptMs(*store), 6000 - 2500);
    const CutIndex& cut = store->session().cut();
    for (std::int64_t source : {2000, 3499, 11000, 11999}) {
        EXPECT_EQ(cut.outputMsForSource(source), std::nullopt) << source;
    }
    for (std::int64_t source : {0, 1999, 3500, 10999}) {
        EXPECT_NE(cut.outputMsForSource(source), std::nullopt) << source;
    }
    store->undo();
    EXPECT_EQ(store->session().sidecar().segments, original.segments);
    EXPECT_EQ(store->session().sidecar().order, original.order);
    EXPECT_FALSE(store->session().history().canUndo());

    // No line, or only lines outside the cut: no step.
    store->cutCues({});
    store->cutCues({3});
    EXPECT_FALSE(store->session().history().canUndo());
}

}  // namespace
}  // namespace brimloft::test
