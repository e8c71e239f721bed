#include "host/player/mpv_core.h"

#include <QMetaObject>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace brimloft::host {

// What mpv's wakeup callback sees. mpv calls it from its own threads, so it only posts one queued
// drain to the UI thread, and only while the core still has a receiver.
struct MpvCore::Wakeup {
    std::mutex mutex;
    MpvCore* receiver = nullptr;
    std::atomic<bool> posted{false};

    static void call(void* data) {
        auto* wakeup = static_cast<Wakeup*>(data);
        const std::lock_guard lock(wakeup->mutex);
        if (wakeup->receiver == nullptr || wakeup->posted.exchange(true)) {
            return;
        }
        QMetaObject::invokeMethod(wakeup->receiver, "drain", Qt::QueuedConnection);
    }
};

namespace {

void setOption(mpv_handle* handle, const char* name, const char* value) {
    checkMpv(mpv_set_option_string(handle, name, value),
             (std::string("setting mpv's option ") + name).c_str());
}

}  // namespace

MpvCore::MpvCore(LogHandler log) : _wakeup(std::make_shared<Wakeup>()), _log(std::move(log)) {
    if (!_log) {
        _log = [](const std::string& module, const std::string& text) {
            std::fprintf(stderr, "brimloft: player: %s: %s", module.c_str(), text.c_str());
        };
    }
    // mpv refuses to start unless numbers are read and written the C way. Setting that here would
    // race with every other thread (setlocale is process-wide): main sets it once, right after the
    // toolkit has read the locale from the environment and before any thread of ours starts.
    if (std::string_view(std::setlocale(LC_NUMERIC, nullptr)) != "C") {
        throw MpvError("mpv needs LC_NUMERIC set to \"C\" in main, before threads start");
    }
    _handle.reset(mpv_create());
    if (!_handle) {
        throw MpvError("mpv could not be started");
    }
    mpv_handle* handle = _handle.get();
    // Nothing of mpv's own may change state behind the editor: no key bindings, no on-screen
    // controller, no configuration or scripts from the user's folders, no terminal.
    setOption(handle, "config", "no");
    setOption(handle, "input-default-bindings", "no");
    setOption(handle, "input-vo-keyboard", "no");
    setOption(handle, "input-cursor", "no");
    setOption(handle, "osc", "no");
    setOption(handle, "load-scripts", "no");
    setOption(handle, "ytdl", "no");
    setOption(handle, "terminal", "no");
    setOption(handle, "osd-level", "0");
    setOption(handle, "load-stats-overlay", "no");
    setOption(handle, "load-osd-console", "no");
    setOption(handle, "load-auto-profiles", "no");
    setOption(handle, "gpu-hwdec-interop", "no");
    // Pictures only through the render API of the view.
    setOption(handle, "vo", "libmpv");
    setOption(handle, "hwdec", "no");
    // A preview on an 8-bit screen: no dithering pass, so a frame is on screen sooner.
    setOption(handle, "dither-depth", "no");
    // No sound server means silent playback rather than a failed load.
    setOption(handle, "ao", "pulse,null");
    setOption(handle, "audio-fallback-to-null", "yes");
    setOption(handle, "audio-client-name", "Brimloft");
    // A cut stays loaded at its end, so that seek and play work again without a new load.
    setOption(handle, "keep-open", "yes");
    setOption(handle, "idle", "yes");
    setOption(handle, "pause", "yes");
    // Seeks land on the exact frame, not the keyframe before it.
    setOption(handle, "hr-seek", "yes");
    checkMpv(mpv_request_log_messages(handle, "error"), "asking mpv for its log");
    checkMpv(mpv_initialize(handle), "starting mpv");
    {
        const std::lock_guard lock(_wakeup->mutex);
        _wakeup->receiver = this;
    }
    mpv_set_wakeup_callback(handle, &Wakeup::call, _wakeup.get());
}

MpvCore::~MpvCore() {
    {
        const std::lock_guard lock(_wakeup->mutex);
        _wakeup->receiver = nullptr;
    }
    // mpv calls the callback under the lock this takes, so none runs once it returns.
    mpv_set_wakeup_callback(_handle.get(), nullptr, nullptr);
    releaseInBackground(std::move(_handle));
}

