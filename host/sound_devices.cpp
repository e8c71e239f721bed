#include "host/sound_devices.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "host/threads.h"

namespace brimloft::host {

double peakDb(float peak) {
    const double magnitude = std::fabs(static_cast<double>(peak));
    if (!(magnitude > 0.0)) {
        return kSilenceDb;
    }
    return std::max(kSilenceDb, 20.0 * std::log10(magnitude));
}

// One record stream whose every sample is the peak of 1/20 s of its source.
struct SoundDevices::Meter {
    SoundDevices* owner = nullptr;
    std::size_t index = 0;
    PulseStream stream;
};

namespace {

constexpr std::uint32_t kPeaksPerSecond = 20;

std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

SoundDevices::SoundDevices(Changed changed, Level level)
    : _changed(std::move(changed)),
      _level(std::move(level)),
      _loop(pa_mainloop_new()),
      _thread([this] { run(); }) {}

SoundDevices::~SoundDevices() {
    _stopping = true;
    if (_loop) {
        pa_mainloop_wakeup(_loop.get());  // the one call on the loop that any thread may make
    }
    _thread.join();
}

void SoundDevices::measure(std::vector<std::string> sources) {
    {
        const std::lock_guard lock(_mutex);
        _wanted = std::move(sources);
    }
    if (_loop) {
        pa_mainloop_wakeup(_loop.get());
    }
}

void SoundDevices::run() {
    nameThisThread("sound devices");
    if (_loop) {
        pa_mainloop_set_poll_func(
            _loop.get(),
            [](pollfd* fds, unsigned long count, int timeout, void* devices) {
                return static_cast<SoundDevices*>(devices)->poll(fds, count, timeout);
            },
            this);
        _context.reset(pa_context_new(pa_mainloop_get_api(_loop.get()), "Brimloft"));
    }
    if (_context) {
        pa_context_set_state_callback(
            _context.get(),
            [](pa_context*, void* devices) { static_cast<SoundDevices*>(devices)->onState(); },
            this);
    }
    if (!_context ||
        pa_context_connect(_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        _ended = true;
        _changed(SoundDeviceList{});
    }
    while (!_stopping.load() && !_ended.load()) {
        applyMeasure();
        if (pa_mainloop_iterate(_loop.get(), 1, nullptr) < 0) {
            break;
        }
    }
    _meters.clear();
    if (_context) {
        // Disconnecting changes the state: no callback may see the context go.
        pa_context_set_state_callback(_context.get(), nullptr, nullptr);
        pa_context_set_subscribe_callback(_context.get(), nullptr, nullptr);
        _sinkListing.reset();
        _sourceListing.reset();
        _context.reset();
    }
}

// The loop empties its wake-up pipe before it polls: a wake-up that lands between the look at
// the requests in run() and that emptying is gone, and the request (or the destructor's join)
// would wait for the server's next message, which on an idle connection never comes. Looking
// again here, after the pipe is emptied, closes the gap; a later wake-up stays in the pipe.
int SoundDevices::poll(pollfd* fds, unsigned long count, int timeout) {
    bool waiting = _stopping.load();
    if (!waiting && _ready) {
        const std::lock_guard lock(_mutex);
        waiting = _wanted.has_value();
    }
    return waiting ? 0 : ::poll(fds, count, timeout);
}

void SoundDevices::onState() {
    switch (pa_context_get_state(_context.get())) {
        case PA_CONTEXT_READY: {
            _ready = true;
            pa_context_set_subscribe_callback(
                _context.get(),
                [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* devices) {
                    auto* self = static_cast<SoundDevices*>(devices);
                    // Events come in bursts (a module brings a sink and its monitor): one listing
                    // runs at a time, and one more after it covers what came meanwhile.
                    if (self->_sinkListing || self->_sourceListing) {
                        self->_listAgain = true;
                    } else {
                        self->listDevices();
                    }
                },
                this);
            const PulseOperation subscribing(pa_context_subscribe(
                _context.get(),
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SINK |
                                                    PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr));
            listDevices();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            _ready = false;
            _ended = true;
            _meters.clear();
            _changed(SoundDeviceList{});
            break;
        default:
            break;
    }
}

void SoundDevices::listDevices() {
    _found = SoundDeviceList{true, {}, {}};
    _sinkListing.reset(pa_context_get_sink_info_list(
        _context.get(),
        [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
            auto* self = static_cast<SoundDevices*>(data);
            if (sink != nullptr && sink->monitor_source_name != nullptr) {
                self->_found.outputs.push_back(
                    {sink->monitor_source_name, text(sink->description)});
            }
            if (eol != 0) {
                self->_sinkListing.reset();
                self->devicesListed();
            }
        },
        this));
    _sourceListing.reset(pa_context_get_source_info_list(
        _context.get(),
        [](pa_context*, const pa_source_info* source, int eol, void* data) {
            auto* self = static_cast<SoundDevices*>(data);
            if (source != nullptr && source->name != nullptr &&
                source->monitor_of_sink == PA_INVALID_INDEX) {
                self->_found.microphones.push_back({source->name, text(source->description)});
            }
            if (eol != 0) {
                self->_sourceListing.reset();
                self->devicesListed();
            }
        },
        this));
}

void SoundDevices::devicesListed() {
    if (_sinkListing || _sourceListing) {
        return;  // the other half is still coming
    }
    if (std::exchange(_listAgain, false)) {
        listDevices();
        return;
    }
    if (_told != _found) {
        _told = _found;
        _changed(_found);
    }
}

void SoundDevices::applyMeasure() {
    if (!_ready) {
        return;
    }
    std::optional<std::vector<std::string>> wanted;
    {
        const std::lock_guard lock(_mutex);
        wanted = std::exchange(_wanted, std::nullopt);
    }
    if (!wanted) {
        return;
    }
    _meters.clear();
    const pa_sample_spec peakFormat{PA_SAMPLE_FLOAT32NE, kPeaksPerSecond, 1};
    for (std::size_t i = 0; i < wanted->size(); ++i) {
        auto meter = std::make_unique<Meter>();
        meter->owner = this;
        meter->index = i;
        meter->stream.reset(pa_stream_new(_context.get(), "Brimloft level", &peakFormat, nullptr));
        if (!meter->stream) {
            continue;
        }
        pa_stream_set_read_callback(
            meter->stream.get(),
            [](pa_stream*, std::size_t, void* data) {
                auto* reading = static_cast<Meter*>(data);
                reading->owner->read(*reading);
            },
            meter.get());
        // One peak per fragment; a stream whose source goes away fails rather than moving to
        // another source, which would measure what the user did not choose.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = sizeof(float);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(meter->stream.get(), (*wanted)[i].c_str(), &attributes,
                                     flags) < 0) {
            continue;
        }
        _meters.push_back(std::move(meter));
    }
}

void SoundDevices::read(Meter& meter) {
    float peak = 0.0F;
    bool any = false;
    while (pa_stream_readable_size(meter.stream.get()) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(meter.stream.get(), &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        if (data != nullptr) {  // else a hole in the stream
            const auto* samples = static_cast<const float*>(data);
            for (std::size_t i = 0; i < bytes / sizeof(float); ++i) {
                peak = std::max(peak, std::fabs(samples[i]));
            }
            any = true;
        }
        pa_stream_drop(meter.stream.get());
    }
    if (any) {
        _level(meter.index, peakDb(peak));
    }
}

}  // namespace brimloft::host
