// The host's export on real movies: a source whose every picture shows its own number as a row
// of bits and whose sound is a 1 kHz tone, cut by plans of every shape; the new movie is read
// back picture by picture and sample by sample with the ffmpeg command line.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "host/export/export_plan.h"
#include "host_client/capture_channel.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

namespace fs = std::filesystem;

constexpr int kFps = 30;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSeconds = 20;
constexpr int kFrames = kFps * kSeconds;
constexpr int kRate = 48000;
constexpr int kSamplesPerFrame = kRate / kFps;
constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 0.125 * M_SQRT1_2;  // lavfi's sine, spread over two channels

// Writes a movie the way our capture host does (H.264 and AAC in half-second fragments, with
// edit lists), with a keyframe every 2 s. Bit b of the picture number is a white or black band of
// 20 columns.
void makeSource(const std::string& path, bool sound) {
    QStringList arguments{"-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          QString("nullsrc=size=%1x%2:rate=%3,geq=lum='if(bitand(N\\,pow(2\\,"
                                  "floor(X/20)))\\,235\\,16)':cb=128:cr=128,format=yuv420p")
                              .arg(kWidth)
                              .arg(kHeight)
                              .arg(kFps)};
    if (sound) {
        arguments << "-f"
                  << "lavfi"
                  << "-i" << QString("sine=f=%1:r=%2").arg(kToneHz).arg(kRate) << "-ac"
                  << "2"
                  << "-c:a"
                  << "aac"
                  << "-b:a"
                  << "160k";
    }
    arguments << "-t" << QString::number(kSeconds) << "-c:v"
              << "libx264"
              << "-preset"
              << "veryfast"
              << "-crf"
              << "23"
              << "-g"
              << "60"
              << "-keyint_min"
              << "60"
              << "-sc_threshold"
              << "0"
              << "-pix_fmt"
              << "yuv420p"
              << "-movflags"
              << "+frag_keyframe+delay_moov+default_base_moof"
              << "-frag_duration"
              << "500000" << QString::fromStdString(path);
    run("ffmpeg", arguments);
}

// The picture numbers of a movie, in the order it shows them.
std::vector<int> pictureNumbers(const std::string& path) {
    const QByteArray raw =
        run("ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-i", QString::fromStdString(path),
                       "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::vector<int> numbers;
    const auto frameSize = static_cast<qsizetype>(kWidth) * kHeight;
    for (qsizetype at = 0; at + frameSize <= raw.size(); at += frameSize) {
        const auto* row = reinterpret_cast<const unsigned char*>(raw.constData() + at) +
                          static_cast<qsizetype>(kHeight / 2) * kWidth;
        int number = 0;
        for (int bit = 0; bit < 16; ++bit) {
            if (row[bit * 20 + 10] > 128) {
                number |= 1 << bit;
            }
        }
        numbers.push_back(number);
    }
    return numbers;
}

// The picture numbers of a movie that may end in a damaged fragment (errors are not fatal).
std::vector<int> lenientPictureNumbers(const std::string& path) {
    Subprocess process("ffmpeg",
                       {"-nostdin", "-v", "quiet", "-i", QString::fromStdString(path), "-f",
                        "rawvideo", "-pix_fmt", "gray", "-"},
                       Subprocess::Errors::kept);
    process.finish(std::chrono::minutes(2));
    const QByteArray& raw = process.output();
    std::vector<int> numbers;
    const auto frameSize = static_cast<qsizetype>(kWidth) * kHeight;
    for (qsizetype at = 0; at + frameSize <= raw.size(); at += frameSize) {
        const auto* row = reinterpret_cast<const unsigned char*>(raw.constData() + at) +
                          static_cast<qsizetype>(kHeight / 2) * kWidth;
        int number = 0;
        for (int bit = 0; bit < 16; ++bit) {
            if (row[bit * 20 + 10] > 128) {
                number |= 1 << bit;
            }
        }
        numbers.push_back(number);
    }
    return numbers;
}

// The left channel of a movie's sound, as the command line decodes it.
std::vector<float> leftChannel(const std::string& path) {
    const QByteArray raw = run("ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-i",
                                          QString::fromStdString(path), "-f", "f32le", "-"});
    std::vector<float> left(static_cast<std::size_t>(raw.size()) / 8);
    for (std::size_t i = 0; i < left.size(); ++i) {
        std::memcpy(&left[i], raw.constData() + i * 8, sizeof(float));
    }
    return left;
}

