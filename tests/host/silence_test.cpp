#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <cmath>
#include <fstream>
#include <ostream>

#include "host/job_pool.h"
#include "host/silence/silence_service.h"
#include "host/silence/sound_levels.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_movie.h"

namespace brimloft {

// Read by GoogleTest through argument-dependent lookup.
void PrintTo(const SourceRange& range, std::ostream* out) {
    *out << range.inMs << "…" << range.outMs;
}

namespace test {
namespace {

// Debian's pocketsphinx-testdata: five LibriVox utterances.
const QString kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";
// The host's own limits, as the editor asks for them.
constexpr std::int64_t kMinMs = 250;
constexpr std::int64_t kMarginMs = 60;
// Soft sound at a word's edge that a pause leaves to the word: quieter than the words' clearly
// heard part below, louder than the room.
constexpr std::int64_t kSoftEndsMs = 250;

// A piece of a test take's sound: silence, a 440 Hz tone at -21 dBFS, or a speech recording.
struct Piece {
    enum Kind { silence, tone, speech } kind = silence;
    double seconds = 0;
    QString wav{};
};

struct Span {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
};

double secondsOf(const QString& file) {
    return std::stod(run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                     "csv=p=0", file})
                         .trimmed()
                         .toStdString());
}

// Where the sound of a speech recording is clearly heard: from its first to its last 10 ms
// louder than -45 dBFS, 15 dB over the room noise the takes get.
Span audibleMs(const QString& wav) {
    const QByteArray raw = run("ffmpeg", {"-nostdin", "-v", "error", "-i", wav, "-ac", "1", "-ar",
                                          "16000", "-f", "s16le", "-"});
    const auto* samples = reinterpret_cast<const std::int16_t*>(raw.constData());
    const std::size_t count = static_cast<std::size_t>(raw.size()) / 2;
    std::optional<Span> heard;
    for (std::size_t window = 0; (window + 1) * 160 <= count; ++window) {
        double sum = 0;
        for (std::size_t i = window * 160; i < (window + 1) * 160; ++i) {
            const double value = samples[i] / 32768.0;
            sum += value * value;
        }
        if (10 * std::log10(sum / 160 + 1e-20) > -45) {
            const auto ms = static_cast<std::int64_t>(window) * 10;
            heard = Span{heard ? heard->fromMs : ms, ms + 10};
        }
    }
    EXPECT_TRUE(heard) << wav.toStdString();
    return heard.value_or(Span{});
}

class SilenceTest : public HostTest {
  protected:
    // A take of the pieces one after another, with pink room noise at about -60 dBFS under all
    // of it, written as our capture host writes takes (AAC at 48 kHz stereo in fragments, edit
    // lists in the header) beside a still picture. Gives where each piece starts, in ms.
    std::vector<std::int64_t> makeTake(const std::string& path, const std::vector<Piece>& pieces,
                                       bool roomNoise = true) {
        QStringList arguments = {"-nostdin", "-v", "error"};
        QString graph;
        QString joined;
        std::vector<std::int64_t> starts;
        double at = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            const QString seconds = QString::number(piece.seconds);
            switch (piece.kind) {
                case Piece::silence:
                    arguments << "-f" << "lavfi" << "-t" << seconds << "-i"
                              << "anullsrc=r=48000:cl=mono";
                    break;
                case Piece::tone:
                    arguments << "-f" << "lavfi" << "-i"
                              << "sine=frequency=440:sample_rate=48000:duration=" + seconds;
                    break;
                case Piece::speech:
                    arguments << "-i" << piece.wav;
                    break;
            }
            graph += QString("[%1:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=mono"
                             "[p%1];")
                         .arg(i);
            joined += QString("[p%1]").arg(i);
            starts.push_back(std::llround(at * 1000));
            at += piece.kind == Piece::speech ? secondsOf(piece.wav) : piece.seconds;
        }
        const auto inputs = static_cast<int>(pieces.size());
        graph += joined + QString("concat=n=%1:v=0:a=1").arg(inputs);
        if (roomNoise) {
            arguments << "-f" << "lavfi" << "-i"
                      << "anoisesrc=color=pink:sample_rate=48000:amplitude=0.008:seed=3";
            graph += QString("[speech];[speech][%1:a]amix=inputs=2:duration=first:normalize=0")
                         .arg(inputs);
        }
        graph += "[sound]";
        arguments << "-f" << "lavfi" << "-i" << "color=c=gray:size=320x240:rate=30"
                  << "-filter_complex" << graph << "-map"
                  << QString("%1:v").arg(inputs + (roomNoise ? 1 : 0)) << "-map" << "[sound]"
                  << "-t" << QString::number(at) << "-c:v" << "libx264" << "-preset"
                  << "ultrafast" << "-pix_fmt" << "yuv420p" << "-c:a" << "aac" << "-ar" << "48000"
                  << "-ac" << "2" << "-movflags" << "+frag_keyframe+delay_moov+default_base_moof"
                  << "-frag_duration" << "500000" << QString::fromStdString(path);
        run("ffmpeg", arguments);
        return starts;
    }
};

