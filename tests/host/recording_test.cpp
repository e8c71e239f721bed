extern "C" {
#include <libavutil/time.h>
}

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/settle.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;

class RecordingTest : public HostTest {};

// The least and the most time a take can have recorded, from when each call was sent and when
// its reply came: the host acts somewhere in between. A busy machine widens the bounds instead of
// breaking them.
struct RecordedBounds {
    double least = 0;
    double most = 0;
};

// About 3 s of wall time with a 1 s pause in the middle; the movie keeps only the recorded time.
QCoro::Task<std::pair<RecordingResult, RecordedBounds>> pausedTake(MethodChannelCapture& capture,
                                                                   CaptureSource source,
                                                                   std::string path) {
    QElapsedTimer clock;
    clock.start();
    const auto now = [&] { return clock.nsecsElapsed() / 1e9; };
    const double startSent = now();
    co_await capture.start(source, path, true, true, 1920, 30);
    const double startReplied = now();
    co_await delay(1000ms);
    const double pauseSent = now();
    co_await capture.pause();
    const double pauseReplied = now();
    co_await delay(1000ms);
    const double resumeSent = now();
    co_await capture.resume();
    const double resumeReplied = now();
    co_await delay(1000ms);
    const double stopSent = now();
    const RecordingResult result = co_await capture.stop();
    const double stopReplied = now();
    co_return std::pair{result,
                        RecordedBounds{(pauseSent - startReplied) + (stopSent - resumeReplied),
                                       (pauseReplied - startSent) + (stopReplied - resumeSent)}};
}

TEST_F(RecordingTest, PausedTimeIsLeftOutAndPictureAndSoundStayTogether) {
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const auto tone = playTone();
    const std::string path = moviePath("paused take.mp4");

    const auto [result, recorded] = runTask(pausedTake(capture, firstDisplay(), path));

    EXPECT_EQ(result.path, path);
    EXPECT_EQ(result.width, 1920);
    EXPECT_EQ(result.height, 1080);

    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    ASSERT_EQ(movie.audio.size(), 1u);
    const StreamInfo& video = movie.video.front();
    const StreamInfo& audio = movie.audio.front();
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.pixelFormat, "yuv420p");
    EXPECT_EQ(audio.codec, "aac");
    EXPECT_EQ(video.width, 1920);
    EXPECT_EQ(video.height, 1080);
    // Judged by the movie's own frame times: one frame is the least the movie can be off by.
    ASSERT_GT(video.frames, 0);
    const double frame = 1.0 / 30;
    EXPECT_GE(video.end, recorded.least - frame) << "the paused second is left out, no more";
    EXPECT_LE(video.end, recorded.most + frame) << "the paused second is left out";
    EXPECT_NEAR(video.end, result.durationMs / 1000.0, frame);
    EXPECT_NEAR(static_cast<double>(video.frames), video.end * 30, 4);
    // Both tracks end together: the pause cut the same span out of each.
    EXPECT_NEAR(audio.end, video.end, 0.03);
    EXPECT_GT(meanVolumeDb(path), -40.0);

    const std::vector<double> keyframes = keyframeTimes(path);
    ASSERT_FALSE(keyframes.empty());
    EXPECT_LT(keyframes.front(), frame);
    for (std::size_t i = 1; i < keyframes.size(); ++i) {
        EXPECT_LE(keyframes[i] - keyframes[i - 1], 2.0 + 1e-6);
    }
}

// What pause and scrap answer on a real take, with the wall clock's bounds around each call.
struct MarkedTake {
    std::int64_t firstPauseMs = 0;
    ScrapRange scrapWhilePaused;  // right after the first pause
    ScrapRange scrapRunning;      // 7.5 s after the resume
    std::int64_t secondPauseMs = 0;
    ScrapRange scrapAtTheEnd;  // right after the second pause; the take stops paused
    RecordedBounds beforeFirstPause;
    RecordedBounds betweenPauses;  // from the resume to the second pause
    RecordedBounds resumeToRunningScrap;
    RecordingResult result;
};

