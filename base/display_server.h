// Which display server the desktop session runs, for the parts that record, grab keys or place
// windows differently on X11 and on Wayland.
#pragma once

namespace brimloft {

enum class DisplayServer { x11, wayland };

// Wayland when XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set, whatever DISPLAY says: on a
// Wayland desktop, DISPLAY names XWayland, whose grabs see only XWayland windows. X11 otherwise.
// Either argument may be null (unset).
DisplayServer displayServerFrom(const char* sessionType, const char* waylandDisplay);

// The same, from this process's environment.
DisplayServer displayServer();

}  // namespace brimloft
