// Opens what a take records from on X11: the X display through shared-memory grabs (a display, a
// window or a region of a display), and on every desktop the sound server's microphone and system
// audio through FFmpeg's pulse input. Blocking; each function throws Error with a readable text
// when its device cannot be opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/av_handles.h"
#include "host/recorder/picture_source.h"
#include "host/x11_display.h"

namespace brimloft::host {

// The movie's sound format, which the pulse inputs are asked for.
inline constexpr int kSampleRate = 48000;
inline constexpr int kChannels = 2;

struct RecordingRequest {
    std::string kind;  // "display", "window" or "region"
    std::int64_t id = 0;
    std::optional<ScreenRect> rect;  // a region, on its display
    std::string path;
    bool mic = false;
    bool systemAudio = false;
    // The chosen devices by the sound server's names (a source, and a sink's monitor); empty for
    // the server's defaults.
    std::string micDevice;
    std::string systemAudioDevice;
    int maxEdge = 1920;
    int fps = 30;
    std::string cameraCorner;  // where a camera drawn into the picture goes
    bool showCursor = true;
    bool highlightClicks = false;  // X11 only: a Wayland desktop shows no program others' clicks
};

// Something a take lost, in words for the user: `source` is "microphone", "systemAudio",
// "soundServer", "video" or "disk", or "microphoneSilent" while the microphone hears nothing; `fatal`
// when the take cannot go on.
struct CaptureProblem {
    std::string source;
    std::string message;
    bool fatal = false;
};

struct SoundInput {
    std::string role;    // "microphone" or "systemAudio"
    std::string source;  // the sound server's name for it
    InputFormat format;
    AVRational timeBase{1, 1000000};
    int channels = kChannels;
};

// The display, window or region of the X display that the request names, grabbed at its frame
// rate with the pointer and click rings drawn in as the request asks.
std::unique_ptr<PictureSource> openX11Picture(const RecordingRequest& request);

// The microphone and/or an output's monitor, as the request asks (the chosen devices, or the
// server's defaults); none when it asks for neither. A chosen device that is gone gives way to the
// default, with a notice in `problems`. What cannot be opened (no sound server, no microphone) is
// left out and added to `problems`: a take records its picture without the sound it cannot have.
std::vector<SoundInput> openSoundInputs(const RecordingRequest& request,
                                        std::vector<CaptureProblem>& problems);

}  // namespace brimloft::host