QCoro::Task<MarkedTake> markedTake(MethodChannelCapture& capture, CaptureSource source,
                                   std::string path) {
    QElapsedTimer clock;
    clock.start();
    const auto now = [&] { return clock.nsecsElapsed() / 1e6; };
    MarkedTake take;
    const double startSent = now();
    co_await capture.start(source, path, false, false, 1920, 30);
    const double startReplied = now();
    co_await delay(3000ms);
    const double pauseSent = now();
    take.firstPauseMs = co_await capture.pause();
    const double pauseReplied = now();
    take.scrapWhilePaused = co_await capture.scrap();
    co_await delay(500ms);
    const double resumeSent = now();
    co_await capture.resume();
    const double resumeReplied = now();
    co_await delay(7500ms);
    const double scrapSent = now();
    take.scrapRunning = co_await capture.scrap();
    const double scrapReplied = now();
    co_await delay(500ms);
    const double secondPauseSent = now();
    take.secondPauseMs = co_await capture.pause();
    const double secondPauseReplied = now();
    take.scrapAtTheEnd = co_await capture.scrap();
    take.result = co_await capture.stop();
    take.beforeFirstPause = {pauseSent - startReplied, pauseReplied - startSent};
    take.betweenPauses = {secondPauseSent - resumeReplied, secondPauseReplied - resumeSent};
    take.resumeToRunningScrap = {scrapSent - resumeReplied, scrapReplied - resumeSent};
    co_return take;
}

// Pause and scrap answer positions on the movie's own clock: a take stopped while paused ends
// where the pause said it began, and a scrap covers the 10 s of movie before where it is (across
// an earlier pause; never before the start).
TEST_F(RecordingTest, PauseAndScrapAnswerPositionsInTheMovie) {
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const std::string path = moviePath("marked take.mp4");

    const MarkedTake take = runTask(markedTake(capture, firstDisplay(), path));

    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    const double frameMs = 1000.0 / 30;
    // Within a frame, and the millisecond the positions are cut to.
    EXPECT_NEAR(movie.video.front().end * 1000, static_cast<double>(take.secondPauseMs),
                frameMs + 1);
    EXPECT_NEAR(static_cast<double>(take.result.durationMs),
                static_cast<double>(take.secondPauseMs), frameMs + 1);

    const auto within = [&](double value, const RecordedBounds& bounds) {
        return value >= bounds.least - 1 && value <= bounds.most + 1;
    };
    EXPECT_PRED2(within, take.firstPauseMs, take.beforeFirstPause);
    EXPECT_PRED2(within, take.secondPauseMs - take.firstPauseMs, take.betweenPauses);

    EXPECT_EQ(take.scrapWhilePaused, (ScrapRange{0, take.firstPauseMs}))
        << "less than 10 s recorded: from the take's start to the pause";
    EXPECT_EQ(take.scrapRunning.toMs - take.scrapRunning.fromMs, 10000);
    EXPECT_PRED2(within, take.scrapRunning.toMs - take.firstPauseMs, take.resumeToRunningScrap);
    EXPECT_EQ(take.scrapAtTheEnd, (ScrapRange{take.secondPauseMs - 10000, take.secondPauseMs}));
    EXPECT_LT(take.scrapAtTheEnd.fromMs, take.firstPauseMs) << "a pause does not stop a scrap";
}

struct SizeCase {
    const char* name;
    const char* kind;  // "display", "region" or "window"
    QRect rect;        // the region on its display, or the peer window's geometry
    int maxEdge;
    int width;
    int height;
};

class RecordedSizeTest : public HostTest, public ::testing::WithParamInterface<SizeCase> {};

