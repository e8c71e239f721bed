#include "host/recorder/capture_inputs.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <algorithm>
#include <cstdlib>

#include "contracts/capture_contract.h"
#include "host/pulse_probe.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

std::string sizeText(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

const AVInputFormat* inputFormat(const char* name) {
    avdevice_register_all();  // idempotent
    const AVInputFormat* format = av_find_input_format(name);
    if (format == nullptr) {
        throw Error(std::string("this FFmpeg has no ") + name + " input");
    }
    return format;
}

constexpr AVRational kMicroseconds{1, 1000000};

// x11grab grabs at the frame rate, changed or not.
class X11Picture : public PictureSource {
  public:
    X11Picture(InputFormat format, std::string kind, std::int64_t id)
        : _format(std::move(format)),
          _kind(std::move(kind)),
          _id(id),
          _packet(allocPacket()),
          _timeBase(_format->streams[0]->time_base) {
        const AVCodecParameters* parameters = _format->streams[0]->codecpar;
        _pixelFormat = static_cast<AVPixelFormat>(parameters->format);
        _width = parameters->width;
        _height = parameters->height;
    }

    int width() const override { return _width; }
    int height() const override { return _height; }
    AVPixelFormat pixelFormat() const override { return _pixelFormat; }
    bool sendsChangesOnly() const override { return false; }

    // x11grab waits for its own next grab time; the deadline never comes first.
    Next next(std::int64_t, Grab& grab) override {
        av_packet_unref(_packet.get());
        const int read = av_read_frame(_format.get(), _packet.get());
        if (read == AVERROR(EAGAIN)) {
            return Next::timeout;
        }
        if (read < 0) {
            _endCode = read;
            return Next::ended;
        }
        grab.data = _packet->data;
        grab.stride = _packet->size / _height;
        grab.stampUs = av_rescale_q(_packet->pts, _timeBase, kMicroseconds);
        return Next::picture;
    }

    // Why the grab failed: the X server tells whether the window or the display is still there.
    std::string endMessage() override {
        try {
            const XcbConnection x;
            if (_kind == kind::kWindow) {
                if (!viewableWindowRect(x, static_cast<std::uint32_t>(_id))) {
                    return "The recorded window was closed. The recording ends here.";
                }
            } else {
                const auto monitor = findMonitor(x, _id);
                if (!monitor) {
                    return "The recorded display was disconnected. The recording ends here.";
                }
                if (monitor->rect.w != _width || monitor->rect.h != _height) {
                    return "The recorded display changed its size. The recording ends here.";
                }
            }
        } catch (const Error&) {
            return "The display can no longer be reached. The recording ends here.";
        }
        return "The picture stopped (" + averrorText(_endCode) + "). The recording ends here.";
    }

  private:
    InputFormat _format;
    std::string _kind;
    std::int64_t _id;
    Packet _packet;
    AVRational _timeBase;
    AVPixelFormat _pixelFormat = AV_PIX_FMT_NONE;
    int _width = 0;
    int _height = 0;
    int _endCode = 0;
};

}  // namespace

std::unique_ptr<PictureSource> openX11Picture(const RecordingRequest& request) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        throw Error("there is no X display to record");
    }
    const XcbConnection x;
    Options options;
    options.set("framerate", std::to_string(request.fps));
    options.set("draw_mouse", std::int64_t{1});
    ScreenRect grab;
    if (request.kind == kind::kWindow) {
        const auto window = viewableWindowRect(x, static_cast<std::uint32_t>(request.id));
        if (!window || request.id <= 0 || request.id > UINT32_MAX) {
            throw Error("the window to record is no longer on screen");
        }
        grab = {0, 0, window->w, window->h};
        options.set("window_id", request.id);
    } else {
        const auto monitor = findMonitor(x, request.id);
        if (!monitor) {
            throw Error("the display to record is no longer connected");
        }
        grab = monitor->rect;
        if (request.kind == kind::kRegion) {
            if (!request.rect) {
                throw Error("a region needs its rectangle");
            }
            const ScreenRect& region = *request.rect;
            if (region.w < 2 || region.h < 2 || region.x < 0 || region.y < 0 ||
                region.x + region.w > monitor->rect.w || region.y + region.h > monitor->rect.h) {
                throw Error("the region does not lie on its display");
            }
            grab = {monitor->rect.x + region.x, monitor->rect.y + region.y, region.w, region.h};
        }
        options.set("grab_x", std::int64_t{grab.x});
        options.set("grab_y", std::int64_t{grab.y});
    }
    options.set("video_size", sizeText(grab.w, grab.h));

    AVFormatContext* context = nullptr;
    check(avformat_open_input(&context, display, inputFormat("x11grab"), options.get()),
          "cannot capture the screen");
    InputFormat format(context);
    if (format->nb_streams != 1) {
        throw Error("the screen capture has no picture");
    }
    return std::make_unique<X11Picture>(std::move(format), request.kind, request.id);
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
    input.format.reset(context);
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
            sources.emplace_back("systemAudio", devices.defaultSink + ".monitor");
        }
    }
    for (const auto& [role, source] : sources) {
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
