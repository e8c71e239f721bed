// Opened video decoders kept between thumbnails. Opening an H.264 decoder (and starting its frame
// threads) costs about as much as decoding the keyframe a library card needs, and a library page
// asks for dozens of pictures at once, mostly of movies our own capture host wrote alike.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "host/av_handles.h"

namespace brimloft::host {

class DecoderShelf {
  public:
    // Keeps at most `capacity` idle decoders; the one idle longest goes first.
    explicit DecoderShelf(std::size_t capacity) : _capacity(capacity) {}

    // An opened decoder for a stream with these parameters, with `threadCount` threads (0: as
    // many as the machine suggests): one from the shelf when one fits, else a new one. Throws
    // MediaError. Thread-safe.
    CodecContext take(const AVCodecParameters& parameters, int threadCount);
    // Flushes `decoder` and shelves it for the next stream like the one it was taken for.
    void put(CodecContext decoder, const AVCodecParameters& parameters, int threadCount);
    // Frees every idle decoder.
    void clear();

  private:
    struct Kept {
        std::string key;
        CodecContext decoder;
    };
    static std::string keyOf(const AVCodecParameters& parameters, int threadCount);

    const std::size_t _capacity;
    std::mutex _mutex;
    std::deque<Kept> _kept;  // oldest first
};

}  // namespace brimloft::host
