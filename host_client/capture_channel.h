// The application's client of the native capture host on the "brimloft/capture" channel: the
// records it exchanges and one coroutine per call. UI thread only; the client catches and retries
// nothing.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/source_range.h"
#include "channel/method_channel.h"
#include "contracts/capture_contract.h"
#include "core/extension_records.h"

namespace brimloft {

inline constexpr const char* kCaptureChannel = contract::capture::kChannel;

struct CaptureRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    bool operator==(const CaptureRect&) const = default;
};

// Something that can be recorded: a display (any kind but "window" and "region"), an application
// window, or a region of a display.
struct CaptureSource {
    std::string kind;
    std::int64_t id = 0;  // display or window id; for a region, its display
    std::string label;
    std::optional<CaptureRect> rect;  // regions only
    // Wayland: the desktop's own dialog chooses what the source shares ("Change…" asks again).
    bool desktopChooses = false;
    // Why this desktop cannot record the source ("This desktop shares whole displays only").
    std::optional<std::string> unavailable = std::nullopt;
    // Wayland: the desktop's token for sharing the chosen display again (a region from
    // selectRegion).
    std::optional<std::string> restoreToken = std::nullopt;

    // { "rx", "ry", "rw", "rh" } for a region, empty otherwise.
    ChannelMap rectArgs() const;
    bool operator==(const CaptureSource&) const = default;
};

struct PermissionState {
    bool screen = false;   // screen and system-audio recording
    bool wayland = false;  // the session runs Wayland: the desktop's portal shares the screen
    // Why the screen cannot be recorded when a right is not what is missing, naming what to
    // install (Wayland: the screen-sharing portal, PipeWire).
    std::optional<std::string> screenReason;
    bool mic = false;
    bool camera = false;
    // Why the microphone cannot be used when that is not a missing right ("no microphone found").
    std::optional<std::string> micReason;
    // The hotkeys whose keys another program holds, so that their grab failed: any of "record",
    // "pause", "scrap".
    std::vector<std::string> hotkeysHeld;
};

// Something a take lost while it ran, as the host reports it.
struct CaptureError {
    // "microphone", "systemAudio", "soundServer", "video" or "disk", or "microphoneSilent" (a notice)
    std::string source;
    std::string message;  // plain words for the user
    bool fatal = false;   // the take cannot go on
    bool operator==(const CaptureError&) const = default;
};

// A microphone or a sound output the sound server has: `id` is its stable name, kept in
// preferences, and `label` its description for people.
struct SoundDeviceChoice {
    std::string id;
    std::string label;
    bool operator==(const SoundDeviceChoice&) const = default;
};

struct SoundDeviceLists {
    bool reachable = false;
    std::vector<SoundDeviceChoice> microphones;
    std::vector<SoundDeviceChoice> outputs;
    bool operator==(const SoundDeviceLists&) const = default;
};

// The peak of a sound row's device over the last 1/20 s: `source` is "microphone" or
// "systemAudio".
struct SoundLevel {
    std::string source;
    double peakDb = 0;
};

// The sound rows whose levels are wanted, each with its chosen device (empty: the default).
struct LevelWatch {
    bool mic = false;
    std::string micDevice;
    bool systemAudio = false;
    std::string systemAudioDevice;
};

// What the host reads from a movie file.
struct MovieProbe {
    std::int64_t durationMs = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool ours = false;  // written by our capture host (marked in the movie's metadata)
};

struct RecordingResult {
    std::string path;
    std::int64_t durationMs = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct TranscribedWord {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    bool operator==(const TranscribedWord&) const = default;
};

// How far a transcription has come: the movie's time recognised so far, of its length.
struct TranscribeProgress {
    std::int64_t doneMs = 0;
    std::int64_t totalMs = 0;
    bool operator==(const TranscribeProgress&) const = default;
};

// The pauses the host found in a movie's sound, in source time, and the levels it judged by.
struct SilenceReport {
    std::vector<SourceRange> stretches;
    double floorDb = 0;      // the take's noise floor, dBFS
    double thresholdDb = 0;  // quieter than this counts as silence
};

// "Region 800×600".
std::string regionLabel(std::int64_t w, std::int64_t h);

// Whether `failure` is a start, a region or a choice the user cancelled in the desktop's sharing
// dialog: no take, and nothing went wrong.
bool sharingCancelled(const std::exception& failure);

// What a take asks of the host beyond its source: the desktop's token for sharing the same source
// again without asking (Wayland), and the corner where the host draws the camera into the picture
// ("topLeft", "topRight", "bottomLeft", "bottomRight"; Wayland).
struct TakeOptions {
    std::optional<std::string> restoreToken;
    std::string cameraCorner;
    // The chosen microphone and sound output by id; empty for the sound server's defaults.
    std::string micDevice;
    std::string systemAudioDevice;
    bool showCursor = true;
    bool highlightClicks = false;  // rings where the mouse is clicked (X11)
};

class MethodChannelCapture {
  public:
    explicit MethodChannelCapture(ChannelMessenger& messenger);

