/*
 * Runs a screen take against the capture host, from permissions to the saved movie. `init`
 * registers the host's hotkey, error and sound handlers, reads the permissions and lists the
 * sources. Start (after an optional countdown), pause, scrap and stop then go through the host,
 * while the wall clock tracks the running time. A stop writes a sidecar next to the movie with the
 * pauses and scraps. `_phase`, `_starting` and `_stopsAnswered` are shared by the coroutines so
 * that answers arriving after the state moved on are dropped, and most changes end with `changed`.
 */
#include "recording/recorder_store.h"

#include <QCoroSignal>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>
#include <filesystem>

#include "app_core/prefs_store.h"
#include "base/files.h"
#include "base/start_detached.h"
#include "core/extension_records.h"
#include "core/sidecar.h"
#include "host_client/host_failures.h"
#include "recording/take_journal_file.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

// A region's source kind, under which its display's restore token is kept.
constexpr const char* kRegionKind = "region";

// Two digits with a leading zero.
std::string _p(int value) {
    // Sixteen bytes hold any int; `%02d` pads 0–9 to two digits and leaves wider values as they
    // are.
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// "2025-02-03 at 09.05.07" in local time.
std::string localStamp(WallTime time) {
    // `to_time_t` drops the fraction of a second; `localtime_r` fills `local` without shared
    // static storage.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the +1900 and +1.
    return std::to_string(local.tm_year + 1900) + "-" + _p(local.tm_mon + 1) + "-" +
           _p(local.tm_mday) + " at " + _p(local.tm_hour) + "." + _p(local.tm_min) + "." +
           _p(local.tm_sec);
}

}  // namespace

// Sets up three timers: the one-second ticker for the running time, the one-second countdown, and
// a single-shot timer that clears the current notice.
RecorderStore::RecorderStore(MethodChannelCapture& capture, PrefsStore& prefs,
                             std::function<void()> tickHook, WallClock clock, QObject* parent)
    : QObject(parent),
      _capture(capture),
      _prefs(prefs),
      _tickHook(std::move(tickHook)),
      _clock(std::move(clock)) {
    // The footer names the recordings folder, which the settings may change.
    connect(&_prefs, &PrefsStore::changed, this, &RecorderStore::changed);
    _ticker.setInterval(1000);
    connect(&_ticker, &QTimer::timeout, this, &RecorderStore::onTick);
    _countdownTimer.setInterval(1000);
    connect(&_countdownTimer, &QTimer::timeout, this, &RecorderStore::_countdownTick);
    _errorNotice.setSingleShot(true);
    _errorNotice.setInterval(defaultErrorNoticeDuration);
    // Calling `start()` again on this single-shot timer restarts the interval, so a newer notice
    // gets the full duration.
    connect(&_errorNotice, &QTimer::timeout, this, [this] {
        _notice.reset();
        emit changed();
    });
}

// The handlers are set before the first await, so hotkeys, errors and levels from the host are
// handled from then on. The phase becomes `idle` only with screen rights and a listed set of
// sources. Otherwise, or on any failure, it stays at `needsPermission`. `changed` is emitted once
// at the end.
QCoro::Task<void> RecorderStore::init() {
    _capture.setHotkeyHandlers([this] { hotkeyToggle(); }, [this] { pauseToggle(); },
                               [this] { scrapLast10(); });
    _capture.setCaptureErrorHandler([this](const CaptureError& error) { onCaptureError(error); });
    _capture.setSoundHandlers([this](SoundDeviceLists devices) { onSoundDevices(std::move(devices)); },
                              [this](const SoundLevel& level) { onSoundLevel(level); });
    try {
        const PermissionState rights = co_await _capture.permissions();
        _screenGranted = rights.screen;
        _wayland = rights.wayland;
        _screenReason = rights.screenReason;
        _micGranted = rights.mic;
        _micReason = rights.micReason;
        _hotkeysHeld = rights.hotkeysHeld;
        _cameraGranted = rights.camera;
        if (!_screenGranted) {
            _phase = RecorderPhase::needsPermission;
        } else {
            co_await refreshSources();
            _phase = RecorderPhase::idle;
        }
    } catch (const std::exception& failure) {
        // A failure to read the rights is shown and treated like rights that were refused.
        _error = plainHostFailure(failure);
        _phase = RecorderPhase::needsPermission;
    }
    emit changed();
}

