// Everything the recorder window knows — rights, sources, switches, the phase of the take, its
// running time, pause marks and scraps, the last error — and the operations that drive the capture
// host. UI thread only. The store must outlive the operations it starts (it lives for the whole
// run).
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "host_client/capture_channel.h"
#include "recording/take_segments.h"

namespace brimloft {

class PrefsStore;

enum class RecorderPhase { checking, needsPermission, idle, recording, saving };

class RecorderStore : public QObject {
    Q_OBJECT
  public:
    // `tickHook` runs after every tick's update; `clock` is the wall clock (tests set the time).
    RecorderStore(MethodChannelCapture& capture, PrefsStore& prefs, std::function<void()> tickHook,
                  WallClock clock = systemClock(), QObject* parent = nullptr);

    MethodChannelCapture& capture() const { return _capture; }
    PrefsStore& prefs() const { return _prefs; }
    // Where takes are saved: the preferences' recordings folder, read as each take starts.
    const std::string& recordingsFolder() const;
    RecorderPhase phase() const { return _phase; }
    // A "start" was sent and has not been answered: the phase is still idle.
    bool starting() const { return _starting; }
    bool screenGranted() const { return _screenGranted; }
    // The session runs Wayland: the desktop's own dialog chooses what a source shares.
    bool wayland() const { return _wayland; }
    // Why the screen cannot be recorded when a right is not what is missing (Wayland: the
    // package that provides the screen-sharing portal or PipeWire).
    const std::optional<std::string>& screenReason() const { return _screenReason; }
    bool micGranted() const { return _micGranted; }
    // Why the microphone cannot be used when a right is not what is missing.
    const std::optional<std::string>& micReason() const { return _micReason; }
    // The hotkeys ("record", "pause", "scrap") another program holds.
    const std::vector<std::string>& hotkeysHeld() const { return _hotkeysHeld; }
    // The keys the desktop gave the hotkeys where it binds them itself (the global shortcuts
    // portal), by hotkey name; the legend shows them in place of the default keys, and an empty key
    // as none (the desktop left that hotkey unbound, or binds none for Brimloft).
    const std::map<std::string, std::string>& hotkeysBound() const { return _hotkeysBound; }
    void setHotkeysBound(std::map<std::string, std::string> keys);
    bool cameraGranted() const { return _cameraGranted; }
    bool cameraOverlayOn() const { return _cameraOverlayOn; }
    const std::vector<CaptureSource>& sources() const { return _sources; }
    const std::optional<CaptureSource>& selected() const { return _selected; }
    bool micOn() const { return _micOn; }
    bool systemAudioOn() const { return _systemAudioOn; }
    // The sound server's microphones and outputs, as the host last told them; none before.
    const SoundDeviceLists& soundDevices() const { return _soundDevices; }
    // The chosen devices' ids while the server has them; empty for the default (also when the
    // chosen one is gone: the take then records the default).
    std::string micDevice() const;
    std::string systemAudioDevice() const;
    // A sound row's meter: the last peak and the highest peak of the last second, in dBFS.
    struct Meter {
        double peakDb = kSilentDb;
        double holdDb = kSilentDb;
        WallTime heldAt{};
    };
    static constexpr double kSilentDb = -100.0;
    const Meter& micMeter() const { return _micMeter; }
    const Meter& systemAudioMeter() const { return _systemAudioMeter; }
    bool paused() const { return _paused; }
    std::chrono::milliseconds elapsed() const { return _elapsed; }
    const std::optional<std::string>& savedPath() const { return _savedPath; }
    const std::optional<std::string>& error() const { return _error; }
    const std::optional<std::string>& notice() const { return _notice; }
    // Whether the notice goes by itself (a capture error's) rather than at the end of the take.
    bool noticeExpires() const { return _errorNotice.isActive(); }
    const std::vector<std::int64_t>& pauses() const { return _pauses; }
    const std::vector<ScrapRange>& scraps() const { return _scraps; }
    // What the current or last take lost while it ran, in the host's words, oldest first.
    const std::vector<std::string>& lost() const { return _lost; }
    bool tickerRunning() const { return _ticker.isActive(); }
    // The seconds left of the countdown before a take starts; none when no countdown runs.
    std::optional<int> countdown() const { return _countdownLeft; }

    // Installs the hotkey handlers, reads the rights, loads the sources and chooses the phase.
    QCoro::Task<void> init();
    // Reloads the sources and forgets cached thumbnails; keeps the selection when it is still
    // listed (by kind and id), otherwise selects the first source. Failures reach the caller.
    QCoro::Task<void> refreshSources();
    void select(CaptureSource source);
    // Lets the user drag out a region and selects it; a cancel keeps the selection. Never throws:
    // a failure lands in `error`.
    QCoro::Task<void> pickRegion();
    // Wayland: the desktop's dialog chooses anew what the selected source shares ("Change…"); a
    // region is dragged again on the display the dialog shares. Never throws: a failure or a
    // cancelled dialog lands in `error`.
    QCoro::Task<void> changeSource();
    // A source's kind and id, which tell it from every other source.
    static std::string sourceKey(const CaptureSource& source);
    // The source's still, cached by kind and id until the next refresh; none when the host fails.
    QCoro::Task<std::optional<QByteArray>> sourceThumb(CaptureSource source);
    // A new still of the source, in place of the cached one; none when the host fails.
    QCoro::Task<std::optional<QByteArray>> freshSourceThumb(CaptureSource source);