QCoro::Task<RecordingResult> shortTake(MethodChannelCapture& capture, CaptureSource source,
                                       std::string path, int maxEdge) {
    co_await capture.start(source, path, false, false, maxEdge, 30);
    co_await delay(600ms);
    co_return co_await capture.stop();
}

TEST_P(RecordedSizeTest, MovieHasTheSourcesEvenSizeWithinMaxEdge) {
    const SizeCase& c = GetParam();
    CaptureSource source = firstDisplay();
    PeerWindow peer;
    if (std::string(c.kind) == "window") {
        peer =
            showPeerWindow("Sized window", c.rect.x(), c.rect.y(), c.rect.width(), c.rect.height());
        source = CaptureSource{"window", peer.id, "Sized window", std::nullopt};
    } else {
        peer = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
        if (std::string(c.kind) == "region") {
            source.kind = "region";
            source.rect = CaptureRect{c.rect.x(), c.rect.y(), c.rect.width(), c.rect.height()};
        }
    }
    const std::string path = moviePath(std::string(c.name) + ".mp4");
    const RecordingResult result = runTask(shortTake(capture, source, path, c.maxEdge));

    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    EXPECT_TRUE(movie.audio.empty());
    EXPECT_EQ(movie.video.front().width, c.width);
    EXPECT_EQ(movie.video.front().height, c.height);
    EXPECT_NEAR(movie.video.front().end, result.durationMs / 1000.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RecordedSizeTest,
    ::testing::Values(SizeCase{"display_1280", "display", {}, 1280, 1280, 720},
                      SizeCase{"display_full", "display", {}, 1920, 1920, 1080},
                      SizeCase{"region", "region", QRect(100, 80, 640, 360), 1920, 640, 360},
                      SizeCase{"odd_region", "region", QRect(7, 9, 801, 601), 1920, 800, 600},
                      SizeCase{"large_region", "region", QRect(0, 0, 1600, 900), 1280, 1280, 720},
                      SizeCase{"window", "window", QRect(200, 150, 500, 300), 1920, 500, 300},
                      SizeCase{"odd_window", "window", QRect(50, 60, 333, 251), 1920, 332, 250}),
    [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

TEST_F(RecordingTest, StartThatCannotRecordFailsAndLeavesNothingRunning) {
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const CaptureSource display = firstDisplay();
    std::int64_t goneWindow = 0;
    {
        PeerWindow closed = showPeerWindow("Closed soon", 10, 10, 200, 200);
        goneWindow = closed.id;
    }
    const std::filesystem::path folder(home.path());
    std::filesystem::create_directories(folder / "a folder.mp4");

    struct Case {
        const char* what;
        CaptureSource source;
        std::string path;
        bool mic;
        const char* pulseServer;  // replaces PULSE_SERVER for the case when set
    };
    const Case cases[] = {
        {"missing folder", display, (folder / "no such folder" / "m.mp4").string(), false, nullptr},
        {"path is a folder", display, (folder / "a folder.mp4").string(), false, nullptr},
        {"window gone",
         {"window", goneWindow, "Closed soon", std::nullopt},
         (folder / "window.mp4").string(),
         false,
         nullptr},
        {"display gone",
         {"display", 424242, "Display 9", std::nullopt},
         (folder / "display.mp4").string(),
         false,
         nullptr},
        {"region off its display",
         {"region", display.id, "", CaptureRect{1800, 0, 400, 300}},
         (folder / "region.mp4").string(),
         false,
         nullptr},
    };
    const std::string savedPulse = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pulseServer != nullptr) {
            ::setenv("PULSE_SERVER", c.pulseServer, 1);
        }
        try {
            runTask(capture.start(c.source, c.path, c.mic, false, 1920, 30));
            ADD_FAILURE() << "start succeeded";
        } catch (const ChannelError& error) {
            EXPECT_FALSE(error.cause().empty());
        }
        ::setenv("PULSE_SERVER", savedPulse.c_str(), 1);
        if (std::string(c.what) != "path is a folder") {
            EXPECT_FALSE(std::filesystem::exists(c.path));
        }
        // Nothing is running: there is no take to stop.
        EXPECT_THROW(runTask(capture.stop()), ChannelError);
    }
    // And the host records again afterwards.
    const RecordingResult result =
        runTask(shortTake(capture, display, (folder / "after.mp4").string(), 1920));
    EXPECT_GT(result.durationMs, 300);
}

TEST_F(RecordingTest, CallsOutOfTurnAreRefused) {
    EXPECT_THROW(runTask(capture.pause()), ChannelError);
    EXPECT_THROW(runTask(capture.resume()), ChannelError);
    EXPECT_THROW(runTask(capture.stop()), ChannelError);

    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const CaptureSource display = firstDisplay();
    runTask(capture.start(display, moviePath("one.mp4"), false, false, 1920, 30));
    EXPECT_THROW(runTask(capture.start(display, moviePath("two.mp4"), false, false, 1920, 30)),
                 ChannelError);
    // A second pause while paused, as a hurried user may send, is harmless.
    runTask(capture.pause());
    runTask(capture.pause());
    runTask(capture.resume());
    const RecordingResult result = runTask(capture.stop());
    EXPECT_EQ(result.path, moviePath("one.mp4"));
    EXPECT_FALSE(std::filesystem::exists(moviePath("two.mp4")));
}

// Kills at several points of the half-second fragment being filled. What a kill costs is
// measured on the clock the take's stamps use: from the moment the host confirmed the start (the
// take's clock began just before it, so this understates the recorded time by the reply's few
// milliseconds) to the kill, against where the movie's picture ends.
TEST_F(RecordingTest, KilledRecordingLosesAtMostASecond) {
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const auto tone = playTone();
    // A sound server that has just started takes over a second to open its first recording
    // stream, and the movie's first fragment waits for the sound. The kills measure a take on a
    // server that is up, as a desktop's is: one take with the microphone runs until its file is
    // written first.
    {
        const std::string warm = moviePath("warm.mp4");
        QFileSystemWatcher folder(
            {QString::fromStdString(std::filesystem::path(warm).parent_path())});
        runTask(capture.start(firstDisplay(), warm, true, false, 1920, 30));
        ASSERT_TRUE(
            settle([&] { return std::filesystem::exists(warm); }, std::chrono::seconds(15)));
        runTask(capture.stop());
    }
    for (const int killAfterMs : {2000, 2700, 3450}) {
        SCOPED_TRACE(killAfterMs);
        const std::string path = moviePath("killed " + std::to_string(killAfterMs) + ".mp4");
        Child recorder(peerProgram(), {"record", QString::fromStdString(path), "30"});
        const std::string line = recorder.readLine();
        ASSERT_EQ(line.rfind("recording ", 0), 0u) << line;
        const std::int64_t startedUs = std::stoll(line.substr(10));
        runTask(delay(std::chrono::milliseconds(killAfterMs)));
        const std::int64_t killedUs = av_gettime();
        recorder.kill();
        recorder.wait();

        const MovieInfo movie = probeMovie(path);
        ASSERT_EQ(movie.video.size(), 1u);
        const StreamInfo& video = movie.video.front();
        EXPECT_EQ(video.codec, "h264");
        const double recorded = static_cast<double>(killedUs - startedUs) / 1e6;
        const double lost = recorded - video.end;
        std::printf("killed after %.3f s of recording: the movie plays %.3f s, %.3f s lost\n",
                    recorded, video.end, lost);
        // The fragment being filled (at most half a second) and the few pictures on their way
        // from the screen through the encoder.
        EXPECT_LE(lost, 1.0);
        EXPECT_GE(lost, -0.05);  // nothing after the kill
        // Every frame in the file decodes.
        run("ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-i", QString::fromStdString(path),
                       "-f", "null", "-"});
    }
}

}  // namespace
}  // namespace brimloft::test