// Run detached from `setMetersShown`; a failure leaves the device lists as they were.
QCoro::Task<void> RecorderStore::_loadSoundDevices() {
    // Without a device list the rows offer the defaults alone, which every take can record.
    try {
        onSoundDevices(co_await _capture.listSoundDevices());
    } catch (const std::exception& failure) {
        qWarning("sound devices: %s", failure.what());
    }
}

namespace {

// Linear scan by id; false for an empty list.
bool listed(const std::vector<SoundDeviceChoice>& devices, const std::string& id) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const SoundDeviceChoice& device) { return device.id == id; });
}

}  // namespace

// The kept choice counts only while the host lists it. The empty string means the default, e.g. a
// kept "usb-mic" missing from `microphones` yields "".
std::string RecorderStore::micDevice() const {
    const std::string& id = _prefs.micDevice();
    return listed(_soundDevices.microphones, id) ? id : std::string();
}

std::string RecorderStore::systemAudioDevice() const {
    const std::string& id = _prefs.systemAudioDevice();
    return listed(_soundDevices.outputs, id) ? id : std::string();
}

void RecorderStore::chooseMicDevice(std::string id) {
    _prefs.setMicDevice(std::move(id));
    _watchLevels();
    emit changed();
}

void RecorderStore::chooseSystemAudioDevice(std::string id) {
    _prefs.setSystemAudioDevice(std::move(id));
    _watchLevels();
    emit changed();
}

// `micThere` and `outputThere` are taken against the old lists. An empty choice always counts as
// there and, staying "", can never raise the notice. At most one notice is set, the microphone's
// taking precedence, and only when the new lists are reachable.
void RecorderStore::onSoundDevices(SoundDeviceLists devices) {
    const bool micThere = micDevice() == _prefs.micDevice();
    const bool outputThere = systemAudioDevice() == _prefs.systemAudioDevice();
    _soundDevices = std::move(devices);
    // Said once, when the device goes; the choice stays, and counts again when it comes back.
    if (_soundDevices.reachable && micThere && micDevice() != _prefs.micDevice()) {
        _notice = "The chosen microphone is gone, so the default one is used.";
        _errorNotice.start();
    } else if (_soundDevices.reachable && outputThere &&
               systemAudioDevice() != _prefs.systemAudioDevice()) {
        _notice = "The chosen sound output is gone, so the default one is used.";
        _errorNotice.start();
    }
    _watchLevels();
    emit changed();
}

// `_watchLevels` runs on every call, so hiding the rows stops the watch.
void RecorderStore::setMetersShown(bool shown) {
    _metersShown = shown;
    // The devices are first asked for when the rows show; changes come by themselves after.
    if (shown && !std::exchange(_soundDevicesAsked, true)) {
        startDetached(_loadSoundDevices());
    }
    _watchLevels();
}

// Works out what the host should watch and sends it only when that differs from the last request.
// Hidden meters want nothing.
void RecorderStore::_watchLevels() {
    LevelWatch wanted;
    if (_metersShown) {
        wanted.mic = _micOn && _micGranted;
        wanted.micDevice = wanted.mic ? micDevice() : std::string();
        wanted.systemAudio = _systemAudioOn;
        wanted.systemAudioDevice = wanted.systemAudio ? systemAudioDevice() : std::string();
    }
    const auto same = [](const LevelWatch& a, const LevelWatch& b) {
        return a.mic == b.mic && a.micDevice == b.micDevice && a.systemAudio == b.systemAudio &&
               a.systemAudioDevice == b.systemAudioDevice;
    };
    // Before any request, a want of nothing is skipped, so the host is never told to stop a watch
    // it never began.
    if (_levelsAsked ? same(*_levelsAsked, wanted) : !wanted.mic && !wanted.systemAudio) {
        return;
    }
    _levelsAsked = wanted;
    // A meter no longer watched is reset, so its last reading does not linger on screen.
    if (!wanted.mic) {
        _micMeter = Meter();
    }
    if (!wanted.systemAudio) {
        _systemAudioMeter = Meter();
    }
    startDetached(_capture.watchLevels(std::move(wanted)));
}

