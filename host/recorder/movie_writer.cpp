#include "host/recorder/movie_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace brimloft::host {
namespace {

namespace fs = std::filesystem;

constexpr int kIoBufferSize = 1 << 16;

}  // namespace

MovieWriter::MovieWriter(std::string path) : _path(std::move(path)) {
    AVFormatContext* context = nullptr;
    check(avformat_alloc_output_context2(&context, nullptr, "mp4", _path.c_str()),
          "cannot prepare the movie file");
    _format.reset(context);
}

MovieWriter::~MovieWriter() {
    const std::lock_guard lock(_mutex);
    close();
    _format.reset();
}

int MovieWriter::addStream(const AVCodecContext& encoder) {
    AVStream* stream = avformat_new_stream(_format.get(), nullptr);
    if (stream == nullptr) {
        throw MediaError("cannot add a stream to the movie", AVERROR(ENOMEM));
    }
    check(avcodec_parameters_from_context(stream->codecpar, &encoder),
          "cannot describe a stream of the movie");
    stream->time_base = encoder.time_base;
    _packets.push_back(0);
    return stream->index;
}

int MovieWriter::writeBytes(void* opaque, std::uint8_t* data, int size) {
    auto& writer = *static_cast<MovieWriter*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t written =
            ::write(writer._fd, data + done, static_cast<std::size_t>(size - done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return AVERROR(errno);
        }
        done += static_cast<int>(written);
    }
    return size;
}

std::int64_t MovieWriter::seekBytes(void* opaque, std::int64_t offset, int whence) {
    auto& writer = *static_cast<MovieWriter*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(writer._fd, &status) == 0 ? status.st_size : AVERROR(errno);
    }
    const off_t position = ::lseek(writer._fd, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

void MovieWriter::createUnnamed() {
    const fs::path target(_path);
    std::error_code error;
    if (fs::is_directory(target, error)) {
        throw MediaError("cannot write the movie at " + _path, AVERROR(EISDIR));
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    _fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a hidden name that no take has, renamed later.
        _partPath = (folder / ("." + target.filename().string() + ".part")).string();
        _fd = ::open(_partPath.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
        if (_fd < 0) {
            _partPath.clear();
        }
    }
    if (_fd < 0) {
        throw MediaError("cannot write the movie at " + _path, AVERROR(errno));
    }
}

void MovieWriter::open() {
    createUnnamed();
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    _io = buffer == nullptr ? nullptr
                            : avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr,
                                                 &MovieWriter::writeBytes, &MovieWriter::seekBytes);
    if (_io == nullptr) {
        av_free(buffer);
        throw MediaError("cannot write the movie at " + _path, AVERROR(ENOMEM));
    }
    _format->pb = _io;
    // Every packet goes to the file as soon as the muxer lets go of it, so a kill loses only the
    // fragment under construction.
    _format->flush_packets = 1;
    // The muxer holds a stream's packets back until the other has caught up with them, by default
    // for up to 10 s: a sound server that a busy machine starves would keep the picture out of
    // the file, and a kill would lose it all. Past a tenth of a second the picture goes ahead
    // and the late sound follows in the next fragment.
    _format->max_interleave_delta = 100000;
    check(av_dict_set(&_format->metadata, "comment", kMovieMark, 0), "cannot mark the movie");
    Options options;
    // The header waits for the first fragment so that it can carry the edit lists that start
    // both tracks at zero (B-frame delay, AAC priming); every fragment after it plays on its own.
    options.set("movflags", "+frag_keyframe+delay_moov+default_base_moof");
    options.set("frag_duration", std::int64_t{500000});
    check(avformat_write_header(_format.get(), options.get()), "cannot start the movie file");
}

void MovieWriter::write(AVPacket& packet, int index, AVRational timeBase) {
    const std::lock_guard lock(_mutex);
    AVStream* stream = _format->streams[index];
    av_packet_rescale_ts(&packet, timeBase, stream->time_base);
    packet.stream_index = index;
    ++_packets[static_cast<std::size_t>(index)];
    const int written = av_interleaved_write_frame(_format.get(), &packet);
    // The muxer does not always pass on a failed write to the file: the file's own state says.
    if (_io->error < 0) {
        throw MovieWriteError("cannot write to the movie", _io->error);
    }
    check(written, "cannot write to the movie");
    // The muxer hands the file whole fragments only, so this is a place where the movie ends well.
    _wholeEnd = avio_tell(_io);
    if (!_named && _wholeEnd > 0) {
        nameFile();
    }
}

void MovieWriter::nameFile() {
    std::error_code ignored;
    if (!_partPath.empty()) {
        fs::rename(_partPath, _path, ignored);
        if (!ignored) {
            _partPath.clear();
            _named = true;
        }
        return;
    }
    // A take writes a new file; one left at the path by an earlier run gives way, as it would to
    // an ordinary write.
    fs::remove(_path, ignored);
    const std::string self = "/proc/self/fd/" + std::to_string(_fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, _path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        _named = true;
    } else {
        std::fprintf(stderr, "brimloft: cannot name the movie %s: %s\n", _path.c_str(),
                     averrorText(AVERROR(errno)).c_str());
    }
}

void MovieWriter::finish() {
    const std::lock_guard lock(_mutex);
    if (_finished || _io == nullptr) {
        return;
    }
    _finished = true;
    const int trailer = av_write_trailer(_format.get());
    avio_flush(_io);
    const int error = trailer < 0 ? trailer : _io->error;
    if (error >= 0) {
        _wholeEnd = avio_tell(_io);
    }
    std::int64_t packets = 0;
    for (std::int64_t count : _packets) {
        packets += count;
    }
    if (!_named && _wholeEnd > 0 && packets > 0) {
        nameFile();
    }
    close();
    if (error < 0) {
        throw MovieWriteError("cannot finish the movie", error);
    }
}

void MovieWriter::close() {
    if (_io != nullptr) {
        avio_context_free(&_io);  // its buffer goes with it; nothing is flushed any more
        if (_format) {
            _format->pb = nullptr;
        }
    }
    if (_fd < 0) {
        return;
    }
    // A write cut short (a full disk) leaves part of a fragment after the last whole one.
    if (::ftruncate(_fd, _wholeEnd) != 0) {
        std::fprintf(stderr, "brimloft: cannot trim the movie %s\n", _path.c_str());
    }
    ::close(_fd);
    _fd = -1;
    if (!_named && !_partPath.empty()) {
        std::error_code ignored;
        fs::remove(_partPath, ignored);
    }
}

std::int64_t MovieWriter::packetsWritten(int index) const {
    const std::lock_guard lock(_mutex);
    return _packets[static_cast<std::size_t>(index)];
}

bool MovieWriter::named() const {
    const std::lock_guard lock(_mutex);
    return _named;
}

}  // namespace brimloft::host
