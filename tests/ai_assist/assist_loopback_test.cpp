// The assist's pure pieces around a real request: a cut's transcript goes out as the prompt
// through the configured client to a loopback Messages API, and the fenced answer that comes
// back lands in the sidecar as the store will put it there.
#include <gtest/gtest.h>

#include <chrono>

#include "ai_assist/ai_assist.h"
#include "ai_http/ai_http.h"
#include "tests/support/http_peers/messages_server.h"
#include "tests/support/run_task.h"

namespace brimloft {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

TEST(AssistLoopbackTest, TranscriptOutAnswerIn) {
    // Three segments, the middle one deleted: its cue is not in the prompt, and the third
    // segment's cue moves 10 s earlier on the cut's timeline.
    Sidecar sidecar{
        .file = "Take.mp4",
        .durationMs = 40000,
        .segments = {{.id = "s1", .sourceInMs = 0, .sourceOutMs = 10000},
                     {.id = "s2",
                      .sourceInMs = 10000,
                      .sourceOutMs = 20000,
                      .state = std::string(segment_state::deleted)},
                     {.id = "s3", .sourceInMs = 20000, .sourceOutMs = 40500}},
        .order = {"s1", "s3"},
        .cues = {{.segId = "s1", .startMs = 1234, .endMs = 3000, .text = "Hello there."},
                 {.segId = "s2", .startMs = 12000, .endMs = 13000, .text = "Oops."},
                 {.segId = "s3", .startMs = 25000, .endMs = 27000, .text = "Now the build."}},
        .aiTitle = "Old"};
    const Storyboard storyboard(sidecar);
    const std::int64_t totalMs = storyboard.renderedDurationMs();
    ASSERT_EQ(totalMs, 30500);

    test::MessagesServer server;
    server.enqueue(test::messages_api::error(529, "overloaded_error", "Overloaded"));
    server.enqueue(test::messages_api::text(
        "```json\n"
        R"({"title": " Building the demo ", "summary": "A greeting. Then the build.",)"
        R"( "chapters": [{"atSeconds": 0, "title": "Hello"}, {"atSeconds": 14.9996, "title": "Build"},)"
        R"( {"atSeconds": 30.5, "title": "Past the end"}]})"
        "\n```"));
    kiv::AiServiceSettings settings{.baseUrl = server.baseUrl()};
    settings.sleep = [](milliseconds) -> QCoro::Task<void> { co_return; };
    const std::optional<kiv::AiClient> client = kiv::aiClientOrNull(server.apiKey(), settings);
    ASSERT_TRUE(client);

    const std::string reply = test::runTask(client->ask(
        assistPrompt(storyboard.outputCues(), totalMs), std::string(kAssistSystemPrompt)));
    applyAssistAnswer(sidecar, parseAssistAnswer(reply, storyboard.renderedDurationMs()),
                      sys_days{year{2025} / May / 6} + 7h);

    ASSERT_EQ(server.requests().size(), 2u);
    const Json sent = Json::parse(server.requests()[1].body.toStdString());
    EXPECT_EQ(sent["messages"][0]["content"],
              "Transcript of a 31-second screen recording (timestamps are seconds from the "
              "start):\n\n[1.23s] Hello there.\n[15.00s] Now the build.");
    EXPECT_EQ(sent["system"], kAssistSystemPrompt);

    EXPECT_EQ(sidecar.aiTitle, "Building the demo");
    EXPECT_EQ(sidecar.chapters, (std::vector<Chapter>{{0, "Hello"}, {15000, "Build"}}));
    EXPECT_EQ(sidecar.extra["aiSummary"].dump(),
              R"({"summary":"A greeting. Then the build.","provider":"byo-claude",)"
              R"("generatedAt":"2025-05-06T07:00:00.000Z"})");
    // The sidecar writes and reads back with the answer in it.
    EXPECT_EQ(Sidecar::parse(sidecar.toText()), sidecar);
}

}  // namespace
}  // namespace brimloft
