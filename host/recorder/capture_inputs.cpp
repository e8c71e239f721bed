/*
 * Turns a recording request into open capture devices. openX11Picture checks that there is a
 * display, looks the target up through an XcbConnection and fills an X11GrabRequest with the
 * drawable and rectangle to grab, throwing Error when the target is gone or the region does not
 * fit. openSoundInputs asks probePulse once and, for each asked-for role, picks a chosen device
 * the server still lists or else its default. It opens each through FFmpeg's pulse input, and
 * whatever cannot be had becomes a non-fatal CaptureProblem instead of an exception, so the take
 * still records its picture.
 */
#include "host/recorder/capture_inputs.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <algorithm>
#include <cstdlib>

#include "contracts/capture_contract.h"
#include "host/pulse_probe.h"
#include "host/recorder/x11_grabber.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

const AVInputFormat* inputFormat(const char* name) {
    avdevice_register_all();  // idempotent
    const AVInputFormat* format = av_find_input_format(name);
    // Names the device missing from this FFmpeg build when the lookup fails.
    if (format == nullptr) {
        throw Error(std::string("this FFmpeg has no ") + name + " input");
    }
    return format;
}

}  // namespace

std::unique_ptr<PictureSource> openX11Picture(const RecordingRequest& request) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        throw Error("there is no X display to record");
    }
    const XcbConnection x;
    X11GrabRequest grab;
    grab.kind = request.kind;
    grab.id = request.id;
    grab.fps = request.fps;
    grab.showCursor = request.showCursor;
    grab.highlightClicks = request.highlightClicks;
    if (request.kind == kind::kWindow) {
        const auto window = viewableWindowRect(x, static_cast<std::uint32_t>(request.id));
        if (!window || request.id <= 0 || request.id > UINT32_MAX) {
            throw Error("the window to record is no longer on screen");
        }
        grab.drawable = static_cast<std::uint32_t>(request.id);
        // A window is grabbed from its own drawable, so its rectangle starts at 0, 0 with the
        // window's size.
        grab.rect = {0, 0, window->w, window->h};
    } else {
        const auto monitor = findMonitor(x, request.id);
        if (!monitor) {
            throw Error("the display to record is no longer connected");
        }
        // Displays and regions are grabbed from the root window, at the monitor's place in the
        // whole screen.
        grab.drawable = x.root();
        grab.rect = monitor->rect;
        if (request.kind == kind::kRegion) {
            if (!request.rect) {
                throw Error("a region needs its rectangle");
            }
            const ScreenRect& region = *request.rect;
            // A region is given relative to its monitor, must be at least 2x2 and must lie wholly
            // on it; a monitor at 1920, 0 with region 100, 50, 640x480 grabs 2020, 50, 640x480.
            if (region.w < 2 || region.h < 2 || region.x < 0 || region.y < 0 ||
                region.x + region.w > monitor->rect.w || region.y + region.h > monitor->rect.h) {
                throw Error("the region does not lie on its display");
            }
            grab.rect = {monitor->rect.x + region.x, monitor->rect.y + region.y, region.w,
                         region.h};
        }
    }
    return std::make_unique<X11Grabber>(std::move(grab));
}

namespace {

SoundInput openSoundInput(const std::string& role, const std::string& source) {
    Options options;
    options.set("sample_rate", std::int64_t{kSampleRate});
    options.set("channels", std::int64_t{kChannels});
    options.set("name", "Brimloft");
    AVFormatContext* context = nullptr;
    check(avformat_open_input(&context, source.c_str(), inputFormat("pulse"), options.get()),
          ("cannot record from " + source).c_str());
    SoundInput input;
    input.role = role;
    input.source = source;
    // The context is put in input's keeping before the checks below can throw.
    input.format.reset(context);
    // One stream of signed 16-bit little-endian PCM is what AudioMixer::add takes as interleaved
    // int16 frames.
    if (input.format->nb_streams != 1 ||
        input.format->streams[0]->codecpar->codec_id != AV_CODEC_ID_PCM_S16LE) {
        throw Error("the sound server sent audio in an unexpected format");
    }
    input.timeBase = input.format->streams[0]->time_base;
    input.channels = input.format->streams[0]->codecpar->ch_layout.nb_channels;
    if (input.channels != kChannels) {
        throw Error("the sound server sent audio in an unexpected format");
    }
    return input;
}

}  // namespace

std::vector<SoundInput> openSoundInputs(const RecordingRequest& request,
                                        std::vector<CaptureProblem>& problems) {
    std::vector<SoundInput> inputs;
    if (!request.mic && !request.systemAudio) {
        return inputs;
    }
    const PulseDevices devices = probePulse();
    // No server means no inputs at all, with a single notice instead of one per role.
    if (!devices.reachable) {
        problems.push_back({"soundServer",
                            "The sound server cannot be reached, so this recording has no sound.",
                            false});
        return inputs;
    }
    std::vector<std::pair<std::string, std::string>> sources;  // role, source
    // A chosen device is recorded while the server has it; else the default, and the user is told.
    auto present = [&](const std::string& name) {
        return std::find(devices.sources.begin(), devices.sources.end(), name) !=
               devices.sources.end();
    };
    if (request.mic) {
        if (!request.micDevice.empty() && present(request.micDevice)) {
            sources.emplace_back("microphone", request.micDevice);
        } else if (devices.defaultSource.empty()) {
            problems.push_back(
                {"microphone", "No microphone was found, so it is not recorded.", false});
        } else {
            if (!request.micDevice.empty()) {
                problems.push_back({"microphone",
                                    "The chosen microphone is gone, so the default one is "
                                    "recorded.",
                                    false});
            }
            sources.emplace_back("microphone", devices.defaultSource);
        }
    }
    if (request.systemAudio) {
        if (!request.systemAudioDevice.empty() && present(request.systemAudioDevice)) {
            sources.emplace_back("systemAudio", request.systemAudioDevice);
        } else if (devices.defaultSink.empty()) {
            problems.push_back({"systemAudio",
                                "No sound output was found, so system audio is not recorded.",
                                false});
        } else {
            if (!request.systemAudioDevice.empty()) {
                problems.push_back({"systemAudio",
                                    "The chosen sound output is gone, so the default one is "
                                    "recorded.",
                                    false});
            }
            // probePulse reports a default sink only when its monitor source exists, so this name
            // has already been checked.
            sources.emplace_back("systemAudio", devices.defaultSink + ".monitor");
        }
    }
    for (const auto& [role, source] : sources) {
        // Each input opens on its own: one that fails becomes a problem carrying the error's text,
        // while the other is still recorded.
        try {
            inputs.push_back(openSoundInput(role, source));
        } catch (const Error& error) {
            problems.push_back({role,
                                (role == "microphone" ? "The microphone cannot be recorded: "
                                                      : "System audio cannot be recorded: ") +
                                    std::string(error.what()),
                                false});
        }
    }
    return inputs;
}

}  // namespace brimloft::host
