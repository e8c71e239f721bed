/*
 * Sums every input into one interleaved float buffer that starts at movie frame _base. add writes
 * each chunk at its stamped or butted position, ready gives how far the slowest open input has
 * reached, and take removes that many frames from the front. After finishAt fixes an end, ready no
 * longer looks at the inputs.
 */
#include "host/recorder/audio_mixer.h"

#include <algorithm>
#include <cstdlib>

namespace brimloft::host {

// Chunks within a 25th of a second of where their input left off are butted on; at 48000 Hz that
// is 1920 frames.
AudioMixer::AudioMixer(int inputs, int sampleRate, int channels)
    : _channels(channels),
      _snapFrames(sampleRate / 25),
      _next(static_cast<std::size_t>(inputs), -1),
      _piece(static_cast<std::size_t>(inputs), 0),
      _closed(static_cast<std::size_t>(inputs), false) {}

void AudioMixer::close(int index) {
    _closed[static_cast<std::size_t>(index)] = true;
}

void AudioMixer::add(int index, std::int64_t position, const std::int16_t* samples, int frames,
                     int piece) {
    const auto input = static_cast<std::size_t>(index);
    std::int64_t& next = _next[input];
    std::int64_t skip = 0;
    if (next >= 0 && piece != _piece[input]) {
        // Exactly where it belongs; what would overlap the input's previous chunk is left out.
        skip = std::clamp<std::int64_t>(next - position, 0, frames);
        next = std::max(next, position + frames);
    } else {
        // With next at 48000 and a snap of 1920, a chunk stamped 48100 is moved to 48000, while
        // one stamped 50100 stays put and leaves silence between.
        if (next >= 0 && std::llabs(position - next) <= _snapFrames) {
            position = next;
        }
        next = position + frames;
    }
    _piece[input] = piece;
    if (position + skip < _base) {
        skip = std::min<std::int64_t>(_base - position, frames);
    }
    if (_end >= 0) {
        frames = static_cast<int>(std::clamp<std::int64_t>(_end - position, 0, frames));
    }
    if (skip >= frames) {
        return;
    }
    // Frames no input has written stay zero, which take hands out as silence.
    const std::size_t needed = static_cast<std::size_t>((position + frames - _base) * _channels);
    if (_pending.size() < needed) {
        _pending.resize(needed, 0.0f);
    }
    float* out = _pending.data() + (position + skip - _base) * _channels;
    const std::int16_t* in = samples + skip * _channels;
    const std::int64_t count = (frames - skip) * _channels;
    for (std::int64_t i = 0; i < count; ++i) {
        // Two inputs at 0.75 sum to 1.5 and are held at 1.0.
        out[i] = std::clamp(out[i] + static_cast<float>(in[i]) / 32768.0f, -1.0f, 1.0f);
    }
}

std::int64_t AudioMixer::ready() const {
    if (_end >= 0) {
        return _end - _base;
    }
    std::int64_t covered = -1;
    for (std::size_t i = 0; i < _next.size(); ++i) {
        if (_closed[i]) {
            continue;
        }
        if (_next[i] < 0) {
            return 0;
        }
        // With base 4800, one input at 9600 and another at 8000, ready is 3200; an open input with
        // no chunk yet holds everything back.
        covered = covered < 0 ? _next[i] : std::min(covered, _next[i]);
    }
    if (covered < 0) {
        return 0;  // every input has ended: the track waits for its end
    }
    return std::max<std::int64_t>(0, covered - _base);
}

std::vector<std::vector<float>> AudioMixer::take(int frames) {
    const std::size_t count = static_cast<std::size_t>(frames);
    if (_pending.size() < count * static_cast<std::size_t>(_channels)) {
        _pending.resize(count * static_cast<std::size_t>(_channels), 0.0f);
    }
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(_channels),
                                           std::vector<float>(count));
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < planes.size(); ++c) {
            planes[c][i] = _pending[i * planes.size() + c];
        }
    }
    _pending.erase(_pending.begin(),
                   _pending.begin() + static_cast<std::ptrdiff_t>(count * planes.size()));
    _base += frames;
    return planes;
}

void AudioMixer::finishAt(std::int64_t end) {
    _end = std::max(end, _base);
    const std::size_t keep = static_cast<std::size_t>((_end - _base) * _channels);
    _pending.resize(keep, 0.0f);
}

}  // namespace brimloft::host
