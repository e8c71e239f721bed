// The store's AI assist against a loopback Messages API: the refusals before any request, an
// answer that lands in the sidecar, and failures that leave the sidecar as it was.
#include <gtest/gtest.h>

#include <QCoroSignal>
#include <chrono>

#include "ai_assist/ai_assist.h"
#include "kiv_ai/transport.h"
#include "ai_http/ai_http.h"
#include "store_ops_fixture.h"
#include "tests/support/http_peers/messages_server.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

// Fixture that opens a sidecar through StoreOpsFixture and adds a loopback Messages server, which
// each test fills with canned answers and whose received requests it reads back.
class StoreAiTest : public StoreOpsFixture<::testing::Test> {
  protected:
    std::optional<kiv::AiClient> client() {
        kiv::AiServiceSettings settings{.baseUrl = server.baseUrl()};
        // The sleep hook returns at once, so any wait the client takes through it costs the test
        // no real time.
        settings.sleep = [](milliseconds) -> QCoro::Task<void> { co_return; };
        // The result is optional, so it can be passed straight to aiAssist, the same as the
        // std::nullopt used for the missing-key case.
        return kiv::aiClientOrNull(server.apiKey(), settings);
    }

    // A 6-second cut with a cue in each kept piece, an old title and an old chapter.
    void openTranscribed() {
        Sidecar sidecar = twoPieces();
        // Cue times are in source milliseconds; B starts at 10500, which lies inside the second
        // kept piece.
        sidecar.cues = {{"A", 1234, 2000, "Hello there."}, {"B", 10500, 11500, "The build."}};
        sidecar.aiTitle = "Old title";
        sidecar.chapters = {{0, "Old chapter"}};
        open(sidecar);
    }

    MessagesServer server;
};

// Both refusals are checked on one store in order, and each one emits changed exactly once.
TEST_F(StoreAiTest, NoClientOrNoTranscriptStopsWithAMessageAndNoRequest) {
    Sidecar sidecar = twoPieces();
    open(sidecar);
    const std::string before = fileText();

    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    runTask(store->aiAssist(std::nullopt));
    EXPECT_EQ(store->errorText(),
              "Add your Anthropic key first (BYO key — your account, your bill).");
    EXPECT_EQ(changed.count(), 1);

    // There is a client now, but twoPieces carries no cues, so the transcript refusal is the one
    // that comes next.
    runTask(store->aiAssist(client()));
    EXPECT_EQ(store->errorText(), "Transcribe first — the AI titles what was actually said.");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(store->aiBusy());
    // Neither refusal reached the server or touched the sidecar file.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(fileText(), before);
}

TEST_F(StoreAiTest, AnAnswerFillsTitleSummaryAndChaptersIntoTheSidecar) {
    openTranscribed();
    // The answer is fenced as json with a padded title. 4.0004 s should round to 4000 ms, 6 s lies
    // at the end of the 6-second cut, and a string atSeconds should be dropped.
    server.enqueue(messages_api::text(
        "```json\n"
        R"({"title": "  Building the demo ", "summary": "A greeting. Then the build.",)"
        R"( "chapters": [{"atSeconds": 0, "title": "Hello"}, {"atSeconds": 4.0004, "title": " Build "},)"
        R"( {"atSeconds": 6, "title": "Past the end"}, {"atSeconds": "1", "title": "Bad"}]})"
        "\n```"));
    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    runTask(store->aiAssist(client()));

    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_FALSE(store->aiBusy());
    // Two changed signals for the whole run, with aiBusy false again at the end.
    EXPECT_EQ(changed.count(), 2);
    // The prompt: the cut's length and its cues in output time.
    ASSERT_EQ(server.requests().size(), 1u);
    const Json sent = Json::parse(server.requests()[0].body.toStdString());
    // Output time for B: the first kept piece is 4000 ms long, so source 10500 becomes 4000 + 500
    // = 4500, shown as [4.50s]. Cue A at 1234 ms shows as [1.23s].
    EXPECT_EQ(sent["messages"][0]["content"],
              "Transcript of a 6-second screen recording (timestamps are seconds from the "
              "start):\n\n[1.23s] Hello there.\n[4.50s] The build.");
    EXPECT_EQ(sent["system"], kAssistSystemPrompt);

    const Json written = fileJson();
    EXPECT_EQ(written["ai"]["title"], "Building the demo");
    // Comparing the dumps checks the key order as well: summary, provider, then a generatedAt
    // taken from the fixture clock.
    EXPECT_EQ(written["aiSummary"].dump(), (Json{{"summary", "A greeting. Then the build."},
                                                 {"provider", "byo-claude"},
                                                 {"generatedAt", isoUtc(clock.now())}})
                                               .dump());
    EXPECT_EQ(store->session().sidecar().chapters, (std::vector<Chapter>{{0, "Hello"}, {4000, "Build"}}));
    EXPECT_EQ(fileText(), store->session().sidecar().toText());
    // Writing the AI result adds no undo step.
    EXPECT_FALSE(store->session().history().canUndo());
}