    void toggleMic(bool value);
    // Asks for the microphone right. Never throws: a failure lands in `error`.
    QCoro::Task<void> requestMicAccess();
    void toggleSystemAudio(bool value);
    // Keeps the choice in the preferences; empty chooses the default.
    void chooseMicDevice(std::string id);
    void chooseSystemAudioDevice(std::string id);
    // Whether the sound rows are on screen: the host measures levels only while they are, and
    // the devices are first listed when they first show.
    void setMetersShown(bool shown);
    // The host's level report for "microphone" or "systemAudio".
    void onSoundLevel(const SoundLevel& level);
    // The host's device list: a chosen device that went away is named in the notice.
    void onSoundDevices(SoundDeviceLists devices);
    QCoro::Task<void> toggleCamera(bool on);

    // Starts a take, after the countdown the preferences ask for. A start while the countdown
    // runs is dropped.
    QCoro::Task<void> startRecording();
    // The pause marks and scraps are the movie positions the host answers with.
    // Stops the countdown; no take starts.
    void cancelCountdown();
    QCoro::Task<void> pauseToggle();
    QCoro::Task<void> scrapLast10();
    QCoro::Task<void> stopRecording();
    // Starts or stops a take; cancels a countdown that runs.
    QCoro::Task<void> hotkeyToggle();
    // A take that is running is stopped as the user would stop it; one being saved, or being
    // started, is waited for. Ends at once when there is no take. For the end of the program (a
    // signal, a logout).
    QCoro::Task<void> finishTake();

    // A fault the host met during the take: the notice shows it for `errorNoticeDuration`, the
    // take's list of losses keeps it for the saved card, and a fatal one stops the take.
    void onCaptureError(const CaptureError& error);
    static constexpr std::chrono::milliseconds defaultErrorNoticeDuration{4000};
    void setErrorNoticeDuration(std::chrono::milliseconds duration) {
        _errorNotice.setInterval(duration);
    }

    // Recorded time of the current take now, for the running time shown: wall time since it
    // started, minus paused time.
    std::int64_t recordedMs() const;
    void onTick();

    // Asks for the screen and microphone rights, then loads the sources when the screen may be
    // recorded. Never throws: a failure lands in `error` and the phase stays.
    QCoro::Task<void> requestPermissions();
    QCoro::Task<void> relaunch();
    QCoro::Task<void> openScreenRecordingSettings();

  signals:
    void changed();
    // A take has ended (saved or not) and the store is idle again.
    void takeEnded();
    // A meter moved; about 20 times a second per sound row while the meters show.
    void levelsChanged();

  private:
    // The movie path for a take starting now; never the name of an existing movie or sidecar.
    std::string _moviePath() const;
    void _startTicker();
    QCoro::Task<void> _startNow();
    void _countdownTick();
    void _writeSidecar(const RecordingResult& result);
    // After a stop that failed: the host keeps what it wrote, so the movie gets its sidecar when
    // the host can still read it. Answers the length it kept, nothing when it cannot.
    QCoro::Task<std::optional<std::int64_t>> _saveWhatWasWritten(std::string path);
    void _showNotice(const std::string& text);
    // Puts the scraps the take's journal does not hold yet into it, once the host has made it.
    void _journalScraps();
    // The message for a failed start, region or choice: a dialog the user cancelled says so.
    static std::string _failureText(const std::exception& failure);
    // Keeps the desktop's newest token for a source kind; the previous one may not work again.
    void _keepRestoreToken(const std::string& kind, std::optional<std::string> token);
    QCoro::Task<void> _loadSoundDevices();
    // Tells the host which levels are wanted now, when that differs from what it was told.
    void _watchLevels();

    MethodChannelCapture& _capture;
    PrefsStore& _prefs;
    std::function<void()> _tickHook;
    WallClock _clock;

    RecorderPhase _phase = RecorderPhase::checking;
    bool _screenGranted = false;
    bool _wayland = false;
    std::optional<std::string> _screenReason;
    bool _micGranted = false;
    std::optional<std::string> _micReason;
    std::vector<std::string> _hotkeysHeld;
    std::map<std::string, std::string> _hotkeysBound;
    bool _cameraGranted = false;
    bool _cameraOverlayOn = false;
    std::vector<CaptureSource> _sources;
    std::optional<CaptureSource> _selected;
    bool _micOn = true;
    bool _systemAudioOn = true;
    SoundDeviceLists _soundDevices;
    bool _metersShown = false;
    bool _soundDevicesAsked = false;
    std::optional<LevelWatch> _levelsAsked;  // what the host measures now
    Meter _micMeter;
    Meter _systemAudioMeter;
    bool _paused = false;
    std::chrono::milliseconds _elapsed{0};
    std::optional<std::string> _savedPath;
    std::optional<std::string> _error;
    std::optional<std::string> _notice;

    // A "start" sent and not yet answered: a second start request is dropped meanwhile.
    bool _starting = false;
    QTimer _ticker;
    std::optional<WallTime> _resumedAt;
    std::int64_t _accumulatedMs = 0;
    // Counts the stop replies: a pause or scrap answered after its take's stop marks nothing.
    std::uint64_t _stopsAnswered = 0;
    std::vector<std::int64_t> _pauses;
    std::vector<ScrapRange> _scraps;
    std::size_t _scrapsJournaled = 0;  // the first ones of `_scraps`, already in the journal
    std::vector<std::string> _lost;
    std::string _takePath;
    // The kind of source the take records, fixed when it starts: the palette may show another
    // by the time the take is written.
    std::string _takeCapture;
    QTimer _errorNotice;  // takes down a capture error's notice
    QTimer _countdownTimer;  // a second of the countdown
    std::optional<int> _countdownLeft;
    std::map<std::string, QByteArray> _thumbs;
};

}  // namespace brimloft
