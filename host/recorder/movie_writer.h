// The movie file of a take: an MP4 written in fragments of at most half a second, so that a crash
// or a kill at any moment leaves a file that plays up to shortly before the end. Packets from the
// video and audio threads are interleaved here; `write` is thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/av_handles.h"

namespace brimloft::host {

// The comment every movie of ours carries, by which a movie found without its sidecar is known to
// be one of our takes and not a stranger's file.
inline constexpr const char* kMovieMark = "Recorded with Brimloft";

class MovieWriter {
  public:
    explicit MovieWriter(std::string path);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Adds a stream for the opened encoder; gives its index. Before `open` only.
    int addStream(const AVCodecContext& encoder);
    // Creates the file and writes the header. Throws MediaError; leaves no file behind then.
    void open();
    // Writes one packet of stream `index`, stamped in `timeBase`.
    void write(AVPacket& packet, int index, AVRational timeBase);
    // Writes the end of the movie and closes the file.
    void finish();

    std::int64_t packetsWritten(int index) const;

  private:
    std::string _path;
    OutputFormat _format;
    mutable std::mutex _mutex;
    bool _fileCreated = false;
    bool _finished = false;
    std::vector<std::int64_t> _packets;
};

}  // namespace brimloft::host
