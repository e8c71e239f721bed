// A source movie read for export: every packet's times, place and size, found in one pass, and
// reads of single packets by place, so that no demuxer has to seek. Movies cut short by a kill
// keep the packets that are wholly in the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/av_handles.h"

namespace brimloft::host {

struct PacketEntry {
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    std::int64_t pos = 0;
    std::int32_t size = 0;
    bool key = false;
};

struct ParametersFreer {
    void operator()(AVCodecParameters* parameters) const noexcept {
        avcodec_parameters_free(&parameters);
    }
};
using CodecParameters = std::unique_ptr<AVCodecParameters, ParametersFreer>;

struct SourceTrack {
    AVRational timeBase{0, 1};
    AVRational frameRate{0, 1};
    CodecParameters parameters;
    std::vector<PacketEntry> packets;  // decoding order
};

// Opens a movie for reading as a plain local file only: FFmpeg may not follow it to URLs or
// other protocols.
InputFormat openMovieFile(const std::string& path);

class SourceMovie {
  public:
    // Reads the whole packet list. Throws MediaError when the movie cannot be read or has no
    // picture; polls `cancelled` now and then.
    SourceMovie(const std::string& path, const std::function<bool()>& cancelled);
    ~SourceMovie();
    SourceMovie(const SourceMovie&) = delete;
    SourceMovie& operator=(const SourceMovie&) = delete;

    const SourceTrack& video() const { return _video; }
    const std::optional<SourceTrack>& audio() const { return _audio; }
    // True when the file ends inside a packet the movie lists (a recording cut short).
    bool truncated() const { return _truncated; }

    // The packet's bytes, with its times and key flag; thread-safe.
    void read(const PacketEntry& entry, AVPacket& packet) const;
    // The same into the buffer `packet` already holds (large enough, with padding).
    void readInto(const PacketEntry& entry, AVPacket& packet) const;

  private:
    int _fd = -1;
    SourceTrack _video;
    std::optional<SourceTrack> _audio;
    bool _truncated = false;
};

}  // namespace brimloft::host
