/*
 * Serves the application's recording calls over the method channel and drives one take at a time
 * through the states idle, starting, recording and stopping. start() reads the request, and on
 * Wayland first opens a screen-cast session through the portal, then builds the Recording on a
 * worker thread. pause, resume and scrap act on the running take at once; stop() finishes it on a
 * worker and then drops the portal session. Because start and stop suspend across awaits, each
 * holds a copy of _alive, which the destructor clears, and touches the service afterwards only
 * while it is still true.
 */
#include "host/recorder/recorder_service.h"

#include <cstdio>

#include "channel/method_channel.h"
#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/method_registry.h"
#include "base/display_server.h"
#include "host/recorder/camera_inset.h"
#include "host/recorder/recording.h"
#include "host/wayland/pipewire_picture.h"
#include "host/wayland/screencast_portal.h"
#include "host/worker.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

// Callers do not await this: the call to the application goes out, and a failure is only logged to
// stderr.
QCoro::Task<void> send(const MethodChannel& channel, std::string method, ChannelMap arguments) {
    try {
        co_await channel.invokeMethod(std::move(method), std::move(arguments));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brimloft: %s\n", error.what());
    }
}

MethodCallError portalFailure(const PortalError& error) {
    // The application tells a cancelled dialog from a failure by this cause.
    return MethodCallError(error.kind() == PortalError::Kind::cancelled
                               ? std::string(cause::kSharingCancelled)
                               : std::string(error.what()));
}

}  // namespace

RecorderService::RecorderService(WorkerThreads& workers, ScreenCastPortal& portal,
                                 std::shared_ptr<CameraInset> camera)
    : _workers(workers), _portal(portal), _camera(std::move(camera)) {}

void RecorderService::tell(const CaptureProblem& problem) {
    // Before registerMethods() there is no channel, and problems go unreported.
    if (_app != nullptr) {
        send(*_app, app_method::kCaptureError,
             ChannelMap{{key::kSource, problem.source},
                        {key::kMessage, problem.message},
                        {key::kFatal, problem.fatal}});
    }
}

void RecorderService::registerMethods(MethodRegistry& registry) {
    _app = &registry.channel();
    registry.add(method::kStart,
                 [this](ChannelValue arguments) { return start(std::move(arguments)); });
    // pause, resume and scrap return their answer directly and are wrapped by answerAtOnce; start
    // and stop return tasks.
    registry.add(method::kPause, answerAtOnce([this](const ChannelValue&) { return pause(); }));
    registry.add(method::kResume, answerAtOnce([this](const ChannelValue&) { return resume(); }));
    registry.add(method::kScrap, answerAtOnce([this](const ChannelValue&) { return scrap(); }));
    registry.add(method::kStop, [this](const ChannelValue&) { return stop(); });
}

// Coroutines still suspended in start() or stop() see this and leave the service's members alone.
RecorderService::~RecorderService() {
    *_alive = false;
}

