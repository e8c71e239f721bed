#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "host/silence/silence_finder.h"

namespace brimloft::host {

// Read by GoogleTest through argument-dependent lookup.
void PrintTo(const SilenceStretch& stretch, std::ostream* out) {
    *out << stretch.startMs << "…" << stretch.endMs;
}

namespace {

// Levels made of pieces: `ms` of windows at `db` dBFS (or digital silence when `db` is below
// -120), every `spikeEvery`-th window `spikeDb` louder, as room noise wavers.
struct Piece {
    int ms;
    double db;
    int spikeEvery = 0;
    double spikeDb = 0;
};

std::vector<LevelCode> levels(const std::vector<Piece>& pieces) {
    std::vector<LevelCode> out;
    for (const Piece& piece : pieces) {
        for (int i = 0; i < piece.ms / 10; ++i) {
            const bool spike = piece.spikeEvery > 0 && i % piece.spikeEvery == piece.spikeEvery - 1;
            const double db = piece.db + (spike ? piece.spikeDb : 0);
            out.push_back(db < -120 ? 0 : levelCode(std::pow(10.0, db / 10)));
        }
    }
    return out;
}

std::int64_t lengthMs(const std::vector<Piece>& pieces) {
    std::int64_t ms = 0;
    for (const Piece& piece : pieces) {
        ms += piece.ms;
    }
    return ms;
}

TEST(LevelCodeTest, HalfDecibelStepsFromDigitalSilenceToFullScale) {
    EXPECT_EQ(levelCode(0.0), 0);
    EXPECT_EQ(levelCode(-1.0), 0);
    EXPECT_EQ(levelCode(1e-20), 0);    // far below -120 dBFS
    EXPECT_DOUBLE_EQ(levelDb(levelCode(1.0)), 0.0);
    EXPECT_DOUBLE_EQ(levelDb(levelCode(std::pow(10.0, -6.0))), -60.0);
    EXPECT_DOUBLE_EQ(levelDb(levelCode(std::pow(10.0, -6.03))), -60.5);  // nearest step
    EXPECT_EQ(levelCode(100.0), 255);  // louder than full scale stays at the top
}

TEST(SilenceFinderTest, FindsThePausesOfATable) {
    // Room noise at -60 dBFS, speech at -25: the threshold settles 12 dB over the floor.
    constexpr double kRoom = -60;
    constexpr double kVoice = -25;
    const SilenceLimits limits{.minMs = 250, .marginMs = 60};
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<SilenceStretch> expected;
    };
    const std::vector<Case> cases = {
        {"pauses between words lose a margin on each side",
         {{1000, kVoice}, {800, kRoom}, {1000, kVoice}, {2000, kRoom}, {1000, kVoice}},
         {{1060, 1740}, {2860, 4740}}},
        {"a pause shorter than the minimum after its margins is left",
         {{1000, kVoice}, {360, kRoom}, {1000, kVoice}, {380, kRoom}, {1000, kVoice}},
         {{2420, 2680}}},
        {"the take's own start and end need no margin",
         {{700, kRoom}, {2000, kVoice}, {900, kRoom}},
         {{0, 640}, {2760, 3600}}},
        {"noise wavering inside a pause does not break it",
         {{1000, kVoice}, {3000, kRoom, 7, 4.0}, {1000, kVoice}},
         {{1060, 3940}}},
        {"a soft tail after the word stays with it",
         {{1000, kVoice}, {120, kRoom + 10}, {1000, kRoom}, {1000, kVoice}},
         {{1180, 2060}}},
        {"a soft consonant after a short closure stays with its word",
         {{1000, kVoice}, {100, kRoom}, {40, kRoom + 10}, {1000, kRoom}, {500, kVoice},
          {1000, kRoom}, {60, kRoom + 10}, {1000, kVoice}},
         {{1200, 2080}, {2700, 3580}}},
        {"soft sound deep inside a long pause is the room's",
         {{1000, kVoice}, {1000, kRoom}, {100, kRoom + 10}, {1000, kRoom}, {1000, kVoice}},
         {{1060, 3040}}},
        {"a loud click splits a pause in two",
         {{1000, kVoice}, {1000, kRoom}, {20, kVoice}, {1000, kRoom}, {1000, kVoice}},
         {{1060, 1940}, {2080, 2960}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SilenceAnalysis analysis =
            findSilences(levels(c.pieces), lengthMs(c.pieces), limits);
        EXPECT_NEAR(analysis.floorDb, kRoom, 0.5);
        EXPECT_NEAR(analysis.thresholdDb, kRoom + 12, 0.5);
        EXPECT_EQ(analysis.stretches, c.expected);
    }
}

TEST(SilenceFinderTest, ATakeOfNothingButSilenceOrNoiseIsOneStretch) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    };
    for (const Case& c : {Case{"digital silence", {{5000, -200}}},
                          Case{"room noise wavering by 9 dB", {{5000, -60, 3, 9.0}}},
                          Case{"a loud hum", {{5000, -20, 5, 3.0}}}}) {
        SCOPED_TRACE(c.name);
        // The movie runs 4 ms past its last whole window.
        const SilenceAnalysis analysis = findSilences(levels(c.pieces), 5004);
        ASSERT_EQ(analysis.stretches.size(), 1u);
        EXPECT_EQ(analysis.stretches[0], (SilenceStretch{0, 5004}));
    }
}

TEST(SilenceFinderTest, DigitalSilenceAroundSpeechDoesNotMakeEveryFaintSoundLoud) {
    // Speech with exact zeros between: the floor stops at -90 dBFS, so a codec's faint noise
    // around a word (-100 dBFS) is quiet, and the pause is found whole.
    const std::vector<Piece> pieces = {
        {1000, -25}, {200, -100}, {1500, -200}, {200, -100}, {1000, -25}};
    const SilenceAnalysis analysis = findSilences(levels(pieces), lengthMs(pieces));
    EXPECT_DOUBLE_EQ(analysis.floorDb, -90);
    EXPECT_EQ(analysis.stretches, (std::vector<SilenceStretch>{{1060, 2840}}));
}

TEST(SilenceFinderTest, PausesOfDigitalSilenceInATakeOfFewPausesAreFound) {
    // A fifteenth of the take is pause: the floor still comes from it, not from the tone.
    std::vector<Piece> pieces;
    for (int i = 0; i < 3; ++i) {
        pieces.push_back({9500, -20});
        pieces.push_back({700, -200});
    }
    const SilenceAnalysis analysis = findSilences(levels(pieces), lengthMs(pieces));
    EXPECT_EQ(analysis.stretches,
              (std::vector<SilenceStretch>{{9560, 10140}, {19760, 20340}, {29960, 30600}}));
}

TEST(SilenceFinderTest, ThresholdFollowsAQuietVoiceDownToTenDecibelsOverTheFloor) {
    // A voice only 12 dB over the room: half-way is 6 dB, below the least of 10.
    const std::vector<Piece> pieces = {{3000, -48}, {3000, -60}, {3000, -48}, {3000, -60}};
    const SilenceAnalysis analysis = findSilences(levels(pieces), lengthMs(pieces));
    EXPECT_NEAR(analysis.thresholdDb, -50, 0.5);
    EXPECT_EQ(analysis.stretches, (std::vector<SilenceStretch>{{3060, 5940}, {9060, 12000}}));
    // A voice 22 dB over: half-way, 11 dB.
    const std::vector<Piece> louder = {{3000, -38}, {3000, -60}, {3000, -38}, {3000, -60}};
    EXPECT_NEAR(findSilences(levels(louder), lengthMs(louder)).thresholdDb, -49, 0.5);
}

TEST(SilenceFinderTest, NoLevelsNoStretches) {
    EXPECT_TRUE(findSilences({}, 0).stretches.empty());
}

}  // namespace
}  // namespace brimloft::host
