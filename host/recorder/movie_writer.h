// The movie file of a take: an MP4 written in fragments of at most half a second, so that a crash
// or a kill at any moment leaves a file that plays up to shortly before the end. The file has no
// name until its first fragment is on disk, so a take killed in its first moments leaves nothing
// rather than an empty movie; a failed write or a failed finish keeps every whole fragment written
// before it. Packets from the video and audio threads are interleaved here; `write` is
// thread-safe.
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

// Writing to the movie's file failed (a full disk, a lost drive): the take cannot go on.
class MovieWriteError : public MediaError {
  public:
    MovieWriteError(const std::string& doing, int code) : MediaError(doing, code), _code(code) {}
    int code() const { return _code; }  // FFmpeg's, e.g. AVERROR(ENOSPC)

  private:
    int _code;
};

class MovieWriter {
  public:
    explicit MovieWriter(std::string path);
    // An unfinished movie is closed: kept when a fragment reached the file, else it never appears.
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Adds a stream for the opened encoder; gives its index. Before `open` only.
    int addStream(const AVCodecContext& encoder);
    // Creates the (still unnamed) file in the movie's folder and starts the movie. Throws
    // MediaError; leaves no file behind then.
    void open();
    // Writes one packet of stream `index`, stamped in `timeBase`. Throws MovieWriteError when the
    // file cannot take it, MediaError for other faults.
    void write(AVPacket& packet, int index, AVRational timeBase);
    // Writes the end of the movie and closes the file. When that fails the movie keeps what was
    // written up to the last whole fragment, and MovieWriteError is thrown.
    void finish();

    std::int64_t packetsWritten(int index) const;
    // Whether the movie is on disk under its name.
    bool named() const;

  private:
    static int writeBytes(void* opaque, std::uint8_t* data, int size);
    static std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence);
    void createUnnamed();
    void nameFile();  // with _mutex held
    void close();     // with _mutex held: keeps the whole fragments, frees the file

    std::string _path;
    std::string _partPath;  // where the file lies until named, when the folder has no unnamed files
    OutputFormat _format;
    int _fd = -1;
    AVIOContext* _io = nullptr;
    mutable std::mutex _mutex;
    std::int64_t _wholeEnd = 0;  // the file's size after the last write that succeeded
    bool _named = false;
    bool _finished = false;
    std::vector<std::int64_t> _packets;
};

}  // namespace brimloft::host