TEST_F(SilenceTest, PausesInRealSpeechAreFoundAndNoWordIsClipped) {
    const QStringList files = QDir(kLibrivox).entryList({"*.wav"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 5);
    // Silences between the utterances: two too short to be pauses, three long ones; the take
    // starts and ends with silence too.
    const std::vector<double> silences = {0.8, 0.05, 1.2, 0.05, 2.5, 1.6};
    std::vector<Piece> pieces;
    for (int i = 0; i < files.size(); ++i) {
        pieces.push_back({Piece::silence, silences[static_cast<std::size_t>(i)]});
        pieces.push_back({Piece::speech, 0, kLibrivox + "/" + files[i]});
    }
    pieces.push_back({Piece::silence, silences.back()});
    const std::string path = moviePath("speech.mp4");
    const std::vector<std::int64_t> starts = makeTake(path, pieces);
    const std::int64_t movieMs = probeDurationMs(path);

    // Where each utterance is heard in the take.
    std::vector<Span> words;
    for (std::size_t i = 1; i < pieces.size(); i += 2) {
        const Span heard = audibleMs(pieces[i].wav);
        words.push_back({starts[i] + heard.fromMs, starts[i] + heard.toMs});
    }

    const SilenceReport report = runTask(capture.findSilences(path, kMinMs));
    EXPECT_NEAR(report.floorDb, -61, 4);
    EXPECT_GT(report.thresholdDb, report.floorDb + 5);

    // No stretch comes closer to a word than its margin (less the 10 ms the take's windows and
    // the recording's may be apart).
    for (const SourceRange& stretch : report.stretches) {
        SCOPED_TRACE(testing::PrintToString(stretch));
        EXPECT_LT(stretch.inMs, stretch.outMs);
        for (const Span& word : words) {
            EXPECT_TRUE(stretch.outMs <= word.fromMs - kMarginMs + 10 ||
                        stretch.inMs >= word.toMs + kMarginMs - 10)
                << "clips the word heard at " << word.fromMs << "…" << word.toMs;
        }
    }
    // Each quiet between the words, before the first and after the last is one stretch when it
    // is long enough, reaching to within the margin and the soft ends of the words (a breath, a
    // fading vowel: up to a quarter of a second) of each side; the take's own ends need no
    // margin.
    std::vector<SourceRange> expected;
    for (std::size_t i = 0; i <= words.size(); ++i) {
        const std::int64_t from = i == 0 ? 0 : words[i - 1].toMs;
        const std::int64_t to = i == words.size() ? movieMs : words[i].fromMs;
        const std::int64_t margins = (i == 0 ? 0 : kMarginMs) + (i == words.size() ? 0 : kMarginMs);
        const bool pause = to - from - margins >= kMinMs + 2 * kSoftEndsMs;
        ASSERT_TRUE(pause || to - from - margins < kMinMs)
            << "the quiet " << from << "…" << to << " is neither clearly a pause nor clearly not";
        if (pause) {
            expected.push_back({from, to});
        }
    }
    ASSERT_EQ(expected.size(), 4u) << "the take's silences";
    ASSERT_EQ(report.stretches.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(report.stretches[i]) + " in the quiet " +
                     testing::PrintToString(expected[i]));
        EXPECT_GE(report.stretches[i].inMs, expected[i].inMs);
        EXPECT_LE(report.stretches[i].inMs, expected[i].inMs + kMarginMs + kSoftEndsMs);
        EXPECT_LE(report.stretches[i].outMs, expected[i].outMs);
        EXPECT_GE(report.stretches[i].outMs, expected[i].outMs - kMarginMs - kSoftEndsMs);
    }
    EXPECT_EQ(report.stretches.front().inMs, 0);
    EXPECT_EQ(report.stretches.back().outMs, movieMs);
}

