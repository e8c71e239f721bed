// What the app and the native host say to each other on "brimloft/capture": its method names, the
// keys of their arguments and replies, and the few fixed values they carry. The client in
// host_client/ and the services in host/ spell them through these constants only, so that a name
// changed here changes both ends, and a name removed here fails to compile on both.
#pragma once

namespace brimloft::contract::capture {

inline constexpr const char* kChannel = "brimloft/capture";

// Methods the host serves.
namespace method {
inline constexpr const char* kPermissions = "permissions";
inline constexpr const char* kRequestScreenPermission = "requestScreenPermission";
inline constexpr const char* kRequestMicPermission = "requestMicPermission";
inline constexpr const char* kRequestCameraPermission = "requestCameraPermission";
inline constexpr const char* kRequestSpeechPermission = "requestSpeechPermission";
inline constexpr const char* kOpenScreenRecordingSettings = "openScreenRecordingSettings";
inline constexpr const char* kRelaunch = "relaunch";
inline constexpr const char* kListSources = "listSources";
inline constexpr const char* kSourceThumbnail = "sourceThumbnail";
inline constexpr const char* kSelectRegion = "selectRegion";
// Wayland: asks the desktop's dialog again what a source kind shares
inline constexpr const char* kChooseSource = "chooseSource";
inline constexpr const char* kCameraOverlay = "cameraOverlay";
inline constexpr const char* kStart = "start";
inline constexpr const char* kPause = "pause";
inline constexpr const char* kResume = "resume";
// Marks the last 10 s of the running take as scrapped; the movie itself is not touched.
inline constexpr const char* kScrap = "scrap";
inline constexpr const char* kStop = "stop";
inline constexpr const char* kThumbnail = "thumbnail";
inline constexpr const char* kProbeMovie = "probeMovie";
inline constexpr const char* kExport = "export";
inline constexpr const char* kTranscribe = "transcribe";
inline constexpr const char* kFindSilences = "findSilences";
inline constexpr const char* kCancelJobs = "cancelJobs";
inline constexpr const char* kSetWindow = "setWindow";
// The sound server's microphones and outputs; the app is told of changes with soundDevicesChanged
inline constexpr const char* kListSoundDevices = "listSoundDevices";
// Starts or stops the soundLevel calls of the microphone and the system audio
inline constexpr const char* kWatchLevels = "watchLevels";
}  // namespace method

// Methods the app serves: the global hotkeys and what a take loses while it runs.
namespace app_method {
inline constexpr const char* kHotkeyToggle = "hotkeyToggle";
inline constexpr const char* kHotkeyPause = "hotkeyPause";
inline constexpr const char* kHotkeyScrap = "hotkeyScrap";
inline constexpr const char* kCaptureError = "captureError";
// How far a "transcribe" has come, sent after each piece of the movie is recognised
inline constexpr const char* kTranscribeProgress = "transcribeProgress";
inline constexpr const char* kSoundDevicesChanged = "soundDevicesChanged";
inline constexpr const char* kSoundLevel = "soundLevel";
}  // namespace app_method

// Keys of the argument and reply maps.
namespace key {
// permissions
inline constexpr const char* kScreen = "screen";
inline constexpr const char* kMic = "mic";
inline constexpr const char* kCamera = "camera";
inline constexpr const char* kMicReason = "micReason";
// permissions: why the screen cannot be recorded, naming what to install (Wayland)
inline constexpr const char* kScreenReason = "screenReason";
inline constexpr const char* kDisplayServer = "displayServer";
inline constexpr const char* kHotkeysHeld = "hotkeysHeld";
// a capture source: listSources, sourceThumbnail, start
inline constexpr const char* kKind = "kind";
inline constexpr const char* kId = "id";
inline constexpr const char* kLabel = "label";
// listSources: the desktop's own dialog chooses what this source shares (Wayland); or why the
// source cannot be chosen on this desktop
inline constexpr const char* kDesktopChooses = "desktopChooses";
inline constexpr const char* kUnavailable = "unavailable";
// a region's rectangle on its display: sourceThumbnail, start
inline constexpr const char* kRegionX = "rx";
inline constexpr const char* kRegionY = "ry";
inline constexpr const char* kRegionW = "rw";
inline constexpr const char* kRegionH = "rh";
// selectRegion's reply, and setWindow
inline constexpr const char* kX = "x";
inline constexpr const char* kY = "y";
inline constexpr const char* kW = "w";
inline constexpr const char* kH = "h";
inline constexpr const char* kDisplayId = "displayId";
// start and selectRegion, and their replies: the desktop's token for sharing the same source again
// without asking (Wayland)
inline constexpr const char* kRestoreToken = "restoreToken";
inline constexpr const char* kMinW = "minW";
inline constexpr const char* kMinH = "minH";
// cameraOverlay; start (where the host draws the camera into the picture)
inline constexpr const char* kOn = "on";
inline constexpr const char* kCameraCorner = "cameraCorner";
// start: whether the pointer shows in the picture, and rings where the mouse is clicked (X11)
inline constexpr const char* kShowCursor = "showCursor";
inline constexpr const char* kHighlightClicks = "highlightClicks";
// start, and stop's reply
inline constexpr const char* kSystemAudio = "systemAudio";
inline constexpr const char* kPath = "path";
inline constexpr const char* kMaxEdge = "maxEdge";
inline constexpr const char* kFps = "fps";
inline constexpr const char* kDurationMs = "durationMs";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
// thumbnail, sourceThumbnail; pause's reply: the movie position (ms) at which the pause began
inline constexpr const char* kAtMs = "atMs";
inline constexpr const char* kMaxWidth = "maxWidth";
// probeMovie's reply
inline constexpr const char* kOurs = "ours";
// export: the cut as a list of source ranges
inline constexpr const char* kOutPath = "outPath";
inline constexpr const char* kSegments = "segments";
inline constexpr const char* kInMs = "inMs";
inline constexpr const char* kOutMs = "outMs";
// export, transcribe, findSilences, cancelJobs
inline constexpr const char* kJobId = "jobId";
// transcribe's words, findSilences' stretches, and scrap's reply (the movie positions it covers)
inline constexpr const char* kStartMs = "startMs";
inline constexpr const char* kEndMs = "endMs";
inline constexpr const char* kText = "text";
// findSilences: the shortest pause wanted, and the reply beside its stretches
inline constexpr const char* kMinMs = "minMs";
inline constexpr const char* kStretches = "stretches";
inline constexpr const char* kFloorDb = "floorDb";
inline constexpr const char* kThresholdDb = "thresholdDb";
// transcribeProgress, beside "jobId": the movie's time recognised so far, and its length
inline constexpr const char* kDoneMs = "doneMs";
inline constexpr const char* kTotalMs = "totalMs";
// captureError
inline constexpr const char* kSource = "source";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kFatal = "fatal";
// listSoundDevices' reply and soundDevicesChanged: is the server there, and its devices, each
// with "id" (the server's stable name) and "label" (its description)
inline constexpr const char* kReachable = "reachable";
inline constexpr const char* kMicrophones = "microphones";
inline constexpr const char* kOutputs = "outputs";
// start and watchLevels: the chosen device's "id"; absent or empty for the server's default
inline constexpr const char* kMicDevice = "micDevice";
inline constexpr const char* kSystemAudioDevice = "systemAudioDevice";
// soundLevel: "source" ("microphone" or "systemAudio") and its peak over the last 1/20 s in dBFS
inline constexpr const char* kPeakDb = "peakDb";
}  // namespace key

// The kinds of capture source besides displays (any other kind is a display).
namespace kind {
inline constexpr const char* kDisplay = "display";
inline constexpr const char* kWindow = "window";
inline constexpr const char* kRegion = "region";
}  // namespace kind

// The display servers "displayServer" names.
namespace display_server {
inline constexpr const char* kX11 = "x11";
inline constexpr const char* kWayland = "wayland";
}  // namespace display_server

// The corners "cameraCorner" names.
namespace corner {
inline constexpr const char* kTopLeft = "topLeft";
inline constexpr const char* kTopRight = "topRight";
inline constexpr const char* kBottomLeft = "bottomLeft";
inline constexpr const char* kBottomRight = "bottomRight";
}  // namespace corner

// Error causes the application tells apart from others.
namespace cause {
// The user closed the desktop's sharing dialog: no take, and nothing went wrong.
inline constexpr const char* kSharingCancelled = "sharing cancelled";
}  // namespace cause

// The hotkeys that "hotkeysHeld" names.
namespace hotkey {
inline constexpr const char* kRecord = "record";
inline constexpr const char* kPause = "pause";
inline constexpr const char* kScrap = "scrap";
}  // namespace hotkey

}  // namespace brimloft::contract::capture
