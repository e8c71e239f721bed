#include "host/recorder/recording.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/pulse_probe.h"

namespace brimloft::host {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr AVRational kMicroseconds{1, 1000000};

std::string sizeText(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

const AVInputFormat* inputFormat(const char* name) {
    const AVInputFormat* format = av_find_input_format(name);
    if (format == nullptr) {
        throw Error(std::string("this FFmpeg has no ") + name + " input");
    }
    return format;
}

}  // namespace

std::pair<int, int> scaledSize(int width, int height, int maxEdge) {
    const int longer = std::max(width, height);
    double scale = 1.0;
    if (maxEdge > 0 && longer > maxEdge) {
        scale = static_cast<double>(maxEdge) / longer;
    }
    const auto even = [](double value) { return std::max(2, static_cast<int>(value + 0.5) & ~1); };
    return {even(width * scale), even(height * scale)};
}

std::unique_ptr<Recording> Recording::start(const RecordingRequest& request) {
    if (request.path.empty()) {
        throw Error("no movie path was given");
    }
    if (request.fps < 1 || request.fps > 240) {
        throw Error("the frame rate must be between 1 and 240");
    }
    if (request.maxEdge < 16) {
        throw Error("the longest edge must be at least 16 pixels");
    }
    avdevice_register_all();  // idempotent
    std::unique_ptr<Recording> recording(new Recording());
    recording->_path = request.path;
    recording->_fps = request.fps;
    recording->openVideo(request);
    recording->openAudio(request);
    recording->openEncoders(request);
    recording->begin();
    return recording;
}

Recording::~Recording() {
    if (_running) {
        try {
            stop();
        } catch (const std::exception& error) {
            // The take is being dropped with its owner; the file keeps what was written.
            std::fprintf(stderr, "brimloft: %s\n", error.what());
        }
    }
}

void Recording::openVideo(const RecordingRequest& request) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        throw Error("there is no X display to record");
    }
    const XcbConnection x;
    Options options;
    options.set("framerate", std::to_string(request.fps));
    options.set("draw_mouse", std::int64_t{1});
    ScreenRect grab;
    if (request.kind == "window") {
        const auto window = viewableWindowRect(x, static_cast<std::uint32_t>(request.id));
        if (!window || request.id <= 0 || request.id > UINT32_MAX) {
            throw Error("the window to record is no longer on screen");
        }
        grab = {0, 0, window->w, window->h};
        options.set("window_id", request.id);
    } else {
        const auto monitor = findMonitor(x, request.id);
        if (!monitor) {
            throw Error("the display to record is no longer connected");
        }
        grab = monitor->rect;
        if (request.kind == "region") {
            if (!request.rect) {
                throw Error("a region needs its rectangle");
            }
            const ScreenRect& region = *request.rect;
            if (region.w < 2 || region.h < 2 || region.x < 0 || region.y < 0 ||
                region.x + region.w > monitor->rect.w || region.y + region.h > monitor->rect.h) {
                throw Error("the region does not lie on its display");
            }
            grab = {monitor->rect.x + region.x, monitor->rect.y + region.y, region.w, region.h};
        }
        options.set("grab_x", std::int64_t{grab.x});
        options.set("grab_y", std::int64_t{grab.y});
    }
    options.set("video_size", sizeText(grab.w, grab.h));

    AVFormatContext* context = nullptr;
    check(avformat_open_input(&context, display, inputFormat("x11grab"), options.get()),
          "cannot capture the screen");
    _video.reset(context);
    if (_video->nb_streams != 1) {
        throw Error("the screen capture has no picture");
    }
    const AVCodecParameters* parameters = _video->streams[0]->codecpar;
    _videoTimeBase = _video->streams[0]->time_base;
    _sourceFormat = static_cast<AVPixelFormat>(parameters->format);
    _sourceWidth = parameters->width;
    _sourceHeight = parameters->height;
    std::tie(_width, _height) = scaledSize(_sourceWidth, _sourceHeight, request.maxEdge);
}