// Levels from an unknown source, or before any watch was asked for, are ignored.
void RecorderStore::onSoundLevel(const SoundLevel& level) {
    Meter* meter = level.source == "microphone"    ? &_micMeter
                   : level.source == "systemAudio" ? &_systemAudioMeter
                                                   : nullptr;
    if (meter == nullptr || !_levelsAsked) {
        return;
    }
    const WallTime now = _clock();
    meter->peakDb = level.peakDb;
    // The hold keeps the highest peak for a second, so that a short sound stays readable.
    if (level.peakDb >= meter->holdDb || now - meter->heldAt > std::chrono::seconds(1)) {
        meter->holdDb = level.peakDb;
        meter->heldAt = now;
    }
    emit levelsChanged();
}

void RecorderStore::setHotkeysBound(std::map<std::string, std::string> keys) {
    _hotkeysBound = std::move(keys);
    emit changed();
}

// Replaces the list and drops every cached still. The selection stays when a source of the same
// kind and id is still listed; otherwise it falls to the first source, or none.
QCoro::Task<void> RecorderStore::refreshSources() {
    _sources = co_await _capture.listSources();
    _thumbs.clear();
    if (_selected) {
        for (const CaptureSource& source : _sources) {
            if (source.kind == _selected->kind && source.id == _selected->id) {
                emit changed();
                co_return;
            }
        }
    }
    _selected = _sources.empty() ? std::nullopt : std::optional<CaptureSource>(_sources.front());
    emit changed();
}

void RecorderStore::select(CaptureSource source) {
    _selected = std::move(source);
    emit changed();
}

// On Wayland the kept region token is passed, so the desktop may reuse its display. A `nullopt`
// answer leaves the selection as it was.
QCoro::Task<void> RecorderStore::pickRegion() {
    _error.reset();
    try {
        // Named before the co_await: GCC 12 destroys temporaries in its arguments twice.
        std::optional<std::string> token;
        if (_wayland) {
            token = _prefs.restoreToken(kRegionKind);
        }
        std::optional<CaptureSource> region = co_await _capture.selectRegion(std::move(token));
        if (region) {
            if (_wayland) {
                _keepRestoreToken(kRegionKind, region->restoreToken);
            }
            _selected = std::move(*region);
        }
    } catch (const std::exception& failure) {
        // A cancelled sharing dialog gets its own sentence; other failures get the host's plain
        // text.
        _error = _failureText(failure);
    }
    emit changed();
}

// Only on Wayland, while idle and with a selection. A region drops its token and goes through
// `pickRegion`. Any other kind asks the host without a token, so the desktop's dialog shows, then
// keeps the token it returns.
QCoro::Task<void> RecorderStore::changeSource() {
    if (!_selected || !_wayland || _phase != RecorderPhase::idle) {
        co_return;
    }
    if (_selected->kind == kRegionKind) {
        // Without the token the desktop asks which display the new region lies on.
        _keepRestoreToken(kRegionKind, std::nullopt);
        co_await pickRegion();
        co_return;
    }
    _error.reset();
    try {
        // The kind is read before the await, so the token is stored under the kind that was asked
        // for, even if the selection changes meanwhile.
        const std::string chosenKind = _selected->kind;
        // Named before the co_await: GCC 12 destroys temporaries in its arguments twice.
        std::string asked = chosenKind;
        std::optional<std::string> noToken;
        std::optional<std::string> token =
            co_await _capture.chooseSource(std::move(asked), std::move(noToken));
        _keepRestoreToken(chosenKind, std::move(token));
        // The tile shows the still of the newly shared source.
        _thumbs.clear();
    } catch (const std::exception& failure) {
        _error = _failureText(failure);
    }
    emit changed();
}

std::string RecorderStore::_failureText(const std::exception& failure) {
    if (sharingCancelled(failure)) {
        return "Recording was cancelled in the sharing dialog";
    }
    return plainHostFailure(failure);
}

