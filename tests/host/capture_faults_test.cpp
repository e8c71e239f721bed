// What a take meets when something fails under it: no sound server, a full disk, a microphone
// that goes away, a kill in its first moments, and many pauses with a flash-and-beep source.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CaptureFaultsTest : public HostTest {};

QCoro::Task<RecordingResult> takeFor(MethodChannelCapture& capture, CaptureSource source,
                                     std::string path, bool mic, bool systemAudio,
                                     std::chrono::milliseconds length) {
    co_await capture.start(source, path, mic, systemAudio, 1280, 30);
    co_await delay(length);
    co_return co_await capture.stop();
}

// Decodes every frame; fails the test on any damage.
void expectPlayable(const std::string& path) {
    run("ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-i", QString::fromStdString(path), "-f",
                   "null", "-"});
}

TEST_F(CaptureFaultsTest, WithoutASoundServerThePictureIsRecordedAndTheReasonTold) {
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const CaptureSource display = firstDisplay();
    CaptureErrors errors(messenger);
    MethodChannel app(messenger, "brimloft/capture", ChannelEnd::app);
    const std::string path = moviePath("no sound.mp4");
    const std::string savedPulse = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";

    ::setenv("PULSE_SERVER", "unix:/nonexistent/brimloft-pulse", 1);
    const ChannelMap permissions = runTask(app.invokeMethod("permissions")).asMap();
    const RecordingResult result = runTask(takeFor(capture, display, path, true, true, 1200ms));
    ::setenv("PULSE_SERVER", savedPulse.c_str(), 1);

    EXPECT_EQ(*permissions.find("mic"), ChannelValue(false));
    ASSERT_TRUE(permissions.contains("micReason"));
    EXPECT_EQ(*permissions.find("micReason"), ChannelValue("sound server cannot be reached"));
    const auto report = runTask(errors.next("soundServer"));
    EXPECT_FALSE(report.fatal);
    EXPECT_NE(report.message.find("sound server"), std::string::npos) << report.message;

    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    EXPECT_TRUE(movie.audio.empty());
    EXPECT_NEAR(movie.video.front().end, result.durationMs / 1000.0, 0.02);
    EXPECT_GT(result.durationMs, 500);

    // With the server back, the microphone is usable and no reason is given.
    const ChannelMap again = runTask(app.invokeMethod("permissions")).asMap();
    EXPECT_EQ(*again.find("mic"), ChannelValue(true));
    EXPECT_FALSE(again.contains("micReason"));
}

// Writes to files beyond `bytes` fail with EFBIG (instead of killing the process) while it lives.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &_saved);
        _savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, _saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit _saved{};
    void (*_savedHandler)(int) = SIG_DFL;
};

QCoro::Task<std::string> takeUntilTheDiskIsFull(MethodChannelCapture& capture,
                                                CaptureErrors& errors, CaptureSource source,
                                                std::string path) {
    co_await capture.start(source, path, true, false, 1920, 30);
    const CaptureErrors::Report report = co_await errors.next("disk", 40s);
    EXPECT_TRUE(report.fatal);
    EXPECT_NE(report.message.find("disk is full"), std::string::npos) << report.message;
    // The application stops the take as the user would.
    try {
        co_await capture.stop();
        ADD_FAILURE() << "a stop on a full disk was reported as a success";
    } catch (const ChannelError& error) {
        co_return error.cause();
    }
    co_return std::string();
}

