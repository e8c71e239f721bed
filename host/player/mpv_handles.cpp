/*
 * Builds MpvError texts, turns negative mpv codes into throws, and ends cores on detached threads.
 */
#include "host/player/mpv_handles.h"

#include <thread>

namespace brimloft::host {

MpvError::MpvError(const std::string& doing, int code)
    : Error(doing + ": " + mpv_error_string(code)) {}

int checkMpv(int code, const char* doing) {
    if (code < 0) {
        throw MpvError(doing, code);
    }
    return code;
}

void releaseInBackground(MpvHandle handle) {
    if (!handle) {
        return;
    }
    // The lambda owns the handle, so mpv_terminate_destroy runs on that thread.
    std::thread([owned = std::move(handle)]() mutable { owned.reset(); }).detach();
}

}  // namespace brimloft::host
