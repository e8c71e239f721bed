#include "host/recorder/recorder_service.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>

#include "channel/method_channel.h"
#include "host/arguments.h"
#include "host/method_registry.h"
#include "host/recorder/recording.h"
#include "host/worker.h"

namespace brimloft::host {
namespace {

QCoro::Task<void> send(const MethodChannel& channel, std::string method, ChannelMap arguments) {
    try {
        co_await channel.invokeMethod(std::move(method), std::move(arguments));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brimloft: %s\n", error.what());
    }
}

}  // namespace

RecorderService::RecorderService() = default;

void RecorderService::tell(const CaptureProblem& problem) {
    if (_app != nullptr) {
        send(*_app, "captureError",
             ChannelMap{{"source", problem.source},
                        {"message", problem.message},
                        {"fatal", problem.fatal}});
    }
}

void RecorderService::registerMethods(MethodRegistry& registry) {
    _app = &registry.channel();
    registry.add("start", [this](ChannelValue arguments) { return start(std::move(arguments)); });
    registry.add("pause", answerAtOnce([this](const ChannelValue&) { return pause(); }));
    registry.add("resume", answerAtOnce([this](const ChannelValue&) { return resume(); }));
    registry.add("stop", [this](const ChannelValue&) { return stop(); });
}

RecorderService::~RecorderService() {
    *_alive = false;
}

QCoro::Task<ChannelValue> RecorderService::start(ChannelValue arguments) {
    if (_state != State::idle) {
        throw MethodCallError("a recording is already running");
    }
    const Arguments read(arguments, "start");
    RecordingRequest request;
    request.kind = read.string("kind");
    request.id = read.integer("id");
    request.mic = read.boolean("mic");
    request.systemAudio = read.boolean("systemAudio");
    request.path = read.string("path");
    request.maxEdge = static_cast<int>(read.integer("maxEdge", 16, 16384));
    request.fps = static_cast<int>(read.integer("fps", 1, 240));
    if (request.kind == "region") {
        request.rect = ScreenRect{static_cast<int>(read.integer("rx", 0, 65535)),
                                  static_cast<int>(read.integer("ry", 0, 65535)),
                                  static_cast<int>(read.integer("rw", 2, 65535)),
                                  static_cast<int>(read.integer("rh", 2, 65535))};
    }

    _state = State::starting;
    const std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<Recording> recording;
    // Capture threads report on the UI thread, and only while this service lives.
    ProblemReport report = [this, alive](const CaptureProblem& problem) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, problem] {
                if (*alive) {
                    tell(problem);
                }
            },
            Qt::QueuedConnection);
    };
    auto work = [request, report] {
        return std::shared_ptr<Recording>(Recording::start(request, report));
    };
    try {
        recording = co_await onWorker(std::move(work));
    } catch (...) {
        if (*alive) {
            _state = State::idle;
        }
        throw;
    }
    if (!*alive) {
        // The host went away meanwhile; dropping the take finishes it.
        throw MethodCallError("the capture host has shut down");
    }
    _recording = std::move(recording);
    _state = State::recording;
    // Sound the take goes without; these calls reach the application after the reply to "start".
    for (const CaptureProblem& problem : _recording->startProblems()) {
        tell(problem);
    }
    co_return ChannelValue{};
}

ChannelValue RecorderService::pause() {
    if (_state != State::recording) {
        throw MethodCallError("no recording is running");
    }
    _recording->pause();
    return {};
}

ChannelValue RecorderService::resume() {
    if (_state != State::recording) {
        throw MethodCallError("no recording is running");
    }
    _recording->resume();
    return {};
}

QCoro::Task<ChannelValue> RecorderService::stop() {
    if (_state != State::recording) {
        throw MethodCallError("no recording is running");
    }
    _state = State::stopping;
    std::shared_ptr<Recording> recording = std::move(_recording);
    const std::shared_ptr<bool> alive = _alive;
    RecordingSummary summary;
    auto work = [recording] { return recording->stop(); };
    try {
        summary = co_await onWorker(std::move(work));
    } catch (...) {
        if (*alive) {
            _state = State::idle;
        }
        throw;
    }
    if (*alive) {
        _state = State::idle;
    }
    co_return ChannelMap{{"path", summary.path},
                         {"durationMs", summary.durationMs},
                         {"width", summary.width},
                         {"height", summary.height}};
}

}  // namespace brimloft::host