TEST_F(SilenceTest, TonesGiveStretchesExactlyOneMarginInsideEachSilence) {
    const std::string path = moviePath("tones.mp4");
    const std::vector<std::int64_t> starts =
        makeTake(path, {{Piece::tone, 2.0}, {Piece::silence, 1.0}, {Piece::tone, 1.5},
                        {Piece::silence, 0.36}, {Piece::tone, 1.0}, {Piece::silence, 3.0},
                        {Piece::tone, 1.0}});
    const SilenceReport report = runTask(capture.findSilences(path, kMinMs));
    // The 0.36 s silence is 0.24 s once its margins are off: shorter than the minimum.
    const std::vector<SourceRange> quiet = {{starts[1], starts[2]}, {starts[5], starts[6]}};
    ASSERT_EQ(report.stretches.size(), quiet.size());
    for (std::size_t i = 0; i < quiet.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(report.stretches[i]));
        // The encoder spreads a tone's edge over a few milliseconds.
        EXPECT_NEAR(report.stretches[i].inMs, quiet[i].inMs + kMarginMs, 25);
        EXPECT_NEAR(report.stretches[i].outMs, quiet[i].outMs - kMarginMs, 25);
    }
    // A longer minimum leaves the 1 s silence out too.
    const SilenceReport longer = runTask(capture.findSilences(path, 1000));
    ASSERT_EQ(longer.stretches.size(), 1u);
    EXPECT_NEAR(longer.stretches[0].inMs, quiet[1].inMs + kMarginMs, 25);
}

TEST_F(SilenceTest, ATakeOfSilenceOrRoomNoiseIsOneStretchAndOneWithoutSoundIsAnError) {
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "room noise" : "digital silence");
        const std::string path = moviePath(noise ? "noise.mp4" : "silence.mp4");
        makeTake(path, {{Piece::silence, 12.0}}, noise);
        const SilenceReport report = runTask(capture.findSilences(path));
        const std::vector<SourceRange> whole = {{0, probeDurationMs(path)}};
        EXPECT_EQ(report.stretches, whole);
    }

    const std::string mute = moviePath("mute.mp4");
    run("ffmpeg",
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
         "-c:v", "libx264", "-preset", "ultrafast", QString::fromStdString(mute)});
    try {
        runTask(capture.findSilences(mute));
        FAIL() << "no error";
    } catch (const ChannelError& error) {
        EXPECT_NE(std::string(error.what()).find(host::kNoSoundToTightenText), std::string::npos)
            << error.what();
    }
    // A file that is not there, or not a movie, is an error too, never an empty list.
    EXPECT_THROW(runTask(capture.findSilences(moviePath("missing.mp4"))), ChannelError);
    const std::string text = moviePath("notes.txt");
    std::ofstream(text) << "not a movie";
    EXPECT_THROW(runTask(capture.findSilences(text)), ChannelError);
    EXPECT_THROW(runTask(capture.findSilences("http://127.0.0.1:9/take.mp4")), ChannelError);
}

TEST_F(SilenceTest, ACancelledSearchFailsAndTheTakeCanBeSearchedAgain) {
    // Five minutes of tone, a second of silence every ten: many spans for the threads to share.
    const std::string path = moviePath("long.mp4");
    run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "color=c=gray:size=320x240:rate=5:duration=300", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=300,"
                   "volume='lt(mod(t,10),9)':eval=frame",
                   "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2",
                   QString::fromStdString(path)});

    host::JobPool jobs(3);
    host::SilenceService service(jobs, 3);
    // Cancelled as soon as it is asked: every job is queued by then, running or not.
    QCoro::Task<host::SilenceAnalysis> cancelled = service.analyseMovie(path, "page 7");
    jobs.cancel("page 7");
    EXPECT_THROW(runTask(std::move(cancelled)), host::JobCancelled);

    // The cancellation is not remembered: the same take under the same id is searched whole.
    const host::SilenceAnalysis whole = runTask(service.analyseMovie(path, "page 7"));
    EXPECT_EQ(whole.stretches.size(), 30u);

    // A job that is already measuring stops at its next packet.
    host::SoundLevels reader(path);
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    const host::CancelToken token(flag);
    EXPECT_EQ(reader.measure(100, 200, token).size(), 100u);
    *flag = true;
    EXPECT_THROW(reader.measure(0, 30000, token), host::JobCancelled);

    // From the application, as the editor's page does when it closes.
    QCoro::Task<SilenceReport> finding = capture.findSilences(path, 0, "page 8");
    runTask(capture.cancelJobs("page 8"));
    EXPECT_THROW(runTask(std::move(finding)), ChannelError);
}

}  // namespace
}  // namespace test
}  // namespace brimloft
