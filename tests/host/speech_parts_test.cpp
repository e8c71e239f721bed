#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "host/speech/pocketsphinx_recogniser.h"
#include "host/speech/speech_chunker.h"
#include "host/speech/speech_run.h"

namespace brimloft::host {
namespace {

TEST(SpokenWordTest, KeepsWordsAndDropsSilenceAndFillers) {
    struct Case {
        const char* token;
        std::optional<std::string> word;
    };
    for (const Case& c :
         {Case{"hello", "hello"}, Case{"read(2)", "read"}, Case{"the(12)", "the"},
          Case{"<s>", std::nullopt}, Case{"</s>", std::nullopt}, Case{"<sil>", std::nullopt},
          Case{"[NOISE]", std::nullopt}, Case{"[SPEECH]", std::nullopt},
          Case{"++BREATH++", std::nullopt}, Case{"++UH++", std::nullopt}, Case{"", std::nullopt},
          // Only a parenthesised number is a pronunciation marker.
          Case{"o'clock", "o'clock"}, Case{"(2)", "(2)"}, Case{"x()", "x()"},
          Case{"a(b)", "a(b)"}}) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(spokenWord(c.token), c.word);
    }
}

constexpr int kRate = 16000;

// Sound made of pieces: a tone of `level` (0 for digital silence) lasting `ms`.
struct Piece {
    int ms;
    double level;
};

std::vector<std::int16_t> makeSound(const std::vector<Piece>& pieces) {
    std::vector<std::int16_t> samples;
    for (const Piece& piece : pieces) {
        const int count = piece.ms * kRate / 1000;
        for (int i = 0; i < count; ++i) {
            const double phase = 2 * std::numbers::pi * 220.0 * static_cast<double>(i) / kRate;
            samples.push_back(
                static_cast<std::int16_t>(std::lround(piece.level * std::sin(phase))));
        }
    }
    return samples;
}

// Feeds the sound in blocks of 1024 samples, as a decoder would, starting at `startUs`.
std::vector<SoundChunk> chunkAll(SpeechChunker& chunker, const std::vector<std::int16_t>& sound,
                                 std::int64_t startUs = 0) {
    for (std::size_t at = 0; at < sound.size(); at += 1024) {
        const std::size_t count = std::min<std::size_t>(1024, sound.size() - at);
        chunker.add(startUs + static_cast<std::int64_t>(at) * 1000000 / kRate,
                    std::span(sound).subspan(at, count));
    }
    chunker.finish();
    std::vector<SoundChunk> chunks;
    while (auto chunk = chunker.take()) {
        chunks.push_back(std::move(*chunk));
    }
    return chunks;
}

std::int64_t endUs(const SoundChunk& chunk) {
    return chunk.startUs + static_cast<std::int64_t>(chunk.samples.size()) * 1000000 / kRate;
}

TEST(SpeechChunkerTest, CutsInsidePausesOnceLongEnough) {
    // Speech bursts of 3 s with pauses of 0.5 s. The first pause (3 s to 3.5 s) comes before the
    // 4 s minimum; the cuts fall in the second (6.5 s to 7 s) and fourth (13.5 s to 14 s).
    std::vector<Piece> pieces;
    for (int i = 0; i < 5; ++i) {
        pieces.push_back({3000, 8000});
        pieces.push_back({500, 0});
    }
    SpeechChunker chunker;
    const std::vector<SoundChunk> chunks = chunkAll(chunker, makeSound(pieces), 2'000'000);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].startUs, 2'000'000);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].index, static_cast<int>(i));
        if (i > 0) {
            EXPECT_EQ(chunks[i].startUs, endUs(chunks[i - 1])) << "chunks follow on without loss";
        }
    }
    // Each cut lies inside a pause, with quiet on both sides of it.
    EXPECT_GT(endUs(chunks[0]), 2'000'000 + 6'550'000);
    EXPECT_LT(endUs(chunks[0]), 2'000'000 + 6'950'000);
    EXPECT_GT(endUs(chunks[1]), 2'000'000 + 13'550'000);
    EXPECT_LT(endUs(chunks[1]), 2'000'000 + 13'950'000);
    // The last pause has no sound of its own, but it ends the chunk with the last burst.
    EXPECT_EQ(endUs(chunks[2]), 2'000'000 + 17'500'000);
}

