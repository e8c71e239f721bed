#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "host/job_pool.h"
#include "host/speech/pocketsphinx_recogniser.h"
#include "host/speech/speech_service.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/settle.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;

// Debian's pocketsphinx-testdata: five LibriVox utterances with their known text.
const QString kLibrivox = "/usr/share/pocketsphinx/test/data/librivox";

struct Utterance {
    QString wav;
    double seconds = 0;
    std::vector<std::string> words;  // the known text
};

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        std::string plain;
        for (const char c : word) {
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
                plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        if (!plain.empty()) {
            words.push_back(plain);
        }
    }
    return words;
}

// The utterances in file order, with the text of the package's transcription file.
std::vector<Utterance> librivox() {
    std::map<std::string, std::string> texts;
    std::ifstream transcription(kLibrivox.toStdString() + "/transcription");
    for (std::string line; std::getline(transcription, line);) {
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::string text = line.substr(0, open);
        for (const char* marker : {"<s>", "</s>"}) {
            if (const auto at = text.find(marker); at != std::string::npos) {
                text.erase(at, std::string(marker).size());
            }
        }
        texts[line.substr(open + 1, close - open - 1)] = text;
    }
    std::vector<Utterance> utterances;
    const QStringList files = QDir(kLibrivox).entryList({"*.wav"}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        Utterance utterance;
        utterance.wav = kLibrivox + "/" + file;
        utterance.seconds =
            std::stod(run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                      "csv=p=0", utterance.wav})
                          .trimmed()
                          .toStdString());
        utterance.words = splitWords(texts[file.chopped(4).toStdString()]);
        utterances.push_back(std::move(utterance));
    }
    return utterances;
}

// Word-level edit distance over the length of the known text.
double wordErrorRate(const std::vector<std::string>& known, const std::vector<std::string>& heard) {
    std::vector<std::size_t> previous(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= known.size(); ++i) {
        std::vector<std::size_t> current(heard.size() + 1);
        current[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (known[i - 1] == heard[j - 1] ? 0 : 1)});
        }
        previous = std::move(current);
    }
    return static_cast<double>(previous.back()) / static_cast<double>(known.size());
}

struct Span {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
};

struct SpeechMovie {
    std::vector<Span> spans;  // where each utterance plays in the movie
    std::vector<std::string> words;
};

class SpeechTest : public HostTest {
  protected:
    // A 30 fps movie written the way our capture host writes takes (AAC at 48 kHz stereo in
    // fragments, edit lists in the header), with the utterances `rounds` times over, 1.5 s of
    // silence between them. The sound starts 0.5 s into the movie, and when `gapAtS` is given the
    // sound track pauses for 2 s there while the picture goes on, as after a break in capture.
    SpeechMovie makeSpeechMovie(const std::string& path, int rounds, std::optional<double> gapAtS) {
        const std::vector<Utterance> utterances = librivox();
        constexpr double kSilenceS = 1.5;
        constexpr double kLeadS = 0.5;
        constexpr double kGapS = 2.0;
        QStringList arguments = {"-nostdin", "-v", "error"};
        QString graph;
        int input = 0;
        SpeechMovie movie;
        double at = kLeadS;
        auto addSilence = [&] {
            arguments << "-f"
                      << "lavfi"
                      << "-t" << QString::number(kSilenceS) << "-i"
                      << "anullsrc=r=16000:cl=mono";
            graph += QString("[%1:a]").arg(input++);
            at += kSilenceS;
        };
        for (int round = 0; round < rounds; ++round) {
            for (const Utterance& utterance : utterances) {
                addSilence();
                arguments << "-i" << utterance.wav;
                graph += QString("[%1:a]").arg(input++);
                const double shift = gapAtS && at >= *gapAtS ? kGapS : 0;
                movie.spans.push_back({std::llround((at + shift) * 1000),
                                       std::llround((at + shift + utterance.seconds) * 1000)});
                movie.words.insert(movie.words.end(), utterance.words.begin(),
                                   utterance.words.end());
                at += utterance.seconds;
            }
        }
        addSilence();
        graph += QString("concat=n=%1:v=0:a=1").arg(input);
        // The sound's stamps start 0.5 s late; from the gap on they move 2 s later still. The
        // samples themselves do not change.
        graph += QString(",asetpts='PTS+%1/TB").arg(kLeadS);
        if (gapAtS) {
            graph += QString("+if(gte(T,%1),%2/TB,0)").arg(*gapAtS - kLeadS).arg(kGapS);
        }
        graph += "'[speech]";
        const double lengthS = at + (gapAtS ? kGapS : 0);
        arguments << "-f"
                  << "lavfi"
                  << "-i"
                  << "testsrc2=size=320x240:rate=30"
                  << "-filter_complex" << graph << "-map" << QString("%1:v").arg(input) << "-map"
                  << "[speech]"
                  << "-t" << QString::number(lengthS) << "-c:v"
                  << "libx264"
                  << "-preset"
                  << "ultrafast"
                  << "-pix_fmt"
                  << "yuv420p"
                  << "-c:a"
                  << "aac"
                  << "-ar"
                  << "48000"
                  << "-ac"
                  << "2"
                  << "-movflags"
                  << "+frag_keyframe+delay_moov+default_base_moof"
                  << "-frag_duration"
                  << "500000" << QString::fromStdString(path);
        run("ffmpeg", arguments);
        return movie;
    }

