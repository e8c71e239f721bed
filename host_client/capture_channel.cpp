/*
 * Turns each capture operation into one method-channel request to the host and checks the reply's
 * shape before building the record the caller gets. Replies go through ReplyReader, required and
 * listOfMaps, so a missing member, a wrong type or an unexpected null fails the call with a
 * ChannelError naming the method and the part at fault. A null reply stands for a cancelled choice
 * in selectRegion, chooseSource and start. Calls the host makes to the application (hotkeys,
 * capture errors, transcription progress, sound devices and levels) arrive through the one handler
 * installed at construction and reach whichever handler functions are set at that moment.
 * Transcription progress is routed by job id through a map shared between the client and its
 * running calls.
 */
#include "host_client/capture_channel.h"

namespace brimloft {

using namespace contract::capture;

namespace {

// Reads the members of one reply; the first missing or mistyped member fails the whole call with
// a ChannelError that names it.
class ReplyReader {
  public:
    // Keeps the method name for error texts and a pointer into `reply`'s map, so `reply` must
    // outlive the reader; a reply that is not a map already fails here, with "the reply" as the
    // named part.
    ReplyReader(std::string method, const ChannelValue& reply) : _method(std::move(method)) {
        _map = &expect(reply, ChannelValue::Type::map, "the reply").asMap();
    }

    // The typed getters all go through member: an absent key fails as missing, and a present value
    // of another type, null included, fails with both type names in the message.
    std::int64_t integer(const char* key) const {
        return member(key, ChannelValue::Type::integer).asInt();
    }
    bool boolean(const char* key) const {
        return member(key, ChannelValue::Type::boolean).asBool();
    }
    double floating(const char* key) const {
        return member(key, ChannelValue::Type::floating).asDouble();
    }
    const ChannelValue& list(const char* key) const {
        return member(key, ChannelValue::Type::list);
    }
    const std::string& string(const char* key) const {
        return member(key, ChannelValue::Type::string).asString();
    }
    // Absent or null reads as false.
    bool optionalBoolean(const char* key) const {
        // Unlike the required getters, absence and null are both accepted here; only a present
        // value of another type fails.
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
        // The pointer points into the reply and is valid only as long as the reply is.
        return &expect(*value, ChannelValue::Type::list, quoted(key));
    }

