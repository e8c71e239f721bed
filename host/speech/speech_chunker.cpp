#include "host/speech/speech_chunker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brimloft::host {
namespace {

constexpr std::size_t kFrameSamples = 160;  // 10 ms at 16 kHz
constexpr std::int64_t kBreakUs = 20000;
// Quiet means within 12 dB of the room's noise, and never below about -60 dBFS or above about
// -24 dBFS whatever the noise does.
constexpr double kQuietAboveFloor = 4.0;
constexpr double kQuietAtLeast = 32.0;
constexpr double kQuietAtMost = 2000.0;
// How fast the noise estimate may rise: about 5 % a second.
constexpr double kFloorRise = 1.0005;
// Without a pause, the cut goes at the quietest 10 ms within this much of the chunk's end.
constexpr std::size_t kForcedCutWindowFrames = 300;

std::int64_t samplesToUs(std::int64_t samples) {
    return samples * 1000000 / 16000;
}

double rms(std::span<const std::int16_t> samples) {
    double sum = 0;
    for (const std::int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace

SpeechChunker::SpeechChunker(ChunkLimits limits) : _limits(limits) {}

double SpeechChunker::quietLevel() const {
    return std::clamp(_noiseFloor * kQuietAboveFloor, kQuietAtLeast, kQuietAtMost);
}

void SpeechChunker::add(std::int64_t startUs, std::span<const std::int16_t> samples) {
    if (!_open.samples.empty() && std::llabs(startUs - _nextUs) > kBreakUs) {
        finish();  // a break in the track: nothing spoken runs across it
    }
    if (_open.samples.empty()) {
        _open.startUs = startUs;
    }
    _nextUs = startUs + samplesToUs(static_cast<std::int64_t>(samples.size()));
    _open.samples.insert(_open.samples.end(), samples.begin(), samples.end());
    while ((_loud.size() + 1) * kFrameSamples <= _open.samples.size()) {
        analyse(kFrameSamples);
        const auto length = static_cast<std::int64_t>(_loud.size() * kFrameSamples);
        if (length >= _limits.minSamples &&
            _quietFrames * static_cast<std::int64_t>(kFrameSamples) >= _limits.pauseSamples) {
            // In the middle of the pause, so both sides keep some quiet around their words.
            cut(_loud.size() - static_cast<std::size_t>(_quietFrames) / 2);
        } else if (length >= _limits.maxSamples) {
            const std::size_t from = _loud.size() - std::min(_loud.size(), kForcedCutWindowFrames);
            const auto quietest =
                std::min_element(_loudness.begin() + static_cast<long>(from), _loudness.end());
            cut(std::max<std::size_t>(1, static_cast<std::size_t>(quietest - _loudness.begin())));
        }
    }
}

// Measures the next `frameSamples` samples of the open chunk.
void SpeechChunker::analyse(std::size_t frameSamples) {
    const std::size_t at = _loud.size() * kFrameSamples;
    const double level = rms(std::span(_open.samples).subspan(at, frameSamples));
    _noiseFloor =
        _noiseFloor < 0 ? level : std::min(level, std::max(_noiseFloor, 1.0) * kFloorRise);
    const bool loud = level >= quietLevel();
    _loud.push_back(loud);
    _loudness.push_back(level);
    _quietFrames = loud ? 0 : _quietFrames + 1;
}

void SpeechChunker::finish() {
    const std::size_t tail = _open.samples.size() - _loud.size() * kFrameSamples;
    if (tail > 0) {
        analyse(tail);
    }
    cut(_loud.size());
}

// Ends a chunk after the first `frames` analysed frames (all samples when that is every frame);
// the rest of the open chunk starts the next one.
void SpeechChunker::cut(std::size_t frames) {
    const std::size_t samples = std::min(frames * kFrameSamples, _open.samples.size());
    const auto framesEnd = _loud.begin() + static_cast<long>(frames);
    if (std::find(_loud.begin(), framesEnd, true) != framesEnd) {
        SoundChunk chunk;
        chunk.index = _nextIndex++;
        chunk.startUs = _open.startUs;
        chunk.samples.assign(_open.samples.begin(),
                             _open.samples.begin() + static_cast<long>(samples));
        _done.push_back(std::move(chunk));
    }
    _open.samples.erase(_open.samples.begin(), _open.samples.begin() + static_cast<long>(samples));
    _open.startUs += samplesToUs(static_cast<std::int64_t>(samples));
    _loud.erase(_loud.begin(), framesEnd);
    _loudness.erase(_loudness.begin(), _loudness.begin() + static_cast<long>(frames));
    _quietFrames = std::min<std::int64_t>(_quietFrames, static_cast<std::int64_t>(_loud.size()));
}

std::optional<SoundChunk> SpeechChunker::take() {
    if (_done.empty()) {
        return std::nullopt;
    }
    SoundChunk chunk = std::move(_done.front());
    _done.pop_front();
    return chunk;
}

}  // namespace brimloft::host
