/*
 * Tests the capture host's one-off calls on the "brimloft/capture" channel: probing movies,
 * cancelling jobs, permissions, the camera square, services that are not implemented yet, and
 * relaunching. Each test runs on HostTest, which builds a host::CaptureHost on the fixture's
 * messenger and window. Some calls go through the fixture's `capture` wrapper. Others go through a
 * raw app-end MethodChannel so that argument maps, including empty ones, reach the host as
 * written. Every coroutine is driven to completion by runTask, and a refused call surfaces as a
 * thrown ChannelError.
 */
#include <gtest/gtest.h>

#include "host/capture_host.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;

class HostCallsTest : public HostTest {};

// Records a one-second take of `source` into `path` and stops it, so the file is finished before
// anyone probes it; probeMovie later reports this take as 640 wide.
QCoro::Task<void> oneSecondTake(MethodChannelCapture& capture, CaptureSource source,
                                std::string path) {
    co_await capture.start(source, path, true, false, 640, 30);
    co_await delay(1000ms);
    co_await capture.stop();
}

TEST_F(HostCallsTest, ProbeMovieTellsOurTakesFromStrangers) {
    // Held in a named variable so the peer child lives for the whole test, past the take.
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const std::string ours = moviePath("ours.mp4");
    runTask(oneSecondTake(capture, firstDisplay(), ours));
    const std::string stranger = moviePath("stranger.mp4");
    // A file the host did not record: a two-second 320x240 test pattern, which the host must
    // report as not ours.
    run("ffmpeg",
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-metadata", "comment=Recorded elsewhere",
         QString::fromStdString(stranger)});

    MethodChannel app(messenger, "brimloft/capture", ChannelEnd::app);
    // Sends `path` as the only argument and expects a map back; a refusal throws out of runTask.
    auto probe = [&](const std::string& path) {
        return runTask(app.invokeMethod("probeMovie", ChannelMap{{"path", path}})).asMap();
    };
    const ChannelMap ourFacts = probe(ours);
    EXPECT_EQ(*ourFacts.find("ours"), ChannelValue(true));
    EXPECT_EQ(*ourFacts.find("width"), ChannelValue(640));
    EXPECT_EQ(*ourFacts.find("height"), ChannelValue(360));
    // The reported duration must match, within 40 ms, the end of the last video packet that
    // ffprobe finds in the same file.
    EXPECT_NEAR(static_cast<double>(ourFacts.find("durationMs")->asInt()),
                probeMovie(ours).video.front().end * 1000, 40);

    const ChannelMap strangerFacts = probe(stranger);
    EXPECT_EQ(*strangerFacts.find("ours"), ChannelValue(false));
    EXPECT_EQ(*strangerFacts.find("width"), ChannelValue(320));
    EXPECT_NEAR(static_cast<double>(strangerFacts.find("durationMs")->asInt()), 2000, 50);

    // Both a path with no file behind it and a call without any path are refused, not answered
    // with empty facts.
    EXPECT_THROW(probe(moviePath("missing.mp4")), ChannelError);
    EXPECT_THROW(runTask(app.invokeMethod("probeMovie", ChannelMap{})), ChannelError);
}

TEST_F(HostCallsTest, CancelJobsTakesAnIdAndAnswersNull) {
    MethodChannel app(messenger, "brimloft/capture", ChannelEnd::app);
    // Any string is accepted as a job id, even one naming no job, and the answer is null.
    EXPECT_EQ(runTask(app.invokeMethod("cancelJobs", ChannelMap{{"jobId", "page 7"}})),
              ChannelValue());
    EXPECT_THROW(runTask(app.invokeMethod("cancelJobs", ChannelMap{})), ChannelError);
}

TEST_F(HostCallsTest, PermissionsFollowWhatThisMachineOffers) {
    // Xvfb can be read and the private sound server has an input; the test machine has no camera.
    const PermissionState state = runTask(capture.permissions());
    EXPECT_TRUE(state.screen);
    EXPECT_TRUE(state.mic);
    EXPECT_FALSE(state.camera);
    // Each request answers with the same outcome as the matching permission flag above.
    EXPECT_TRUE(runTask(capture.requestScreenPermission()));
    EXPECT_TRUE(runTask(capture.requestMicPermission()));
    EXPECT_FALSE(runTask(capture.requestCameraPermission()));
    // Speech recognition runs on this computer; there is no right to grant.
    EXPECT_TRUE(runTask(capture.requestSpeechPermission()));
}

TEST_F(HostCallsTest, NoSoundServerMeansNoMicrophone) {
    // Points PulseAudio clients at a socket path that does not exist and restores the old value
    // right after the query, before any expectation runs.
    const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/brimloft-pulse", 1);
    const PermissionState state = runTask(capture.permissions());
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
    EXPECT_TRUE(state.screen);
    EXPECT_FALSE(state.mic);
}

TEST_F(HostCallsTest, CameraSquareWithoutACameraIsAClearError) {
    try {
        // This must throw; reaching ADD_FAILURE means the call returned.
        runTask(capture.setCameraOverlay(true));
        ADD_FAILURE() << "the camera square came up without a camera";
    } catch (const ChannelError& error) {
        EXPECT_EQ(error.cause(), "there is no camera");
    }
    runTask(capture.setCameraOverlay(false));  // hiding what is not shown is fine
}

TEST_F(HostCallsTest, LaterServicesAnswerNotImplemented) {
    try {
        // Export must be refused with the cause "not implemented", while opening the recording
        // settings must return without error.
        runTask(capture.exportMovie(moviePath("a.mp4"), {{0, 1000}}, moviePath("b.mp4")));
        ADD_FAILURE() << "export answered";
    } catch (const ChannelError& error) {
        EXPECT_EQ(error.cause(), "not implemented");
    }
    runTask(capture.openScreenRecordingSettings());
}

TEST_F(HostCallsTest, RelaunchStartsThisProgramAgainThenQuits) {
    QString started;
    QStringList startedWith;
    int quits = 0;
    bool startWorks = true;
    // The fixture's host is destroyed first, so only the new host, with its fake start and quit
    // functions, serves the messenger and window.
    captureHost.reset();
    captureHost = std::make_unique<host::CaptureHost>(
        messenger, window,
        host::RelaunchService(
            [&](const QString& program, const QStringList& arguments) {
                started = program;
                startedWith = arguments;
                return startWorks;
            },
            [&] { ++quits; }));

    runTask(capture.relaunch());
    EXPECT_EQ(started, QCoreApplication::applicationFilePath());
    // arguments().mid(1) drops the program path, so the new process gets the same arguments this
    // one got.
    EXPECT_EQ(startedWith, QCoreApplication::arguments().mid(1));
    EXPECT_EQ(quits, 1);

    // When the new process cannot start, the old one stays.
    startWorks = false;
    // A starter that returns false makes relaunch throw, and the quit function is not called
    // again.
    EXPECT_THROW(runTask(capture.relaunch()), ChannelError);
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace brimloft::test