void RecorderStore::_keepRestoreToken(const std::string& kind, std::optional<std::string> token) {
    try {
        _prefs.setRestoreToken(kind, std::move(token));
    } catch (const std::exception&) {
        // The token stays in memory for this run; the next run asks the desktop again.
    }
}

// E.g. kind "display" and id 2 give "display:2"; this key indexes `_thumbs`.
std::string RecorderStore::sourceKey(const CaptureSource& source) {
    return source.kind + ":" + std::to_string(source.id);
}

QCoro::Task<std::optional<QByteArray>> RecorderStore::freshSourceThumb(CaptureSource source) {
    // Erased first so that `sourceThumb` goes to the host rather than the cache.
    _thumbs.erase(sourceKey(source));
    co_return co_await sourceThumb(std::move(source));
}

// A cache hit returns the stored bytes. Only successful answers are cached, so a failure is asked
// again next time.
QCoro::Task<std::optional<QByteArray>> RecorderStore::sourceThumb(CaptureSource source) {
    const std::string key = sourceKey(source);
    if (const auto cached = _thumbs.find(key); cached != _thumbs.end()) {
        co_return cached->second;
    }
    try {
        QByteArray image = co_await _capture.sourceThumbnail(std::move(source));
        _thumbs[key] = image;
        co_return image;
    } catch (const std::exception&) {
        // No still for now; the next request asks the host again.
        co_return std::nullopt;
    }
}

void RecorderStore::toggleMic(bool value) {
    _micOn = value;
    _watchLevels();
    emit changed();
}

// A grant also turns the microphone on and clears the reason; a refusal leaves `_micOn` as it was.
QCoro::Task<void> RecorderStore::requestMicAccess() {
    _error.reset();
    try {
        _micGranted = co_await _capture.requestMicPermission();
        if (_micGranted) {
            _micOn = true;
            _micReason.reset();
        }
    } catch (const std::exception& failure) {
        _error = plainHostFailure(failure);
    }
    emit changed();
}

void RecorderStore::toggleSystemAudio(bool value) {
    _systemAudioOn = value;
    _watchLevels();
    emit changed();
}

// Permission is asked only when turning on without it. A refusal sets the error and returns before
// the overlay call. `_cameraOverlayOn` changes only after the host accepted.
QCoro::Task<void> RecorderStore::toggleCamera(bool on) {
    _error.reset();
    try {
        if (on && !_cameraGranted) {
            _cameraGranted = co_await _capture.requestCameraPermission();
            if (!_cameraGranted) {
                _error = "Camera permission not granted.";
                emit changed();
                co_return;
            }
        }
        co_await _capture.setCameraOverlay(on);
        _cameraOverlayOn = on;
    } catch (const std::exception& failure) {
        _error = plainHostFailure(failure);
    }
    emit changed();
}

const std::string& RecorderStore::recordingsFolder() const {
    return _prefs.recordingsFolder();
}

// E.g. "…/Brimloft 2025-02-03 at 09.05.07.mp4", then "… (2).mp4", "… (3).mp4". A leftover sidecar
// alone also blocks a name.
std::string RecorderStore::_moviePath() const {
    const std::string stem = recordingsFolder() + "/Brimloft " + localStamp(_clock());
    std::string path = stem + ".mp4";
    // Two takes started within one second would share a name: never overwrite the first.
    for (int copy = 2;
         std::filesystem::exists(path) || std::filesystem::exists(sidecarPathFor(path)); ++copy) {
        path = stem + " (" + std::to_string(copy) + ").mp4";
    }
    return path;
}

// Ignored while a start, a countdown or a take is already under way. A countdown of zero or less
// starts at once; otherwise `_countdownTick` starts the take later.
QCoro::Task<void> RecorderStore::startRecording() {
    if (!_selected || _phase != RecorderPhase::idle || _starting || _countdownLeft) {
        co_return;
    }
    const std::int64_t countdown = _prefs.countdownSeconds();
    if (countdown <= 0) {
        co_await _startNow();
        co_return;
    }
    _error.reset();
    // E.g. with 3 the number reads 3, then 2 and 1 on the next ticks, and the take starts on the
    // third tick, three seconds on.
    _countdownLeft = static_cast<int>(countdown);
    _countdownTimer.start();
    emit changed();
}