// The pictures a range keeps: the first at or after its start, up to before its end.
std::vector<int> expectedPictures(const std::vector<SourceRange>& ranges) {
    std::vector<int> numbers;
    for (const SourceRange& range : ranges) {
        const auto first = static_cast<int>((range.inMs * kFps + 999) / 1000);
        const auto end =
            std::min<int>(kFrames, static_cast<int>((range.outMs * kFps + 999) / 1000));
        for (int n = first; n < end; ++n) {
            numbers.push_back(n);
        }
    }
    return numbers;
}

// The names of the top-level boxes of an MP4 file, in order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> names;
    for (;;) {
        unsigned char header[8];
        if (!file.read(reinterpret_cast<char*>(header), 8)) {
            break;
        }
        std::uint64_t size =
            (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        names.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        if (size == 1) {
            unsigned char large[8];
            file.read(reinterpret_cast<char*>(large), 8);
            size = 0;
            for (unsigned char byte : large) {
                size = size << 8 | byte;
            }
            file.seekg(static_cast<std::streamoff>(size - 16), std::ios::cur);
        } else if (size < 8) {
            break;
        } else {
            file.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
        }
    }
    return names;
}

class ExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sources = new QTemporaryDir();
        makeSource(sourcePath(), true);
        makeSource(silentSourcePath(), false);
    }
    static void TearDownTestSuite() {
        delete sources;
        sources = nullptr;
    }
    static std::string sourcePath() { return sources->filePath("take.mp4").toStdString(); }
    static std::string silentSourcePath() { return sources->filePath("silent.mp4").toStdString(); }

    void TearDown() override {
        if (ffmpegErrorsExpected) {
            return;
        }
        for (const std::string& line : ffmpegErrors.lines()) {
            ADD_FAILURE() << "FFmpeg logged an error: " << line;
        }
    }

    static std::string readFileBytes(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::string outPath(const std::string& name) const { return home.path() + "/" + name; }

    // The entries of the test's folder, to show that nothing was left behind.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static inline QTemporaryDir* sources = nullptr;
    bool ffmpegErrorsExpected = false;
    TempHome home;
    FfmpegErrors ffmpegErrors;
};

const auto never = [] { return false; };