    MethodChannel app{messenger, "brimloft/capture", ChannelEnd::app};
};

TEST_F(SpeechTest, WordsComeInOrderInsideTheirUtterancesOnTheMoviesTimeline) {
    const std::string path = moviePath("speech.mp4");
    const SpeechMovie movie = makeSpeechMovie(path, 1, 14.5);
    ASSERT_EQ(movie.spans.size(), 5u);

    const std::vector<TranscribedWord> words = runTask(capture.transcribeWords(path));
    ASSERT_FALSE(words.empty());
    std::vector<int> perUtterance(movie.spans.size());
    std::vector<std::string> heard;
    std::int64_t previousStart = -1;
    for (const TranscribedWord& word : words) {
        SCOPED_TRACE(word.text + " at " + std::to_string(word.startMs));
        EXPECT_GE(word.startMs, previousStart) << "in order";
        EXPECT_GT(word.endMs, word.startMs);
        previousStart = word.startMs;
        // Inside one utterance's span, give or take the recogniser's 10 ms frames.
        const auto span = std::find_if(movie.spans.begin(), movie.spans.end(), [&](const Span& s) {
            return word.startMs >= s.fromMs - 30 && word.endMs <= s.toMs + 30;
        });
        ASSERT_NE(span, movie.spans.end());
        ++perUtterance[static_cast<std::size_t>(span - movie.spans.begin())];
        // Only words: no silence or filler tokens, no pronunciation markers.
        EXPECT_EQ(word.text.find_first_of("<>[]()+"), std::string::npos);
        heard.push_back(word.text);
    }
    for (std::size_t i = 0; i < perUtterance.size(); ++i) {
        EXPECT_GE(perUtterance[i], 4) << "utterance " << i;
    }
    // The recogniser's own quality on these utterances: about a third of the words wrong.
    EXPECT_LT(wordErrorRate(movie.words, heard), 0.5);
}

