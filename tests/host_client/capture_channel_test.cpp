/*
 * Tests MethodChannelCapture, the app's client of the brimloft/capture channel, against a
 * ScriptedHost sharing its ChannelMessenger. The tests script what each method answers with
 * answer, fail, on or hold, run the client's coroutine with test::runTask, and read back what was
 * sent through lastArguments. Replies are read strictly. A null reply, a missing member or a wrong
 * type becomes a ChannelError whose text names the method, the channel and the exact problem. The
 * host also calls the app through callApp for hotkeys, capture errors and transcription progress,
 * which reach handlers installed on the client.
 */
#include "host_client/capture_channel.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"

namespace brimloft {
namespace {

// Returns the map's keys in iteration order. The expected lists in the tests are in sending order,
// not alphabetical, so the checks that use this depend on ChannelMap keeping its insertion order.
std::vector<std::string> keysOf(const ChannelValue& value) {
    std::vector<std::string> keys;
    for (const auto& entry : value.asMap()) {
        keys.push_back(entry.first);
    }
    return keys;
}

// Members are built in declaration order, so the messenger exists before the scripted host and the
// client that both bind to it. Each test gets a fresh set.
class CaptureChannelTest : public ::testing::Test {
  protected:
    // The failure text of a call, or "" when it succeeded.
    template <typename T>
    std::string failureOf(QCoro::Task<T> task) {
        // Only a ChannelError is caught, so any other exception still fails the test. A successful
        // result is discarded.
        try {
            test::runTask(std::move(task));
        } catch (const ChannelError& error) {
            return error.what();
        }
        return "";
    }

    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
};

// screen and mic are required booleans. camera is an optional boolean that defaults to false.
// micReason is an optional string, and hotkeysHeld is an optional list of strings.
TEST_F(CaptureChannelTest, PermissionsReplies) {
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", false}});
    PermissionState state = test::runTask(capture.permissions());
    EXPECT_TRUE(state.screen);
    EXPECT_FALSE(state.mic);
    EXPECT_FALSE(state.camera) << "an absent camera right counts as not granted";

    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", true}, {"camera", true}});
    state = test::runTask(capture.permissions());
    EXPECT_FALSE(state.screen);
    EXPECT_TRUE(state.mic);
    EXPECT_TRUE(state.camera);

    // The previous reply gave neither micReason nor hotkeysHeld, so both stay at their empty
    // defaults.
    EXPECT_FALSE(state.micReason.has_value());
    EXPECT_TRUE(state.hotkeysHeld.empty());

    host.answer("permissions", ChannelMap{{"screen", true},
                                          {"mic", false},
                                          {"micReason", "no microphone found"},
                                          {"hotkeysHeld", ChannelList{"pause", "scrap"}}});
    state = test::runTask(capture.permissions());
    EXPECT_EQ(state.micReason, "no microphone found");
    EXPECT_EQ(state.hotkeysHeld, (std::vector<std::string>{"pause", "scrap"}));
    // Explicit nulls for the optional members are accepted rather than refused as a wrong type.
    host.answer("permissions", ChannelMap{{"screen", true},
                                          {"mic", true},
                                          {"micReason", ChannelValue()},
                                          {"hotkeysHeld", ChannelValue()}});
    state = test::runTask(capture.permissions());
    EXPECT_FALSE(state.micReason.has_value()) << "null reads as absent";

    struct Case {
        ChannelValue reply;
        const char* failure;
    };
    // Each reply breaks one rule. The text is the method and channel, then the reason, which names
    // the value's actual kind and the kind expected. An integer 1 is not taken as true.
    const Case cases[] = {
        {ChannelValue(), "\"permissions\" on brimloft/capture failed: the reply is null"},
        {ChannelMap{{"screen", true}},
         "\"permissions\" on brimloft/capture failed: reply member \"mic\" is missing"},
        {ChannelMap{{"screen", 1}, {"mic", true}},
         "\"permissions\" on brimloft/capture failed: reply member \"screen\" is an integer, "
         "expected "
         "a boolean"},
        {ChannelMap{{"screen", true}, {"mic", true}, {"camera", "yes"}},
         "\"permissions\" on brimloft/capture failed: reply member \"camera\" is a string, "
         "expected "
         "a boolean"},
        {ChannelList{},
         "\"permissions\" on brimloft/capture failed: the reply is a list, expected a map"},
        {ChannelMap{{"screen", true}, {"mic", false}, {"micReason", false}},
         "\"permissions\" on brimloft/capture failed: reply member \"micReason\" is a boolean, "
         "expected a string"},
        {ChannelMap{{"screen", true}, {"mic", true}, {"hotkeysHeld", "pause"}},
         "\"permissions\" on brimloft/capture failed: reply member \"hotkeysHeld\" is a string, "
         "expected a list"},
        {ChannelMap{{"screen", true}, {"mic", true}, {"hotkeysHeld", ChannelList{"pause", 1}}},
         "\"permissions\" on brimloft/capture failed: an element of \"hotkeysHeld\" is an "
         "integer, expected a string"},
    };
    // The scripted answer is replaced before each call, so each case is checked on its own.
    for (const Case& c : cases) {
        host.answer("permissions", c.reply);
        EXPECT_EQ(failureOf(capture.permissions()), c.failure);
    }
}

// Each list element is a map of kind, id and label. The parsed sources keep the reply's order and
// carry no rect.
TEST_F(CaptureChannelTest, ListSourcesReadsEveryElementInOrder) {
    host.answer(
        "listSources",
        ChannelList{ChannelMap{{"kind", "display"}, {"id", 1}, {"label", "Display 1 (1920×1080)"}},
                    ChannelMap{{"kind", "window"}, {"id", 0x3a00007}, {"label", "Terminal"}}});
    const std::vector<CaptureSource> sources = test::runTask(capture.listSources());
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0], (CaptureSource{"display", 1, "Display 1 (1920×1080)", std::nullopt}));
    EXPECT_EQ(sources[1], (CaptureSource{"window", 0x3a00007, "Terminal", std::nullopt}));

