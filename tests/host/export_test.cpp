// The host's export on real movies: a source whose every picture shows its own number as a row
// of bits and whose sound is a 1 kHz tone, cut by plans of every shape; the new movie is read
// back picture by picture and sample by sample with the ffmpeg command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "host/export/export_plan.h"
#include "tests/host/host_fixture.h"

namespace brimloft::test {
namespace {

namespace fs = std::filesystem;
using host::SourceRange;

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
        for (const std::string& line : ffmpegErrors.lines()) {
            ADD_FAILURE() << "FFmpeg logged an error: " << line;
        }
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

}  // namespace
}  // namespace brimloft::test