void RecorderStore::cancelCountdown() {
    if (!_countdownLeft) {
        return;
    }
    _countdownTimer.stop();
    _countdownLeft.reset();
    emit changed();
}

// A tick after `cancelCountdown` finds no number and does nothing.
void RecorderStore::_countdownTick() {
    if (!_countdownLeft) {
        return;
    }
    if (--*_countdownLeft > 0) {
        emit changed();
        return;
    }
    // The number goes away before the take asks for its first picture: those who draw it hear
    // this change first.
    _countdownTimer.stop();
    _countdownLeft.reset();
    emit changed();
    startDetached(_startNow());
}

QCoro::Task<void> RecorderStore::_startNow() {
    // Checked again, as the countdown reaches here detached and the state may have moved on
    // meanwhile.
    if (!_selected || _phase != RecorderPhase::idle || _starting) {
        co_return;
    }
    _error.reset();
    _savedPath.reset();
    // Blocks a second start while the host has not answered; `finishTake` waits on it.
    _starting = true;
    try {
        createFolders(recordingsFolder());
        const std::string path = _moviePath();
        // Kept for the take's journal and sidecar, which are written long after `_selected` may
        // have changed.
        _takePath = path;
        _takeCapture = _selected->kind;
        _lost.clear();
        TakeOptions options;
        options.showCursor = _prefs.showCursor();
        // Click highlighting is never asked for on Wayland.
        options.highlightClicks = _prefs.highlightClicks() && !_wayland;
        if (_wayland) {
            options.restoreToken = _prefs.restoreToken(_selected->kind);
            options.cameraCorner = _prefs.cameraCorner();
        }
        // The choices as kept: the host records the default in place of one that is gone, and
        // says so.
        options.micDevice = _prefs.micDevice();
        options.systemAudioDevice = _prefs.systemAudioDevice();
        // Copied before the await, so the returned token is stored under the kind that was
        // started.
        const std::string takenKind = _selected->kind;
        std::optional<std::string> token =
            co_await _capture.start(*_selected, path, _micOn && _micGranted, _systemAudioOn,
                                    _prefs.maxEdge(), _prefs.fps(), std::move(options));
        if (_wayland) {
            _keepRestoreToken(takenKind, std::move(token));
        }
        _phase = RecorderPhase::recording;
        _paused = false;
        _accumulatedMs = 0;
        _pauses.clear();
        _scraps.clear();
        _scrapsJournaled = 0;
        // `_resumedAt` marks the start of the running stretch that `recordedMs` adds to
        // `_accumulatedMs`.
        _resumedAt = _clock();
        _elapsed = std::chrono::milliseconds(0);
        _startTicker();
    } catch (const std::exception& failure) {
        _error = _failureText(failure);
    }
    // Cleared on success and failure alike before `changed`, which `finishTake`'s loop waits on.
    _starting = false;
    emit changed();
}

// Example: 4000 ms accumulated and resumed 1.5 s ago give 5500; while paused it is 4000.
std::int64_t RecorderStore::recordedMs() const {
    if (_paused || !_resumedAt) {
        return _accumulatedMs;
    }
    const auto running =
        std::chrono::duration_cast<std::chrono::milliseconds>(_clock() - *_resumedAt);
    return _accumulatedMs + running.count();
}

void RecorderStore::_startTicker() {
    _ticker.start();  // restarts a running ticker; the first tick comes a period from now
}

void RecorderStore::onTick() {
    // Retries, each second, any scraps the journal has not yet taken.
    _journalScraps();
    _elapsed = std::chrono::milliseconds(recordedMs());
    if (_tickHook) {
        _tickHook();
    }
    emit changed();
}