TEST_F(ExportTest, KeepsExactlyThePicturesAndSoundOfEveryRangeInOrder) {
    const std::vector<SourceRange> ranges{
        {2000, 6000},    // on keyframes at both ends
        {4500, 9100},    // off keyframes at both ends, overlapping the range before
        {13010, 13500},  // shorter than a group of pictures, starting between two pictures
        {18500, 25000},  // runs to the very end of the movie
        {1000, 3000},    // earlier in the movie than the ranges before it
        {2000, 6000},    // the first range again
    };
    host::ExportOptions options;
    options.audioPieceSeconds = 1.5;  // sound encoded in many pieces, joined inside ranges too
    const std::string out = outPath("cut.mp4");
    const host::ExportSummary summary =
        host::exportMovie(sourcePath(), ranges, out, never, options);

    const std::vector<int> expected = expectedPictures(ranges);
    EXPECT_EQ(pictureNumbers(out), expected);
    EXPECT_EQ(summary.frames, static_cast<std::int64_t>(expected.size()));
    EXPECT_GT(summary.copiedFrames, summary.frames / 3) << "whole groups should be copied";
    EXPECT_LT(summary.copiedFrames, summary.frames);

    const MovieInfo info = probeMovie(out);
    ASSERT_EQ(info.video.size(), 1u);
    ASSERT_EQ(info.audio.size(), 1u);
    EXPECT_EQ(info.video[0].codec, "h264");
    EXPECT_EQ(info.video[0].pixelFormat, "yuv420p");
    EXPECT_EQ(info.video[0].width, kWidth);
    EXPECT_EQ(info.video[0].height, kHeight);
    EXPECT_EQ(info.audio[0].codec, "aac");
    const double seconds = static_cast<double>(expected.size()) / kFps;
    EXPECT_NEAR(info.video[0].end, seconds, 1e-3);
    EXPECT_NEAR(info.audio[0].end, seconds, 1e-3);
    const std::vector<std::string> boxes = topLevelBoxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    EXPECT_TRUE(moov < mdat) << "the index must come before the media for browsers";

    // Every output sample is the tone at the source position it was taken from: no gap, overlap
    // or drift at any join. AAC smears a join of two different phases over about one packet, so
    // the samples right at a range's joins are held to a looser bound.
    // The last AAC packet is decoded whole; the track's length (checked above) says where the
    // sound ends.
    const std::vector<float> sound = leftChannel(out);
    ASSERT_GE(sound.size(), expected.size() * kSamplesPerFrame);
    ASSERT_LT(sound.size(), expected.size() * kSamplesPerFrame + 1024);
    std::vector<std::size_t> joins;
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0 && expected[i] != expected[i - 1] + 1) {
            joins.push_back(i * kSamplesPerFrame);
        }
    }
    double worstAway = 0;
    double worstNear = 0;
    for (std::size_t frame = 0; frame < expected.size(); ++frame) {
        for (int s = 0; s < kSamplesPerFrame; ++s, ++at) {
            const double source = static_cast<double>(expected[frame]) * kSamplesPerFrame + s;
            const double tone = kToneAmplitude * std::sin(2 * M_PI * kToneHz * source / kRate);
            const double error = std::abs(sound[at] - tone);
            bool nearJoin = at < 2048;
            for (std::size_t join : joins) {
                nearJoin = nearJoin || (at + 2048 > join && at < join + 2048);
            }
            (nearJoin ? worstNear : worstAway) = std::max(nearJoin ? worstNear : worstAway, error);
        }
    }
    // One sample of offset at 1 kHz would be an error of about 0.012.
    EXPECT_LT(worstAway, 0.004);
    EXPECT_LT(worstNear, 0.03);
    std::printf("worst error away from joins %.5f, near %.5f\n", worstAway, worstNear);
}

TEST_F(ExportTest, MovieWithoutSoundGivesPictureOnly) {
    const std::vector<SourceRange> ranges{{3000, 7100}, {500, 900}};
    const std::string out = outPath("silent cut.mp4");
    const host::ExportSummary summary = host::exportMovie(silentSourcePath(), ranges, out, never);
    EXPECT_EQ(summary.audioSamples, 0);
    EXPECT_EQ(pictureNumbers(out), expectedPictures(ranges));
    const MovieInfo info = probeMovie(out);
    EXPECT_EQ(info.video.size(), 1u);
    EXPECT_TRUE(info.audio.empty());
}

// A take whose recorder was killed ends inside a fragment: the export keeps every picture up to
// the first one that is missing, and its output decodes without a single error.
TEST_F(ExportTest, MovieCutShortByAKillExportsWhatItHolds) {
    const std::string whole = readFileBytes(sourcePath());
    const std::string cut = outPath("killed.mp4");
    {
        std::ofstream file(cut, std::ios::binary);
        file.write(whole.data(), static_cast<std::streamsize>(whole.size() * 7 / 10));
    }
    const std::vector<int> readable = lenientPictureNumbers(cut);
    ASSERT_FALSE(readable.empty());
    const int lastReadable = *std::max_element(readable.begin(), readable.end());

    const std::string out = outPath("from killed.mp4");
    host::exportMovie(cut, {{0, 60000}}, out, never);
    const std::vector<int> numbers = pictureNumbers(out);
    ASSERT_GT(numbers.size(), static_cast<std::size_t>(kFrames / 2));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], static_cast<int>(i));
    }
    EXPECT_LE(numbers.back(), lastReadable);
    EXPECT_GE(numbers.back(), lastReadable - 2 * kFps) << "at most the damaged group is lost";
    const MovieInfo info = probeMovie(out);
    ASSERT_EQ(info.audio.size(), 1u);
    EXPECT_NEAR(info.audio[0].end, static_cast<double>(numbers.size()) / kFps, 1e-3);
}