QCoro::Task<ChannelValue> RecorderService::start(ChannelValue arguments) {
    // Also refuses while a start or stop is under way, since those states are not idle.
    if (_state != State::idle) {
        throw MethodCallError("a recording is already running");
    }
    const Arguments read(arguments, method::kStart);
    RecordingRequest request;
    request.kind = read.string(key::kKind);
    request.id = read.integer(key::kId);
    request.mic = read.boolean(key::kMic);
    request.systemAudio = read.boolean(key::kSystemAudio);
    request.micDevice = read.optionalString(key::kMicDevice);
    request.systemAudioDevice = read.optionalString(key::kSystemAudioDevice);
    request.path = read.string(key::kPath);
    request.maxEdge = static_cast<int>(read.integer(key::kMaxEdge, 16, 16384));
    request.fps = static_cast<int>(read.integer(key::kFps, 1, 240));
    request.cameraCorner = read.optionalString(key::kCameraCorner);
    request.showCursor = read.optionalBoolean(key::kShowCursor, true);
    request.highlightClicks = read.optionalBoolean(key::kHighlightClicks, false);
    const std::string restoreToken = read.optionalString(key::kRestoreToken);
    // A region is read only for that kind; for other kinds request.rect keeps its default.
    if (request.kind == kind::kRegion) {
        request.rect = ScreenRect{static_cast<int>(read.integer(key::kRegionX, 0, 65535)),
                                  static_cast<int>(read.integer(key::kRegionY, 0, 65535)),
                                  static_cast<int>(read.integer(key::kRegionW, 2, 65535)),
                                  static_cast<int>(read.integer(key::kRegionH, 2, 65535))};
    }

    // Set before the first await, so that a second start arriving while the portal or worker is
    // busy is refused.
    _state = State::starting;
    // A copy that outlives the service across the awaits below.
    const std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<Recording> recording;
    // Capture threads report on the UI thread, and only while this service lives.
    ProblemReport report = [this, mailbox = _mailbox.address()](const CaptureProblem& problem) {
        mailbox.post([this, problem] { tell(problem); });
    };
    std::unique_ptr<PortalSession> session;
    std::string newToken;
    try {
        // On Wayland the pictures come from the portal's PipeWire stream; otherwise
        // Recording::start gets only the request and the report.
        if (displayServer() == DisplayServer::wayland) {
            ScreenCastRequest share;
            share.sourceType = request.kind == kind::kWindow ? portal::kWindow : portal::kMonitor;
            share.restoreToken = restoreToken;
            share.showCursor = request.showCursor;
            ScreenCast cast;
            try {
                cast = co_await _portal.open(std::move(share));
            } catch (const PortalError& error) {
                throw portalFailure(error);
            }
            session = std::move(cast.session);
            newToken = cast.restoreToken;
            // The remote descriptor is held through a shared pointer so the work lambda can
            // capture it by copy; the lambda moves it out when it runs on the worker.
            auto remote = std::make_shared<OwnedFd>(std::move(cast.remote));
            auto work = [request, report, remote, node = cast.node, camera = _camera] {
                auto pictures = std::make_unique<PipeWirePicture>(std::move(*remote), node,
                                                                  request.rect, request.fps);
                return std::shared_ptr<Recording>(
                    Recording::start(request, report, std::move(pictures), camera));
            };
            // The take is built on a worker, and this coroutine resumes on completion, or with the
            // worker's exception.
            recording = co_await onWorker(_workers, std::move(work));
        } else {
            auto work = [request, report] {
                return std::shared_ptr<Recording>(Recording::start(request, report));
            };
            recording = co_await onWorker(_workers, std::move(work));
        }
    } catch (...) {
        // When the service is gone, neither it nor its members may be touched, so only the error
        // goes on; the local session, if any, is dropped with it.
        if (*alive) {
            _state = State::idle;
        }
        throw;
    }
    if (!*alive) {
        // The host went away meanwhile; dropping the take finishes it.
        throw MethodCallError("the capture host has shut down");
    }
    // The portal session is kept until stop so the stream stays shared for the whole take.
    _recording = std::move(recording);
    _session = std::move(session);
    _state = State::recording;
    // Sound the take goes without; these calls reach the application after the reply to "start".
    for (const CaptureProblem& problem : _recording->startProblems()) {
        tell(problem);
    }
    // A restore token exists only when the portal gave one; X11 takes get an empty reply.
    if (newToken.empty()) {
        co_return ChannelValue{};
    }
    co_return ChannelMap{{key::kRestoreToken, newToken}};
}

ChannelValue RecorderService::pause() {
    if (_state != State::recording) {
        throw MethodCallError("no recording is running");
    }
    return ChannelMap{{key::kAtMs, _recording->pause()}};
}

ChannelValue RecorderService::resume() {
    if (_state != State::recording) {
        throw MethodCallError("no recording is running");
    }
    _recording->resume();
    return {};
}

ChannelValue RecorderService::scrap() {
    if (_state != State::recording) {
        throw MethodCallError("no recording is running");
    }
    const MovieSpan span = _recording->scrapSpan();
    // The span from Recording::scrapSpan() goes back as its start and end in milliseconds.
    return ChannelMap{{key::kStartMs, span.fromMs}, {key::kEndMs, span.toMs}};
}

QCoro::Task<ChannelValue> RecorderService::stop() {
    if (_state != State::recording) {
        throw MethodCallError("no recording is running");
    }
    // stopping blocks every other call until the worker is done: start needs idle, and the rest
    // need recording.
    _state = State::stopping;
    // Moved out so the service no longer holds the take; the lambda keeps it alive on the worker.
    std::shared_ptr<Recording> recording = std::move(_recording);
    const std::shared_ptr<bool> alive = _alive;
    RecordingSummary summary;
    auto work = [recording] { return recording->stop(); };
    try {
        summary = co_await onWorker(_workers, std::move(work));
    } catch (...) {
        // A failed stop still ends the take for the service: it returns to idle and releases the
        // session, so a new start can follow.
        if (*alive) {
            _state = State::idle;
            _session.reset();
        }
        throw;
    }
    if (*alive) {
        _state = State::idle;
        // The desktop stops sharing once the movie no longer needs its stream.
        _session.reset();
    }
    // The reply gives the movie's path, length and picture size from the summary.
    co_return ChannelMap{{key::kPath, summary.path},
                         {key::kDurationMs, summary.durationMs},
                         {key::kWidth, summary.width},
                         {key::kHeight, summary.height}};
}

}  // namespace brimloft::host