    QCoro::Task<PermissionState> permissions();
    QCoro::Task<std::vector<CaptureSource>> listSources();
    QCoro::Task<QByteArray> sourceThumbnail(CaptureSource source);
    // No value when the user cancelled. On Wayland the desktop shares a display first, restored by
    // `restoreToken` when given; the region then carries the token for the next start.
    // The operations with fewer arguments are plain functions rather than default arguments:
    // GCC 12 destroys twice a default argument's temporary that a co_await's call creates.
    QCoro::Task<std::optional<CaptureSource>> selectRegion(std::optional<std::string> restoreToken);
    QCoro::Task<std::optional<CaptureSource>> selectRegion() { return selectRegion(std::nullopt); }
    // Wayland: the desktop's dialog chooses anew what a source of `kind` shares; the token that
    // shares it again, or none when the desktop gave none.
    QCoro::Task<std::optional<std::string>> chooseSource(std::string kind,
                                                         std::optional<std::string> restoreToken);
    QCoro::Task<void> setCameraOverlay(bool on);
    // The token that shares the same source again (Wayland), or none.
    QCoro::Task<std::optional<std::string>> start(CaptureSource source, std::string path, bool mic,
                                                  bool systemAudio, std::int64_t maxEdge,
                                                  std::int64_t fps, TakeOptions options);
    QCoro::Task<std::optional<std::string>> start(CaptureSource source, std::string path, bool mic,
                                                  bool systemAudio, std::int64_t maxEdge,
                                                  std::int64_t fps) {
        return start(std::move(source), std::move(path), mic, systemAudio, maxEdge, fps,
                     TakeOptions());
    }
    // Answers the movie position (ms) at which the take paused.
    QCoro::Task<std::int64_t> pause();
    QCoro::Task<void> resume();
    // Marks the last 10 s of the take; answers the stretch of the movie they cover, empty when
    // nothing has been recorded yet.
    QCoro::Task<ScrapRange> scrap();
    QCoro::Task<RecordingResult> stop();
    QCoro::Task<bool> requestScreenPermission();
    QCoro::Task<bool> requestMicPermission();
    QCoro::Task<bool> requestCameraPermission();
    QCoro::Task<bool> requestSpeechPermission();
    QCoro::Task<void> relaunch();
    QCoro::Task<void> openScreenRecordingSettings();
    QCoro::Task<QByteArray> thumbnail(std::string path, std::int64_t atMs,
                                      std::int64_t maxWidth = 480);
    // Writes the listed pieces of the movie at `path`, one after another, to `outPath`; yields its
    // path. A non-empty `jobId` lets `cancelJobs` stop it.
    QCoro::Task<std::string> exportMovie(std::string path, std::vector<SourceRange> segments,
                                         std::string outPath, std::string jobId = {});
    // The recognised words of the movie at `path`, in spoken order. A non-empty `jobId` lets
    // `cancelJobs` stop it, and has the host's reports of how far it has come reach `onProgress`
    // while the call runs (one call per job id at a time).
    QCoro::Task<std::vector<TranscribedWord>> transcribeWords(
        std::string path, std::string jobId = {},
        std::function<void(TranscribeProgress)> onProgress = {});
    // The stretches of the movie at `path` quiet for at least `minMs` (0: the host's own
    // minimum), each a little inside its pause so that no word is clipped. A non-empty `jobId`
    // lets `cancelJobs` stop it. Fails for a movie without sound.
    QCoro::Task<SilenceReport> findSilences(std::string path, std::int64_t minMs = 0,
                                            std::string jobId = {});
    // Stops the host's running exports, recognitions and pause searches started with `jobId`;
    // they then fail.
    QCoro::Task<void> cancelJobs(std::string jobId);
    QCoro::Task<void> setWindow(std::int64_t w, std::int64_t h, std::int64_t minW,
                                std::int64_t minH);
    // Fails for a missing or unreadable file.
    QCoro::Task<MovieProbe> probeMovie(std::string path);
    // The sound server's microphones and outputs; changes come to the devices handler after it.
    QCoro::Task<SoundDeviceLists> listSoundDevices();
    // Levels come to the level handler for the rows asked, until a watch that asks for none.
    QCoro::Task<void> watchLevels(LevelWatch watch);

    // Serves the host's hotkey calls. Each handler is started and not awaited; every incoming call,
    // known or not, is answered at once with an empty success. Installing again replaces.
    void setHotkeyHandlers(std::function<void()> onToggle, std::function<void()> onPause,
                           std::function<void()> onScrap);
    // Serves the host's "captureError" calls beside the hotkeys; a call whose arguments are not
    // { "source": text, "message": text, "fatal": boolean } is answered with an error. Installing
    // again replaces.
    void setCaptureErrorHandler(std::function<void(CaptureError)> onError);
    // Serves the host's "soundDevicesChanged" and "soundLevel" calls; a malformed one is answered
    // with an error. Installing again replaces.
    void setSoundHandlers(std::function<void(SoundDeviceLists)> onDevices,
                          std::function<void(SoundLevel)> onLevel);

  private:
    void _serveHostCalls();

    QCoro::Task<ChannelValue> call(std::string method, ChannelValue arguments = {});
    QCoro::Task<bool> callForBool(std::string method);

    MethodChannel _channel;
    std::function<void()> _onToggle;
    std::function<void()> _onPause;
    std::function<void()> _onScrap;
    std::function<void(CaptureError)> _onCaptureError;
    // The progress handlers of the transcriptions running, by job id. Shared with the calls, so
    // that one ending after this client is gone touches nothing of it.
    using ProgressHandlers = std::map<std::string, std::function<void(TranscribeProgress)>>;
    std::shared_ptr<ProgressHandlers> _progress = std::make_shared<ProgressHandlers>();
    std::function<void(SoundDeviceLists)> _onSoundDevices;
    std::function<void(SoundLevel)> _onSoundLevel;
};

}  // namespace brimloft