void Recording::openAudio(const RecordingRequest& request) {
    if (!request.mic && !request.systemAudio) {
        return;
    }
    const PulseDevices devices = probePulse();
    if (!devices.reachable) {
        throw Error("the sound server cannot be reached: " + devices.error);
    }
    std::vector<std::string> sources;
    if (request.mic) {
        if (devices.defaultSource.empty()) {
            throw Error("there is no microphone to record");
        }
        sources.push_back(devices.defaultSource);
    }
    if (request.systemAudio) {
        if (devices.defaultSink.empty()) {
            throw Error("there is no system audio output to record");
        }
        sources.push_back(devices.defaultSink + ".monitor");
    }
    for (const std::string& source : sources) {
        Options options;
        options.set("sample_rate", std::int64_t{kSampleRate});
        options.set("channels", std::int64_t{kChannels});
        options.set("name", "Brimloft");
        AVFormatContext* context = nullptr;
        check(avformat_open_input(&context, source.c_str(), inputFormat("pulse"), options.get()),
              ("cannot record from " + source).c_str());
        AudioInput input;
        input.format.reset(context);
        if (input.format->nb_streams != 1 ||
            input.format->streams[0]->codecpar->codec_id != AV_CODEC_ID_PCM_S16LE) {
            throw Error("the sound server sent audio in an unexpected format");
        }
        input.timeBase = input.format->streams[0]->time_base;
        input.channels = input.format->streams[0]->codecpar->ch_layout.nb_channels;
        if (input.channels != kChannels) {
            throw Error("the sound server sent audio in an unexpected format");
        }
        _audioInputs.push_back(std::move(input));
    }
}

void Recording::openEncoders(const RecordingRequest& request) {
    _writer = std::make_unique<MovieWriter>(request.path);

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
        throw Error("this FFmpeg has no H.264 encoder (libx264)");
    }
    _videoEncoder.reset(avcodec_alloc_context3(h264));
    AVCodecContext& video = *_videoEncoder;
    _converter = std::make_unique<PictureConverter>(_sourceWidth, _sourceHeight, _sourceFormat,
                                                    _width, _height);
    video.width = _width;
    video.height = _height;
    video.pix_fmt = AV_PIX_FMT_YUV420P;
    video.time_base = AVRational{1, _fps};
    video.framerate = AVRational{_fps, 1};
    video.gop_size = 2 * _fps;  // a keyframe at least every 2 s keeps later cuts cheap
    video.color_range = AVCOL_RANGE_MPEG;
    video.colorspace = _converter->colorspace();
    video.color_primaries = AVCOL_PRI_BT709;  // sRGB's primaries
    video.color_trc = AVCOL_TRC_IEC61966_2_1;
    video.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Options videoOptions;
    videoOptions.set("preset", kVideoPreset);
    videoOptions.set("crf", std::to_string(kVideoCrf));
    check(avcodec_open2(&video, h264, videoOptions.get()), "cannot start the H.264 encoder");
    _videoStream = _writer->addStream(video);

    const int pictureSize = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, _width, _height, 64);
    _pictures.reset(av_buffer_pool_init(check(pictureSize, "cannot size a picture"), nullptr));
    if (!_pictures) {
        throw MediaError("cannot allocate pictures", AVERROR(ENOMEM));
    }
    _picture = newPicture();
    _videoPacket = allocPacket();

    if (!_audioInputs.empty()) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (aac == nullptr) {
            throw Error("this FFmpeg has no AAC encoder");
        }
        _audioEncoder.reset(avcodec_alloc_context3(aac));
        AVCodecContext& audio = *_audioEncoder;
        audio.sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio.sample_rate = kSampleRate;
        av_channel_layout_default(&audio.ch_layout, kChannels);
        audio.bit_rate = 160000;
        audio.time_base = AVRational{1, kSampleRate};
        audio.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(&audio, aac, nullptr), "cannot start the AAC encoder");
        _audioStream = _writer->addStream(audio);
        _mixer = std::make_unique<AudioMixer>(static_cast<int>(_audioInputs.size()), kSampleRate,
                                              kChannels);
        _sound = allocFrame();
        _audioPacket = allocPacket();
    }
    _writer->open();
}

