// The store's transcription against a scripted host: the cues it stores and their segment tags,
// a refused permission, malformed replies, a failed save and edits made while the recogniser runs.
#include <gtest/gtest.h>

#include "store_ops_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

ChannelMap word(std::int64_t start, std::int64_t end, std::string text) {
    return ChannelMap{{"startMs", start}, {"endMs", end}, {"text", std::move(text)}};
}

class StoreTranscribeTest : public StoreOpsFixture<::testing::Test> {
  protected:
    StoreTranscribeTest() { host.answer("requestSpeechPermission", true); }

    // Kept A (0 to 4000), deleted S (4000 to 10000), kept B (10000 to 12000), with old cues.
    void openWithOldCues() {
        Sidecar sidecar = twoPieces();
        sidecar.cues = {{"A", 100, 900, "old words"}};
        open(sidecar);
    }
};

TEST_F(StoreTranscribeTest, WordsBecomeTaggedCuesInMemoryAndInTheFile) {
    openWithOldCues();
    host.answer("transcribe",
                ChannelList{word(0, 400, "Hello"), word(450, 900, "world."),
                            word(5000, 5300, "Scrapped"),  // in the deleted piece: tagged S
                            word(10000, 10300, "  At "), word(10350, 10800, "B."),
                            word(12500, 12900, "Beyond")});  // past every segment: the last one
    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    runTask(store->transcribe());

    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_FALSE(store->transcribing());
    EXPECT_EQ(changed.count(), 2);
    const std::vector<TranscriptCue> expected = {{"A", 0, 900, "Hello world."},
                                                 {"S", 5000, 5300, "Scrapped"},
                                                 {"B", 10000, 10800, "At B."},
                                                 {"B", 12500, 12900, "Beyond"}};
    EXPECT_EQ(store->session().sidecar().cues, expected);
    EXPECT_EQ(fileText(), store->session().sidecar().toText());
    EXPECT_FALSE(store->session().history().canUndo());

    // The host was asked in order, for this recording's movie, under this store's job id.
    EXPECT_EQ(host.methods(), (std::vector<std::string>{"requestSpeechPermission", "transcribe"}));
    const ChannelValue sent = host.lastArguments("transcribe");
    const ChannelMap& arguments = sent.asMap();
    EXPECT_EQ(arguments.find("path")->asString(), recordings.path() + "/Take 1.mp4");
    EXPECT_EQ(arguments.find("jobId")->asString(), store->jobId());

    // No words at all: the old cues go and the file is written with an empty list.
    host.answer("transcribe", ChannelList{word(0, 10, "   ")});
    runTask(store->transcribe());
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_TRUE(store->session().sidecar().cues.empty());
    EXPECT_TRUE(fileJson()["transcript"]["cues"].empty());
}

TEST_F(StoreTranscribeTest, RefusedPermissionAndBadRepliesChangeNothing) {
    struct Case {
        const char* what;
        std::function<void()> script;
        std::string failure;  // the whole text, or its start when it ends in "…"
    };
    const std::vector<Case> cases = {
        {"permission refused", [this] { host.answer("requestSpeechPermission", false); },
         "Exception: Speech recognition permission not granted."},
        {"permission answered with no value",
         [this] { host.answer("requestSpeechPermission", nullptr); },
         "Brimloft could not ask for access: …"},
        {"host fails", [this] { host.fail("transcribe", "no speech model installed"); },
         "The transcription did not finish: no speech model installed."},
        {"no list", [this] { host.answer("transcribe", nullptr); },
         "The transcription did not finish: …"},
        {"element not a map",
         [this] {
             host.answer("transcribe", ChannelList{word(0, 400, "ok"), "word"});
         },
         "The transcription did not finish: …"},
        {"start not an integer",
         [this] {
             host.answer("transcribe",
                         ChannelList{ChannelMap{{"startMs", "0"}, {"endMs", 400}, {"text", "hi"}}});
         },
         "The transcription did not finish: …"},
        {"end is a fraction",
         [this] {
             host.answer("transcribe",
                         ChannelList{ChannelMap{{"startMs", 0}, {"endMs", 400.5}, {"text", "hi"}}});
         },
         "The transcription did not finish: …"},
        {"text missing",
         [this] {
             host.answer("transcribe", ChannelList{ChannelMap{{"startMs", 0}, {"endMs", 400}}});
         },
         "The transcription did not finish: …"},
    };
    openWithOldCues();
    const std::string before = fileText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.answer("requestSpeechPermission", true);
        host.answer("transcribe", ChannelList{word(0, 400, "fresh")});
        c.script();
        host.clearCalls();
        QSignalSpy changed(store.get(), &StoryboardStore::changed);
        runTask(store->transcribe());

        ASSERT_TRUE(store->errorText());
        const std::string& text = *store->errorText();
        if (c.failure.ends_with("…")) {
            const std::string start = c.failure.substr(0, c.failure.size() - 3);
            EXPECT_EQ(text.substr(0, start.size()), start) << text;
            EXPECT_GT(text.size(), start.size());
        } else {
            EXPECT_EQ(text, c.failure);
        }
        EXPECT_FALSE(store->transcribing());
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(store->session().sidecar().cues,
                  (std::vector<TranscriptCue>{{"A", 100, 900, "old words"}}));
        EXPECT_EQ(fileText(), before);
    }
    // A refused permission never reaches the recogniser.
    host.answer("requestSpeechPermission", false);
    host.clearCalls();
    runTask(store->transcribe());
    EXPECT_EQ(host.count("transcribe"), 0);
}

