#include "host/recorder/recording.h"

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstdio>

namespace brimloft::host {
namespace {

constexpr AVRational kMicroseconds{1, 1000000};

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
    std::unique_ptr<Recording> recording(new Recording());
    recording->open(request);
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

void Recording::open(const RecordingRequest& request) {
    _path = request.path;
    _screen = openScreenInput(request);
    _sounds = openSoundInputs(request);
    std::tie(_width, _height) = scaledSize(_screen.width, _screen.height, request.maxEdge);
    _converter = std::make_unique<PictureConverter>(_screen.width, _screen.height,
                                                    _screen.pixelFormat, _width, _height);
    _writer = std::make_unique<MovieWriter>(request.path);
    _video = std::make_unique<VideoTrack>(*_writer, _width, _height, request.fps,
                                          _converter->colorspace());
    if (!_sounds.empty()) {
        _sound = std::make_unique<SoundTrack>(*_writer, static_cast<int>(_sounds.size()));
    }
    _pacer = std::make_unique<FramePacer>(request.fps);
    _picture = _video->newPicture();
    _writer->open();
}

void Recording::begin() {
    _timeline = std::make_unique<Timeline>(av_gettime());
    _running = true;
    _threads.emplace_back([this] { videoLoop(); });
    for (std::size_t i = 0; i < _sounds.size(); ++i) {
        _threads.emplace_back([this, i] { soundLoop(i); });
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
            const int read = av_read_frame(_screen.format.get(), packet.get());
            if (read == AVERROR(EAGAIN)) {
                continue;
            }
            if (read < 0) {
                noteError("the picture stopped: " + averrorText(read));
                return;
            }
            const std::int64_t stampUs = av_rescale_q(packet->pts, _screen.timeBase, kMicroseconds);
            const auto movieUs = _timeline->movieTimeUs(stampUs);
            if (movieUs && stampUs < _stopUs.load()) {
                if (const auto placed = _pacer->place(*movieUs)) {
                    // Slots the capture missed (a busy machine) repeat the picture before them.
                    for (std::int64_t slot = placed->repeatFrom; slot < placed->from; ++slot) {
                        _video->encode(*_picture, slot);
                    }
                    _picture = _video->newPicture();
                    _converter->convert(packet->data, packet->size / _screen.height, *_picture);
                    for (std::int64_t slot = placed->from; slot <= placed->to; ++slot) {
                        _video->encode(*_picture, slot);
                    }
                }
            }
            av_packet_unref(packet.get());
        }
    } catch (const std::exception& error) {
        noteError(error.what());
    }
}

void Recording::soundLoop(std::size_t index) {
    SoundInput& input = _sounds[index];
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
                _sound->add(static_cast<int>(index), position,
                            reinterpret_cast<const std::int16_t*>(packet->data), frames);
            }
            av_packet_unref(packet.get());
        }
    } catch (const std::exception& error) {
        noteError(error.what());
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

    _video->finish();
    // Both tracks end with the last picture, so that the movie's streams are of equal length.
    const std::int64_t endUs =
        _pacer->lastSlot() >= 0 ? _pacer->endUs() : _timeline->movieEndUs(stopUs);
    if (_sound) {
        _sound->finishAt(av_rescale(endUs, kSampleRate, 1000000));
    }
    _writer->finish();

    RecordingSummary summary;
    summary.path = _path;
    summary.durationMs = (endUs + 500) / 1000;
    summary.width = _width;
    summary.height = _height;
    summary.framesWritten = _writer->packetsWritten(_video->stream());
    summary.framesMissed = _pacer->missed();
    summary.framesDuplicated = _pacer->duplicated();
    {
        const std::lock_guard lock(_errorMutex);
        summary.captureError = _captureError;
    }
    return summary;
}

}  // namespace brimloft::host
