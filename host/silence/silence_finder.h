// Finds the pauses of a take in its sound levels: the noise floor of the whole take, a threshold
// above it, and the runs of 10 ms windows quieter than that, pulled in on each side that touches
// sound so that the soft start or end of a word stays. Pure computation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brimloft::host {

// The length of one measured window of sound.
inline constexpr std::int64_t kLevelWindowUs = 10000;

// A window's loudness in half decibels above -120 dBFS (mean power of every channel's samples; a
// full-scale square wave is 0 dBFS): 0 is digital silence or no sound at all, 255 the loudest.
// One byte a window keeps a three-hour take's levels near a megabyte.
using LevelCode = std::uint8_t;
LevelCode levelCode(double meanPower);
double levelDb(LevelCode code);

struct SilenceLimits {
    std::int64_t minMs = 250;     // shorter stretches (after the margins) are not pauses
    std::int64_t marginMs = 60;   // kept on each side that touches sound
};

struct SilenceStretch {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const SilenceStretch&) const = default;
};

struct SilenceAnalysis {
    double floorDb = 0;      // the take's noise floor
    double thresholdDb = 0;  // windows below it are quiet
    std::vector<SilenceStretch> stretches;  // in time order, in the movie's milliseconds
};

// `levels[i]` measures the window that starts at i × 10 ms of the movie's timeline; `endMs` is
// where the movie ends (the last window may be partial; 0 when unknown: where the levels end).
SilenceAnalysis findSilences(std::span<const LevelCode> levels, std::int64_t endMs,
                             SilenceLimits limits = {});

}  // namespace brimloft::host