    host.answer("listSources", ChannelList{});
    EXPECT_TRUE(test::runTask(capture.listSources()).empty());

    struct Case {
        ChannelValue reply;
        const char* failure;
    };
    // The second case shows that one bad element fails the whole call even after a good one. The
    // last shows that each element must itself be a map.
    const Case cases[] = {
        {ChannelValue(), "\"listSources\" on brimloft/capture failed: the reply is null"},
        {ChannelList{ChannelMap{{"kind", "display"}, {"id", 1}, {"label", "A"}},
                     ChannelMap{{"kind", "window"}, {"id", 2}}},
         "\"listSources\" on brimloft/capture failed: reply member \"label\" is missing"},
        {ChannelList{ChannelMap{{"kind", "display"}, {"id", 1.0}, {"label", "A"}}},
         "\"listSources\" on brimloft/capture failed: reply member \"id\" is a double, expected an "
         "integer"},
        {ChannelList{"display"},
         "\"listSources\" on brimloft/capture failed: the reply is a string, expected a map"},
    };
    for (const Case& c : cases) {
        host.answer("listSources", c.reply);
        EXPECT_EQ(failureOf(capture.listSources()), c.failure);
    }
}

// A null reply means no region was chosen. A chosen region becomes a source of kind "region" whose
// id is the displayId, whose label is built from w and h, and whose rect carries x, y, w and h.
TEST_F(CaptureChannelTest, RegionSelectionAndTheArgumentsItCarries) {
    host.answer("selectRegion", ChannelValue());
    EXPECT_FALSE(test::runTask(capture.selectRegion()).has_value());

    host.answer("selectRegion",
                ChannelMap{{"x", 100}, {"y", 50}, {"w", 640}, {"h", 360}, {"displayId", 2}});
    const std::optional<CaptureSource> region = test::runTask(capture.selectRegion());
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->kind, "region");
    EXPECT_EQ(region->id, 2);
    EXPECT_EQ(region->label, "Region 640\u00d7360");
    EXPECT_EQ(region->rect, (CaptureRect{100, 50, 640, 360}));

    // Both replies are scripted up front; only the arguments sent are checked here.
    host.answer("start", {});
    host.answer("sourceThumbnail", QByteArray("png"));
    test::runTask(capture.start(*region, "/m/take.mp4", true, false, 1920, 30));
    // showCursor true and highlightClicks false come from defaults, since this call does not pass
    // them. A region then appends its rect as rx, ry, rw and rh after the common keys.
    EXPECT_EQ(host.lastArguments("start"), ChannelValue(ChannelMap{{"kind", "region"},
                                                                   {"id", 2},
                                                                   {"mic", true},
                                                                   {"systemAudio", false},
                                                                   {"path", "/m/take.mp4"},
                                                                   {"maxEdge", 1920},
                                                                   {"fps", 30},
                                                                   {"showCursor", true},
                                                                   {"highlightClicks", false},
                                                                   {"rx", 100},
                                                                   {"ry", 50},
                                                                   {"rw", 640},
                                                                   {"rh", 360}}));
    test::runTask(capture.sourceThumbnail(*region));
    EXPECT_EQ(keysOf(host.lastArguments("sourceThumbnail")),
              (std::vector<std::string>{"kind", "id", "maxWidth", "rx", "ry", "rw", "rh"}));
    // With no width given, sourceThumbnail asks for a maxWidth of 360.
    EXPECT_EQ(host.lastArguments("sourceThumbnail").asMap().find("maxWidth")->asInt(), 360);

    const CaptureSource display{"display", 1, "Display 1", std::nullopt};
    // A display has no rect, so rectArgs is empty and start sends none of the rx to rh keys.
    test::runTask(capture.start(display, "/m/take.mp4", false, true, 3840, 60));
    EXPECT_EQ(
        keysOf(host.lastArguments("start")),
        (std::vector<std::string>{"kind", "id", "mic", "systemAudio", "path", "maxEdge", "fps",
                                  "showCursor", "highlightClicks"}));
    EXPECT_TRUE(display.rectArgs().empty());

    // Members may arrive in any order; only the missing one, y here, fails the call.
    host.answer("selectRegion", ChannelMap{{"w", 640}, {"h", 360}, {"displayId", 2}, {"x", 100}});
    EXPECT_EQ(failureOf(capture.selectRegion()),
              "\"selectRegion\" on brimloft/capture failed: reply member \"y\" is missing");
}

