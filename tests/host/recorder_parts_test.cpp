#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/recorder/audio_mixer.h"
#include "host/recorder/frame_pacer.h"
#include "host/recorder/recording.h"
#include "host/recorder/take_clock.h"

namespace brimloft::host {
namespace {

TEST(TakeClockTest, PausedSpansAreLeftOutOfTheMovieClock) {
    TakeClock clock(1'000'000);
    clock.pause(3'000'000);
    clock.pause(3'500'000);  // a second pause while paused changes nothing
    clock.resume(5'000'000);
    clock.pause(6'000'000);
    clock.resume(6'250'000);

    struct Case {
        std::int64_t stampUs;
        std::optional<std::int64_t> movieUs;
    };
    for (const Case& c :
         {Case{900'000, std::nullopt}, Case{1'000'000, 0}, Case{2'999'999, 1'999'999},
          Case{3'000'000, std::nullopt}, Case{4'999'999, std::nullopt}, Case{5'000'000, 2'000'000},
          Case{6'100'000, std::nullopt}, Case{6'250'000, 3'000'000}, Case{7'250'000, 4'000'000}}) {
        EXPECT_EQ(clock.movieTimeUs(c.stampUs), c.movieUs) << c.stampUs;
    }
    EXPECT_FALSE(clock.paused());
    EXPECT_EQ(clock.movieEndUs(7'250'000), 4'000'000);
    // Stopping while paused ends the movie where the pause began.
    clock.pause(8'000'000);
    EXPECT_TRUE(clock.paused());
    EXPECT_EQ(clock.movieEndUs(9'000'000), 4'750'000);
}

TEST(TakeClockTest, ChunksThatStraddleAPauseKeepOnlyTheirRecordedParts) {
    TakeClock clock(1'000'000);
    clock.pause(3'000'000);
    clock.resume(5'000'000);
    clock.pause(6'000'000);  // still paused
    using Part = TakeClock::Part;
    struct Case {
        std::int64_t from, to;
        std::vector<Part> parts;
    };
    const Case cases[] = {
        {900'000, 1'100'000, {Part{1'000'000, 0, 100'000, 0}}},  // before the start: cut off
        {2'000'000, 2'100'000, {Part{2'000'000, 1'000'000, 100'000, 0}}},
        {2'900'000,
         5'100'000,
         {Part{2'900'000, 1'900'000, 100'000, 0}, Part{5'000'000, 2'000'000, 100'000, 1}}},
        {3'500'000, 4'500'000, {}},                                        // inside the pause
        {5'900'000, 6'100'000, {Part{5'900'000, 2'900'000, 100'000, 1}}},  // into the open one
    };
    for (const Case& c : cases) {
        const auto parts = clock.recordedParts(c.from, c.to);
        ASSERT_EQ(parts.size(), c.parts.size()) << c.from;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].captureUs, c.parts[i].captureUs) << c.from;
            EXPECT_EQ(parts[i].movieUs, c.parts[i].movieUs) << c.from;
            EXPECT_EQ(parts[i].lengthUs, c.parts[i].lengthUs) << c.from;
            EXPECT_EQ(parts[i].piece, c.parts[i].piece) << c.from;
        }
    }
    EXPECT_EQ(clock.pieceOf(4'000'000), 0);
    EXPECT_EQ(clock.pieceOf(5'000'000), 1);
}

std::vector<std::int16_t> constant(int frames, std::int16_t value) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(frames) * 2, value);
}

TEST(AudioMixerTest, InputsAreSummedAtTheirPositions) {
    AudioMixer mixer(2, 48000, 2);
    const auto quarter = constant(1024, 8192);  // 0.25 of full scale
    mixer.add(0, 0, quarter.data(), 1024);
    EXPECT_EQ(mixer.ready(), 0);  // the second input has said nothing yet
    mixer.add(1, 0, quarter.data(), 1024);
    ASSERT_EQ(mixer.ready(), 1024);
    const auto planes = mixer.take(1024);
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_FLOAT_EQ(planes[0][0], 0.5f);
    EXPECT_FLOAT_EQ(planes[1][1023], 0.5f);
    EXPECT_EQ(mixer.position(), 1024);
}

TEST(AudioMixerTest, JitterIsButtedOnAndRealGapsStay) {
    AudioMixer mixer(1, 48000, 2);
    const auto chunk = constant(960, 16384);
    mixer.add(0, 0, chunk.data(), 960);
    // 5 ms late by its stamp: within the snap, so it continues right after the first chunk.
    mixer.add(0, 960 + 240, chunk.data(), 960);
    EXPECT_EQ(mixer.ready(), 1920);
    // Half a second later (samples were lost): a gap of silence, not a shift of everything after.
    mixer.add(0, 1920 + 24000, chunk.data(), 960);
    EXPECT_EQ(mixer.ready(), 1920 + 24000 + 960);
    const auto planes = mixer.take(1920 + 24000 + 960);
    EXPECT_FLOAT_EQ(planes[0][1919], 0.5f);
    EXPECT_FLOAT_EQ(planes[0][1920], 0.0f);
    EXPECT_FLOAT_EQ(planes[0][1920 + 24000], 0.5f);
}

TEST(AudioMixerTest, AfterAPauseChunksGoExactlyWhereTheirStampsSay) {
    AudioMixer mixer(1, 48000, 2);
    const auto chunk = constant(960, 16384);
    mixer.add(0, 0, chunk.data(), 960, 0);
    // 5 ms after the end of the last chunk, but in the next piece: not butted on, so a pause's
    // error does not carry into the rest of the take.
    mixer.add(0, 960 + 240, chunk.data(), 960, 1);
    EXPECT_EQ(mixer.ready(), 960 + 240 + 960);
    // Overlapping the previous chunk by 100 frames in yet another piece: the overlap is left
    // out rather than summed, the rest stays at its place.
    mixer.add(0, 2160 - 100, chunk.data(), 960, 2);
    EXPECT_EQ(mixer.ready(), 2160 - 100 + 960);
    const auto planes = mixer.take(3020);
    EXPECT_FLOAT_EQ(planes[0][959], 0.5f);
    EXPECT_FLOAT_EQ(planes[0][1000], 0.0f);
    EXPECT_FLOAT_EQ(planes[0][1200], 0.5f);
    EXPECT_FLOAT_EQ(planes[0][2100], 0.5f);  // not 1.0
    EXPECT_FLOAT_EQ(planes[0][3019], 0.5f);
}

TEST(AudioMixerTest, AClosedInputNoLongerHoldsTheOthersBack) {
    AudioMixer mixer(2, 48000, 2);
    const auto chunk = constant(1024, 8192);
    mixer.add(1, 0, chunk.data(), 1024);
    mixer.add(0, 0, chunk.data(), 1024);
    mixer.add(0, 1024, chunk.data(), 1024);
    EXPECT_EQ(mixer.ready(), 1024);  // waits for input 1
    mixer.close(1);
    EXPECT_EQ(mixer.ready(), 2048);
    mixer.close(0);
    mixer.take(2048);
    EXPECT_EQ(mixer.ready(), 0);  // nothing is left to wait for until the end is set
    mixer.finishAt(3000);
    EXPECT_EQ(mixer.ready(), 3000 - 2048);
}

TEST(AudioMixerTest, FinishingPadsOrCutsToTheEnd) {
    AudioMixer mixer(2, 48000, 2);
    const auto chunk = constant(1000, 1000);
    mixer.add(0, 0, chunk.data(), 1000);  // the other input never spoke
    mixer.finishAt(1500);
    EXPECT_EQ(mixer.ready(), 1500);
    mixer.add(1, 1400, chunk.data(), 1000);  // only its first 100 frames are inside the end
    const auto planes = mixer.take(1500);
    EXPECT_GT(planes[0][999], 0.0f);
    EXPECT_FLOAT_EQ(planes[0][1200], 0.0f);
    EXPECT_GT(planes[0][1450], 0.0f);
    EXPECT_EQ(mixer.ready(), 0);
}

TEST(FramePacerTest, CapturesKeepTheGridDespiteJitterAndGaps) {
    // 30 fps: a slot is 33.3 ms. Stamps in microseconds of movie time.
    FramePacer pacer(30);
    struct Step {
        std::int64_t movieUs;
        std::optional<FramePacer::Placement> placed;
    };
    const Step steps[] = {
        {70'000, FramePacer::Placement{0, 0, 2}},      // the first picture also fills slots 0 and 1
        {95'000, FramePacer::Placement{3, 3, 3}},      // 25 ms later: still the next slot
        {100'000, std::nullopt},                       // squeezed in right after: dropped
        {130'000, FramePacer::Placement{4, 4, 4}},     // 35 ms after the last: the next slot
        {240'000, FramePacer::Placement{5, 7, 7}},     // a busy spell: 5 and 6 repeat slot 4
        {1'000'000, FramePacer::Placement{8, 30, 30}}  // a long stall: 8 to 29 repeat slot 7
    };
    for (const Step& step : steps) {
        const auto placed = pacer.place(step.movieUs);
        ASSERT_EQ(placed.has_value(), step.placed.has_value()) << step.movieUs;
        if (placed) {
            EXPECT_EQ(placed->repeatFrom, step.placed->repeatFrom) << step.movieUs;
            EXPECT_EQ(placed->from, step.placed->from) << step.movieUs;
            EXPECT_EQ(placed->to, step.placed->to) << step.movieUs;
        }
    }
    EXPECT_EQ(pacer.lastSlot(), 30);
    EXPECT_EQ(pacer.duplicated(), 1);
    EXPECT_EQ(pacer.missed(), 2 + 22);
    EXPECT_EQ(pacer.endUs(), 1'033'333);
}

TEST(ScaledSizeTest, LongerEdgeFitsAndSizesAreEven) {
    struct Case {
        int w, h, maxEdge, width, height;
    };
    for (const Case& c : {Case{1920, 1080, 1280, 1280, 720}, Case{1920, 1080, 1920, 1920, 1080},
                          Case{801, 601, 1920, 800, 600}, Case{1080, 1920, 1280, 720, 1280},
                          Case{3840, 1600, 1920, 1920, 800}, Case{3, 3, 1920, 2, 2}}) {
        EXPECT_EQ(scaledSize(c.w, c.h, c.maxEdge), std::make_pair(c.width, c.height))
            << c.w << "x" << c.h << " within " << c.maxEdge;
    }
}

}  // namespace
}  // namespace brimloft::host
