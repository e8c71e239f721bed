// Mixes the audio inputs of a take (microphone, system audio) into one track on the movie's sample
// clock. Each input's chunks are placed where their stamps say, but a chunk that lands close to
// where the previous one ended is butted against it, so clock jitter never clicks or drifts.
// Not thread-safe: the recording serialises calls.
#pragma once

#include <cstdint>
#include <vector>

namespace brimloft::host {

class AudioMixer {
  public:
    AudioMixer(int inputs, int sampleRate, int channels);

    // Adds `frames` interleaved 16-bit frames of input `index` whose first frame belongs at movie
    // sample `position`. Parts before what was already taken are dropped. A chunk of a later
    // recorded `piece` (after a pause) goes exactly where its stamp says: butting it on would
    // carry each pause's error into everything after it.
    void add(int index, std::int64_t position, const std::int16_t* samples, int frames,
             int piece = 0);
    // Input `index` has ended (its device went away): the others no longer wait for it.
    void close(int index);

    // The position of the next frame `take` yields.
    std::int64_t position() const { return _base; }
    // How many frames every input has covered beyond `position()`.
    std::int64_t ready() const;
    // Removes `frames` mixed frames, planar (one vector per channel), silence where no input spoke.
    std::vector<std::vector<float>> take(int frames);
    // Ends the track at `end`: pads with silence or drops what lies beyond.
    void finishAt(std::int64_t end);

  private:
    int _channels;
    std::int64_t _snapFrames;         // how far a chunk may stray and still be butted on
    std::int64_t _base = 0;           // movie position of _pending's first frame
    std::vector<float> _pending;      // interleaved
    std::vector<std::int64_t> _next;  // per input: where its next chunk continues; -1 before any
    std::vector<int> _piece;        // per input: the piece of its last chunk
    std::vector<bool> _closed;        // per input
    std::int64_t _end = -1;
};

}  // namespace brimloft::host
