/*
 * Watches the sound server's sources for a take on a thread of its own, which runs a private
 * PulseAudio main loop. Once the connection is ready, it subscribes to source events and lists the
 * sources. Each watched source missing from a listing is reported once through `_lost` with the
 * server reachable. A failed or ended connection reports every source not yet told, with the
 * server unreachable. The thread stops when the owner is destroyed or when every source has been
 * told.
 */
#include "host/recorder/sound_watch.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "host/threads.h"

namespace brimloft::host {

// The watch thread starts here, so `_lost` can be called on that thread before the caller gets the
// object back; every PulseAudio callback also runs on that thread.
SoundWatch::SoundWatch(std::vector<std::string> sources, Lost lost)
    : _sources(std::move(sources)),
      _lost(std::move(lost)),
      _told(_sources.size(), false),
      _loop(pa_mainloop_new()),
      _thread([this] { run(); }) {}

SoundWatch::~SoundWatch() {
    // Set before the wakeup, so the loop sees it when the blocking iterate returns.
    _stopping = true;
    if (_loop) {
        pa_mainloop_wakeup(_loop.get());  // the one call on the loop that any thread may make
    }
    _thread.join();
}

void SoundWatch::run() {
    nameThisThread("take sound watch");
    if (_loop) {
        _context.reset(pa_context_new(pa_mainloop_get_api(_loop.get()), "Brimloft"));
    }
    if (_context) {
        pa_context_set_state_callback(
            _context.get(),
            [](pa_context*, void* watch) { static_cast<SoundWatch*>(watch)->onState(); }, this);
    }
    if (!_context ||
        pa_context_connect(_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Without a server, every source is lost at once, and the loop below never runs because
        // all are told.
        loseAll(false);
    }
    // Runs until the take ends, or until nothing is left to watch.
    while (!_stopping.load() && std::find(_told.begin(), _told.end(), false) != _told.end()) {
        // A negative result means the loop quit or failed; the watch then ends without telling
        // anyone.
        if (pa_mainloop_iterate(_loop.get(), 1, nullptr) < 0) {
            break;
        }
    }
    if (_context) {
        // Disconnecting changes the state: no callback may see the context go.
        pa_context_set_state_callback(_context.get(), nullptr, nullptr);
        pa_context_set_subscribe_callback(_context.get(), nullptr, nullptr);
        _listing.reset();
        _context.reset();
    }
}

void SoundWatch::onState() {
    switch (pa_context_get_state(_context.get())) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(
                _context.get(),
                [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* watch) {
                    // Only a source that is removed can take a watched one away.
                    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
                        static_cast<SoundWatch*>(watch)->onSourceEvent();
                    }
                },
                this);
            {
                const PulseOperation subscribing(pa_context_subscribe(
                    _context.get(), PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
            }
            // What went away between the take's start and the subscription.
            listSources();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            loseAll(false);
            break;
        default:
            break;
    }
}

void SoundWatch::onSourceEvent() {
    // A removal during a listing may come after the listing passed it, so a single further listing
    // follows, however many events arrive meanwhile.
    if (_listing) {
        _listAgain = true;
    } else {
        listSources();
    }
}

void SoundWatch::listSources() {
    _present.clear();
    _listing.reset(pa_context_get_source_info_list(
        _context.get(),
        [](pa_context*, const pa_source_info* source, int eol, void* data) {
            auto* watch = static_cast<SoundWatch*>(data);
            if (source != nullptr && source->name != nullptr) {
                watch->_present.emplace_back(source->name);
            }
            if (eol > 0) {
                watch->sourcesListed(watch->_present);
            }
            // eol < 0: the server failed; the context's state says so next.
        },
        this));
}

void SoundWatch::sourcesListed(const std::vector<std::string>& present) {
    for (std::size_t i = 0; i < _sources.size(); ++i) {
        // With sources {"mic", "monitor"} and only "monitor" listed, index 0 is told with true,
        // and later listings skip it.
        if (!_told[i] && std::find(present.begin(), present.end(), _sources[i]) == present.end()) {
            _told[i] = true;
            _lost(i, true);
        }
    }
    // No listing is in flight from here on, so a new removal lists at once.
    _listing.reset();
    if (std::exchange(_listAgain, false)) {
        listSources();
    }
}

void SoundWatch::loseAll(bool serverReachable) {
    for (std::size_t i = 0; i < _sources.size(); ++i) {
        // `_told` keeps each source to one report, whether a listing or a failure finds it first.
        if (!_told[i]) {
            _told[i] = true;
            _lost(i, serverReachable);
        }
    }
}

}  // namespace brimloft::host