TEST(SpeechChunkerTest, PausesAreFoundAboveSteadyRoomNoise) {
    // Hiss at about -50 dBFS between the bursts, not digital silence.
    std::vector<Piece> pieces;
    for (int i = 0; i < 4; ++i) {
        pieces.push_back({5000, 6000});
        pieces.push_back({800, 100});
    }
    SpeechChunker chunker;
    const std::vector<SoundChunk> chunks = chunkAll(chunker, makeSound(pieces));
    ASSERT_EQ(chunks.size(), 4u);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        const std::int64_t pauseStartUs = 5'000'000 + static_cast<std::int64_t>(i) * 5'800'000;
        EXPECT_GT(endUs(chunks[i]), pauseStartUs);
        EXPECT_LT(endUs(chunks[i]), pauseStartUs + 800'000);
    }
}

TEST(SpeechChunkerTest, SilenceGivesNoChunks) {
    SpeechChunker chunker;
    EXPECT_TRUE(chunkAll(chunker, makeSound({{60000, 0}})).empty());
    SpeechChunker empty;
    EXPECT_TRUE(chunkAll(empty, {}).empty());
}

TEST(SpeechChunkerTest, SpeechWithoutPausesIsCutAtTheQuietestMomentBeforeTheLimit) {
    // 70 s of unbroken sound whose quietest moments (still sound) are at 28 s and 55 s.
    SpeechChunker chunker;
    const std::vector<SoundChunk> chunks = chunkAll(
        chunker,
        makeSound({{28000, 8000}, {100, 3000}, {26900, 8000}, {100, 3000}, {14900, 8000}}));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_NEAR(static_cast<double>(endUs(chunks[0])), 28'000'000, 20'000);
    EXPECT_NEAR(static_cast<double>(endUs(chunks[1])), 55'000'000, 20'000);
    EXPECT_EQ(endUs(chunks[2]), 70'000'000);
    for (const SoundChunk& chunk : chunks) {
        EXPECT_LE(chunk.samples.size(), 30u * kRate);
    }
}

TEST(SpeechChunkerTest, ABreakInTheTrackEndsTheChunkAndKeepsBothTimings) {
    SpeechChunker chunker;
    const auto burst = makeSound({{2000, 8000}});
    chunker.add(0, burst);
    chunker.add(10'000'000, burst);  // the track goes on 8 s later
    chunker.finish();
    const auto first = chunker.take();
    const auto second = chunker.take();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->startUs, 0);
    EXPECT_EQ(first->samples.size(), burst.size());
    EXPECT_EQ(second->startUs, 10'000'000);
    EXPECT_EQ(second->samples.size(), burst.size());
    EXPECT_FALSE(chunker.take());
}

TEST(SpeechRunTest, MergesChunksInTheMoviesOrder) {
    std::vector<ChunkWords> chunks = {{2, {{5000, 5200, "c"}}},
                                      {0, {{0, 100, "a"}, {150, 300, "b"}}},
                                      {1, {}},
                                      {3, {{9000, 9100, "d"}}}};
    const std::vector<RecognisedWord> expected = {
        {0, 100, "a"}, {150, 300, "b"}, {5000, 5200, "c"}, {9000, 9100, "d"}};
    EXPECT_EQ(SpeechRun::merge(std::move(chunks)), expected);
}

TEST(PocketsphinxModelTest, AMissingModelNamesThePackage) {
    const PocketsphinxModel missing("/nonexistent/model");
    try {
        missing.checkInstalled();
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("pocketsphinx-en-us"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(missing.makeRecogniser(), Error);
    EXPECT_NO_THROW(PocketsphinxModel().checkInstalled());
}

}  // namespace
}  // namespace brimloft::host
