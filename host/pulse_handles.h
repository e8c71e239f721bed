// Move-only owners for the PulseAudio handles the host uses: a main loop that runs on the thread
// that owns it, a context (disconnected before it is let go) and a pending operation.
#pragma once

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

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

}  // namespace brimloft::host