// Refusals: each leaves the folder as it was, with an earlier export of the same name intact.
TEST_F(ExportTest, RefusedExportsWriteNothing) {
    const std::string earlier = outPath("cut.mp4");
    {
        std::ofstream file(earlier);
        file << "an earlier export";
    }
    const std::string copyOfSource = outPath("source.mp4");
    fs::copy_file(sourcePath(), copyOfSource);
    const std::string link = outPath("link to source.mp4");
    fs::create_symlink(copyOfSource, link);
    const std::vector<std::string> before = folderEntries();

    struct Case {
        const char* what;
        std::string source;
        std::vector<SourceRange> ranges;
        std::string out;
    };
    const std::vector<Case> cases{
        {"empty plan", sourcePath(), {}, earlier},
        {"missing folder", sourcePath(), {{0, 1000}}, outPath("no such folder/cut.mp4")},
        {"output is the source", copyOfSource, {{0, 1000}}, copyOfSource},
        {"output is the source by another name",
         copyOfSource,
         {{0, 1000}},
         home.path() + "/./source.mp4"},
        {"output is a link to the source", copyOfSource, {{0, 1000}}, link},
        {"only ranges past the end", sourcePath(), {{30000, 40000}, {5000, 5000}}, earlier},
        {"range that ends before it starts", sourcePath(), {{0, 1000}, {5000, 4000}}, earlier},
        {"missing source", outPath("missing.mp4"), {{0, 1000}}, earlier},
    };
    const std::string sourceBytes = readFileBytes(copyOfSource);
    for (const Case& item : cases) {
        EXPECT_THROW(host::exportMovie(item.source, item.ranges, item.out, never), Error)
            << item.what;
        EXPECT_EQ(folderEntries(), before) << item.what;
    }
    EXPECT_EQ(readFileBytes(earlier), "an earlier export");
    EXPECT_EQ(readFileBytes(copyOfSource), sourceBytes);
    EXPECT_TRUE(ffmpegErrors.lines().empty());

    // A source that is no movie: FFmpeg says so in its log, which is the point here.
    EXPECT_THROW(host::exportMovie(earlier, {{0, 1000}}, outPath("other.mp4"), never), Error);
    EXPECT_EQ(folderEntries(), before);
    ffmpegErrorsExpected = true;
}

