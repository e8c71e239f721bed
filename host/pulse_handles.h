// Move-only owners for the PulseAudio handles the host uses: a main loop that runs on the thread
// that owns it, a context (disconnected before it is let go), a pending operation and a stream
// (disconnected, its callbacks cleared).
#pragma once

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

#include <memory>

namespace brimloft::host {

struct PulseMainloopFreer {
    void operator()(pa_mainloop* loop) const noexcept { pa_mainloop_free(loop); }
};
using PulseMainloop = std::unique_ptr<pa_mainloop, PulseMainloopFreer>;

struct PulseContextCloser {
    void operator()(pa_context* context) const noexcept {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
using PulseContext = std::unique_ptr<pa_context, PulseContextCloser>;

struct PulseOperationUnref {
    void operator()(pa_operation* operation) const noexcept { pa_operation_unref(operation); }
};
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationUnref>;

struct PulseStreamCloser {
    void operator()(pa_stream* stream) const noexcept {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
using PulseStream = std::unique_ptr<pa_stream, PulseStreamCloser>;

}  // namespace brimloft::host
