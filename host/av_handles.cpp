/*
 * Turns FFmpeg's negative return codes into MediaError exceptions with readable text. On top of
 * that it opens a local movie, opens its sound track for decoding, feeds that decoder one packet
 * at a time, and allocates frames and packets. openSoundTrack builds on openMovieFile, and
 * sendNextPacket takes the format, decoder and stream index that it returns.
 */
#include "host/av_handles.h"

extern "C" {
#include <libavutil/error.h>
}

#include <new>

namespace brimloft::host {

std::string averrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // Falls back to the bare number when FFmpeg has no text for the code.
    if (av_strerror(code, text, sizeof text) < 0) {
        return "error " + std::to_string(code);
    }
    return text;
}

MediaError::MediaError(const std::string& doing, int code)
    : Error(doing + ": " + averrorText(code)) {}

int check(int code, const char* doing) {
    if (code < 0) {
        throw MediaError(doing, code);
    }
    return code;
}

SoundTrackInput openSoundTrack(const std::string& path, const char* noSoundText) {
    SoundTrackInput input;
    input.format = openMovieFile(path);
    AVFormatContext* format = input.format.get();
    check(avformat_find_stream_info(format, nullptr), "cannot read the movie");
    const AVCodec* codec = nullptr;
    input.stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // Tested before `check`, so a movie without sound gets the caller's text rather than FFmpeg's.
    if (input.stream == AVERROR_STREAM_NOT_FOUND) {
        throw Error(noSoundText);
    }
    check(input.stream, "cannot decode the movie's sound");
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != input.stream) {
            format->streams[i]->discard = AVDISCARD_ALL;  // the picture is never decoded
        }
    }
    const AVStream* stream = format->streams[input.stream];
    input.timeBase = stream->time_base;
    input.decoder.reset(avcodec_alloc_context3(codec));
    if (!input.decoder) {
        throw MediaError("cannot decode the movie's sound", AVERROR(ENOMEM));
    }
    check(avcodec_parameters_to_context(input.decoder.get(), stream->codecpar),
          "cannot decode the movie's sound");
    // Tells the decoder that packet timestamps are in the stream's time base.
    input.decoder->pkt_timebase = input.timeBase;
    check(avcodec_open2(input.decoder.get(), codec, nullptr), "cannot decode the movie's sound");
    return input;
}

bool sendNextPacket(AVFormatContext* format, AVCodecContext* decoder, int stream,
                    AVPacket* packet) {
    for (;;) {
        const int read = av_read_frame(format, packet);
        // At the end of the file, a null packet puts the decoder into draining so that it hands
        // out the frames it still holds.
        if (read == AVERROR_EOF) {
            check(avcodec_send_packet(decoder, nullptr), "cannot decode the movie's sound");
            return false;
        }
        check(read, "cannot read the movie");
        // Packets of other streams are released, and reading goes on until one of `stream` arrives
        // or the file ends.
        if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        }
        const int sent = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        // AVERROR_INVALIDDATA drops only this packet and still returns true. Any other negative
        // result throws, EAGAIN included, so callers must receive frames before sending more.
        if (sent < 0 && sent != AVERROR_INVALIDDATA) {
            check(sent, "cannot decode the movie's sound");
        }
        return true;
    }
}

Frame allocFrame() {
    // A null allocation becomes std::bad_alloc rather than a MediaError.
    Frame frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

Packet allocPacket() {
    Packet packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

InputFormat openMovieFile(const std::string& path) {
    Options options;
    options.set("protocol_whitelist", std::string("file"));
    AVFormatContext* opened = nullptr;
    // The message is built as a temporary that lives until check returns, and check copies it into
    // the error it throws.
    check(avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, options.get()),
          ("cannot open the movie " + path).c_str());
    return InputFormat(opened);
}

}  // namespace brimloft::host
