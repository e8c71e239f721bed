#include "host_client/capture_channel.h"

namespace brimloft {
namespace {

// Reads the members of one reply; the first missing or mistyped member fails the whole call with
// a ChannelError that names it.
class ReplyReader {
  public:
    ReplyReader(std::string method, const ChannelValue& reply) : _method(std::move(method)) {
        _map = &expect(reply, ChannelValue::Type::map, "the reply").asMap();
    }

    std::int64_t integer(const char* key) const {
        return member(key, ChannelValue::Type::integer).asInt();
    }
    bool boolean(const char* key) const {
        return member(key, ChannelValue::Type::boolean).asBool();
    }
    const std::string& string(const char* key) const {
        return member(key, ChannelValue::Type::string).asString();
    }
    // Absent or null reads as false.
    bool optionalBoolean(const char* key) const {
        const ChannelValue* value = _map->find(key);
        if (value == nullptr || value->isNull()) {
            return false;
        }
        return expect(*value, ChannelValue::Type::boolean, quoted(key)).asBool();
    }

    // Absent or null reads as none.
    std::optional<std::string> optionalString(const char* key) const {
        const ChannelValue* value = _map->find(key);
        if (value == nullptr || value->isNull()) {
            return std::nullopt;
        }
        return expect(*value, ChannelValue::Type::string, quoted(key)).asString();
    }
    // Absent or null reads as none.
    const ChannelValue* optionalList(const char* key) const {
        const ChannelValue* value = _map->find(key);
        if (value == nullptr || value->isNull()) {
            return nullptr;
        }
        return &expect(*value, ChannelValue::Type::list, quoted(key));
    }

    const ChannelValue& expect(const ChannelValue& value, ChannelValue::Type type,
                               const std::string& what) const {
        if (value.type() != type) {
            throw ChannelError(kCaptureChannel, _method,
                               what + " is " + ChannelValue::describe(value.type()) +
                                   ", expected " + ChannelValue::describe(type));
        }
        return value;
    }

  private:
    static std::string quoted(const char* key) {
        return std::string("reply member \"") + key + "\"";
    }

    const ChannelValue& member(const char* key, ChannelValue::Type type) const {
        const ChannelValue* value = _map->find(key);
        if (value == nullptr) {
            throw ChannelError(kCaptureChannel, _method, quoted(key) + " is missing");
        }
        return expect(*value, type, quoted(key));
    }