// A cancel at any moment, here from the sound threads and the picture loop alike, ends the
// export with nothing new on disk and the earlier file untouched.
TEST_F(ExportTest, CancelledExportLeavesTheEarlierFile) {
    const std::string earlier = outPath("cut.mp4");
    {
        std::ofstream file(earlier);
        file << "an earlier export";
    }
    const std::vector<std::string> before = folderEntries();
    for (int polls : {1, 40, 400}) {
        std::atomic<int> asked{0};
        const auto cancelled = [&] { return ++asked > polls; };
        host::ExportOptions options;
        options.audioPieceSeconds = 2;
        EXPECT_THROW(host::exportMovie(sourcePath(), {{0, 20000}, {1000, 15000}}, earlier,
                                       cancelled, options),
                     host::ExportCancelled)
            << "after " << polls << " polls";
        EXPECT_EQ(folderEntries(), before);
        EXPECT_EQ(readFileBytes(earlier), "an earlier export");
    }
    // The same export, not cancelled, replaces the earlier file.
    host::exportMovie(sourcePath(), {{0, 20000}}, earlier, never);
    EXPECT_EQ(pictureNumbers(earlier).size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(folderEntries(), before);
}

// A cut weighs about its share of the take: the stretches encoded again at the cuts cost about
// what the take spends on the same stretches, for a moving picture and for a still screen with
// a small moving window, and also when the take does not say how its encoder was set.
TEST(ExportSizeTest, CutIsAboutItsShareOfTheTake) {
    struct Take {
        const char* what;
        QString picture;  // a lavfi filter graph ending in [v]
        bool withoutEncoderSettings;
    };
    const std::vector<Take> takes{
        {"moving picture", "testsrc2=size=1280x720:rate=30,format=yuv420p[v]", false},
        {"still screen, small moving window",
         "smptehdbars=size=1280x720:rate=30[s];testsrc2=size=160x120:rate=30[w];"
         "[s][w]overlay=x='mod(t*100,1100)':y=300,format=yuv420p[v]",
         false},
        {"moving picture, encoder settings stripped",
         "testsrc2=size=1280x720:rate=30,format=yuv420p[v]", true},
    };
    // 30 s of the 40, in six ranges that start and end between keyframes, so that a fifth of the
    // cut is encoded again.
    const std::vector<SourceRange> ranges{{1300, 6300},   {7100, 12100},  {13900, 18900},
                                          {20500, 25500}, {27300, 32300}, {34700, 39700}};
    for (const Take& item : takes) {
        QTemporaryDir folder;
        const std::string take = folder.filePath("take.mp4").toStdString();
        // As the recorder writes a take: veryfast at CRF 23, a keyframe every 2 s, AAC sound,
        // half-second fragments.
        QStringList arguments{"-nostdin",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=f=440:r=48000",
                              "-filter_complex",
                              item.picture,
                              "-map",
                              "[v]",
                              "-map",
                              "0:a",
                              "-ac",
                              "2",
                              "-c:a",
                              "aac",
                              "-b:a",
                              "160k",
                              "-t",
                              "40",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "veryfast",
                              "-crf",
                              "23",
                              "-g",
                              "60",
                              "-keyint_min",
                              "60",
                              "-sc_threshold",
                              "0",
                              "-movflags",
                              "+frag_keyframe+delay_moov+default_base_moof",
                              "-frag_duration",
                              "500000"};
        if (item.withoutEncoderSettings) {
            // x264 names its settings in an SEI unit; without it the export measures the take.
            arguments << "-bsf:v"
                      << "filter_units=remove_types=6";
        }
        arguments << QString::fromStdString(take);
        run("ffmpeg", arguments);
        const auto takeBytes = static_cast<double>(fs::file_size(take));

        const std::string cut = folder.filePath("cut.mp4").toStdString();
        const host::ExportSummary summary = host::exportMovie(take, ranges, cut, never);
        EXPECT_LT(summary.copiedFrames, summary.frames * 9 / 10) << item.what;

        const double share = takeBytes * 30 / 40;
        const auto cutBytes = static_cast<double>(fs::file_size(cut));
        std::printf("%s: take %.0f bytes, its 30 s share %.0f, the cut %.0f (%+.1f%%)\n", item.what,
                    takeBytes, share, cutBytes, 100 * (cutBytes / share - 1));
        // A fixed high quality made the moving cut 73% larger than its share, and the take's bit
        // rate under a fixed quantiser ceiling 21% (the still screen 27%).
        EXPECT_LT(cutBytes / share, 1.10) << item.what;
        EXPECT_GT(cutBytes / share, 0.90) << item.what;
        EXPECT_EQ(probeMovie(cut).video.size(), 1u) << item.what;
    }
}

// mpv (through libmpv, as a desktop player would) plays the export to its end without an error
// and finds both tracks.
TEST_F(ExportTest, PlaysInMpv) {
    const std::string out = outPath("cut.mp4");
    host::exportMovie(sourcePath(), {{4500, 9100}, {1000, 3000}, {13010, 13500}}, out, never);

    mpv_handle* player = mpv_create();
    ASSERT_NE(player, nullptr);
    const std::unique_ptr<mpv_handle, void (*)(mpv_handle*)> owner(player, mpv_terminate_destroy);
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, const char*>>{{"vo", "null"},
                                                          {"ao", "null"},
                                                          {"untimed", "yes"},
                                                          {"config", "no"},
                                                          {"terminal", "no"},
                                                          {"hwdec", "no"}}) {
        ASSERT_GE(mpv_set_option_string(player, name, value), 0) << name;
    }
    ASSERT_GE(mpv_initialize(player), 0);
    ASSERT_GE(mpv_request_log_messages(player, "error"), 0);
    const char* command[] = {"loadfile", out.c_str(), nullptr};
    ASSERT_GE(mpv_command(player, command), 0);

    std::vector<std::string> errors;
    std::int64_t tracks = 0;
    double lastPosition = 0;
    for (;;) {
        const mpv_event* event = mpv_wait_event(player, 30);
        ASSERT_NE(event->event_id, MPV_EVENT_NONE) << "mpv did not finish within 30 s";
        if (event->event_id == MPV_EVENT_LOG_MESSAGE) {
            const auto* message = static_cast<const mpv_event_log_message*>(event->data);
            errors.push_back(std::string(message->prefix) + ": " + message->text);
        } else if (event->event_id == MPV_EVENT_FILE_LOADED) {
            mpv_get_property(player, "track-list/count", MPV_FORMAT_INT64, &tracks);
        } else if (event->event_id == MPV_EVENT_PLAYBACK_RESTART) {
            mpv_get_property(player, "time-pos", MPV_FORMAT_DOUBLE, &lastPosition);
        } else if (event->event_id == MPV_EVENT_END_FILE) {
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            EXPECT_EQ(end->reason, MPV_END_FILE_REASON_EOF);
            EXPECT_EQ(end->error, 0);
            break;
        }
    }
    EXPECT_EQ(tracks, 2);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// The "export" call of the capture channel, served on the host's job pool.
class ExportCallTest : public HostTest {};

TEST_F(ExportCallTest, WritesTheMovieAndAnswersItsPath) {
    const std::string source = moviePath("take.mp4");
    makeSource(source, true);
    const std::string out = moviePath("Take — cut.mp4");
    const std::string reply = runTask(capture.exportMovie(source, {{2500, 4000}, {0, 1000}}, out));
    EXPECT_EQ(reply, out);
    EXPECT_EQ(pictureNumbers(out), expectedPictures({{2500, 4000}, {0, 1000}}));

    MethodChannel app(messenger, "brimloft/capture", ChannelEnd::app);
    EXPECT_THROW(
        runTask(app.invokeMethod(
            "export", ChannelMap{{"path", source}, {"outPath", out}, {"segments", ChannelList{}}})),
        ChannelError);
    EXPECT_THROW(
        runTask(app.invokeMethod("export", ChannelMap{{"path", source}, {"outPath", out}})),
        ChannelError);
    EXPECT_EQ(pictureNumbers(out), expectedPictures({{2500, 4000}, {0, 1000}}));
}

TEST_F(ExportCallTest, CancelJobsEndsTheExportsOfItsId) {
    const std::string source = moviePath("take.mp4");
    makeSource(source, true);
    const std::string out = moviePath("Take — cut.mp4");
    // Long enough (the movie ten times) that the cancel arrives while it runs.
    ChannelList segments;
    for (int i = 0; i < 10; ++i) {
        segments.push_back(ChannelMap{{"inMs", 10}, {"outMs", 19990}});
    }
    MethodChannel app(messenger, "brimloft/capture", ChannelEnd::app);
    auto exporting = app.invokeMethod(
        "export",
        ChannelMap{
            {"path", source}, {"outPath", out}, {"segments", segments}, {"jobId", "editor 1"}});
    runTask(app.invokeMethod("cancelJobs", ChannelMap{{"jobId", "editor 1"}}));
    try {
        runTask(std::move(exporting));
        ADD_FAILURE() << "the export was not cancelled";
    } catch (const ChannelError& error) {
        EXPECT_NE(std::string(error.what()).find("cancelled"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(out));
    for (const auto& entry : fs::directory_iterator(home.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << entry.path();
    }
}

}  // namespace
}  // namespace brimloft::test
