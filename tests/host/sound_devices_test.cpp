// The sound rows' devices and levels, against a sound server of the test's own with two null
// sinks playing different tones: a chosen device is what the take records, a chosen device that
// is gone gives way to the default with a notice, devices that come and go are told, the levels
// match a tone of known loudness, and a silent microphone is named while the take goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;

// ffmpeg's sine source plays at 1/8 of full scale.
const double kToneDb = 20.0 * std::log10(1.0 / 8.0);

TakeOptions chosenMicrophone(std::string id) {
    TakeOptions options;
    options.micDevice = std::move(id);
    return options;
}

TakeOptions chosenOutput(std::string id) {
    TakeOptions options;
    options.systemAudioDevice = std::move(id);
    return options;
}

class SoundDevicesTest : public HostTest {
  protected:
    SoundDevicesTest() : address(server.address()) {}

    // A take of `length` from the first display with the sound `options` chooses.
    RecordingResult take(const std::string& name, bool mic, bool systemAudio, TakeOptions options,
                         std::chrono::milliseconds length) {
        auto run = [&]() -> QCoro::Task<RecordingResult> {
            co_await capture.start(firstDisplay(), moviePath(name), mic, systemAudio, 640, 15,
                                   std::move(options));
            co_await delay(length);
            co_return co_await capture.stop();
        };
        return runTask(run());
    }

    bool told(const std::string& source) const {
        return std::any_of(calls.errors.begin(), calls.errors.end(),
                           [&](const CaptureError& error) { return error.source == source; });
    }

    PrivateSoundServer server;
    SoundServerAddress address;
    SoundCalls calls{capture};
};

TEST_F(SoundDevicesTest, AChosenDeviceIsRecordedInsteadOfTheDefault) {
    const auto low = server.playTone("first", 440);  // the default output
    const auto high = server.playTone("second", 1000);
    struct Case {
        const char* name;
        bool mic;
        bool systemAudio;
        TakeOptions options;
        double heard;
        double notHeard;
        std::chrono::milliseconds length;
    };
    // The microphone's take outlasts the 5 s in which a silent microphone is named: this one is
    // not silent, and must not be.
    const std::vector<Case> cases = {
        {"chosen microphone", true, false, chosenMicrophone("second.monitor"), 1000, 440, 5600ms},
        {"chosen output", false, true, chosenOutput("second.monitor"), 1000, 440, 2500ms},
        {"default output", false, true, TakeOptions(), 440, 1000, 2500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = moviePath(std::string(c.name) + ".mp4");
        take(std::string(c.name) + ".mp4", c.mic, c.systemAudio, c.options, c.length);
        EXPECT_GT(toneShare(path, c.heard), 0.3) << "mean volume " << meanVolumeDb(path) << " dB";
        EXPECT_LT(toneShare(path, c.notHeard), 0.01);
    }
    EXPECT_FALSE(told("microphoneSilent"));
    EXPECT_TRUE(calls.errors.empty()) << calls.errors.front().message;
}

TEST_F(SoundDevicesTest, DevicesThatComeAndGoAreToldAndAGoneChoiceFallsBackToTheDefault) {
    const auto low = server.playTone("first", 440);
    const SoundDeviceLists before = runTask(capture.listSoundDevices());
    EXPECT_TRUE(before.reachable);
    // Null sinks bring no microphone; every output is listed by its monitor and its description.
    EXPECT_TRUE(before.microphones.empty());
    EXPECT_EQ(before.outputs, (std::vector<SoundDeviceChoice>{{"first.monitor", "First"},
                                                              {"second.monitor", "Second"}}));

    server.addSink("third", "Third");
    const auto listed = [&](std::size_t outputs) {
        return [&, outputs] {
            return !calls.devices.empty() && calls.devices.back().outputs.size() == outputs;
        };
    };
    ASSERT_TRUE(runTask(calls.until(listed(3))));
    EXPECT_EQ(calls.devices.back().outputs.back(), (SoundDeviceChoice{"third.monitor", "Third"}));

    server.removeSink("third");
    ASSERT_TRUE(runTask(calls.until(listed(2))));
    EXPECT_EQ(calls.devices.back().outputs, before.outputs);

    const std::string path = moviePath("gone.mp4");
    take("gone.mp4", false, true, chosenOutput("third.monitor"), 2500ms);
    ASSERT_EQ(calls.errors.size(), 1u);
    EXPECT_EQ(calls.errors.front().source, "systemAudio");
    EXPECT_EQ(calls.errors.front().message,
              "The chosen sound output is gone, so the default one is recorded.");
    EXPECT_FALSE(calls.errors.front().fatal);
    EXPECT_GT(toneShare(path, 440), 0.3);
}

TEST_F(SoundDevicesTest, LevelsReportAToneOfKnownLoudness) {
    const auto low = server.playTone("first", 440);
    const auto high = server.playTone("second", 1000);
    runTask(capture.watchLevels({.mic = true,
                                 .micDevice = "second.monitor",
                                 .systemAudio = true,
                                 .systemAudioDevice = {}}));
    // The tones take a moment to reach the sinks: the levels from the first loud one on count.
    const auto loud = [&](const std::string& source) {
        std::vector<double> found;
        for (const SoundLevel& level : calls.levels) {
            if (level.source == source && (!found.empty() || level.peakDb > -40.0)) {
                found.push_back(level.peakDb);
            }
        }
        return found;
    };
    ASSERT_TRUE(runTask(calls.until(
        [&] { return loud("microphone").size() >= 20 && loud("systemAudio").size() >= 20; })));
    for (const char* source : {"microphone", "systemAudio"}) {
        SCOPED_TRACE(source);
        const std::vector<double> levels = loud(source);
        for (std::size_t i = 5; i < levels.size(); ++i) {
            EXPECT_NEAR(levels[i], kToneDb, 1.0) << "level " << i;
        }
    }
}

TEST_F(SoundDevicesTest, ASilentMicrophoneIsNamedAndTheTakeGoesOn) {
    const std::string path = moviePath("silent.mp4");
    auto run = [&]() -> QCoro::Task<RecordingResult> {
        co_await capture.start(firstDisplay(), path, true, false, 640, 15,
                               chosenMicrophone("second.monitor"));
        const bool named = co_await calls.until([&] { return told("microphoneSilent"); });
        EXPECT_TRUE(named);
        co_await delay(500ms);
        co_return co_await capture.stop();
    };
    const RecordingResult result = runTask(run());
    ASSERT_EQ(calls.errors.size(), 1u);
    EXPECT_EQ(calls.errors.front().message, "The microphone hears nothing");
    EXPECT_FALSE(calls.errors.front().fatal);
    EXPECT_GT(result.durationMs, 5000);
    const MovieInfo movie = probeMovie(path);
    EXPECT_EQ(movie.audio.size(), 1u);
}

}  // namespace
}  // namespace brimloft::test