TEST_F(CaptureChannelTest, StopExportTranscribeAndThumbnailReplies) {
    host.answer(
        "stop",
        ChannelMap{{"path", "/m/t.mp4"}, {"durationMs", 2040}, {"width", 1280}, {"height", 720}});
    const RecordingResult result = test::runTask(capture.stop());
    EXPECT_EQ(result.path, "/m/t.mp4");
    EXPECT_EQ(result.durationMs, 2040);
    EXPECT_EQ(result.width, 1280);
    EXPECT_EQ(result.height, 720);
    // durationMs must be an integer: 2040.5 is refused rather than rounded.
    host.answer(
        "stop",
        ChannelMap{{"path", "/m/t.mp4"}, {"durationMs", 2040.5}, {"width", 1}, {"height", 1}});
    EXPECT_NE(failureOf(capture.stop()), "");

    // Pause and scrap answer movie positions; a reply without them is a failure, not a zero.
    host.answer("pause", ChannelMap{{"atMs", 12310}});
    EXPECT_EQ(test::runTask(capture.pause()), 12310);
    host.answer("scrap", ChannelMap{{"startMs", 2310}, {"endMs", 12310}});
    EXPECT_EQ(test::runTask(capture.scrap()), (ScrapRange{2310, 12310}));
    host.answer("pause", {});
    EXPECT_NE(failureOf(capture.pause()), "");
    host.answer("scrap", {});
    EXPECT_NE(failureOf(capture.scrap()), "");
    // A numeric string is not read as a number.
    host.answer("pause", ChannelMap{{"atMs", "12310"}});
    EXPECT_NE(failureOf(capture.pause()), "");
    host.answer("scrap", ChannelMap{{"startMs", 2310}});
    EXPECT_NE(failureOf(capture.scrap()), "");

    host.answer("thumbnail", QByteArray("\x89PNG"));
    // Without a width, thumbnail sends a maxWidth of 480; the call below overrides it with 320.
    EXPECT_EQ(test::runTask(capture.thumbnail("/m/t.mp4", 1500)), QByteArray("\x89PNG"));
    EXPECT_EQ(host.lastArguments("thumbnail"),
              ChannelValue(ChannelMap{{"path", "/m/t.mp4"}, {"atMs", 1500}, {"maxWidth", 480}}));
    test::runTask(capture.thumbnail("/m/t.mp4", 0, 320));
    EXPECT_EQ(host.lastArguments("thumbnail").asMap().find("maxWidth")->asInt(), 320);
    host.answer("thumbnail", ChannelValue());
    EXPECT_EQ(failureOf(capture.thumbnail("/m/t.mp4", 0)),
              "\"thumbnail\" on brimloft/capture failed: the reply is null");

    // on answers with a function of the arguments. Here it echoes outPath, and exportMovie returns
    // that reply as the written path.
    host.on("export",
            [](const ChannelValue& arguments) { return *arguments.asMap().find("outPath"); });
    EXPECT_EQ(
        test::runTask(capture.exportMovie("/m/t.mp4", {{0, 1000}, {3000, 4500}}, "/m/t edit.mp4")),
        "/m/t edit.mp4");
    // Each in and out pair becomes a map of inMs and outMs, kept in the given order.
    EXPECT_EQ(host.lastArguments("export"),
              ChannelValue(ChannelMap{
                  {"path", "/m/t.mp4"},
                  {"outPath", "/m/t edit.mp4"},
                  {"segments", ChannelList{ChannelMap{{"inMs", 0}, {"outMs", 1000}},
                                           ChannelMap{{"inMs", 3000}, {"outMs", 4500}}}}}));

    // Each reply element becomes a TranscribedWord of start, end and text, in reply order.
    host.answer("transcribe",
                ChannelList{ChannelMap{{"startMs", 100}, {"endMs", 400}, {"text", "hello"}},
                            ChannelMap{{"startMs", 450}, {"endMs", 900}, {"text", "world"}}});
    EXPECT_EQ(test::runTask(capture.transcribeWords("/m/t.mp4")),
              (std::vector<TranscribedWord>{{100, 400, "hello"}, {450, 900, "world"}}));

    // A job id rides along when given, and names the jobs to cancel.
    test::runTask(capture.exportMovie("/m/t.mp4", {{0, 1000}}, "/m/t edit.mp4", "page 4"));
    // The job id is appended last, after path, outPath and segments.
    EXPECT_EQ(keysOf(host.lastArguments("export")),
              (std::vector<std::string>{"path", "outPath", "segments", "jobId"}));
    EXPECT_EQ(host.lastArguments("export").asMap().find("jobId")->asString(), "page 4");
    test::runTask(capture.transcribeWords("/m/t.mp4", "page 4"));
    EXPECT_EQ(host.lastArguments("transcribe"),
              ChannelValue(ChannelMap{{"path", "/m/t.mp4"}, {"jobId", "page 4"}}));
    // cancelJobs sends only the job id, and its null reply is accepted.
    host.answer("cancelJobs", ChannelValue());
    test::runTask(capture.cancelJobs("page 4"));
    EXPECT_EQ(host.lastArguments("cancelJobs"), ChannelValue(ChannelMap{{"jobId", "page 4"}}));

    // This reply is a bare boolean, not a map, and a null in its place is refused.
    host.answer("requestMicPermission", true);
    EXPECT_TRUE(test::runTask(capture.requestMicPermission()));
    host.answer("requestMicPermission", ChannelValue());
    EXPECT_EQ(failureOf(capture.requestMicPermission()),
              "\"requestMicPermission\" on brimloft/capture failed: the reply is null");
}