QCoro::Task<void> RecorderStore::pauseToggle() {
    if (_phase != RecorderPhase::recording) {
        co_return;
    }
    _error.reset();
    try {
        if (_paused) {
            co_await _capture.resume();
            _resumedAt = _clock();
            _paused = false;
            _startTicker();
        } else {
            // `_stopsAnswered` grows with each answered stop, so a change across the await means
            // the take ended while the pause was in flight.
            const std::uint64_t stops = _stopsAnswered;
            const std::int64_t at = co_await _capture.pause();
            if (stops != _stopsAnswered) {
                co_return;  // the take ended meanwhile, its marks written
            }
            // The running time stays on the wall clock; the mark is where the movie paused.
            _accumulatedMs = recordedMs();
            _resumedAt.reset();
            _paused = true;
            _pauses.push_back(at);
            _ticker.stop();
        }
        _elapsed = std::chrono::milliseconds(recordedMs());
    } catch (const std::exception& failure) {
        _error = plainHostFailure(failure);
    }
    emit changed();
}

// Needs a take that is recording. The host answers with the movie range it removed, which is kept
// as a mark for the sidecar and the journal.
QCoro::Task<void> RecorderStore::scrapLast10() {
    if (_phase != RecorderPhase::recording) {
        co_return;
    }
    const std::uint64_t stops = _stopsAnswered;
    ScrapRange scrap;
    try {
        // The host knows where the movie is; the wall clock here only runs near it.
        scrap = co_await _capture.scrap();
    } catch (const std::exception& failure) {
        if (_phase == RecorderPhase::recording) {
            _error = plainHostFailure(failure);
            emit changed();
        }
        co_return;
    }
    // Nothing recorded yet; or the take ended meanwhile, its marks written.
    if (scrap.fromMs >= scrap.toMs || stops != _stopsAnswered) {
        co_return;
    }
    _scraps.push_back(scrap);
    // Journaled at once, so a take cut short still knows it.
    _journalScraps();
    if (_phase == RecorderPhase::recording) {
        // Halves away from zero; the span is positive.
        const std::int64_t seconds = (scrap.toMs - scrap.fromMs + 500) / 1000;
        _errorNotice.stop();  // the scrap's notice stays until the take stops
        _notice = "Scrapped " + std::to_string(seconds) + "s \u2014 restorable in the storyboard";
    }
    emit changed();
}

// Each distinct message is kept once in `_lost`. Only a recording take shows it as a notice, and a
// fatal report also stops the take.
void RecorderStore::onCaptureError(const CaptureError& error) {
    // A report after the take was saved belongs to no take the user can see.
    if (_phase != RecorderPhase::recording && _phase != RecorderPhase::saving) {
        return;
    }
    if (std::find(_lost.begin(), _lost.end(), error.message) == _lost.end()) {
        _lost.push_back(error.message);
    }
    if (_phase == RecorderPhase::recording) {
        _notice = error.message;
        _errorNotice.start();
    }
    emit changed();
    if (error.fatal && _phase == RecorderPhase::recording) {
        stopRecording();
    }
}

// The phase turns to `saving` first, so a second stop or a hotkey is ignored meanwhile. When the
// host's stop fails, whatever movie was written is probed and given a sidecar where possible, and
// the error text learns how much was saved.
QCoro::Task<void> RecorderStore::stopRecording() {
    if (_phase != RecorderPhase::recording) {
        co_return;
    }
    _ticker.stop();
    _errorNotice.stop();
    _phase = RecorderPhase::saving;
    _notice.reset();
    emit changed();
    bool stopped = false;
    std::string failure;
    try {
        const RecordingResult result = co_await _capture.stop();
        stopped = true;
        _writeSidecar(result);
        _savedPath = result.path;
    } catch (const std::exception& error) {
        qWarning("host failure: %s", error.what());
        failure = error.what();
    }
    // Counted on success and failure alike, so pause and scrap answers still pending are dropped.
    ++_stopsAnswered;
    const std::optional<std::int64_t> savedMs =
        stopped ? std::nullopt : co_await _saveWhatWasWritten(_takePath);
    if (savedMs) {
        _savedPath = _takePath;
    }
    if (!failure.empty()) {
        _error = plainHostFailure(failure, savedMs);
    }
    _phase = RecorderPhase::idle;
    _paused = false;
    _resumedAt.reset();
    emit changed();
    // Emitted after `changed`; `finishTake` waits on it when a stop is already saving.
    emit takeEnded();
}

