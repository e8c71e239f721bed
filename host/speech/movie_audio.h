// Reads a movie's sound as a stream of 16 kHz mono signed 16-bit samples, each chunk stamped
// with its place on the movie's own timeline (edit lists applied, as every player shows the
// movie). Memory does not grow with the movie's length. One thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/av_handles.h"

struct SwrContext;

namespace brimloft::host {

// What a movie without a sound track answers.
inline constexpr const char* kNoSoundText = "The recording has no sound to transcribe.";

struct SoundBlock {
    std::int64_t startUs = 0;  // movie time of the first sample
    std::vector<std::int16_t> samples;
};

class MovieAudio {
  public:
    // Opens a plain file (no other protocol) and its first sound track. Throws MediaError when the
    // file cannot be read, and Error with kNoSoundText when it has no sound.
    explicit MovieAudio(const std::string& path);
    ~MovieAudio();
    MovieAudio(const MovieAudio&) = delete;
    MovieAudio& operator=(const MovieAudio&) = delete;

    // The next chunk of sound (a few decoded frames' worth), or none at the end. Throws
    // MediaError when the file turns out to be damaged.
    std::optional<SoundBlock> next();
    // The movie's length as its container states it; 0 when it states none.
    std::int64_t durationUs() const;

  private:
    bool decodeSome();
    void convert(AVFrame* frame);
    void startRun(std::int64_t startUs);

    InputFormat _format;
    CodecContext _decoder;
    Packet _packet;
    Frame _frame;
    struct SwrFreer {
        void operator()(SwrContext* context) const noexcept;
    };
    std::unique_ptr<SwrContext, SwrFreer> _resampler;
    int _stream = -1;
    AVRational _timeBase{1, 1};
    bool _ended = false;
    // The run of samples being converted: where it starts on the movie's timeline, how many
    // samples it has given out, and where the next decoded frame should start if the sound goes
    // on without a break.
    std::int64_t _runStartUs = 0;
    std::int64_t _runSamples = 0;
    std::optional<std::int64_t> _expectedUs;
    // What the resampler was set up for; a change starts a new run.
    int _inRate = 0;
    int _inFormat = -1;
    AVChannelLayout _inLayout{};
    std::deque<SoundBlock> _ready;
};

}  // namespace brimloft::host
