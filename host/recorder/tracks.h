// The two encoders of a take and how their packets reach the movie. VideoTrack encodes pictures
// into H.264; SoundTrack mixes the sound inputs on the movie's sample clock and drains whole AAC
// frames into the movie as soon as every input has covered them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "host/av_handles.h"
#include "host/recorder/audio_mixer.h"

namespace brimloft::host {

class MovieWriter;

// The H.264 settings of every take, kept here so that the benchmark encodes the same way.
inline constexpr const char* kVideoPreset = "veryfast";
inline constexpr int kVideoCrf = 23;

// Used by the video thread only, then by stop.
class VideoTrack {
  public:
    // Opens the encoder and adds its stream to `writer`, which must not be open yet.
    VideoTrack(MovieWriter& writer, int width, int height, int fps, AVColorSpace colorspace);

    // A fresh picture of the movie's size from the track's pool.
    Frame newPicture();
    // Encodes `picture` in slot `slot` (frames count from 0) and writes what the encoder lets go.
    void encode(AVFrame& picture, std::int64_t slot);
    // Flushes the encoder's delayed pictures into the movie.
    void finish();
    int stream() const { return _stream; }

  private:
    void drain();

    MovieWriter& _writer;
    CodecContext _encoder;
    BufferPool _pictures;
    Packet _packet;
    int _stream = -1;
    int _width;
    int _height;
};

// Thread-safe: each sound input's thread adds its chunks; stop finishes the track.
class SoundTrack {
  public:
    SoundTrack(MovieWriter& writer, int inputs);

    // Adds `frames` interleaved 16-bit frames of input `index` starting at movie sample
    // `position`, and encodes every whole frame all inputs have covered.
    void add(int index, std::int64_t position, const std::int16_t* samples, int frames,
             int piece);
    // Input `index` has ended; the track goes on with the others.
    void close(int index);
    // Ends the track at movie sample `end` (silence pads what the inputs did not cover).
    void finishAt(std::int64_t end);

  private:
    void encodeReady(bool finishing);  // with _mutex held
    void drain();

    std::mutex _mutex;
    MovieWriter& _writer;
    CodecContext _encoder;
    AudioMixer _mixer;
    Frame _sound;
    Packet _packet;
    int _stream = -1;
};

}  // namespace brimloft::host