void Recording::begin() {
    _timeline = std::make_unique<Timeline>(av_gettime());
    _running = true;
    _threads.emplace_back([this] { videoLoop(); });
    for (std::size_t i = 0; i < _audioInputs.size(); ++i) {
        _threads.emplace_back([this, i] { audioLoop(i); });
    }
}

void Recording::pause() {
    _timeline->pause(av_gettime());
}

void Recording::resume() {
    _timeline->resume(av_gettime());
}

bool Recording::paused() const {
    return _timeline->paused();
}

void Recording::noteError(const std::string& text) {
    const std::lock_guard lock(_errorMutex);
    if (_captureError.empty()) {
        _captureError = text;
        std::fprintf(stderr, "brimloft: recording: %s\n", text.c_str());
    }
}

void Recording::videoLoop() {
    try {
        Packet packet = allocPacket();
        while (!_stopping.load()) {
            const int read = av_read_frame(_video.get(), packet.get());
            if (read == AVERROR(EAGAIN)) {
                continue;
            }
            if (read < 0) {
                noteError("the picture stopped: " + averrorText(read));
                return;
            }
            const std::int64_t stampUs = av_rescale_q(packet->pts, _videoTimeBase, kMicroseconds);
            const auto movieUs = _timeline->movieTimeUs(stampUs);
            if (movieUs && stampUs < _stopUs.load()) {
                const std::int64_t index = frameSlot(*movieUs);
                if (index <= _lastIndex) {
                    ++_duplicated;
                } else {
                    _missed += index - _lastIndex - 1;
                    // Slots the capture missed (a busy machine) repeat the picture before them,
                    // so the movie keeps its frame rate; the first picture also fills any slots
                    // before it.
                    const std::int64_t repeatFrom = _lastIndex + 1;
                    if (_lastIndex >= 0) {
                        for (std::int64_t slot = repeatFrom; slot < index; ++slot) {
                            _picture->pts = slot;
                            encodeVideo(_picture.get());
                        }
                    }
                    _picture = newPicture();
                    _converter->convert(packet->data, packet->size / _sourceHeight, *_picture);
                    for (std::int64_t slot = _lastIndex < 0 ? 0 : index; slot <= index; ++slot) {
                        _picture->pts = slot;
                        encodeVideo(_picture.get());
                    }
                    _lastIndex = index;
                }
            }
            av_packet_unref(packet.get());
        }
    } catch (const std::exception& error) {
        noteError(error.what());
    }
}