TEST_F(StoreTranscribeTest, AFailedSaveKeepsTheNewCuesForTheNextSave) {
    openWithOldCues();
    host.answer("transcribe", ChannelList{word(0, 400, "Kept."), word(10000, 10400, "Too.")});
    breakSaving();
    runTask(store->transcribe());

    ASSERT_TRUE(store->errorText());
    EXPECT_NE(store->errorText()->find(path.string()), std::string::npos) << *store->errorText();
    EXPECT_FALSE(store->transcribing());
    const std::vector<TranscriptCue> fresh = {{"A", 0, 400, "Kept."}, {"B", 10000, 10400, "Too."}};
    EXPECT_EQ(store->session().sidecar().cues, fresh);

    // The next edit's save writes them.
    repairSaving();
    store->setPlayhead(2000);
    store->splitHere();
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_EQ(Sidecar::parse(fileText()).cues, fresh);
}

TEST_F(StoreTranscribeTest, TagsUseTheSegmentsAsTheyAreWhenTheWordsArrive) {
    Sidecar sidecar = twoPieces();
    open(sidecar);
    host.answer("transcribe", ChannelList{word(1000, 1400, "Early."), word(3000, 3400, "Late.")});
    ReplyGate& gate = host.hold("transcribe");
    startDetached(store->transcribe());
    ASSERT_TRUE(settle([&] { return host.count("transcribe") == 1; }));
    EXPECT_TRUE(store->transcribing());

    // While the recogniser runs, A is split at 2000: the late word now lies in the new piece.
    store->setPlayhead(2000);
    store->splitHere();
    ASSERT_EQ(store->errorText(), std::nullopt);
    std::string right;
    for (const Segment& segment : store->session().sidecar().segments) {
        if (segment.sourceInMs == 2000) {
            right = segment.id;
        }
    }
    ASSERT_FALSE(right.empty());
    ASSERT_NE(right, "A");

    gate.release();
    ASSERT_TRUE(settle([&] { return !store->transcribing(); }));
    EXPECT_EQ(store->errorText(), std::nullopt);
    ASSERT_EQ(store->session().sidecar().cues.size(), 2u);
    EXPECT_EQ(store->session().sidecar().cues[0].segId, "A");
    EXPECT_EQ(store->session().sidecar().cues[1].segId, right);
    EXPECT_EQ(fileText(), store->session().sidecar().toText());

    // Undoing the split (made before the cues arrived) keeps the transcript; the late word's
    // piece is gone, so its cue is tagged A again, in memory and on disk.
    store->undo();
    ASSERT_EQ(store->session().sidecar().cues.size(), 2u);
    EXPECT_EQ(store->session().sidecar().cues[0].segId, "A");
    EXPECT_EQ(store->session().sidecar().cues[1].segId, "A");
    EXPECT_EQ(fileText(), store->session().sidecar().toText());
}

// The host's reports under this store's job id show while the transcription runs, each with a
// notification; a new run starts without the last run's figure, and a refused one keeps the
// running one's.
TEST_F(StoreTranscribeTest, ProgressShowsWhileTheTranscriptionRuns) {
    open(twoPieces());
    const auto report = [&](const std::string& jobId, std::int64_t doneMs) {
        runTask(host.callApp("transcribeProgress", ChannelMap{{"jobId", jobId},
                                                              {"doneMs", doneMs},
                                                              {"totalMs", 12000}}));
    };
    host.answer("transcribe", ChannelList{word(1000, 1400, "Done.")});
    ReplyGate& gate = host.hold("transcribe");
    startDetached(store->transcribe());
    ASSERT_TRUE(settle([&] { return host.count("transcribe") == 1; }));
    EXPECT_EQ(store->transcribeProgress(), std::nullopt) << "nothing told yet";

    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    report(store->jobId(), 3000);
    EXPECT_EQ(store->transcribeProgress(), (TranscribeProgress{3000, 12000}));
    EXPECT_EQ(changed.count(), 1);
    report("another page", 9000);
    EXPECT_EQ(store->transcribeProgress(), (TranscribeProgress{3000, 12000}));

    runTask(store->transcribe());  // refused: one runs
    EXPECT_EQ(store->transcribeProgress(), (TranscribeProgress{3000, 12000}));

    gate.release();
    ASSERT_TRUE(settle([&] { return !store->transcribing(); }));
    EXPECT_EQ(store->transcribeProgress(), std::nullopt) << "none once it has ended";

    ReplyGate& again = host.hold("transcribe");
    startDetached(store->transcribe());
    ASSERT_TRUE(settle([&] { return host.count("transcribe") == 2; }));
    EXPECT_EQ(store->transcribeProgress(), std::nullopt) << "the last run's figure is gone";
    again.release();
    ASSERT_TRUE(settle([&] { return !store->transcribing(); }));
}

TEST_F(StoreTranscribeTest, ATranscriptionOutlivesItsPage) {
    open(twoPieces());
    host.answer("transcribe", ChannelList{word(1000, 1400, "Still here.")});
    ReplyGate& gate = host.hold("transcribe");
    startDetached(store->transcribe());
    ASSERT_TRUE(settle([&] { return host.count("transcribe") == 1; }));
    store->closePage();
    const std::weak_ptr<StoryboardStore> weak = store;
    store.reset();
    gate.release();
    ASSERT_TRUE(settle([&] { return weak.expired(); }));
    EXPECT_EQ(Sidecar::parse(fileText()).cues,
              (std::vector<TranscriptCue>{{"A", 1000, 1400, "Still here."}}));
}

}  // namespace
}  // namespace brimloft::test
