#include "host/silence/silence_finder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace brimloft::host {
namespace {

constexpr double kBottomDb = -120.0;
constexpr double kStepDb = 0.5;
// Below this the floor is taken as this: a take of digital silence around its speech would
// otherwise put the threshold where only exact zeros are quiet, and a codec's faint tails of
// every word would break the pauses apart.
constexpr double kLowestFloorDb = -90.0;
// The noise floor is the level that this share of the take's windows stays under: the quiet
// between words and sentences, even in a take that is mostly speech, or the digital silence of
// a take whose pauses are nothing but that.
constexpr double kFloorShare = 0.05;
// And the loud level, the one only a hundredth of the windows pass: the voice at its strongest.
constexpr double kLoudShare = 0.99;
// Quiet means closer to the floor than to the voice: half-way up from the floor to the loud level,
// but at least 10 dB above the floor (room noise wavers from one 10 ms window to the next, pink
// noise by up to 9 or 10 dB over the floor, so a take of nothing but noise is quiet throughout)
// and at most 12 dB (a loud voice does not make its own soft consonants quiet).
constexpr double kLeastAboveFloorDb = 10.0;
constexpr double kMostAboveFloorDb = 12.0;
constexpr std::int64_t kWindowMs = kLevelWindowUs / 1000;
// Soft sound within this much of a pause's edge, louder than the room by this much, stays with
// the word beside it. Room noise seldom reaches it, and then for a window or two.
constexpr std::int64_t kEdgeZoneMs = 250;
constexpr double kEdgeAboveFloorDb = 9.0;

// The level under which `share` of the windows lie.
double levelAtShare(const std::array<std::int64_t, 256>& histogram, std::int64_t total,
                    double share) {
    const auto wanted = static_cast<std::int64_t>(std::ceil(share * static_cast<double>(total)));
    std::int64_t seen = 0;
    for (std::size_t code = 0; code < histogram.size(); ++code) {
        seen += histogram[code];
        if (seen >= std::max<std::int64_t>(1, wanted)) {
            return levelDb(static_cast<LevelCode>(code));
        }
    }
    return levelDb(255);
}

}  // namespace

LevelCode levelCode(double meanPower) {
    if (!(meanPower > 0)) {
        return 0;
    }
    const double steps = std::round((10.0 * std::log10(meanPower) - kBottomDb) / kStepDb);
    return static_cast<LevelCode>(std::clamp(steps, 0.0, 255.0));
}

double levelDb(LevelCode code) {
    return kBottomDb + kStepDb * code;
}

SilenceAnalysis findSilences(std::span<const LevelCode> levels, std::int64_t endMs,
                             SilenceLimits limits) {
    SilenceAnalysis analysis;
    std::array<std::int64_t, 256> histogram{};
    for (const LevelCode level : levels) {
        ++histogram[level];
    }
    const auto total = static_cast<std::int64_t>(levels.size());
    analysis.floorDb = std::max(kLowestFloorDb, levelAtShare(histogram, total, kFloorShare));
    const double loudDb = levelAtShare(histogram, total, kLoudShare);
    analysis.thresholdDb =
        analysis.floorDb +
        std::clamp((loudDb - analysis.floorDb) / 2, kLeastAboveFloorDb, kMostAboveFloorDb);

    // A pause's edges sit past any soft sound near them: the quiet tail of a word, or a soft
    // consonant after a short closure, is quieter than the threshold but still above the room,
    // and belongs to the word. Further inside the pause, such sound is the room's own.
    const double edgeDb = analysis.floorDb + kEdgeAboveFloorDb;
    const std::int64_t edgeZone = kEdgeZoneMs / kWindowMs;
    auto quietAt = [&](std::int64_t i, double belowDb) {
        return levelDb(levels[static_cast<std::size_t>(i)]) < belowDb;
    };

    // The last window may be partial: a pause at the end runs to the movie's end.
    const std::int64_t lastMs = endMs > 0 ? endMs : total * kWindowMs;
    auto addRun = [&](std::int64_t from, std::int64_t to) {
        if (from > 0) {
            const std::int64_t zoneEnd = std::min(to, from + edgeZone);
            for (std::int64_t i = from; i < zoneEnd; ++i) {
                if (!quietAt(i, edgeDb)) {
                    from = i + 1;
                }
            }
        }
        if (to < total) {
            const std::int64_t zoneStart = std::max(from, to - edgeZone);
            for (std::int64_t i = to - 1; i >= zoneStart; --i) {
                if (!quietAt(i, edgeDb)) {
                    to = i;
                }
            }
        }
        // A side that touches sound keeps its margin; the take's own start and end need none.
        std::int64_t startMs = from * kWindowMs;
        std::int64_t stopMs = to == total ? lastMs : to * kWindowMs;
        if (from > 0) {
            startMs += limits.marginMs;
        }
        if (to < total) {
            stopMs -= limits.marginMs;
        }
        if (stopMs - startMs >= std::max<std::int64_t>(1, limits.minMs)) {
            analysis.stretches.push_back({startMs, stopMs});
        }
    };
    std::int64_t runStart = -1;
    for (std::int64_t i = 0; i < total; ++i) {
        const bool quiet = quietAt(i, analysis.thresholdDb);
        if (quiet && runStart < 0) {
            runStart = i;
        } else if (!quiet && runStart >= 0) {
            addRun(runStart, i);
            runStart = -1;
        }
    }
    if (runStart >= 0) {
        addRun(runStart, total);
    }
    return analysis;
}

}  // namespace brimloft::host
