// Move-only owners for the FFmpeg handles the host uses, and the readable text of an AVERROR code.
// Every FFmpeg object in host/ lives in one of these; nothing calls av_*_free by hand.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

#include "base/errors.h"

namespace brimloft::host {

struct InputFormatCloser {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
// An opened input (file, pulse); closed with avformat_close_input.
using InputFormat = std::unique_ptr<AVFormatContext, InputFormatCloser>;

struct OutputFormatCloser {
    void operator()(AVFormatContext* context) const noexcept {
        if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
// A muxer with its file; the file is closed before the context is freed.
using OutputFormat = std::unique_ptr<AVFormatContext, OutputFormatCloser>;

struct CodecContextFreer {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;

struct FrameFreer {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

struct PacketFreer {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

struct SwsFreer {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};
using Scaler = std::unique_ptr<SwsContext, SwsFreer>;

struct BufferPoolCloser {
    void operator()(AVBufferPool* pool) const noexcept { av_buffer_pool_uninit(&pool); }
};
// Buffers handed back by whoever held them last (an encoder may keep a picture for a while), so a
// steady stream of frames reuses the same memory instead of faulting in fresh pages.
using BufferPool = std::unique_ptr<AVBufferPool, BufferPoolCloser>;

struct DictionaryFreer {
    void operator()(AVDictionary* dictionary) const noexcept { av_dict_free(&dictionary); }
};

// Options handed to an FFmpeg open call; whatever the call leaves unused is freed with it.
class Options {
  public:
    void set(const char* key, const std::string& value) {
        av_dict_set(&_dictionary, key, value.c_str(), 0);
    }
    void set(const char* key, std::int64_t value) { av_dict_set_int(&_dictionary, key, value, 0); }
    AVDictionary** get() { return &_dictionary; }
    ~Options() { av_dict_free(&_dictionary); }
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

  private:
    AVDictionary* _dictionary = nullptr;
};

// "Permission denied", "Invalid data found when processing input", … for an AVERROR code.
std::string averrorText(int code);

// An FFmpeg call that failed; the text names what was being done and FFmpeg's reason.
class MediaError : public Error {
  public:
    MediaError(const std::string& doing, int code);
    explicit MediaError(const std::string& message) : Error(message) {}
};

// Throws MediaError when `code` is negative; returns it otherwise.
int check(int code, const char* doing);

// Opens a movie as a plain local file and nothing else: the "file:" prefix keeps a name such as
// "http://…" a file name, and the protocol list refuses anything a demuxer might try to open from
// inside it. Throws MediaError naming the path.
InputFormat openMovieFile(const std::string& path);

// A movie's first sound track, open for decoding; the movie's other streams are discarded, so
// reading it never hands out their packets' data.
struct SoundTrackInput {
    InputFormat format;
    CodecContext decoder;
    int stream = -1;
    AVRational timeBase{1, 1};
};
// Opens the movie as openMovieFile does and its first sound track. Throws MediaError when it
// cannot be read, and Error with `noSoundText` when it has no sound.
SoundTrackInput openSoundTrack(const std::string& path, const char* noSoundText);

// Reads the next packet of `stream` and sends it to its decoder, passing over other streams'
// packets; a damaged packet is skipped, as players do. At the end of the file it sends the
// decoder's drain instead and gives false. Throws MediaError.
bool sendNextPacket(AVFormatContext* format, AVCodecContext* decoder, int stream,
                    AVPacket* packet);

Frame allocFrame();
Packet allocPacket();

}  // namespace brimloft::host