    std::string _method;
    const ChannelMap* _map = nullptr;
};

// A required reply of one type: null or another type fails the call.
const ChannelValue& required(const std::string& method, const ChannelValue& reply,
                             ChannelValue::Type type) {
    if (reply.isNull()) {
        throw ChannelError(kCaptureChannel, method, "the reply is null");
    }
    if (reply.type() != type) {
        throw ChannelError(kCaptureChannel, method,
                           std::string("the reply is ") + ChannelValue::describe(reply.type()) +
                               ", expected " + ChannelValue::describe(type));
    }
    return reply;
}

// The elements of a required list reply, each of which must be a map.
std::vector<ReplyReader> listOfMaps(const std::string& method, const ChannelValue& reply) {
    std::vector<ReplyReader> elements;
    for (const ChannelValue& element : required(method, reply, ChannelValue::Type::list).asList()) {
        elements.emplace_back(method, element);
    }
    return elements;
}

}  // namespace

ChannelMap CaptureSource::rectArgs() const {
    if (!rect) {
        return {};
    }
    return ChannelMap{{"rx", rect->x}, {"ry", rect->y}, {"rw", rect->w}, {"rh", rect->h}};
}

std::string regionLabel(std::int64_t w, std::int64_t h) {
    return "Region " + std::to_string(w) + "\u00d7" + std::to_string(h);
}

MethodChannelCapture::MethodChannelCapture(ChannelMessenger& messenger)
    : _channel(messenger, kCaptureChannel, ChannelEnd::app) {
    _serveHostCalls();
}

QCoro::Task<ChannelValue> MethodChannelCapture::call(std::string method, ChannelValue arguments) {
    return _channel.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<bool> MethodChannelCapture::callForBool(std::string method) {
    const ChannelValue reply = co_await call(method);
    co_return required(method, reply, ChannelValue::Type::boolean).asBool();
}

QCoro::Task<PermissionState> MethodChannelCapture::permissions() {
    const ChannelValue reply = co_await call("permissions");
    const ReplyReader read("permissions", required("permissions", reply, ChannelValue::Type::map));
    PermissionState state;
    state.screen = read.boolean("screen");
    state.mic = read.boolean("mic");
    state.camera = read.optionalBoolean("camera");
    state.micReason = read.optionalString("micReason");
    if (const ChannelValue* held = read.optionalList("hotkeysHeld")) {
        for (const ChannelValue& key : held->asList()) {
            state.hotkeysHeld.push_back(
                read.expect(key, ChannelValue::Type::string, "an element of \"hotkeysHeld\"")
                    .asString());
        }
    }
    co_return state;
}

QCoro::Task<std::vector<CaptureSource>> MethodChannelCapture::listSources() {
    const ChannelValue reply = co_await call("listSources");
    std::vector<CaptureSource> sources;
    for (const ReplyReader& read : listOfMaps("listSources", reply)) {
        CaptureSource source;
        source.kind = read.string("kind");
        source.id = read.integer("id");
        source.label = read.string("label");
        sources.push_back(std::move(source));
    }
    co_return sources;
}

QCoro::Task<QByteArray> MethodChannelCapture::sourceThumbnail(CaptureSource source) {
    ChannelMap arguments{{"kind", source.kind}, {"id", source.id}, {"maxWidth", 360}};
    for (const auto& [key, value] : source.rectArgs()) {
        arguments.set(key, value);
    }
    const ChannelValue reply = co_await call("sourceThumbnail", std::move(arguments));
    co_return required("sourceThumbnail", reply, ChannelValue::Type::bytes).asBytes();
}

QCoro::Task<std::optional<CaptureSource>> MethodChannelCapture::selectRegion() {
    const ChannelValue reply = co_await call("selectRegion");
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    const ReplyReader read("selectRegion", reply);
    CaptureSource region;
    region.kind = "region";
    CaptureRect rect;
    rect.w = read.integer("w");
    rect.h = read.integer("h");
    region.id = read.integer("displayId");
    region.label = regionLabel(rect.w, rect.h);
    rect.x = read.integer("x");
    rect.y = read.integer("y");
    region.rect = rect;
    co_return region;
}

QCoro::Task<void> MethodChannelCapture::setCameraOverlay(bool on) {
    ChannelMap arguments{{"on", on}};
    co_await call("cameraOverlay", std::move(arguments));
}

QCoro::Task<void> MethodChannelCapture::start(CaptureSource source, std::string path, bool mic,
                                              bool systemAudio, std::int64_t maxEdge,
                                              std::int64_t fps) {
    ChannelMap arguments{
        {"kind", source.kind},     {"id", source.id},    {"mic", mic}, {"systemAudio", systemAudio},
        {"path", std::move(path)}, {"maxEdge", maxEdge}, {"fps", fps}};
    for (const auto& [key, value] : source.rectArgs()) {
        arguments.set(key, value);
    }
    co_await call("start", std::move(arguments));
}

QCoro::Task<void> MethodChannelCapture::pause() {
    co_await call("pause");
}

QCoro::Task<void> MethodChannelCapture::resume() {
    co_await call("resume");
}

QCoro::Task<RecordingResult> MethodChannelCapture::stop() {
    const ChannelValue reply = co_await call("stop");
    const ReplyReader read("stop", required("stop", reply, ChannelValue::Type::map));
    RecordingResult result;
    result.path = read.string("path");
    result.durationMs = read.integer("durationMs");
    result.width = read.integer("width");
    result.height = read.integer("height");
    co_return result;
}

QCoro::Task<bool> MethodChannelCapture::requestScreenPermission() {
    return callForBool("requestScreenPermission");
}

QCoro::Task<bool> MethodChannelCapture::requestMicPermission() {
    return callForBool("requestMicPermission");
}

QCoro::Task<bool> MethodChannelCapture::requestCameraPermission() {
    return callForBool("requestCameraPermission");
}

QCoro::Task<bool> MethodChannelCapture::requestSpeechPermission() {
    return callForBool("requestSpeechPermission");
}

QCoro::Task<void> MethodChannelCapture::relaunch() {
    co_await call("relaunch");
}

QCoro::Task<void> MethodChannelCapture::openScreenRecordingSettings() {
    co_await call("openScreenRecordingSettings");
}

QCoro::Task<QByteArray> MethodChannelCapture::thumbnail(std::string path, std::int64_t atMs,
                                                        std::int64_t maxWidth) {
    ChannelMap arguments{{"path", std::move(path)}, {"atMs", atMs}, {"maxWidth", maxWidth}};
    const ChannelValue reply = co_await call("thumbnail", std::move(arguments));
    co_return required("thumbnail", reply, ChannelValue::Type::bytes).asBytes();
}

QCoro::Task<std::string> MethodChannelCapture::exportMovie(std::string path,
                                                           std::vector<SourceRange> segments,
                                                           std::string outPath, std::string jobId) {
    ChannelList pieces;
    for (const SourceRange& range : segments) {
        pieces.push_back(ChannelMap{{"inMs", range.inMs}, {"outMs", range.outMs}});
    }
    ChannelMap arguments{{"path", std::move(path)},
                         {"outPath", std::move(outPath)},
                         {"segments", std::move(pieces)}};
    if (!jobId.empty()) {
        arguments.set("jobId", std::move(jobId));
    }
    const ChannelValue reply = co_await call("export", std::move(arguments));
    co_return required("export", reply, ChannelValue::Type::string).asString();
}

QCoro::Task<std::vector<TranscribedWord>> MethodChannelCapture::transcribeWords(std::string path,
                                                                                std::string jobId) {
    ChannelMap arguments{{"path", std::move(path)}};
    if (!jobId.empty()) {
        arguments.set("jobId", std::move(jobId));
    }
    const ChannelValue reply = co_await call("transcribe", std::move(arguments));
    std::vector<TranscribedWord> words;
    for (const ReplyReader& read : listOfMaps("transcribe", reply)) {
        TranscribedWord word;
        word.startMs = read.integer("startMs");
        word.endMs = read.integer("endMs");
        word.text = read.string("text");
        words.push_back(std::move(word));
    }
    co_return words;
}

QCoro::Task<void> MethodChannelCapture::cancelJobs(std::string jobId) {
    ChannelMap arguments;
    arguments.set("jobId", std::move(jobId));
    co_await call("cancelJobs", std::move(arguments));
}

QCoro::Task<void> MethodChannelCapture::setWindow(std::int64_t w, std::int64_t h, std::int64_t minW,
                                                  std::int64_t minH) {
    ChannelMap arguments{{"w", w}, {"h", h}, {"minW", minW}, {"minH", minH}};
    co_await call("setWindow", std::move(arguments));
}

QCoro::Task<MovieProbe> MethodChannelCapture::probeMovie(std::string path) {
    ChannelMap arguments{{"path", std::move(path)}};
    const ChannelValue reply = co_await call("probeMovie", std::move(arguments));
    const ReplyReader read("probeMovie", required("probeMovie", reply, ChannelValue::Type::map));
    MovieProbe probe;
    probe.durationMs = read.integer("durationMs");
    probe.width = read.integer("width");
    probe.height = read.integer("height");
    probe.ours = read.boolean("ours");
    co_return probe;
}

void MethodChannelCapture::setHotkeyHandlers(std::function<void()> onToggle,
                                             std::function<void()> onPause,
                                             std::function<void()> onScrap) {
    _onToggle = std::move(onToggle);
    _onPause = std::move(onPause);
    _onScrap = std::move(onScrap);
}

void MethodChannelCapture::setCaptureErrorHandler(std::function<void(CaptureError)> onError) {
    _onCaptureError = std::move(onError);
}

void MethodChannelCapture::_serveHostCalls() {
    // The handlers are looked up on every call, so that installing them later or again takes
    // effect at once.
    _channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<ChannelValue> {
        const auto run = [](const std::function<void()>& handler) {
            if (handler) {
                handler();
            }
        };
        if (call.method == "hotkeyToggle") {
            run(_onToggle);
        } else if (call.method == "hotkeyPause") {
            run(_onPause);
        } else if (call.method == "hotkeyScrap") {
            run(_onScrap);
        } else if (call.method == "captureError") {
            CaptureError error;
            try {
                const ReplyReader read("captureError", call.arguments);
                error.source = read.string("source");
                error.message = read.string("message");
                error.fatal = read.boolean("fatal");
            } catch (const ChannelError& malformed) {
                throw MethodCallError(malformed.cause());
            }
            if (_onCaptureError) {
                _onCaptureError(std::move(error));
            }
        }
        co_return ChannelValue{};
    });
}

}  // namespace brimloft