QCoro::Task<std::optional<std::int64_t>> RecorderStore::_saveWhatWasWritten(std::string path) {
    try {
        const MovieProbe probe = co_await _capture.probeMovie(path);
        // No sidecar is written for a movie that is not ours, that is empty, or that already has
        // one.
        if (!probe.ours || probe.durationMs <= 0 || std::filesystem::exists(sidecarPathFor(path))) {
            co_return std::nullopt;
        }
        _writeSidecar(RecordingResult{.path = path,
                                      .durationMs = probe.durationMs,
                                      .width = probe.width,
                                      .height = probe.height});
        co_return probe.durationMs;
    } catch (const std::exception&) {
        // Nothing playable, or no room for the sidecar: the stop's own error says enough.
        co_return std::nullopt;
    }
}

// Loops on `changed` until the pending start is answered, then stops a recording take or waits for
// the one being saved.
QCoro::Task<void> RecorderStore::finishTake() {
    // A countdown would start a take after the program is gone.
    cancelCountdown();
    // A start the host has not answered yet may still become a take.
    while (_starting) {
        co_await qCoro(this, &RecorderStore::changed);
    }
    if (_phase == RecorderPhase::recording) {
        co_await stopRecording();
    } else if (_phase == RecorderPhase::saving) {
        co_await qCoro(this, &RecorderStore::takeEnded);
    }
}

// A running countdown takes precedence: the key cancels it rather than starting or stopping.
QCoro::Task<void> RecorderStore::hotkeyToggle() {
    if (_countdownLeft) {
        cancelCountdown();
    } else if (_phase == RecorderPhase::recording) {
        co_await stopRecording();
    } else if (_phase == RecorderPhase::idle) {
        co_await startRecording();
    }
}

// Asks for screen rights, then the microphone. Only granted screen rights move the phase to
// `idle`, after the sources are listed.
QCoro::Task<void> RecorderStore::requestPermissions() {
    _error.reset();
    try {
        _screenGranted = co_await _capture.requestScreenPermission();
        _micGranted = co_await _capture.requestMicPermission();
        if (_screenGranted) {
            co_await refreshSources();
            _phase = RecorderPhase::idle;
        }
    } catch (const std::exception& failure) {
        // The walkthrough stays, with the reason under its steps.
        _error = plainHostFailure(failure);
    }
    emit changed();
}

QCoro::Task<void> RecorderStore::relaunch() {
    return _capture.relaunch();
}

QCoro::Task<void> RecorderStore::openScreenRecordingSettings() {
    return _capture.openScreenRecordingSettings();
}

// The file name is what follows the last '/'; without one, `rfind` gives npos and +1 wraps to 0,
// so the whole path is used. If writing the sidecar throws, the journal is kept.
void RecorderStore::_writeSidecar(const RecordingResult& result) {
    const std::string file = result.path.substr(result.path.rfind('/') + 1);
    TakeSegments take = buildTakeSegments(result.durationMs, _pauses, _scraps);

    Json extra = Json::object();
    extra["createdAt"] = isoUtc(_clock());
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = file,
                    .durationMs = result.durationMs,
                    .segments = std::move(take.segments),
                    .order = std::move(take.order),
                    .extra = std::move(extra)};
    RecordingRecord{.capture = _takeCapture,
                    .width = result.width,
                    .height = result.height,
                    .pausesMs = _pauses,
                    .scraps = _scraps}
        .storeIn(sidecar);
    writeSidecarFile(sidecarPathFor(result.path), sidecar);
    // The sidecar holds all the journal could tell, also after a stop that failed.
    removeTakeJournal(result.path);
}

// Writes the pending scraps in order and stops at the first that `journalScrap` refuses.
// `_scrapsJournaled` remembers how far it got, so the next call retries from there.
void RecorderStore::_journalScraps() {
    while (_scrapsJournaled < _scraps.size() &&
           journalScrap(_takePath, _scraps[_scrapsJournaled])) {
        ++_scrapsJournaled;
    }
}

}  // namespace brimloft