// The reply is a map holding a list of stretches, each a start and end in ms, plus two double
// levels, floorDb and thresholdDb.
TEST_F(CaptureChannelTest, FindSilencesSendsItsLimitsAndReadsTheStretches) {
    host.answer("findSilences",
                ChannelMap{{"stretches", ChannelList{ChannelMap{{"startMs", 0}, {"endMs", 640}},
                                                     ChannelMap{{"startMs", 2760}, {"endMs", 3600}}}},
                           {"floorDb", -61.5},
                           {"thresholdDb", -49.5}});
    const SilenceReport report = test::runTask(capture.findSilences("/m/t.mp4"));
    EXPECT_EQ(report.stretches, (std::vector<SourceRange>{{0, 640}, {2760, 3600}}));
    EXPECT_DOUBLE_EQ(report.floorDb, -61.5);
    EXPECT_DOUBLE_EQ(report.thresholdDb, -49.5);
    // The host's own minimum unless one is given; a job id when given.
    EXPECT_EQ(host.lastArguments("findSilences"), ChannelValue(ChannelMap{{"path", "/m/t.mp4"}}));
    // The second and third arguments are the minimum length in ms and the job id, and each appears
    // after path.
    test::runTask(capture.findSilences("/m/t.mp4", 600, "page 4"));
    EXPECT_EQ(host.lastArguments("findSilences"),
              ChannelValue(ChannelMap{{"path", "/m/t.mp4"}, {"minMs", 600}, {"jobId", "page 4"}}));

    struct Case {
        ChannelValue reply;
        std::string failure;
    };
    // Each case holds only the reason; the loop adds the method and channel in front. The last
    // case shows that an integer level is refused, not widened to a double.
    for (const Case& c : {
             Case{ChannelList{}, "the reply is a list, expected a map"},
             Case{ChannelMap{{"floorDb", -60.0}, {"thresholdDb", -50.0}},
                  "reply member \"stretches\" is missing"},
             Case{ChannelMap{{"stretches", ChannelList{ChannelMap{{"startMs", 0}}}},
                             {"floorDb", -60.0},
                             {"thresholdDb", -50.0}},
                  "reply member \"endMs\" is missing"},
             Case{ChannelMap{{"stretches", ChannelList{}}, {"floorDb", -60}, {"thresholdDb", -50.0}},
                  "reply member \"floorDb\" is an integer, expected a double"},
         }) {
        host.answer("findSilences", c.reply);
        EXPECT_EQ(failureOf(capture.findSilences("/m/t.mp4")),
                  "\"findSilences\" on brimloft/capture failed: " + c.failure);
    }
}