    // Public so that values nested below the top-level members, such as list elements, can be
    // checked with their own description in `what`; it returns the same value so a typed accessor
    // can follow directly.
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
    // For key "w" this gives: reply member "w", which both the missing and the mistyped messages
    // start with.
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
    // Null is tested first so its failure reads "the reply is null" rather than a type mismatch.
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
    // Each reader points into an element of `reply`, so the vector is usable only while `reply`
    // lives; one non-map element fails the whole list in ReplyReader's constructor.
    std::vector<ReplyReader> elements;
    for (const ChannelValue& element : required(method, reply, ChannelValue::Type::list).asList()) {
        elements.emplace_back(method, element);
    }
    return elements;
}

// "selectRegion"'s arguments: the desktop's token when there is one, else none.
ChannelValue selectRegionArguments(std::optional<std::string> restoreToken) {
    // Without a token the call sends a null argument rather than an empty map.
    if (!restoreToken) {
        return ChannelValue();
    }
    ChannelMap arguments;
    arguments.set(key::kRestoreToken, std::move(*restoreToken));
    return arguments;
}

CaptureSource regionFromReply(const ChannelValue& reply) {
    // Every member is required except the token. For example a reply with displayId 1, x 10, y 20,
    // w 800, h 600 gives id 1, label "Region 800×600" and the rect (10, 20, 800, 600).
    const ReplyReader read(method::kSelectRegion, reply);
    CaptureSource region;
    region.kind = kind::kRegion;
    CaptureRect rect;
    rect.w = read.integer(key::kW);
    rect.h = read.integer(key::kH);
    // A region's id is the display it lies on, not an id of its own.
    region.id = read.integer(key::kDisplayId);
    region.label = regionLabel(rect.w, rect.h);
    rect.x = read.integer(key::kX);
    rect.y = read.integer(key::kY);
    region.rect = rect;
    region.restoreToken = read.optionalString(key::kRestoreToken);
    return region;
}

}  // namespace

ChannelMap CaptureSource::rectArgs() const {
    // Only regions carry a rect, so for displays and windows the merge loops in sourceThumbnail
    // and start add nothing.
    if (!rect) {
        return {};
    }
    return ChannelMap{{key::kRegionX, rect->x},
                      {key::kRegionY, rect->y},
                      {key::kRegionW, rect->w},
                      {key::kRegionH, rect->h}};
}

std::string regionLabel(std::int64_t w, std::int64_t h) {
    // For 800 and 600 this gives "Region 800×600"; the sign between the numbers is U+00D7, the
    // multiplication sign, not the letter x.
    return "Region " + std::to_string(w) + "\u00d7" + std::to_string(h);
}

MethodChannelCapture::MethodChannelCapture(ChannelMessenger& messenger)
    : _channel(messenger, kCaptureChannel, ChannelEnd::app) {
    _serveHostCalls();
}

QCoro::Task<ChannelValue> MethodChannelCapture::call(std::string method, ChannelValue arguments) {
    // Forwards the channel's task without awaiting it; a failure on the channel reaches the caller
    // at its own co_await.
    return _channel.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<bool> MethodChannelCapture::callForBool(std::string method) {
    // `method` is passed by copy because it is needed again to name the call in the check below; a
    // null or non-boolean answer fails.
    const ChannelValue reply = co_await call(method);
    co_return required(method, reply, ChannelValue::Type::boolean).asBool();
}

bool sharingCancelled(const std::exception& failure) {
    // Any other exception type, or a ChannelError with another cause, counts as a real failure.
    const auto* error = dynamic_cast<const ChannelError*>(&failure);
    return error != nullptr && error->cause() == cause::kSharingCancelled;
}

QCoro::Task<PermissionState> MethodChannelCapture::permissions() {
    const ChannelValue reply = co_await call(method::kPermissions);
    // Only screen and mic are required, so a reply that leaves out camera, the reasons, the
    // display server or the held hotkeys still reads, with false, none or an empty list.
    const ReplyReader read(method::kPermissions,
                           required(method::kPermissions, reply, ChannelValue::Type::map));
    PermissionState state;
    state.screen = read.boolean(key::kScreen);
    state.mic = read.boolean(key::kMic);
    state.camera = read.optionalBoolean(key::kCamera);
    state.micReason = read.optionalString(key::kMicReason);
    state.screenReason = read.optionalString(key::kScreenReason);
    // An absent display server compares none against the Wayland name and gives false, so only a
    // session named as Wayland reads as Wayland.
    state.wayland = read.optionalString(key::kDisplayServer) == display_server::kWayland;
    if (const ChannelValue* held = read.optionalList(key::kHotkeysHeld)) {
        for (const ChannelValue& name : held->asList()) {
            // Each element must be text; a single element of another type fails the whole
            // permissions call.
            state.hotkeysHeld.push_back(
                read.expect(name, ChannelValue::Type::string,
                            "an element of \"" + std::string(key::kHotkeysHeld) + "\"")
                    .asString());
        }
    }
    co_return state;
}

QCoro::Task<std::vector<CaptureSource>> MethodChannelCapture::listSources() {
    const ChannelValue reply = co_await call(method::kListSources);
    std::vector<CaptureSource> sources;
    // Sources keep the host's order; kind, id and label are required for each element, the two
    // other fields optional.
    for (const ReplyReader& read : listOfMaps(method::kListSources, reply)) {
        CaptureSource source;
        source.kind = read.string(key::kKind);
        source.id = read.integer(key::kId);
        source.label = read.string(key::kLabel);
        source.desktopChooses = read.optionalBoolean(key::kDesktopChooses);
        source.unavailable = read.optionalString(key::kUnavailable);
        sources.push_back(std::move(source));
    }
    co_return sources;
}

QCoro::Task<QByteArray> MethodChannelCapture::sourceThumbnail(CaptureSource source) {
    // The preview width is fixed at 360 here; for a region its rectangle is merged in afterwards.
    ChannelMap arguments{{key::kKind, source.kind}, {key::kId, source.id}, {key::kMaxWidth, 360}};
    for (const auto& [key, value] : source.rectArgs()) {
        arguments.set(key, value);
    }
    const ChannelValue reply = co_await call(method::kSourceThumbnail, std::move(arguments));
    co_return required(method::kSourceThumbnail, reply, ChannelValue::Type::bytes).asBytes();
}

QCoro::Task<std::optional<CaptureSource>> MethodChannelCapture::selectRegion(
    std::optional<std::string> restoreToken) {
    ChannelValue arguments = selectRegionArguments(std::move(restoreToken));
    const ChannelValue reply = co_await call(method::kSelectRegion, std::move(arguments));
    // A null reply means the user cancelled, and no region is read.
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    co_return regionFromReply(reply);
}

QCoro::Task<std::optional<std::string>> MethodChannelCapture::chooseSource(
    std::string kind, std::optional<std::string> restoreToken) {
    ChannelMap arguments;
    arguments.set(key::kKind, std::move(kind));
    if (restoreToken) {
        arguments.set(key::kRestoreToken, std::move(*restoreToken));
    }
    const ChannelValue reply = co_await call(method::kChooseSource, std::move(arguments));
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    // Both a cancelled dialog (null reply) and a map without a token yield none; any other reply
    // type fails in ReplyReader's constructor.
    co_return ReplyReader(method::kChooseSource, reply).optionalString(key::kRestoreToken);
}

QCoro::Task<void> MethodChannelCapture::setCameraOverlay(bool on) {
    ChannelMap arguments{{key::kOn, on}};
    // The reply is awaited only so that a failure reaches the caller; its value is ignored.
    co_await call(method::kCameraOverlay, std::move(arguments));
}

QCoro::Task<std::optional<std::string>> MethodChannelCapture::start(
    CaptureSource source, std::string path, bool mic, bool systemAudio, std::int64_t maxEdge,
    std::int64_t fps, TakeOptions options) {
    // Cursor and click settings are always sent; the token, the camera corner and the two device
    // ids are added below only when set, leaving the host's defaults for the rest.
    ChannelMap arguments{{key::kKind, source.kind},
                         {key::kId, source.id},
                         {key::kMic, mic},
                         {key::kSystemAudio, systemAudio},
                         {key::kPath, std::move(path)},
                         {key::kMaxEdge, maxEdge},
                         {key::kFps, fps},
                         {key::kShowCursor, options.showCursor},
                         {key::kHighlightClicks, options.highlightClicks}};
    // A region adds its rectangle beside its display id; other kinds add nothing.
    for (const auto& [key, value] : source.rectArgs()) {
        arguments.set(key, value);
    }
    if (options.restoreToken) {
        arguments.set(key::kRestoreToken, std::move(*options.restoreToken));
    }
    if (!options.cameraCorner.empty()) {
        arguments.set(key::kCameraCorner, std::move(options.cameraCorner));
    }
    if (!options.micDevice.empty()) {
        arguments.set(key::kMicDevice, std::move(options.micDevice));
    }
    if (!options.systemAudioDevice.empty()) {
        arguments.set(key::kSystemAudioDevice, std::move(options.systemAudioDevice));
    }
    const ChannelValue reply = co_await call(method::kStart, std::move(arguments));
    // A null reply yields none, the same as a map without a token.
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    co_return ReplyReader(method::kStart, reply).optionalString(key::kRestoreToken);
}

QCoro::Task<std::int64_t> MethodChannelCapture::pause() {
    const ChannelValue reply = co_await call(method::kPause);
    // The answer is a map rather than a bare number; its atMs member is the movie position.
    co_return ReplyReader(method::kPause, required(method::kPause, reply, ChannelValue::Type::map))
        .integer(key::kAtMs);
}

QCoro::Task<void> MethodChannelCapture::resume() {
    co_await call(method::kResume);
}

QCoro::Task<ScrapRange> MethodChannelCapture::scrap() {
    const ChannelValue reply = co_await call(method::kScrap);
    const ReplyReader read(method::kScrap,
                           required(method::kScrap, reply, ChannelValue::Type::map));
    // The two ends are read in the order of ScrapRange's members, which aggregate initialisation
    // relies on.
    co_return ScrapRange{read.integer(key::kStartMs), read.integer(key::kEndMs)};
}

QCoro::Task<RecordingResult> MethodChannelCapture::stop() {
    const ChannelValue reply = co_await call(method::kStop);
    const ReplyReader read(method::kStop, required(method::kStop, reply, ChannelValue::Type::map));
    RecordingResult result;
    // All four members are required, so one missing fails stop even though the host has answered.
    result.path = read.string(key::kPath);
    result.durationMs = read.integer(key::kDurationMs);
    result.width = read.integer(key::kWidth);
    result.height = read.integer(key::kHeight);
    co_return result;
}

QCoro::Task<bool> MethodChannelCapture::requestScreenPermission() {
    // Not a coroutine itself: it hands back callForBool's task, whose string argument is built
    // from the constant here.
    return callForBool(method::kRequestScreenPermission);
}

QCoro::Task<bool> MethodChannelCapture::requestMicPermission() {
    return callForBool(method::kRequestMicPermission);
}

QCoro::Task<bool> MethodChannelCapture::requestCameraPermission() {
    return callForBool(method::kRequestCameraPermission);
}

QCoro::Task<bool> MethodChannelCapture::requestSpeechPermission() {
    return callForBool(method::kRequestSpeechPermission);
}

QCoro::Task<void> MethodChannelCapture::relaunch() {
    co_await call(method::kRelaunch);
}

QCoro::Task<void> MethodChannelCapture::openScreenRecordingSettings() {
    co_await call(method::kOpenScreenRecordingSettings);
}

QCoro::Task<QByteArray> MethodChannelCapture::thumbnail(std::string path, std::int64_t atMs,
                                                        std::int64_t maxWidth) {
    // maxWidth comes from the caller, 480 when left out.
    ChannelMap arguments{
        {key::kPath, std::move(path)}, {key::kAtMs, atMs}, {key::kMaxWidth, maxWidth}};
    const ChannelValue reply = co_await call(method::kThumbnail, std::move(arguments));
    co_return required(method::kThumbnail, reply, ChannelValue::Type::bytes).asBytes();
}

QCoro::Task<std::string> MethodChannelCapture::exportMovie(std::string path,
                                                           std::vector<SourceRange> segments,
                                                           std::string outPath, std::string jobId) {
    ChannelList pieces;
    // Pieces keep the order of `segments`; an empty vector sends an empty list.
    for (const SourceRange& range : segments) {
        pieces.push_back(ChannelMap{{key::kInMs, range.inMs}, {key::kOutMs, range.outMs}});
    }
    ChannelMap arguments{{key::kPath, std::move(path)},
                         {key::kOutPath, std::move(outPath)},
                         {key::kSegments, std::move(pieces)}};
    // An empty jobId is left out, so such an export cannot be reached by cancelJobs.
    if (!jobId.empty()) {
        arguments.set(key::kJobId, std::move(jobId));
    }
    const ChannelValue reply = co_await call(method::kExport, std::move(arguments));
    co_return required(method::kExport, reply, ChannelValue::Type::string).asString();
}

QCoro::Task<std::vector<TranscribedWord>> MethodChannelCapture::transcribeWords(
    std::string path, std::string jobId, std::function<void(TranscribeProgress)> onProgress) {
    ChannelMap arguments{{key::kPath, std::move(path)}};
    if (!jobId.empty()) {
        // jobId is copied rather than moved because it is still needed for the handler map and for
        // Listed.
        arguments.set(key::kJobId, jobId);
    }
    // Listed while the call runs, however it ends.
    struct Listed {
        std::shared_ptr<ProgressHandlers> handlers;
        std::string jobId;
        ~Listed() {
            if (handlers) {
                handlers->erase(jobId);
            }
        }
    };
    // Progress is wired only when there is both a handler and a job id; the host's reports are
    // matched to handlers by job id, so without one none could be routed.
    const bool reporting = onProgress && !jobId.empty();
    if (reporting) {
        (*_progress)[jobId] = std::move(onProgress);
    }
    // Built after registration and before the first suspension, so its destructor erases the entry
    // on every exit, a failed call or a malformed reply included; when not reporting it holds no
    // map and erases nothing. A second call with the same id replaces the handler, and whichever
    // call ends first removes it.
    const Listed listed{reporting ? _progress : nullptr, jobId};
    const ChannelValue reply = co_await call(method::kTranscribe, std::move(arguments));
    if (reporting) {
        // The host sent its last reports before its answer; they are delivered a turn of the
        // event loop later, and must still find their handler.
        co_await NextEventLoopTurn{};
    }
    std::vector<TranscribedWord> words;
    // Words keep the host's order; each element needs start, end and text.
    for (const ReplyReader& read : listOfMaps(method::kTranscribe, reply)) {
        TranscribedWord word;
        word.startMs = read.integer(key::kStartMs);
        word.endMs = read.integer(key::kEndMs);
        word.text = read.string(key::kText);
        words.push_back(std::move(word));
    }
    co_return words;
}

QCoro::Task<SilenceReport> MethodChannelCapture::findSilences(std::string path,
                                                              std::int64_t minMs,
                                                              std::string jobId) {
    ChannelMap arguments{{key::kPath, std::move(path)}};
    // Zero or a negative minMs is not sent, leaving the host to choose its own minimum.
    if (minMs > 0) {
        arguments.set(key::kMinMs, minMs);
    }
    if (!jobId.empty()) {
        arguments.set(key::kJobId, std::move(jobId));
    }
    const ChannelValue reply = co_await call(method::kFindSilences, std::move(arguments));
    // The reply is not passed through required first, so a null or non-map reply fails with
    // ReplyReader's own wording.
    const ReplyReader read(method::kFindSilences, reply);
    SilenceReport report;
    report.floorDb = read.floating(key::kFloorDb);
    report.thresholdDb = read.floating(key::kThresholdDb);
    // The stretches member must be a list of maps, each with start and end; the two levels are
    // read before it.
    for (const ReplyReader& stretch : listOfMaps(method::kFindSilences, read.list(key::kStretches))) {
        report.stretches.push_back({stretch.integer(key::kStartMs), stretch.integer(key::kEndMs)});
    }
    co_return report;
}

QCoro::Task<void> MethodChannelCapture::cancelJobs(std::string jobId) {
    ChannelMap arguments;
    arguments.set(key::kJobId, std::move(jobId));
    co_await call(method::kCancelJobs, std::move(arguments));
}

QCoro::Task<void> MethodChannelCapture::setWindow(std::int64_t w, std::int64_t h, std::int64_t minW,
                                                  std::int64_t minH) {
    ChannelMap arguments{{key::kW, w}, {key::kH, h}, {key::kMinW, minW}, {key::kMinH, minH}};
    co_await call(method::kSetWindow, std::move(arguments));
}

QCoro::Task<MovieProbe> MethodChannelCapture::probeMovie(std::string path) {
    ChannelMap arguments{{key::kPath, std::move(path)}};
    const ChannelValue reply = co_await call(method::kProbeMovie, std::move(arguments));
    const ReplyReader read(method::kProbeMovie,
                           required(method::kProbeMovie, reply, ChannelValue::Type::map));
    MovieProbe probe;
    probe.durationMs = read.integer(key::kDurationMs);
    probe.width = read.integer(key::kWidth);
    probe.height = read.integer(key::kHeight);
    probe.ours = read.boolean(key::kOurs);
    co_return probe;
}

void MethodChannelCapture::setHotkeyHandlers(std::function<void()> onToggle,
                                             std::function<void()> onPause,
                                             std::function<void()> onScrap) {
    _onToggle = std::move(onToggle);
    _onPause = std::move(onPause);
    _onScrap = std::move(onScrap);
}

namespace {

// Shared by the listSoundDevices reply and the host's soundDevicesChanged call, so both must have
// the same shape; reachable and both lists are required even when the server is unreachable.
SoundDeviceLists readSoundDevices(const std::string& method, const ChannelValue& value) {
    const ReplyReader read(method, value);
    SoundDeviceLists devices;
    devices.reachable = read.boolean(key::kReachable);
    // Reads one device list by key; each element needs id and label, and one bad element fails the
    // whole read.
    const auto choices = [&](const char* listKey) {
        std::vector<SoundDeviceChoice> found;
        for (const ChannelValue& element : read.list(listKey).asList()) {
            const ReplyReader device(method, element);
            found.push_back({device.string(key::kId), device.string(key::kLabel)});
        }
        return found;
    };
    devices.microphones = choices(key::kMicrophones);
    devices.outputs = choices(key::kOutputs);
    return devices;
}

}  // namespace

QCoro::Task<SoundDeviceLists> MethodChannelCapture::listSoundDevices() {
    const ChannelValue reply = co_await call(method::kListSoundDevices);
    co_return readSoundDevices(method::kListSoundDevices, reply);
}

QCoro::Task<void> MethodChannelCapture::watchLevels(LevelWatch watch) {
    // Both row flags are always sent, so a watch with both false turns all levels off; device ids
    // only when chosen.
    ChannelMap arguments{{key::kMic, watch.mic}, {key::kSystemAudio, watch.systemAudio}};
    if (!watch.micDevice.empty()) {
        arguments.set(key::kMicDevice, std::move(watch.micDevice));
    }
    if (!watch.systemAudioDevice.empty()) {
        arguments.set(key::kSystemAudioDevice, std::move(watch.systemAudioDevice));
    }
    co_await call(method::kWatchLevels, std::move(arguments));
}

void MethodChannelCapture::setSoundHandlers(std::function<void(SoundDeviceLists)> onDevices,
                                            std::function<void(SoundLevel)> onLevel) {
    _onSoundDevices = std::move(onDevices);
    _onSoundLevel = std::move(onLevel);
}

void MethodChannelCapture::setCaptureErrorHandler(std::function<void(CaptureError)> onError) {
    _onCaptureError = std::move(onError);
}

void MethodChannelCapture::_serveHostCalls() {
    // The handlers are looked up on every call, so that installing them later or again takes
    // effect at once.
    _channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<ChannelValue> {
        // Empty handlers are skipped, so a hotkey arriving before setHotkeyHandlers is answered as
        // a success and does nothing.
        const auto run = [](const std::function<void()>& handler) {
            if (handler) {
                handler();
            }
        };
        if (call.method == app_method::kHotkeyToggle) {
            run(_onToggle);
        } else if (call.method == app_method::kHotkeyPause) {
            run(_onPause);
        } else if (call.method == app_method::kHotkeyScrap) {
            run(_onScrap);
        } else if (call.method == app_method::kCaptureError) {
            CaptureError error;
            // Only parsing sits in the try: a malformed call is answered with an error carrying
            // the ChannelError's cause, while anything the handler throws is not converted.
            try {
                const ReplyReader read(app_method::kCaptureError, call.arguments);
                error.source = read.string(key::kSource);
                error.message = read.string(key::kMessage);
                error.fatal = read.boolean(key::kFatal);
            } catch (const ChannelError& malformed) {
                throw MethodCallError(malformed.cause());
            }
            // Without a handler the error is parsed and dropped, and the call is still answered as
            // a success.
            if (_onCaptureError) {
                _onCaptureError(std::move(error));
            }
        } else if (call.method == app_method::kTranscribeProgress) {
            std::string jobId;
            TranscribeProgress progress;
            try {
                const ReplyReader read(app_method::kTranscribeProgress, call.arguments);
                jobId = read.string(key::kJobId);
                progress.doneMs = read.integer(key::kDoneMs);
                progress.totalMs = read.integer(key::kTotalMs);
            } catch (const ChannelError& malformed) {
                throw MethodCallError(malformed.cause());
            }
            // A report that comes after its call has ended finds no handler.
            if (const auto found = _progress->find(jobId); found != _progress->end()) {
                // The handler is copied out of the map before it runs, so the call does not use
                // the map entry while the handler runs.
                const auto handler = found->second;
                handler(progress);
            }
        } else if (call.method == app_method::kSoundDevicesChanged) {
            SoundDeviceLists devices;
            try {
                // Parsed into a local first so that a malformed list never reaches the handler.
                devices = readSoundDevices(app_method::kSoundDevicesChanged, call.arguments);
            } catch (const ChannelError& malformed) {
                throw MethodCallError(malformed.cause());
            }
            if (_onSoundDevices) {
                _onSoundDevices(std::move(devices));
            }
        } else if (call.method == app_method::kSoundLevel) {
            SoundLevel level;
            try {
                const ReplyReader read(app_method::kSoundLevel, call.arguments);
                level.source = read.string(key::kSource);
                level.peakDb = read.floating(key::kPeakDb);
            } catch (const ChannelError& malformed) {
                throw MethodCallError(malformed.cause());
            }
            if (_onSoundLevel) {
                _onSoundLevel(std::move(level));
            }
        }
        // Every known call that parsed, and every unknown method, is answered with the same empty
        // value.
        co_return ChannelValue{};
    });
}

}  // namespace brimloft