TEST_F(StoreAiTest, FailuresShowTheirTextAndLeaveTheSidecarAsItWas) {
    struct Case {
        const char* what;
        CannedResponse answer;
        std::string failureStart;
    };
    const std::vector<Case> cases = {
        {"not JSON once unfenced", messages_api::text("```{\"title\": \"x\"}```"), ""},
        {"title is a number", messages_api::text(R"({"title": 5})"), ""},
        {"chapters not a list",
         messages_api::text(R"({"title": "New", "summary": "s", "chapters": {}})"), ""},
        {"chapter not an object",
         messages_api::text(R"({"title": "New", "chapters": [{"atSeconds": 0, "title": "a"}, 3]})"),
         ""},
        {"a refused request", messages_api::error(400, "invalid_request_error", "bad prompt"), ""},
        // Once written, a summary this deep made the recording impossible to open.
        {"summary nested 300 deep",
         messages_api::text(R"({"title": "New", "summary": )" + std::string(300, '[') +
                            std::string(300, ']') + "}"),
         ""},
    };
    openTranscribed();
    const std::string before = fileText();
    // Every case runs on the same store in turn, so each one also shows that the case before it
    // left the file and memory as they were.
    const Sidecar inMemory = store->session().sidecar();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.answer);
        runTask(store->aiAssist(client()));
        ASSERT_TRUE(store->errorText());
        EXPECT_FALSE(store->errorText()->empty());
        EXPECT_FALSE(store->aiBusy());
        EXPECT_EQ(fileText(), before);
        EXPECT_EQ(store->session().sidecar(), inMemory);
    }
}

// A title that is blank once trimmed keeps the old title. A chapter at 60 s lies beyond the
// 6-second cut, so the old chapters stay, while the summary is still written.
TEST_F(StoreAiTest, ChaptersOutsideTheCutKeepTheOldOnesAndABlankTitleKeepsTheOldTitle) {
    openTranscribed();
    server.enqueue(messages_api::text(
        R"({"title": "   ", "summary": "Short.", "chapters": [{"atSeconds": 60, "title": "Far"}]})"));
    runTask(store->aiAssist(client()));
    EXPECT_EQ(store->errorText(), std::nullopt);
    const Json written = fileJson();
    EXPECT_EQ(written["ai"]["title"], "Old title");
    EXPECT_EQ(written["aiSummary"]["summary"], "Short.");
    EXPECT_EQ(store->session().sidecar().chapters, (std::vector<Chapter>{{0, "Old chapter"}}));
}

TEST_F(StoreAiTest, AnAnswerMeetsTheCutAsItStandsWhenItArrivesAndOutlivesThePage) {
    openTranscribed();
    server.enqueue(messages_api::text(
        R"({"title": "Late", "summary": "s", "chapters": [{"atSeconds": 0, "title": "One"},)"
        R"( {"atSeconds": 3, "title": "Two"}, {"atSeconds": 5, "title": "Three"}]})"));
    // The request goes out only when the test lets it.
    ReplyGate gate;
    // The send waits for the gate to be released and only then makes the real HTTP request, so the
    // test can edit the cut while the request is pending.
    const kiv::AiSend send =
        [&gate](kiv::AiHttpRequest request) -> QCoro::Task<kiv::AiHttpResponse> {
        if (!gate.isReleased()) {
            co_await qCoro(&gate, &ReplyGate::released);
        }
        co_return co_await kiv::httpAiSend(std::move(request));
    };
    // The client is built by hand here so that its transport goes through the gated send instead
    // of the plain HTTP one.
    const kiv::AiClient held(kiv::AnthropicMessagesTransport(
                                 send, server.apiKey(), server.baseUrl(), kiv::kAnthropicVersion),
                             kiv::kAiModel, kiv::kAiMaxTokens, 0,
                             [](int) -> QCoro::Task<void> { co_return; });
    // The task runs detached, so the test carries on while aiAssist is still pending, and the
    // store already reports aiBusy.
    startDetached(store->aiAssist(held));
    EXPECT_TRUE(store->aiBusy());

    // While the model thinks, B goes: the cut is 4 s now, and the page closes.
    store->deleteSegment("B");
    // Deleting B leaves only A's 4000 ms piece, down from 6000.
    ASSERT_EQ(store->session().cut().totalMs(), 4000);
    store->closePage();
    // The store goes when the request has ended, which takes real network turns.
    QSignalSpy gone(store.get(), &QObject::destroyed);
    // Dropping the test's pointer does not destroy the store while the request is pending, so no
    // destroyed signal has fired yet.
    store.reset();
    EXPECT_EQ(gone.count(), 0);
    gate.release();
    // The 30-second limit allows for the real loopback network round trip.
    ASSERT_TRUE(gone.wait(30000));

    // The prompt announced the 6-second cut; the chapter at 5 s no longer fits the 4-second one.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].body.indexOf("Transcript of a 6-second"), -1);
    const Sidecar written = Sidecar::parse(fileText());
    EXPECT_EQ(written.aiTitle, "Late");
    // The chapters are checked against the 4000 ms cut: 0 and 3000 fit, while 5 s (5000 ms) lies
    // past its end and is dropped.
    EXPECT_EQ(written.chapters, (std::vector<Chapter>{{0, "One"}, {3000, "Two"}}));
    // The deletion made while waiting was saved together with the AI result.
    EXPECT_EQ(written.order, std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace brimloft::test
