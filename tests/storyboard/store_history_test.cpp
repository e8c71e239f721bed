// Undo and redo against everything else the editor writes: an edit, then a transcript, an AI
// title, an export and a Drive link, then undo and redo. After every step the sidecar is read back
// from disk: only the segments and the order move with undo and redo, and every cue names a
// segment that exists.
#include <gtest/gtest.h>

#include <functional>

#include "ai_http/ai_http.h"
#include "sharing/drive_client.h"
#include "sharing/drive_publish.h"
#include "core/extension_records.h"
#include "store_ops_fixture.h"
#include "tests/sharing/sharing_fixture.h"
#include "tests/support/http_peers/messages_server.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

using namespace std::chrono;

ChannelMap heardWord(std::int64_t start, std::int64_t end, std::string text) {
    return ChannelMap{{"startMs", start}, {"endMs", end}, {"text", std::move(text)}};
}

// The sidecar without its cut and without the cues' tags: what undo and redo must leave alone.
Sidecar besideTheCut(Sidecar sidecar) {
    sidecar.segments.clear();
    sidecar.order.clear();
    for (TranscriptCue& cue : sidecar.cues) {
        cue.segId.clear();
    }
    return sidecar;
}

class StoreHistoryTest : public StoreOpsFixture<GoogleFixture> {
  protected:
    void SetUp() override {
        auth = makeAuth();
        publisher = std::make_unique<DrivePublisher>(*auth);
        host.answer("requestSpeechPermission", true);
    }

    std::optional<kiv::AiClient> client() {
        kiv::AiServiceSettings settings{.baseUrl = server.baseUrl()};
        settings.sleep = [](milliseconds) -> QCoro::Task<void> { co_return; };
        return kiv::aiClientOrNull(server.apiKey(), settings);
    }

    std::unique_ptr<GoogleAuth> auth;
    std::unique_ptr<DrivePublisher> publisher;
    MessagesServer server;
};

TEST_F(StoreHistoryTest, UndoAndRedoMoveOnlyTheCutPastTranscriptTitleExportAndLink) {
    const Sidecar original = twoPieces();
    open(original);
    host.answer("transcribe", ChannelList{heardWord(1000, 1400, "Early."), heardWord(3000, 3400, "Late."),
                                          heardWord(10500, 10900, "End.")});
    server.enqueue(messages_api::text(
        R"({"title": "Two parts", "summary": "Early, late, end.",)"
        R"( "chapters": [{"atSeconds": 0, "title": "Start"}, {"atSeconds": 4, "title": "End"}]})"));

    Sidecar split;  // the segments and order after the edit, filled in by the first step
    struct Step {
        const char* name;
        std::function<void()> run;
        // Whether the cut is the split one afterwards; and whether the step writes something
        // beside the cut (the others must leave that part as it was).
        bool cutIsSplit;
        bool writesBesideTheCut;
    };
    const std::vector<Step> steps = {
        {"split A at 2 s",
         [&] {
             store->setPlayhead(2000);
             store->splitHere();
             split = store->session().sidecar();
         },
         true, false},
        {"transcribe", [&] { runTask(store->transcribe()); }, true, true},
        {"AI title", [&] { runTask(store->aiAssist(client())); }, true, true},
        {"export", [&] { ASSERT_TRUE(runTask(store->exportFile())); }, true, true},
        {"Drive publish",
         [&] { ASSERT_TRUE(runTask(store->publishToDrive(*publisher))); }, true,
         true},
        {"undo", [&] { store->undo(); }, false, false},
        {"redo", [&] { store->redo(); }, true, false},
        {"undo again", [&] { store->undo(); }, false, false},
    };
    Sidecar previous = readSidecarFile(path);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(1s);
        step.run();
        ASSERT_EQ(store->errorText(), std::nullopt) << *store->errorText();
        const Sidecar disk = readSidecarFile(path);
        EXPECT_EQ(disk, store->session().sidecar()) << "what the editor shows is on disk";
        const Sidecar& cut = step.cutIsSplit ? split : original;
        EXPECT_EQ(disk.segments, cut.segments);
        EXPECT_EQ(disk.order, cut.order);
        if (step.writesBesideTheCut) {
            EXPECT_NE(besideTheCut(disk), besideTheCut(previous));
        } else {
            EXPECT_EQ(besideTheCut(disk), besideTheCut(previous));
        }
        for (const TranscriptCue& cue : disk.cues) {
            EXPECT_TRUE(std::any_of(disk.segments.begin(), disk.segments.end(),
                                    [&](const Segment& segment) { return segment.id == cue.segId; }))
                << "\"" << cue.text << "\" names " << cue.segId;
        }
        previous = disk;
    }

    // What came after the edit is all still there at the end.
    const Sidecar last = readSidecarFile(path);
    ASSERT_EQ(last.cues.size(), 3u);
    EXPECT_EQ(last.aiTitle, "Two parts");
    EXPECT_EQ(last.chapters.size(), 2u);
    const HandoffRecord handoff = HandoffRecord::of(last);
    EXPECT_EQ(handoff.exports().size(), 1u);
    EXPECT_EQ(handoff.publishes().size(), 1u);
}

}  // namespace
}  // namespace brimloft::test
