#include "host/recorder/tracks.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstring>
#include <string>

#include "host/recorder/capture_inputs.h"
#include "host/recorder/movie_writer.h"

namespace brimloft::host {
namespace {

// A kill keeps what reached the file, and the encoder sits between the screen and the file: x264
// by default holds back about 25 pictures (a look-ahead of 10, B-frames, one picture per frame
// thread, 12 threads on 8 cores), close to a second at 30 fps, on top of the half-second fragment
// being filled. A look-ahead of 3 with one B-frame and a few frame threads (below)
// hold 6 to 8 pictures, about 0.2 s at 30 fps, and still feed the macroblock tree, which is most
// of what keeps a moving picture small: without it a moving picture takes 70 % more bytes at the
// same quality. Sliced threads would hold no picture at all, but one slice per thread costs 40 %
// more bytes on a screen of text and flat colour.
constexpr const char* kLiveParams = "rc-lookahead=3:sync-lookahead=0:bframes=1";

// Each frame thread holds a picture; four keep up with 30 fps at 1080p, but at 60 fps four let
// about one captured picture in six go late, and six do not.
constexpr int kMinFrameThreads = 4;
constexpr int kFpsPerFrameThread = 10;

}  // namespace

VideoTrack::VideoTrack(MovieWriter& writer, int width, int height, int fps, AVColorSpace colorspace)
    : _writer(writer), _width(width), _height(height) {
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
        throw Error("this FFmpeg has no H.264 encoder (libx264)");
    }
    _encoder.reset(avcodec_alloc_context3(h264));
    AVCodecContext& video = *_encoder;
    video.width = width;
    video.height = height;
    video.pix_fmt = AV_PIX_FMT_YUV420P;
    video.time_base = AVRational{1, fps};
    video.framerate = AVRational{fps, 1};
    video.gop_size = 2 * fps;  // a keyframe at least every 2 s keeps later cuts cheap
    video.color_range = AVCOL_RANGE_MPEG;
    video.colorspace = colorspace;
    video.color_primaries = AVCOL_PRI_BT709;  // sRGB's primaries
    video.color_trc = AVCOL_TRC_IEC61966_2_1;
    video.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    video.thread_count = std::max(kMinFrameThreads, fps / kFpsPerFrameThread);
    Options options;
    options.set("preset", kVideoPreset);
    options.set("crf", std::to_string(kVideoCrf));
    options.set("x264-params", kLiveParams);
    check(avcodec_open2(&video, h264, options.get()), "cannot start the H.264 encoder");
    _stream = writer.addStream(video);

    const int pictureSize = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 64);
    _pictures.reset(av_buffer_pool_init(check(pictureSize, "cannot size a picture"), nullptr));
    if (!_pictures) {
        throw MediaError("cannot allocate pictures", AVERROR(ENOMEM));
    }
    _packet = allocPacket();
}

Frame VideoTrack::newPicture() {
    Frame picture = allocFrame();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = _width;
    picture->height = _height;
    picture->buf[0] = av_buffer_pool_get(_pictures.get());
    if (picture->buf[0] == nullptr) {
        throw MediaError("cannot allocate a picture", AVERROR(ENOMEM));
    }
    check(av_image_fill_arrays(picture->data, picture->linesize, picture->buf[0]->data,
                               AV_PIX_FMT_YUV420P, _width, _height, 64),
          "cannot lay out a picture");
    return picture;
}

void VideoTrack::encode(AVFrame& picture, std::int64_t slot) {
    picture.pts = slot;
    check(avcodec_send_frame(_encoder.get(), &picture), "cannot encode the picture");
    drain();
}

void VideoTrack::finish() {
    check(avcodec_send_frame(_encoder.get(), nullptr), "cannot encode the picture");
    drain();
}

void VideoTrack::drain() {
    for (;;) {
        const int received = avcodec_receive_packet(_encoder.get(), _packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        check(received, "cannot encode the picture");
        if (_packet->duration == 0) {
            _packet->duration = 1;
        }
        _writer.write(*_packet, _stream, _encoder->time_base);
    }
}

SoundTrack::SoundTrack(MovieWriter& writer, int inputs)
    : _writer(writer), _mixer(inputs, kSampleRate, kChannels) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) {
        throw Error("this FFmpeg has no AAC encoder");
    }
    _encoder.reset(avcodec_alloc_context3(aac));
    AVCodecContext& audio = *_encoder;
    audio.sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio.sample_rate = kSampleRate;
    av_channel_layout_default(&audio.ch_layout, kChannels);
    audio.bit_rate = 160000;
    audio.time_base = AVRational{1, kSampleRate};
    audio.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(&audio, aac, nullptr), "cannot start the AAC encoder");
    _stream = writer.addStream(audio);
    _sound = allocFrame();
    _packet = allocPacket();
}

void SoundTrack::add(int index, std::int64_t position, const std::int16_t* samples, int frames,
                     int piece) {
    const std::lock_guard lock(_mutex);
    _mixer.add(index, position, samples, frames, piece);
    encodeReady(false);
}

void SoundTrack::close(int index) {
    const std::lock_guard lock(_mutex);
    _mixer.close(index);
    encodeReady(false);
}

void SoundTrack::finishAt(std::int64_t end) {
    const std::lock_guard lock(_mutex);
    _mixer.finishAt(end);
    encodeReady(true);
}

void SoundTrack::encodeReady(bool finishing) {
    const int frameSize = _encoder->frame_size > 0 ? _encoder->frame_size : 1024;
    for (;;) {
        const std::int64_t ready = _mixer.ready();
        if (ready <= 0 || (ready < frameSize && !finishing)) {
            break;
        }
        const int frames = static_cast<int>(std::min<std::int64_t>(ready, frameSize));
        const std::int64_t position = _mixer.position();
        const auto planes = _mixer.take(frames);
        av_frame_unref(_sound.get());
        _sound->format = AV_SAMPLE_FMT_FLTP;
        _sound->sample_rate = kSampleRate;
        _sound->nb_samples = frames;
        check(av_channel_layout_copy(&_sound->ch_layout, &_encoder->ch_layout),
              "cannot describe the sound");
        check(av_frame_get_buffer(_sound.get(), 0), "cannot allocate sound");
        for (std::size_t c = 0; c < planes.size(); ++c) {
            std::memcpy(_sound->data[c], planes[c].data(), planes[c].size() * sizeof(float));
        }
        _sound->pts = position;
        check(avcodec_send_frame(_encoder.get(), _sound.get()), "cannot encode the sound");
        drain();
    }
    if (finishing) {
        check(avcodec_send_frame(_encoder.get(), nullptr), "cannot finish the sound");
        drain();
    }
}

void SoundTrack::drain() {
    for (;;) {
        const int received = avcodec_receive_packet(_encoder.get(), _packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        check(received, "cannot encode the sound");
        _writer.write(*_packet, _stream, _encoder->time_base);
    }
}

}  // namespace brimloft::host