// A transcription with a job id tells the application after each chunk how much of the movie
// is done; the reports only grow, and by the last one every utterance is done. One without a job
// id reports nothing.
TEST_F(SpeechTest, EachChunkDoneReportsHowMuchOfTheMovieIsDone) {
    const std::string path = moviePath("speech.mp4");
    const SpeechMovie movie = makeSpeechMovie(path, 1, std::nullopt);
    const double seconds = std::stod(
        run("ffprobe",
            {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
             QString::fromStdString(path)})
            .trimmed()
            .toStdString());
    const auto lengthMs = static_cast<std::int64_t>(std::llround(seconds * 1000));

    std::vector<TranscribeProgress> reports;
    const std::vector<TranscribedWord> words = runTask(capture.transcribeWords(
        path, "speech job", [&](TranscribeProgress progress) { reports.push_back(progress); }));
    ASSERT_FALSE(words.empty());
    ASSERT_GE(reports.size(), 3u) << "a report per chunk, and the movie holds several";
    std::int64_t previous = 0;
    for (const TranscribeProgress& report : reports) {
        SCOPED_TRACE(std::to_string(report.doneMs) + " of " + std::to_string(report.totalMs));
        EXPECT_NEAR(static_cast<double>(report.totalMs), static_cast<double>(lengthMs), 100);
        EXPECT_GE(report.doneMs, previous);
        EXPECT_LE(report.doneMs, report.totalMs);
        previous = report.doneMs;
    }
    EXPECT_GT(reports.front().doneMs, 0) << "a chunk is done by the first report";
    EXPECT_GE(reports.back().doneMs, movie.spans.back().fromMs)
        << "by the last report, every utterance is done";

    reports.clear();
    runTask(capture.transcribeWords(
        path, {}, [&](TranscribeProgress progress) { reports.push_back(progress); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.empty());
}

TEST_F(SpeechTest, SilenceGivesNoWordsAndAMovieWithoutSoundIsAnError) {
    const std::string silent = moviePath("silent.mp4");
    run("ffmpeg", {"-nostdin",
                   "-v",
                   "error",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=320x240:rate=30:duration=20",
                   "-f",
                   "lavfi",
                   "-i",
                   "anullsrc=r=48000:cl=stereo",
                   "-t",
                   "20",
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-c:a",
                   "aac",
                   QString::fromStdString(silent)});
    EXPECT_TRUE(runTask(capture.transcribeWords(silent)).empty());

    const std::string mute = moviePath("mute.mp4");
    run("ffmpeg",
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
         "-c:v", "libx264", "-preset", "ultrafast", QString::fromStdString(mute)});
    try {
        runTask(capture.transcribeWords(mute));
        FAIL() << "no error";
    } catch (const ChannelError& error) {
        EXPECT_NE(std::string(error.what()).find("The recording has no sound to transcribe."),
                  std::string::npos)
            << error.what();
    }
    // A file that is not there, or not a movie, is an error too, never an empty list.
    EXPECT_THROW(runTask(capture.transcribeWords(moviePath("missing.mp4"))), ChannelError);
    const std::string text = moviePath("notes.txt");
    std::ofstream(text) << "not a movie";
    EXPECT_THROW(runTask(capture.transcribeWords(text)), ChannelError);
    // Only plain files are read.
    EXPECT_THROW(runTask(capture.transcribeWords("http://127.0.0.1:9/speech.mp4")), ChannelError);
    EXPECT_TRUE(runTask(capture.requestSpeechPermission()));
}

TEST_F(SpeechTest, AMissingModelNamesThePackageToInstall) {
    const std::string path = moviePath("speech.mp4");
    makeSpeechMovie(path, 1, std::nullopt);
    host::JobPool jobs(2);
    host::SpeechService speech(jobs, 2,
                               std::make_shared<host::PocketsphinxModel>(home.path() + "/none"));
    try {
        runTask(speech.transcribeMovie(path, ""));
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("pocketsphinx-en-us"), std::string::npos)
            << error.what();
    }
}

// A stand-in engine: one word per chunk it is given, spanning the chunk, and a failure on the
// chunk `failAt` (counting from 1) when set.
class CountingModel : public host::SpeechModel {
  public:
    explicit CountingModel(int failAt = 0) : _failAt(failAt) {}
    void checkInstalled() const override {}
    std::unique_ptr<host::Recogniser> makeRecogniser() const override {
        class Counting : public host::Recogniser {
          public:
            explicit Counting(const CountingModel& model) : _model(model) {}
            std::vector<host::RecognisedWord> recognise(std::span<const std::int16_t> samples,
                                                        const host::StopRequested&) override {
                if (++_model._calls == _model._failAt) {
                    throw Error("the engine broke");
                }
                const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
                for (int least = _model._leastNice; nice < least;) {
                    _model._leastNice.compare_exchange_weak(least, nice);
                }
                return {{0, static_cast<std::int64_t>(samples.size()) / 16, "chunk"}};
            }

          private:
            const CountingModel& _model;
        };
        return std::make_unique<Counting>(*this);
    }

    // The highest priority (lowest nice value) any recognition ran at.
    int leastNice() const { return _leastNice; }

  private:
    int _failAt;
    mutable std::atomic<int> _calls = 0;
    mutable std::atomic<int> _leastNice = 20;
};

