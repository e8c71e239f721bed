/*
 * Asks the sound server whether it answers and which devices it has, driving a private main loop
 * by hand within one two-second deadline shared by every step. A context is connected without
 * autospawn, then server info, the full source list and two by-name source lookups run in turn,
 * each waited on by runUntil until its callback sets a done flag. A failure before the context is
 * ready leaves reachable false with error set, while a later failure can set error with reachable
 * true. In this declaration order the context is disconnected before its loop is freed, and each
 * operation is released before its context.
 */
#include "host/pulse_probe.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

#include <chrono>

#include "host/pulse_handles.h"

namespace brimloft::host {
namespace {

struct ServerInfoResult {
    bool done = false;
    std::string defaultSource;
    std::string defaultSink;
};

struct SourceCheck {
    bool done = false;
    bool exists = false;
};

}  // namespace

PulseDevices probePulse() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    PulseDevices devices;

    PulseMainloop loop(pa_mainloop_new());
    PulseContext context(pa_context_new(pa_mainloop_get_api(loop.get()), "Brimloft"));
    if (!loop || !context) {
        devices.error = "cannot talk to the sound server";
        return devices;
    }
    // A null server means the one the environment names, and PA_CONTEXT_NOAUTOSPAWN keeps the
    // probe from starting a server where none runs.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        devices.error = pa_strerror(pa_context_errno(context.get()));
        return devices;
    }
    // Runs the loop until `done` or the deadline, without blocking past it.
    auto runUntil = [&](auto done) {
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            // The poll waits at most 20000 microseconds, so the deadline is looked at again at
            // least every 20 ms; any loop error counts as no answer.
            if (pa_mainloop_prepare(loop.get(), 20000) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
                pa_mainloop_dispatch(loop.get()) < 0) {
                return false;
            }
        }
        return true;
    };
    bool failed = false;
    const bool ready = runUntil([&] {
        const pa_context_state_t state = pa_context_get_state(context.get());
        failed = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
        return state == PA_CONTEXT_READY || failed;
    });
    if (!ready || failed) {
        devices.error = failed ? pa_strerror(pa_context_errno(context.get()))
                               : "the sound server did not answer";
        return devices;
    }
    // From here on the server counts as reachable, even if a later query times out and leaves the
    // defaults empty.
    devices.reachable = true;

    ServerInfoResult info;
    PulseOperation serverInfo(pa_context_get_server_info(
        context.get(),
        [](pa_context*, const pa_server_info* server, void* user) {
            auto* result = static_cast<ServerInfoResult*>(user);
            if (server != nullptr) {
                result->defaultSource =
                    server->default_source_name ? server->default_source_name : "";
                result->defaultSink = server->default_sink_name ? server->default_sink_name : "";
            }
            result->done = true;
        },
        &info));
    if (!serverInfo || !runUntil([&] { return info.done; })) {
        devices.error = "the sound server did not answer";
        return devices;
    }
    // A default that names a device which is gone is no device at all.
    auto sourceExists = [&](const std::string& name) {
        if (name.empty()) {
            return false;
        }
        SourceCheck check;
        PulseOperation operation(pa_context_get_source_info_by_name(
            context.get(), name.c_str(),
            [](pa_context*, const pa_source_info* source, int eol, void* user) {
                auto* result = static_cast<SourceCheck*>(user);
                if (source != nullptr) {
                    result->exists = true;
                }
                // eol is nonzero once no more records will come, including the error end when the
                // name matches nothing, so done is set either way and exists only when a record
                // arrived.
                if (eol != 0) {
                    result->done = true;
                }
            },
            &check));
        return operation && runUntil([&] { return check.done; }) && check.exists;
    };
    struct SourceList {
        bool done = false;
        std::vector<std::string> names;
    } list;
    PulseOperation listing(pa_context_get_source_info_list(
        context.get(),
        [](pa_context*, const pa_source_info* source, int eol, void* user) {
            auto* result = static_cast<SourceList*>(user);
            if (source != nullptr && source->name != nullptr) {
                result->names.emplace_back(source->name);
            }
            if (eol != 0) {
                result->done = true;
            }
        },
        &list));
    if (listing && runUntil([&] { return list.done; })) {
        devices.sources = std::move(list.names);
    }
    if (sourceExists(info.defaultSource)) {
        devices.defaultSource = info.defaultSource;
    }
    // System audio is recorded from the sink's monitor source, so a sink named speakers is
    // reported only when a source speakers.monitor exists.
    if (!info.defaultSink.empty() && sourceExists(info.defaultSink + ".monitor")) {
        devices.defaultSink = info.defaultSink;
    }
    return devices;
}

}  // namespace brimloft::host
