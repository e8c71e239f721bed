// Measures the loudness of a movie's sound in 10 ms windows of its own timeline, straight from
// the decoder at the track's own rate and channels: nothing is resampled or mixed down. Any span
// of windows can be measured on its own (it seeks there), so that several threads share one take;
// memory holds one decoded frame and the span's levels. One thread per object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/av_handles.h"
#include "host/job_pool.h"
#include "host/silence/silence_finder.h"

namespace brimloft::host {

// What a movie without a sound track answers.
inline constexpr const char* kNoSoundToTightenText = "The recording has no sound to find pauses in.";

class SoundLevels {
  public:
    // Opens a plain file and its first sound track. Throws MediaError when it cannot be read, and
    // Error with kNoSoundToTightenText when it has no sound.
    explicit SoundLevels(const std::string& path);

    // Where the movie ends on its timeline, picture included (its last windows may hold no
    // sound); -1 when the file does not say.
    std::int64_t endUs() const { return _endUs; }

    // The levels of windows `first` up to `end` (-1: as far as the sound goes). A window the
    // sound does not reach measures as silence. Throws MediaError for a damaged file and
    // JobCancelled once `token` is cancelled.
    std::vector<LevelCode> measure(std::int64_t first, std::int64_t end, const CancelToken& token);

  private:
    void add(const AVFrame& frame, std::int64_t first, std::int64_t end);

    InputFormat _format;
    CodecContext _decoder;
    Packet _packet;
    Frame _frame;
    int _stream = -1;
    AVRational _timeBase{1, 1};
    std::int64_t _endUs = -1;
    // Per window of the span being measured: the sum of squared samples and how many there were.
    std::vector<double> _power;
    std::vector<std::int64_t> _count;
    std::int64_t _nextSample = -1;  // where a frame without a stamp starts, in samples
};

}  // namespace brimloft::host