TEST_F(SpeechTest, ChunksRecognisedSideBySideComeBackInOrderAndAnyFailureFailsTheWhole) {
    // 2 s tones with 1 s of silence after each, twelve times over, starting 0.5 s into the movie:
    // the chunks are cut in the pauses, so every word spans whole tones.
    const std::string path = moviePath("tones.mp4");
    const QStringList arguments = {
        "-nostdin",
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=320x240:rate=30:duration=36.5",
        "-itsoffset",
        "0.5",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=300:sample_rate=48000,volume='lt(mod(t,3),2)':eval=frame",
        "-t",
        "36.5",
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-c:a",
        "aac",
        QString::fromStdString(path)};
    run("ffmpeg", arguments);
    host::JobPool jobs(4);
    const auto model = std::make_shared<CountingModel>();
    host::SpeechService speech(jobs, 4, model);
    const std::vector<host::RecognisedWord> words = runTask(speech.transcribeMovie(path, ""));
    // Recognition runs below the priority of everything else, capture included.
    EXPECT_GT(model->leastNice(), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    ASSERT_GE(words.size(), 4u);
    std::int64_t previousEnd = 0;
    for (const host::RecognisedWord& word : words) {
        SCOPED_TRACE(std::to_string(word.startMs) + " to " + std::to_string(word.endMs));
        EXPECT_GE(word.startMs, previousEnd) << "in the movie's order, without overlap";
        // Each chunk starts and ends in a pause: 2.5 s to 3.5 s after each tone's start.
        for (const std::int64_t edge : {word.startMs, word.endMs}) {
            const std::int64_t intoCycle = (edge - 500) % 3000;
            EXPECT_TRUE(edge <= 500 || intoCycle >= 1950 || edge >= 36000) << edge;
        }
        previousEnd = word.endMs;
    }
    EXPECT_LE(words.front().startMs, 500);

    host::SpeechService failing(jobs, 4, std::make_shared<CountingModel>(3));
    try {
        runTask(failing.transcribeMovie(path, ""));
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "the engine broke");
    }
}

// The real engine, telling the test's thread once every decoder is in the middle of a chunk at the
// same time: a decoder asks whether to stop between two pieces of sound only while it recognises.
class WatchedModel : public host::SpeechModel {
  public:
    explicit WatchedModel(int decoders) : _decoders(decoders) {}
    void checkInstalled() const override { _real.checkInstalled(); }
    std::unique_ptr<host::Recogniser> makeRecogniser() const override {
        class Watched : public host::Recogniser {
          public:
            Watched(const WatchedModel& model, std::unique_ptr<host::Recogniser> real)
                : _model(model), _real(std::move(real)) {}
            std::vector<host::RecognisedWord> recognise(std::span<const std::int16_t> samples,
                                                        const host::StopRequested& stop) override {
                bool busy = false;
                struct Idle {
                    const WatchedModel& model;
                    const bool& busy;
                    ~Idle() {
                        if (busy) {
                            --model._busy;
                        }
                    }
                } idle{_model, busy};
                return _real->recognise(samples, [&] {
                    if (!busy) {
                        busy = true;
                        _model.decoderBusy();
                    }
                    return stop();
                });
            }

          private:
            const WatchedModel& _model;
            std::unique_ptr<host::Recogniser> _real;
        };
        return std::make_unique<Watched>(*this, _real.makeRecogniser());
    }

    // Whether every decoder has been seen recognising at once; changes on the test's thread.
    bool allBusy() const { return _allBusy; }

  private:
    void decoderBusy() const {
        if (++_busy == _decoders) {
            QMetaObject::invokeMethod(
                &_receiver, [this] { _allBusy = true; }, Qt::QueuedConnection);
        }
    }

    host::PocketsphinxModel _real;
    int _decoders;
    mutable std::atomic<int> _busy = 0;
    mutable QObject _receiver;  // takes the news to the test's thread; drops it once gone
    mutable bool _allBusy = false;
};

TEST_F(SpeechTest, ACancelledRunStopsWithinASecondAndTheMovieCanBeTranscribedAgain) {
    const std::string path = moviePath("speech.mp4");
    const SpeechMovie movie = makeSpeechMovie(path, 1, std::nullopt);
    constexpr int kDecoders = 2;
    host::JobPool jobs(kDecoders);
    const auto model = std::make_shared<WatchedModel>(kDecoders);
    host::SpeechService speech(jobs, kDecoders, model);

    QCoro::Task<std::vector<host::RecognisedWord>> cancelled =
        speech.transcribeMovie(path, "page 3");
    // Every decoder has loaded its model and is recognising: nothing but the cancellation slows
    // the stop.
    ASSERT_TRUE(settle([&] { return model->allBusy(); }, 60s));
    QElapsedTimer stopping;
    stopping.start();
    speech.cancel("page 3");
    EXPECT_THROW(runTask(std::move(cancelled)), host::JobCancelled);
    EXPECT_LT(stopping.elapsed(), 1000);

    // The cancellation is not remembered: the same movie under the same id is transcribed again,
    // as well as ever.
    const std::vector<host::RecognisedWord> words =
        runTask(speech.transcribeMovie(path, "page 3"));
    ASSERT_FALSE(words.empty());
    std::vector<std::string> heard;
    for (const host::RecognisedWord& word : words) {
        heard.push_back(word.text);
    }
    EXPECT_LT(wordErrorRate(movie.words, heard), 0.5);
}

}  // namespace
}  // namespace brimloft::test
