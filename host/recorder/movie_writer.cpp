#include "host/recorder/movie_writer.h"

#include <algorithm>
#include <filesystem>

namespace brimloft::host {

MovieWriter::MovieWriter(std::string path) : _path(std::move(path)) {
    AVFormatContext* context = nullptr;
    check(avformat_alloc_output_context2(&context, nullptr, "mp4", _path.c_str()),
          "cannot prepare the movie file");
    _format.reset(context);
}

MovieWriter::~MovieWriter() {
    if (_fileCreated && !_finished) {
        // Only reached when the take failed before it began: nothing worth keeping was written.
        _format.reset();
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
    }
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

void MovieWriter::open() {
    const int opened = avio_open(&_format->pb, _path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        throw MediaError("cannot write the movie at " + _path, opened);
    }
    _fileCreated = true;
    // Every packet goes to the file as soon as the muxer lets go of it, so a kill loses only the
    // fragment under construction.
    _format->flush_packets = 1;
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
    check(av_interleaved_write_frame(_format.get(), &packet), "cannot write to the movie");
}

void MovieWriter::finish() {
    const std::lock_guard lock(_mutex);
    _finished = true;
    check(av_write_trailer(_format.get()), "cannot finish the movie");
    check(avio_closep(&_format->pb), "cannot close the movie");
}

std::int64_t MovieWriter::packetsWritten(int index) const {
    const std::lock_guard lock(_mutex);
    return _packets[static_cast<std::size_t>(index)];
}

}  // namespace brimloft::host