// Each hotkey method runs its own handler once. An unknown method and any arguments are ignored,
// and every call is answered with null rather than refused.
TEST_F(CaptureChannelTest, HotkeyCallsRunTheirHandlerAndEveryCallSucceeds) {
    std::vector<std::string> ran;
    capture.setHotkeyHandlers([&] { ran.push_back("toggle"); }, [&] { ran.push_back("pause"); },
                              [&] { ran.push_back("scrap"); });
    for (const char* method : {"hotkeyToggle", "hotkeyPause", "hotkeyScrap", "somethingElse"}) {
        EXPECT_TRUE(test::runTask(host.callApp(method, ChannelMap{{"ignored", 1}})).isNull())
            << method;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"toggle", "pause", "scrap"}));

    // Installing again replaces all three handlers, so only the new toggle handler runs.
    capture.setHotkeyHandlers([&] { ran.push_back("toggle2"); }, [] {}, [] {});
    test::runTask(host.callApp("hotkeyToggle"));
    EXPECT_EQ(ran.back(), "toggle2");
}

// ours is a required boolean in the reply. A refusal from the host passes its own text through
// after the method and channel.
TEST_F(CaptureChannelTest, ProbeMovieSendsThePathAndReadsTheReply) {
    host.answer("probeMovie",
                ChannelMap{{"durationMs", 4200}, {"width", 1280}, {"height", 720}, {"ours", true}});
    const MovieProbe probe = test::runTask(capture.probeMovie("/m/Take.mp4"));
    EXPECT_EQ(host.lastArguments("probeMovie"), ChannelValue(ChannelMap{{"path", "/m/Take.mp4"}}));
    EXPECT_EQ(probe.durationMs, 4200);
    EXPECT_EQ(probe.width, 1280);
    EXPECT_EQ(probe.height, 720);
    EXPECT_TRUE(probe.ours);

    host.answer("probeMovie", ChannelMap{{"durationMs", 1}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(failureOf(capture.probeMovie("/m/x.mp4")),
              "\"probeMovie\" on brimloft/capture failed: reply member \"ours\" is missing");
    // fail makes the host refuse the call with this text.
    host.fail("probeMovie", "cannot read the movie");
    EXPECT_EQ(failureOf(capture.probeMovie("/m/x.mp4")),
              "\"probeMovie\" on brimloft/capture failed: cannot read the movie");
}

// Capture errors come in beside the hotkeys; either set of handlers can be installed first.
TEST_F(CaptureChannelTest, CaptureErrorsReachTheirHandlerBesideTheHotkeys) {
    std::vector<CaptureError> errors;
    int toggles = 0;
    capture.setCaptureErrorHandler([&](CaptureError error) { errors.push_back(error); });
    EXPECT_TRUE(test::runTask(host.callApp("hotkeyToggle")).isNull()) << "no hotkey handler yet";
    // Hotkey handlers are installed after the error handler; the captureError call that follows
    // proves the earlier handler was kept.
    capture.setHotkeyHandlers([&] { ++toggles; }, [] {}, [] {});
    test::runTask(host.callApp("captureError", ChannelMap{{"source", "microphone"},
                                                          {"message", "the microphone stopped"},
                                                          {"fatal", false}}));
    test::runTask(host.callApp("hotkeyToggle"));
    test::runTask(host.callApp(
        "captureError",
        ChannelMap{{"source", "disk"}, {"message", "the disk is full"}, {"fatal", true}}));
    EXPECT_EQ(toggles, 1);
    // Each report becomes a CaptureError of source, message and fatal, in arrival order.
    EXPECT_EQ(errors, (std::vector<CaptureError>{{"microphone", "the microphone stopped", false},
                                                 {"disk", "the disk is full", true}}));

    // A malformed report is refused, so that the host's log shows it, and reaches no handler.
    const ChannelValue malformed[] = {
        ChannelValue(),
        ChannelMap{{"source", "disk"}, {"message", "full"}},
        ChannelMap{{"source", "disk"}, {"message", 5}, {"fatal", true}},
    };
    // The cases are null, a missing fatal, and a non-string message. The check accepts any
    // std::exception, not only a ChannelError.
    for (const ChannelValue& arguments : malformed) {
        EXPECT_THROW(test::runTask(host.callApp("captureError", arguments)), std::exception);
    }
    // Only the two well-formed reports were recorded.
    EXPECT_EQ(errors.size(), 2u);
}

// The host's reports of a transcription's progress reach the handler of the call with that job
// id, only while that call runs.
TEST_F(CaptureChannelTest, TranscribeProgressReachesTheCallOfItsJobWhileItRuns) {
    // Sends one progress report from the host for the given job, with a fixed total of 60000 ms.
    const auto report = [&](const char* jobId, std::int64_t doneMs) {
        return test::runTask(host.callApp(
            "transcribeProgress",
            ChannelMap{{"jobId", jobId}, {"doneMs", doneMs}, {"totalMs", 60000}}));
    };
    host.answer("transcribe", ChannelList{});
    // hold keeps the transcribe reply back until the gate is released, so the call stays in
    // progress while reports arrive.
    test::ReplyGate& gate = host.hold("transcribe");
    std::vector<TranscribeProgress> heard;
    // QCoro tasks start when created, so this call is already waiting on the held reply,
    // registered under job "page 4", before runTask awaits it.
    QCoro::Task<std::vector<TranscribedWord>> call = capture.transcribeWords(
        "/m/t.mp4", "page 4", [&](TranscribeProgress progress) { heard.push_back(progress); });
    report("page 4", 15000);
    report("page 5", 20000);  // another page's transcription
    report("page 4", 30000);
    // Only page 4's two reports arrive, each as done and total.
    EXPECT_EQ(heard, (std::vector<TranscribeProgress>{{15000, 60000}, {30000, 60000}}));

    gate.release();
    // Releasing the gate lets the empty-list reply through and the call completes.
    EXPECT_TRUE(test::runTask(std::move(call)).empty());
    report("page 4", 45000);
    EXPECT_EQ(heard.size(), 2u) << "a report after the call ended reaches nobody";

    // Without a job id there is nothing to report against; a malformed report is refused.
    host.answer("transcribe", ChannelList{});
    test::runTask(capture.transcribeWords("/m/t.mp4", {}, [&](TranscribeProgress progress) {
        heard.push_back(progress);
    }));
    // This report lacks totalMs, so it is refused.
    EXPECT_THROW(test::runTask(host.callApp("transcribeProgress",
                                            ChannelMap{{"jobId", "page 4"}, {"doneMs", 5}})),
                 std::exception);
    // Neither the call without a job id nor the malformed report added anything.
    EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace brimloft
