#include "host/recorder/recording.h"

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "contracts/capture_contract.h"
#include "host/pulse_probe.h"
#include "host/threads.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
// How long after its capture a changed picture may still reach the take: a slot repeats the
// picture before it only once this much of its time is over.
constexpr std::int64_t kChangeLatencyUs = 20000;

bool diskFull(int code) {
    return code == AVERROR(ENOSPC) || code == AVERROR(EFBIG) || code == AVERROR(EDQUOT);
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

std::unique_ptr<Recording> Recording::start(const RecordingRequest& request, ProblemReport report,
                                            std::unique_ptr<PictureSource> pictures,
                                            std::shared_ptr<CameraInset> camera) {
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
    recording->_report = std::move(report);
    recording->_camera = std::move(camera);
    recording->_corner = CameraInset::cornerNamed(request.cameraCorner);
    recording->open(request, std::move(pictures));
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

void Recording::open(const RecordingRequest& request, std::unique_ptr<PictureSource> pictures) {
    _path = request.path;
    _fps = request.fps;
    _pictures = pictures ? std::move(pictures) : openX11Picture(request);
    _sounds = openSoundInputs(request, _startProblems);
    for (const CaptureProblem& problem : _startProblems) {
        std::fprintf(stderr, "brimloft: recording: %s\n", problem.message.c_str());
    }
    std::tie(_width, _height) =
        scaledSize(_pictures->width(), _pictures->height(), request.maxEdge);
    _converter = std::make_unique<PictureConverter>(_pictures->width(), _pictures->height(),
                                                    _pictures->pixelFormat(), _width, _height);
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
    _clock = std::make_unique<TakeClock>(av_gettime());
    _journal = std::make_unique<TakeJournal>(_path, _fps, _width, _height);
    _running = true;
    _threads.emplace_back([this] { videoLoop(); });
    _soundLost = std::make_unique<std::atomic<bool>[]>(_sounds.size());
    for (std::size_t i = 0; i < _sounds.size(); ++i) {
        _threads.emplace_back([this, i] { soundLoop(i); });
    }
    if (!_sounds.empty()) {
        std::vector<std::string> sources;
        for (const SoundInput& sound : _sounds) {
            sources.push_back(sound.source);
        }
        auto lost = [this](std::size_t index, bool serverReachable) {
            if (!_soundLost[index].exchange(true)) {
                soundLost(index, serverReachable);
            }
        };
        _soundWatch = std::make_unique<SoundWatch>(std::move(sources), std::move(lost));
    }
}

void Recording::pause() {
    if (_clock->paused()) {
        return;
    }
    const std::int64_t now = av_gettime();
    _clock->pause(now);
    _journal->paused(_clock->movieEndUs(now));
}

void Recording::resume() {
    if (!_clock->paused()) {
        return;
    }
    const std::int64_t now = av_gettime();
    _clock->resume(now);
    _journal->resumed(_clock->movieTimeUs(now).value_or(0));
}

bool Recording::paused() const {
    return _clock->paused();
}

void Recording::report(const CaptureProblem& problem) {
    {
        const std::lock_guard lock(_errorMutex);
        if (!_reported.insert(problem.source).second) {
            return;
        }
        if (_captureError.empty()) {
            _captureError = problem.message;
        }
    }
    std::fprintf(stderr, "brimloft: recording: %s\n", problem.message.c_str());
    if (_report) {
        _report(problem);
    }
}

void Recording::pictureLost() {
    report({"video", _pictures->endMessage(), true});
}

void Recording::soundLost(std::size_t index, bool serverReachable) {
    _sound->close(static_cast<int>(index));
    if (!serverReachable) {
        report({"soundServer", "The sound server stopped. The recording goes on without sound.",
                false});
    } else if (_sounds[index].role == "microphone") {
        report(
            {"microphone", "The microphone went away. The recording goes on without it.", false});
    } else {
        report({"systemAudio", "System audio went away. The recording goes on without it.", false});
    }
}

void Recording::failed(const std::exception& error) {
    if (const auto* write = dynamic_cast<const MovieWriteError*>(&error)) {
        report({"disk",
                diskFull(write->code())
                    ? "The disk is full. The recording stopped and keeps what was recorded."
                    : std::string("The movie cannot be written (") + error.what() +
                          "). The recording stopped and keeps what was recorded.",
                true});
    } else {
        report({"video", std::string("The recording cannot go on: ") + error.what(), true});
    }
}

void Recording::show(std::int64_t movieUs, bool afterPause, const Grab& grab) {
    const auto placed = _pacer->place(movieUs, afterPause);
    if (!placed) {
        return;
    }
    // Slots the capture missed (a busy machine) repeat the picture before them.
    for (std::int64_t slot = placed->repeatFrom; slot < placed->from; ++slot) {
        encode(slot);
    }
    if (grab.data != nullptr) {
        _picture = _video->newPicture();
        _converter->convert(grab.data, grab.stride, *_picture);
        _held.reset();
    } else {
        _picture = std::move(_held);
    }
    for (std::int64_t slot = placed->from; slot <= placed->to; ++slot) {
        encode(slot);
    }
    if (!_journal->attached() && _writer->named()) {
        _journal->attach();
    }
}

void Recording::encode(std::int64_t slot) {
    if (_camera && _camera->showing()) {
        // The screen may stand still while the camera moves: each slot gets its own picture.
        Frame picture = _video->newPicture();
        check(av_frame_copy(picture.get(), _picture.get()), "cannot copy the picture");
        _camera->drawInto(*picture, _corner);
        _video->encode(*picture, slot);
        return;
    }
    _video->encode(*_picture, slot);
}

void Recording::repeatThrough(std::int64_t movieUs) {
    if (const auto repeat = _pacer->repeatThrough(movieUs)) {
        for (std::int64_t slot = repeat->first; slot <= repeat->last; ++slot) {
            encode(slot);
        }
    }
}

std::int64_t Recording::repeatDeadlineUs() const {
    const std::int64_t frameUs = 1000000 / _fps;
    if (_held) {
        return av_gettime() + frameUs;  // look again for the resume within a frame
    }
    if (_pacer->lastSlot() < 0) {
        return INT64_MAX;  // nothing to repeat before the first picture
    }
    const auto due = _clock->captureTimeUs(_pacer->slotClosesUs(_pacer->lastSlot() + 1));
    // While paused, the resume decides; look again a frame later.
    return due ? *due + kChangeLatencyUs : av_gettime() + frameUs;
}

void Recording::videoLoop() {
    nameThisThread("take picture");
    // A stream that sends only changes is shown slot by slot as time passes: the loop wakes when
    // the next slot's time is over and repeats the last picture when nothing changed.
    const bool changesOnly = _pictures->sendsChangesOnly();
    try {
        Grab grab;
        int piece = 0;
        while (!_stopping.load()) {
            const PictureSource::Next next =
                _pictures->next(changesOnly ? repeatDeadlineUs() : INT64_MAX, grab);
            if (next == PictureSource::Next::ended) {
                if (!_stopping.load()) {
                    pictureLost();
                }
                return;
            }
            if (next == PictureSource::Next::picture) {
                // A still from before the start is what the screen shows when the take begins.
                const std::int64_t stampUs =
                    changesOnly ? std::max(grab.stampUs, _clock->startUs()) : grab.stampUs;
                const auto movieUs = _clock->movieTimeUs(stampUs);
                if (movieUs && stampUs < _stopUs.load()) {
                    const int now = _clock->pieceOf(stampUs);
                    const bool afterPause = now != piece;
                    piece = now;
                    show(*movieUs, afterPause, grab);
                } else if (changesOnly && stampUs < _stopUs.load()) {
                    // Captured in a pause: no later change may come to show what the screen
                    // holds once the take resumes.
                    _held = _video->newPicture();
                    _converter->convert(grab.data, grab.stride, *_held);
                }
            }
            if (changesOnly) {
                const std::int64_t nowUs = av_gettime() - kChangeLatencyUs;
                const auto movieUs = _clock->movieTimeUs(nowUs);
                if (movieUs && _held) {
                    piece = _clock->pieceOf(nowUs);
                    show(*movieUs, true, Grab{});
                }
                if (movieUs) {
                    repeatThrough(*movieUs);
                }
            }
        }
        if (changesOnly) {
            // The movie runs to the stop, however long the screen stood still before it.
            repeatThrough(_clock->movieEndUs(_stopUs.load()));
        }
    } catch (const std::exception& error) {
        failed(error);
    }
}

void Recording::soundLoop(std::size_t index) {
    nameThisThread("take sound");
    SoundInput& input = _sounds[index];
    try {
        Packet packet = allocPacket();
        while (!_stopping.load()) {
            const int read = av_read_frame(input.format.get(), packet.get());
            if (read == AVERROR(EAGAIN)) {
                continue;
            }
            if (_soundLost[index].load()) {
                return;  // what it reads now comes from another device, or from nowhere
            }
            if (read < 0) {
                if (!_stopping.load() && !_soundLost[index].exchange(true)) {
                    soundLost(index, probePulse().reachable);
                }
                return;
            }
            const int bytesPerFrame = input.channels * 2;
            const int frames = packet->size / bytesPerFrame;
            const std::int64_t stampUs = av_rescale_q(packet->pts, input.timeBase, kMicroseconds);
            const std::int64_t endUs =
                std::min(stampUs + av_rescale(frames, 1000000, kSampleRate), _stopUs.load());
            // Only what lies outside pauses, each part where it belongs in the movie.
            for (const TakeClock::Part& part : _clock->recordedParts(stampUs, endUs)) {
                const std::int64_t first =
                    av_rescale(part.captureUs - stampUs, kSampleRate, 1000000);
                const std::int64_t count = std::min<std::int64_t>(
                    av_rescale(part.lengthUs, kSampleRate, 1000000), frames - first);
                if (count <= 0) {
                    continue;
                }
                const auto* samples = reinterpret_cast<const std::int16_t*>(packet->data);
                _sound->add(static_cast<int>(index), av_rescale(part.movieUs, kSampleRate, 1000000),
                            samples + first * input.channels, static_cast<int>(count), part.piece);
            }
            av_packet_unref(packet.get());
        }
    } catch (const std::exception& error) {
        failed(error);
    }
}

void Recording::joinThreads() {
    _stopping = true;
    _pictures->interrupt();
    _soundWatch.reset();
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

    // Each step runs even when one before it failed: a movie that has been recording for minutes
    // keeps everything that can still be written, and the first failure is reported afterwards.
    std::exception_ptr failure;
    auto attempt = [&failure](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    attempt([this] { _video->finish(); });
    // Both tracks end with the last picture, so that the movie's streams are of equal length.
    const std::int64_t endUs =
        _pacer->lastSlot() >= 0 ? _pacer->endUs() : _clock->movieEndUs(stopUs);
    if (_sound) {
        attempt([&] { _sound->finishAt(av_rescale(endUs, kSampleRate, 1000000)); });
    }
    attempt([this] { _writer->finish(); });
    if (failure) {
        if (_writer->named()) {
            _journal->attach();  // it stays with the movie it describes
        }
        std::rethrow_exception(failure);
    }
    _journal->remove();

    RecordingSummary summary;
    summary.path = _path;
    summary.durationMs = (endUs + 500) / 1000;
    summary.width = _width;
    summary.height = _height;
    summary.framesWritten = _writer->packetsWritten(_video->stream());
    summary.framesMissed = _pacer->missed();
    summary.framesDuplicated = _pacer->duplicated();
    summary.framesRepeated = _pacer->repeated();
    {
        const std::lock_guard lock(_errorMutex);
        summary.captureError = _captureError;
    }
    return summary;
}

}  // namespace brimloft::host
