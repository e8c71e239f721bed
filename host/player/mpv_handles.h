// Move-only owners for libmpv's handles, and the error thrown when an mpv call fails.
// Every mpv object in host/player lives in one of these; nothing calls mpv_*_destroy by hand.
#pragma once

#include <mpv/client.h>
#include <mpv/render.h>

#include <memory>
#include <string>

#include "base/errors.h"

namespace brimloft::host {

struct MpvTerminator {
    void operator()(mpv_handle* handle) const noexcept { mpv_terminate_destroy(handle); }
};
// One mpv core. Destroying it waits for the core's threads to end (the audio output may take a
// while to close), so owners on the UI thread hand it to a worker thread instead; see
// releaseInBackground.
using MpvHandle = std::unique_ptr<mpv_handle, MpvTerminator>;

struct MpvRenderContextFreer {
    void operator()(mpv_render_context* context) const noexcept {
        mpv_render_context_free(context);
    }
};
// The picture side of one core. Must be freed before its core, with the view's GL context current
// when it draws with OpenGL.
using MpvRenderContext = std::unique_ptr<mpv_render_context, MpvRenderContextFreer>;

// An mpv call that failed; the text names what was being done and mpv's reason.
class MpvError : public Error {
  public:
    MpvError(const std::string& doing, int code);
    explicit MpvError(const std::string& message) : Error(message) {}
};

// Throws MpvError when `code` is negative; returns it otherwise.
int checkMpv(int code, const char* doing);

// Destroys a core on a thread of its own, so that the caller never waits for mpv's threads.
void releaseInBackground(MpvHandle handle);

}  // namespace brimloft::host
