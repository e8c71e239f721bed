// Cuts a stream of 16 kHz mono sound into chunks at pauses in the speech, so that each chunk can be
// recognised on its own thread without splitting a word. Chunks with nothing louder than room
// noise are dropped. Pure computation; one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace brimloft::host {

struct SoundChunk {
    int index = 0;             // position in the stream, counting dropped chunks too
    std::int64_t startUs = 0;  // movie time of the first sample
    std::vector<std::int16_t> samples;
};

struct ChunkLimits {
    // A chunk is cut at the first pause once it is this long...
    std::int64_t minSamples = 4 * 16000;
    // ...and at its quietest moment near the end once it gets this long without a pause.
    std::int64_t maxSamples = 30 * 16000;
    // A pause: this much sound below the quiet level.
    std::int64_t pauseSamples = 16000 * 3 / 10;
};

class SpeechChunker {
  public:
    explicit SpeechChunker(ChunkLimits limits = {});

    // Adds sound that starts at `startUs`. When it does not follow on from the sound before it
    // (a break in the track), the chunk so far ends there.
    void add(std::int64_t startUs, std::span<const std::int16_t> samples);
    // Ends the stream: whatever is left becomes the last chunk.
    void finish();
    // The next finished chunk that holds some sound, if any.
    std::optional<SoundChunk> take();

  private:
    void analyse(std::size_t frameSamples);
    void cut(std::size_t frames);
    double quietLevel() const;

    ChunkLimits _limits;
    SoundChunk _open;          // the chunk being filled; `index` unused
    std::int64_t _nextUs = 0;  // where sound that follows on without a break starts
    // Per analysed 10 ms of the open chunk: whether it was louder than the room noise then.
    std::vector<bool> _loud;
    std::vector<double> _loudness;
    double _noiseFloor = -1;        // follows the quietest chunks down at once, up slowly
    std::int64_t _quietFrames = 0;  // analysed frames at the end of the open chunk, all quiet
    int _nextIndex = 0;
    std::deque<SoundChunk> _done;
};

}  // namespace brimloft::host
