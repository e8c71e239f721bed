// Move-only owners for the PipeWire handles of a screen-cast stream.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>

namespace brimloft::host {

struct PwThreadLoopDestroyer {
    void operator()(pw_thread_loop* loop) const noexcept { pw_thread_loop_destroy(loop); }
};
// Stop it (pw_thread_loop_stop) before the objects that run on it go.
using PwThreadLoop = std::unique_ptr<pw_thread_loop, PwThreadLoopDestroyer>;

struct PwContextDestroyer {
    void operator()(pw_context* context) const noexcept { pw_context_destroy(context); }
};
using PwContext = std::unique_ptr<pw_context, PwContextDestroyer>;

struct PwCoreDisconnecter {
    void operator()(pw_core* core) const noexcept { pw_core_disconnect(core); }
};
using PwCore = std::unique_ptr<pw_core, PwCoreDisconnecter>;

struct PwRegistryDestroyer {
    void operator()(pw_registry* registry) const noexcept {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
};
using PwRegistry = std::unique_ptr<pw_registry, PwRegistryDestroyer>;

struct PwStreamDestroyer {
    void operator()(pw_stream* stream) const noexcept { pw_stream_destroy(stream); }
};
using PwStream = std::unique_ptr<pw_stream, PwStreamDestroyer>;

}  // namespace brimloft::host