void MpvCore::setEventHandler(std::function<void(const MpvNote&)> handler) {
    _handler = std::move(handler);
}

void MpvCore::command(std::uint64_t replyId, const std::vector<std::string>& arguments) {
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    pointers.push_back(nullptr);
    checkMpv(mpv_command_async(_handle.get(), replyId, pointers.data()),
             ("sending mpv's " + arguments.front() + " command").c_str());
}

void MpvCore::setFlag(std::uint64_t replyId, const char* name, bool value) {
    int flag = value ? 1 : 0;
    checkMpv(mpv_set_property_async(_handle.get(), replyId, name, MPV_FORMAT_FLAG, &flag),
             (std::string("setting mpv's ") + name).c_str());
}

void MpvCore::setText(std::uint64_t replyId, const char* name, const char* value) {
    const char* text = value;
    checkMpv(mpv_set_property_async(_handle.get(), replyId, name, MPV_FORMAT_STRING, &text),
             (std::string("setting mpv's ") + name).c_str());
}

void MpvCore::getProperty(std::uint64_t replyId, const char* name, mpv_format format) {
    checkMpv(mpv_get_property_async(_handle.get(), replyId, name, format),
             (std::string("reading mpv's ") + name).c_str());
}

void MpvCore::observe(std::uint64_t replyId, const char* name, mpv_format format) {
    checkMpv(mpv_observe_property(_handle.get(), replyId, name, format),
             (std::string("watching mpv's ") + name).c_str());
}

void MpvCore::drain() {
    _wakeup->posted = false;
    for (;;) {
        if (!_handle) {
            return;
        }
        const mpv_event* event = mpv_wait_event(_handle.get(), 0);
        if (event->event_id == MPV_EVENT_NONE) {
            return;
        }
        MpvNote note;
        note.id = event->event_id;
        note.error = event->error;
        note.replyId = event->reply_userdata;
        switch (event->event_id) {
            case MPV_EVENT_LOG_MESSAGE: {
                const auto* message = static_cast<const mpv_event_log_message*>(event->data);
                _log(message->prefix, message->text);
                continue;
            }
            case MPV_EVENT_PROPERTY_CHANGE:
            case MPV_EVENT_GET_PROPERTY_REPLY: {
                const auto* property = static_cast<const mpv_event_property*>(event->data);
                note.name = property->name;
                if (property->format == MPV_FORMAT_DOUBLE) {
                    note.number = *static_cast<const double*>(property->data);
                } else if (property->format == MPV_FORMAT_FLAG) {
                    note.flag = *static_cast<const int*>(property->data) != 0;
                } else if (property->format == MPV_FORMAT_INT64) {
                    note.number =
                        static_cast<double>(*static_cast<const std::int64_t*>(property->data));
                }
                break;
            }
            case MPV_EVENT_COMMAND_REPLY: {
                const auto* reply = static_cast<const mpv_event_command*>(event->data);
                if (reply->result.format == MPV_FORMAT_NODE_MAP) {
                    const mpv_node_list* map = reply->result.u.list;
                    for (int n = 0; n < map->num; ++n) {
                        if (std::string_view(map->keys[n]) == "playlist_entry_id" &&
                            map->values[n].format == MPV_FORMAT_INT64) {
                            note.entryId = map->values[n].u.int64;
                        }
                    }
                }
                break;
            }
            case MPV_EVENT_START_FILE:
                note.entryId =
                    static_cast<const mpv_event_start_file*>(event->data)->playlist_entry_id;
                break;
            case MPV_EVENT_END_FILE: {
                const auto* end = static_cast<const mpv_event_end_file*>(event->data);
                note.entryId = end->playlist_entry_id;
                note.endReason = end->reason;
                note.error = end->error;
                break;
            }
            default:
                break;
        }
        if (_handler) {
            // The handler may end this core (a player being stopped); it then drops its
            // reference only after this turn, so `this` stays valid here.
            _handler(note);
        }
    }
}

}  // namespace brimloft::host
