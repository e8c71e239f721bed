/*
 * Decides the display server from two environment variables, with a pure function that tests can
 * call directly.
 */
#include "base/display_server.h"

#include <cstdlib>
#include <cstring>

namespace brimloft {

DisplayServer displayServerFrom(const char* sessionType, const char* waylandDisplay) {
    const bool waylandSession = sessionType != nullptr && std::strcmp(sessionType, "wayland") == 0;
    // An empty WAYLAND_DISPLAY counts the same as unset.
    const bool waylandSocket = waylandDisplay != nullptr && *waylandDisplay != '\0';
    // Either signal alone picks Wayland. For example, XDG_SESSION_TYPE "x11" together with
    // WAYLAND_DISPLAY "wayland-0" gives Wayland.
    return waylandSession || waylandSocket ? DisplayServer::wayland : DisplayServer::x11;
}

DisplayServer displayServer() {
    return displayServerFrom(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace brimloft
