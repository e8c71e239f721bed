// What the host reads from the X server: the monitors (RandR), the top-level application windows
// (EWMH, or the root's children when no window manager runs), window geometry and still images.
// Each function takes its own connection, so workers never share one with the UI thread.
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brimloft::host {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const ScreenRect&) const = default;
};

// One monitor: its id is the RandR monitor's name atom, stable for the life of the X server.
struct Monitor {
    std::int64_t id = 0;
    std::string name;
    ScreenRect rect;  // on the root window
};

struct TopLevelWindow {
    std::uint32_t id = 0;
    std::string title;
};

template <typename T>
struct XcbFree {
    void operator()(T* pointer) const noexcept { std::free(pointer); }
};
// A reply or other block that XCB hands over to be freed with free().
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree<T>>;

// An X connection to $DISPLAY, closed with the owner. Throws Error when the display cannot be
// reached.
class XcbConnection {
  public:
    XcbConnection();
    ~XcbConnection();
    XcbConnection(XcbConnection&& other) noexcept;
    XcbConnection& operator=(XcbConnection&& other) noexcept;
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return _connection; }
    xcb_screen_t* screen() const { return _screen; }
    xcb_window_t root() const { return _screen->root; }
    xcb_atom_t atom(const char* name) const;

  private:
    xcb_connection_t* _connection = nullptr;
    xcb_screen_t* _screen = nullptr;
};

// The monitors in RandR's order; the whole root window as one monitor when RandR lists none.
std::vector<Monitor> listMonitors(const XcbConnection& x);
std::optional<Monitor> findMonitor(const XcbConnection& x, std::int64_t id);

// Viewable, titled top-level windows that do not belong to process `ownPid`, in stacking order
// of the window manager's client list (or of the root's children without one).
std::vector<TopLevelWindow> listWindows(const XcbConnection& x, std::int64_t ownPid);

// The window's size when it exists and is viewable; its position on the root window.
std::optional<ScreenRect> viewableWindowRect(const XcbConnection& x, std::uint32_t window);

// A still of `rect` of `drawable` (root coordinates for the root window).
QImage grabImage(const XcbConnection& x, std::uint32_t drawable, const ScreenRect& rect);

}  // namespace brimloft::host