Frame Recording::newPicture() {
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

std::int64_t Recording::frameSlot(std::int64_t movieUs) {
    // The grabber paces itself on a grid of its own, offset from the movie's frame grid; rounding
    // each stamp alone would let jitter put two captures in one slot and leave the next empty.
    // So a capture goes one slot after the last unless the gap says otherwise, and is pulled back
    // to its own time only when the two part by most of a frame.
    const double exact = static_cast<double>(movieUs) * _fps / 1e6;
    std::int64_t slot = std::llround(exact);
    if (_lastIndex >= 0) {
        const std::int64_t step = std::llround(exact - _lastExact);
        if (step < 1) {
            return _lastIndex;  // a late capture squeezed in right after the previous one
        }
        slot = _lastIndex + step;
        if (std::abs(static_cast<double>(slot) - exact) > 0.75) {
            slot = std::llround(exact);
        }
    }
    if (slot > _lastIndex) {
        _lastExact = exact;
    }
    return slot;
}

void Recording::encodeVideo(AVFrame* frame) {
    check(avcodec_send_frame(_videoEncoder.get(), frame), "cannot encode the picture");
    for (;;) {
        const int received = avcodec_receive_packet(_videoEncoder.get(), _videoPacket.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        check(received, "cannot encode the picture");
        if (_videoPacket->duration == 0) {
            _videoPacket->duration = 1;
        }
        _writer->write(*_videoPacket, _videoStream, _videoEncoder->time_base);
    }
}

void Recording::audioLoop(std::size_t index) {
    AudioInput& input = _audioInputs[index];
    try {
        Packet packet = allocPacket();
        while (!_stopping.load()) {
            const int read = av_read_frame(input.format.get(), packet.get());
            if (read == AVERROR(EAGAIN)) {
                continue;
            }
            if (read < 0) {
                noteError("the sound stopped: " + averrorText(read));
                return;
            }
            const std::int64_t stampUs = av_rescale_q(packet->pts, input.timeBase, kMicroseconds);
            const auto movieUs = _timeline->movieTimeUs(stampUs);
            if (movieUs && stampUs < _stopUs.load()) {
                const std::int64_t position = av_rescale(*movieUs, kSampleRate, 1000000);
                const int frames = packet->size / (input.channels * 2);
                const std::lock_guard lock(_audioMutex);
                _mixer->add(static_cast<int>(index), position,
                            reinterpret_cast<const std::int16_t*>(packet->data), frames);
                encodeAudio(false);
            }
            av_packet_unref(packet.get());
        }
    } catch (const std::exception& error) {
        noteError(error.what());
    }
}

void Recording::encodeAudio(bool finishing) {
    const int frameSize = _audioEncoder->frame_size > 0 ? _audioEncoder->frame_size : 1024;
    auto drain = [this] {
        for (;;) {
            const int received = avcodec_receive_packet(_audioEncoder.get(), _audioPacket.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            check(received, "cannot encode the sound");
            _writer->write(*_audioPacket, _audioStream, _audioEncoder->time_base);
        }
    };
    for (;;) {
        const std::int64_t ready = _mixer->ready();
        if (ready <= 0 || (ready < frameSize && !finishing)) {
            break;
        }
        const int frames = static_cast<int>(std::min<std::int64_t>(ready, frameSize));
        const std::int64_t position = _mixer->position();
        const auto planes = _mixer->take(frames);
        av_frame_unref(_sound.get());
        _sound->format = AV_SAMPLE_FMT_FLTP;
        _sound->sample_rate = kSampleRate;
        _sound->nb_samples = frames;
        check(av_channel_layout_copy(&_sound->ch_layout, &_audioEncoder->ch_layout),
              "cannot describe the sound");
        check(av_frame_get_buffer(_sound.get(), 0), "cannot allocate sound");
        for (std::size_t c = 0; c < planes.size(); ++c) {
            std::memcpy(_sound->data[c], planes[c].data(), planes[c].size() * sizeof(float));
        }
        _sound->pts = position;
        check(avcodec_send_frame(_audioEncoder.get(), _sound.get()), "cannot encode the sound");
        drain();
    }
    if (finishing) {
        check(avcodec_send_frame(_audioEncoder.get(), nullptr), "cannot finish the sound");
        drain();
    }
}

void Recording::joinThreads() {
    _stopping = true;
    for (std::thread& thread : _threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

RecordingSummary Recording::stop() {
    _running = false;
    const std::int64_t stopUs = av_gettime();
    _stopUs = stopUs;  // what the inputs captured after this moment is not part of the take
    joinThreads();

    encodeVideo(nullptr);
    // Both tracks end with the last picture, so that the movie's streams are of equal length.
    const std::int64_t endUs =
        _lastIndex >= 0 ? av_rescale(_lastIndex + 1, 1000000, _fps) : _timeline->movieEndUs(stopUs);
    if (_mixer) {
        const std::lock_guard lock(_audioMutex);
        _mixer->finishAt(av_rescale(endUs, kSampleRate, 1000000));
        encodeAudio(true);
    }
    _writer->finish();

    RecordingSummary summary;
    summary.path = _path;
    summary.durationMs = (endUs + 500) / 1000;
    summary.width = _width;
    summary.height = _height;
    summary.framesWritten = _writer->packetsWritten(_videoStream);
    summary.framesMissed = _missed;
    summary.framesDuplicated = _duplicated;
    {
        const std::lock_guard lock(_errorMutex);
        summary.captureError = _captureError;
    }
    return summary;
}

}  // namespace brimloft::host