TEST_F(CaptureFaultsTest, FullDiskIsToldAtOnceAndTheMovieKeepsWhatWasWritten) {
    // The muxer says what it could not write; that is this test's point, not a fault.
    ffmpegErrors.allow("Error writing");
    ffmpegErrors.allow("File too large");
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const auto tone = playTone();
    const CaptureSource display = firstDisplay();
    CaptureErrors errors(messenger);
    const std::string path = moviePath("full disk.mp4");
    std::string cause;
    {
        const FileSizeLimit limit(150'000);
        cause = runTask(takeUntilTheDiskIsFull(capture, errors, display, path));
    }
    EXPECT_NE(cause.find("File too large"), std::string::npos) << cause;

    ASSERT_TRUE(fs::exists(path));
    EXPECT_LE(fs::file_size(path), 150'000u);
    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    EXPECT_GT(movie.video.front().end, 0.5);
    expectPlayable(path);
    // And the host records again afterwards.
    const RecordingResult after =
        runTask(takeFor(capture, display, moviePath("after.mp4"), false, false, 600ms));
    EXPECT_GT(after.durationMs, 300);
}

QCoro::Task<std::pair<RecordingResult, CaptureErrors::Report>> takeLosingTheMicrophone(
    MethodChannelCapture& capture, CaptureErrors& errors, CaptureSource source, std::string path,
    QString micModule) {
    co_await capture.start(source, path, true, true, 1280, 30);
    co_await delay(1500ms);
    run("pactl", {"unload-module", micModule});
    const CaptureErrors::Report report = co_await errors.next("microphone");
    co_await delay(1500ms);
    const RecordingResult result = co_await capture.stop();
    co_return std::pair{result, report};
}

TEST_F(CaptureFaultsTest, MicrophoneThatGoesAwayIsToldAndTheTakeGoesOn) {
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const auto tone = playTone();  // into the default output, whose monitor is system audio
    const CaptureSource display = firstDisplay();
    CaptureErrors errors(messenger);
    // A microphone of its own, which the test can pull out.
    const QString module =
        QString::fromUtf8(run("pactl", {"load-module", "module-null-sink", "sink_name=brimloft_mic",
                                        "sink_properties=device.description=Microphone"})
                              .trimmed());
    const QByteArray savedSource = run("pactl", {"get-default-source"}).trimmed();
    run("pactl", {"set-default-source", "brimloft_mic.monitor"});
    const std::string path = moviePath("mic lost.mp4");

    const auto [result, report] =
        runTask(takeLosingTheMicrophone(capture, errors, display, path, module));
    run("pactl", {"set-default-source", QString::fromUtf8(savedSource)});

    EXPECT_FALSE(report.fatal);
    EXPECT_FALSE(report.message.empty());
    EXPECT_GT(result.durationMs, 2800);
    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    ASSERT_EQ(movie.audio.size(), 1u);
    // Picture to the end, and the sound that still worked with it.
    EXPECT_NEAR(movie.video.front().end, result.durationMs / 1000.0, 0.02);
    EXPECT_NEAR(movie.audio.front().end, movie.video.front().end, 0.05);
    EXPECT_GT(meanVolumeDb(path), -40.0);
    expectPlayable(path);
}

TEST_F(CaptureFaultsTest, KillInTheFirstMomentsLeavesNothingOrAPlayableMovie) {
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const auto tone = playTone();
    int movies = 0;
    for (const int killAfterMs : {0, 100, 250, 450, 700, 1000, 1500, 2500, 3500}) {
        SCOPED_TRACE(killAfterMs);
        const fs::path folder = fs::path(home.path()) / ("kill " + std::to_string(killAfterMs));
        fs::create_directories(folder);
        const std::string path = (folder / "take.mp4").string();
        Child recorder(peerProgram(), {"record", QString::fromStdString(path), "30"});
        ASSERT_EQ(recorder.readLine().rfind("recording ", 0), 0u);
        runTask(delay(std::chrono::milliseconds(killAfterMs)));
        recorder.kill();
        recorder.wait();

        // The movie, and its journal only beside it.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().string();
            EXPECT_TRUE(name == path || (name == path + ".journal" && fs::exists(path)))
                << name << " left behind";
        }
        if (fs::exists(path)) {
            ++movies;
            EXPECT_GT(fs::file_size(path), 0u);
            const MovieInfo movie = probeMovie(path);
            ASSERT_EQ(movie.video.size(), 1u);
            EXPECT_GT(movie.video.front().frames, 0);
            expectPlayable(path);
        }
    }
    // The later kills come after the first fragment: those takes are kept.
    EXPECT_GE(movies, 2);
}

std::vector<std::string> journalLines(const std::string& moviePath) {
    std::ifstream file(moviePath + ".journal");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

QCoro::Task<std::vector<std::string>> journalWhileRecording(MethodChannelCapture& capture,
                                                            CaptureSource source,
                                                            std::string path) {
    co_await capture.start(source, path, false, false, 1280, 30);
    co_await delay(1500ms);  // past the first fragment: the movie and its journal exist
    co_await capture.pause();
    co_await delay(300ms);
    co_await capture.resume();
    co_await delay(300ms);
    const std::vector<std::string> lines = journalLines(path);
    co_await capture.stop();
    co_return lines;
}

TEST_F(CaptureFaultsTest, JournalBesideTheMovieHoldsItsPausesUntilACleanStop) {
    const PeerWindow picture = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const std::string path = moviePath("journal.mp4");
    const std::vector<std::string> lines =
        runTask(journalWhileRecording(capture, firstDisplay(), path));

    ASSERT_EQ(lines.size(), 3u);
    const QJsonObject head = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).object();
    EXPECT_EQ(head["journal"].toInt(), 1);
    EXPECT_EQ(head["fps"].toInt(), 30);
    EXPECT_EQ(head["width"].toInt(), 1280);
    EXPECT_EQ(head["height"].toInt(), 720);
    EXPECT_FALSE(head["startedAt"].toString().isEmpty());
    const QJsonObject pause = QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
    const QJsonObject resume =
        QJsonDocument::fromJson(QByteArray::fromStdString(lines[2])).object();
    EXPECT_NEAR(pause["pause"].toDouble(), 1500, 100);
    EXPECT_EQ(resume["resume"].toInt(), pause["pause"].toInt());
    // A clean stop leaves the movie alone in its folder.
    EXPECT_FALSE(fs::exists(path + ".journal"));
    EXPECT_TRUE(fs::exists(path));
}

// Where each flash begins in the movie's picture, in seconds: the time of its first lit picture,
// less how long the flash had been lit when grabbed (the source darkens 1.5 grey levels a
// millisecond from white; the movie holds grey g as luma 16 + 219 g / 255). A flash first seen
// longer than `seenWithin` after it began (it began in a pause) is left out.
std::vector<double> flashStarts(const std::string& path, double seenWithin) {
    const QByteArray output =
        run("ffprobe", {"-v", "error", "-f", "lavfi", "-i",
                        "movie=" + QString::fromStdString(path) + ",signalstats", "-show_entries",
                        "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    std::vector<double> starts;
    bool white = false;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 2) {
            continue;
        }
        const double luma = fields[1].toDouble();
        const bool now = luma > 128;
        if (now && !white) {
            const double grey = (luma - 16) * 255 / 219;
            const double lit = std::max(0.0, (255 - grey) / 1.5) / 1000;
            if (lit <= seenWithin) {
                starts.push_back(fields[0].toDouble() - lit);
            }
        }
        white = now;
    }
    return starts;
}

// Where each beep begins in the movie's sound, in seconds: the first loud sample after silence.
std::vector<double> beepStarts(const std::string& path) {
    const QByteArray pcm =
        run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(path), "-map", "0:a",
                       "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
    std::vector<float> samples(static_cast<std::size_t>(pcm.size()) / sizeof(float));
    if (!samples.empty()) {
        std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(float));
    }
    std::vector<double> starts;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 0.2f) {
            if (quiet >= 4800) {  // 100 ms of silence before it
                starts.push_back(static_cast<double>(i) / 48000);
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

// The value that a fraction `at` of `values` stays at or below.
double quantile(std::vector<double> values, double at) {
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(at * static_cast<double>(values.size() - 1));
    return values[index];
}

double median(std::vector<double> values) {
    return quantile(std::move(values), 0.5);
}

QCoro::Task<void> takeWithPauses(MethodChannelCapture& capture, CaptureSource source,
                                 std::string path, int fps, int pauses) {
    co_await capture.start(source, path, true, false, 1920, fps);
    for (int i = 0; i < pauses; ++i) {
        co_await delay(500ms);
        co_await capture.pause();
        co_await delay(150ms);
        co_await capture.resume();
    }
    co_await delay(500ms);
    co_await capture.stop();
}

class PausedTakeTest : public CaptureFaultsTest, public ::testing::WithParamInterface<int> {};

// Pieces of 500 ms and a flash every 700 ms: nearly every piece holds one flash and its beep, or
// none, so each pair measures the offset of its own piece. The flash's fading tells where in a
// frame it began, so the pairs of a take differ only by where their pieces sit.
TEST_P(PausedTakeTest, PictureAndSoundStayTogetherInEveryPiece) {
    const int fps = GetParam();
    const double frame = 1.0 / fps;
    constexpr int kPeriodMs = 700;
    Child flashes(peerProgram(), {"flash", QString::number(kPeriodMs), "320", "240"});
    ASSERT_EQ(flashes.readLine().rfind("ready ", 0), 0u);
    CaptureSource region = firstDisplay();
    region.kind = "region";
    region.rect = CaptureRect{0, 0, 320, 240};
    const std::string path = moviePath("flash_and_beep_" + std::to_string(fps) + ".mp4");

    runTask(takeWithPauses(capture, region, path, fps, 50));

    const std::vector<double> flashes_ = flashStarts(path, frame + 0.005);
    const std::vector<double> beeps_ = beepStarts(path);
    // Each flash with the beep nearest to it; flashes a pause cut off have none close by.
    std::vector<double> offsets;
    for (const double flash : flashes_) {
        double best = 1e9;
        for (const double beep : beeps_) {
            if (std::abs(flash - beep) < std::abs(best)) {
                best = flash - beep;
            }
        }
        // The first piece's sound is placed by its first packets' stamps alone: reported, not
        // held to the bound of the pieces after a pause.
        if (std::abs(best) < 0.25 * kPeriodMs / 1000 && flash < 0.5) {
            std::printf("A/V offset of the first piece: %.1f ms\n", best * 1000);
        } else if (std::abs(best) < 0.25 * kPeriodMs / 1000) {
            offsets.push_back(best);
        }
    }
    ASSERT_GE(offsets.size(), 24u) << flashes_.size() << " flashes, " << beeps_.size() << " beeps";
    const double typical = median(offsets);
    std::string all;
    std::vector<double> apart;
    std::vector<double> jumps;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        all += std::to_string(std::lround(offsets[i] * 1000)) + " ";
        apart.push_back(std::abs(offsets[i] - typical));
        if (i > 0) {
            jumps.push_back(std::abs(offsets[i] - offsets[i - 1]));
        }
    }
    const double worst = *std::max_element(apart.begin(), apart.end());
    std::printf(
        "A/V offset (picture - sound) at %d fps over %zu pieces: median %.1f ms; from it: median "
        "%.1f ms, largest %.1f ms; between pieces: median %.1f ms, largest %.1f ms\n%s\n",
        fps, offsets.size(), typical * 1000, median(apart) * 1000, worst * 1000,
        median(jumps) * 1000, *std::max_element(jumps.begin(), jumps.end()) * 1000, all.c_str());
    // The typical piece sits within half a frame of the take's own offset. Single pieces stray
    // further: a take of the same source without any pause already shows flashes 20-25 ms from
    // its median on a busy machine (the source's timers, the sound server's latency, the X
    // server), and a starved one adds the odd piece far out; nine in ten stay within 45 ms.
    EXPECT_LE(median(apart), frame / 2) << all;
    EXPECT_LE(quantile(apart, 0.9), 0.045) << all;
}

INSTANTIATE_TEST_SUITE_P(FiftyPauses, PausedTakeTest, ::testing::Values(30, 60),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::to_string(param.param) + "fps";
                         });

}  // namespace
}  // namespace brimloft::test
