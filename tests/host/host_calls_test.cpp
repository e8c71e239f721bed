#include <gtest/gtest.h>

#include "host/capture_host.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

class HostCallsTest : public HostTest {};

TEST_F(HostCallsTest, PermissionsFollowWhatThisMachineOffers) {
    // Xvfb can be read and the private sound server has an input; the test machine has no camera.
    const PermissionState state = runTask(capture.permissions());
    EXPECT_TRUE(state.screen);
    EXPECT_TRUE(state.mic);
    EXPECT_FALSE(state.camera);
    EXPECT_TRUE(runTask(capture.requestScreenPermission()));
    EXPECT_TRUE(runTask(capture.requestMicPermission()));
    EXPECT_FALSE(runTask(capture.requestCameraPermission()));
    EXPECT_FALSE(runTask(capture.requestSpeechPermission()));
}

TEST_F(HostCallsTest, NoSoundServerMeansNoMicrophone) {
    const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/brimloft-pulse", 1);
    const PermissionState state = runTask(capture.permissions());
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
    EXPECT_TRUE(state.screen);
    EXPECT_FALSE(state.mic);
}

TEST_F(HostCallsTest, CameraSquareWithoutACameraIsAClearError) {
    try {
        runTask(capture.setCameraOverlay(true));
        ADD_FAILURE() << "the camera square came up without a camera";
    } catch (const ChannelError& error) {
        EXPECT_EQ(error.cause(), "there is no camera");
    }
    runTask(capture.setCameraOverlay(false));  // hiding what is not shown is fine
}

TEST_F(HostCallsTest, LaterServicesAnswerNotImplemented) {
    try {
        runTask(capture.exportMovie(moviePath("a.mp4"), {{0, 1000}}, moviePath("b.mp4")));
        ADD_FAILURE() << "export answered";
    } catch (const ChannelError& error) {
        EXPECT_EQ(error.cause(), "not implemented");
    }
    try {
        runTask(capture.transcribeWords(moviePath("a.mp4")));
        ADD_FAILURE() << "transcribe answered";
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
    EXPECT_EQ(startedWith, QCoreApplication::arguments().mid(1));
    EXPECT_EQ(quits, 1);

    // When the new process cannot start, the old one stays.
    startWorks = false;
    EXPECT_THROW(runTask(capture.relaunch()), ChannelError);
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace brimloft::test
