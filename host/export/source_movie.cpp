/*
 * Indexes a movie for export in one demuxing pass over the best picture track and the audio track
 * paired with it. For each packet it records the times, key flag, file position and size, and the
 * pass stops at the first packet not wholly in the file. Each track keeps its own copy of its
 * codec parameters and its time base. Afterwards packets are fetched by reading those bytes
 * straight from a separate file descriptor; the demuxer opened for the scan is not kept.
 */
#include "host/export/source_movie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/export/export_plan.h"

namespace brimloft::host {
namespace {

SourceTrack describe(const AVStream& stream) {
    SourceTrack track;
    track.timeBase = stream.time_base;
    track.frameRate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    track.parameters.reset(avcodec_parameters_alloc());
    if (!track.parameters) {
        throw MediaError("cannot describe the movie", AVERROR(ENOMEM));
    }
    check(avcodec_parameters_copy(track.parameters.get(), stream.codecpar),
          "cannot describe the movie");
    return track;
}

}  // namespace

InputFormat openMovieFile(const std::string& path) {
    Options options;
    // With only the file protocol allowed and a "file:" prefix on the path, FFmpeg reads the path
    // as a local file whatever it contains.
    options.set("protocol_whitelist", "file");
    AVFormatContext* opened = nullptr;
    check(avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, options.get()),
          ("cannot open the movie " + path).c_str());
    return InputFormat(opened);
}

SourceMovie::SourceMovie(const std::string& path, const std::function<bool()>& cancelled) {
    InputFormat format = openMovieFile(path);
    check(avformat_find_stream_info(format.get(), nullptr), "cannot read the movie");
    const int videoIndex =
        av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0) {
        throw MediaError("the movie has no picture");
    }
    const int audioIndex =
        av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        if (index != videoIndex && index != audioIndex) {
            format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    _video = describe(*format->streams[videoIndex]);
    if (audioIndex >= 0) {
        _audio = describe(*format->streams[audioIndex]);
    }

    // A second descriptor of the object's own serves the later reads by position.
    _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (_fd < 0 || ::fstat(_fd, &status) != 0) {
        throw FileError("cannot read the movie \"" + path + "\": " + std::strerror(errno));
    }
    const std::int64_t fileSize = status.st_size;

    Packet packet = allocPacket();
    for (std::int64_t count = 0;; ++count) {
        // Checked every 256 packets, the first time before anything is read.
        if (count % 256 == 0 && cancelled()) {
            throw ExportCancelled();
        }
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            // A fragment whose samples run past the end of the file: what came before it stays.
            _truncated = true;
            break;
        }
        // A packet counts as whole only when its place is known, its bytes end within the file's
        // size and the demuxer did not mark it corrupt. The first tracked packet that fails this
        // ends the scan, so it and all after it are left out.
        const bool whole = packet->pos >= 0 && packet->pos + packet->size <= fileSize &&
                           !(packet->flags & AV_PKT_FLAG_CORRUPT);
        // `&*_audio` is reached only when the index matches audioIndex, which is then
        // non-negative, so `_audio` was set above.
        SourceTrack* track = packet->stream_index == videoIndex   ? &_video
                             : packet->stream_index == audioIndex ? &*_audio
                                                                  : nullptr;
        if (track != nullptr) {
            if (!whole) {
                _truncated = true;
                av_packet_unref(packet.get());
                break;
            }
            PacketEntry entry;
            // A missing pts falls back to dts and a missing dts to the pts; a packet with neither
            // time is skipped.
            entry.pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            entry.dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : entry.pts;
            entry.duration = packet->duration;
            entry.pos = packet->pos;
            entry.size = packet->size;
            entry.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (entry.pts != AV_NOPTS_VALUE) {
                track->packets.push_back(entry);
            }
        }
        av_packet_unref(packet.get());
    }
    // Also the case when the first picture packet is already cut short.
    if (_video.packets.empty()) {
        throw MediaError("the movie has no picture");
    }
}

SourceMovie::~SourceMovie() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

void SourceMovie::read(const PacketEntry& entry, AVPacket& packet) const {
    // av_new_packet gives a buffer of entry.size plus padding, which readInto then fills.
    av_packet_unref(&packet);
    check(av_new_packet(&packet, entry.size), "cannot read the movie");
    readInto(entry, packet);
}

// Needs packet.buf to hold at least entry.size bytes plus AV_INPUT_BUFFER_PADDING_SIZE, and the
// padding is zeroed. pread takes its own offset, so reads on several threads share the descriptor
// without a shared file position.
void SourceMovie::readInto(const PacketEntry& entry, AVPacket& packet) const {
    packet.data = packet.buf->data;
    packet.size = entry.size;
    std::memset(packet.data + entry.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    std::int64_t done = 0;
    while (done < entry.size) {
        const ssize_t got =
            ::pread(_fd, packet.data + done, static_cast<std::size_t>(entry.size - done),
                    static_cast<off_t>(entry.pos + done));
        // Short reads continue from where they stopped, and interrupted reads are retried. A read
        // of zero bytes means the file is now shorter than the index says.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw FileError(std::string("cannot read the movie: ") +
                            (got < 0 ? std::strerror(errno) : "it became shorter"));
        }
        done += got;
    }
    packet.pts = entry.pts;
    packet.dts = entry.dts;
    packet.duration = entry.duration;
    packet.flags = entry.key ? AV_PKT_FLAG_KEY : 0;
}

}  // namespace brimloft::host
