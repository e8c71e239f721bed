/*
 * Queries the X server through XCB. It provides a connection with its default screen, monitor
 * rectangles from RandR, the top-level windows a user might record, a window's place on the root,
 * and a copy of a drawable's pixels. Each query is a blocking round trip whose reply is held in an
 * XcbReply. Most failed replies read as empty or absent, while the connection and grabImage throw
 * Error.
 */
#include "host/x11_display.h"

#include <xcb/randr.h>

#include <cstring>
#include <utility>

#include "base/errors.h"

namespace brimloft::host {

// xcb_connect with a null name uses DISPLAY and reports the default screen's number. The roots
// iterator is advanced that many times to reach that screen.
XcbConnection::XcbConnection() {
    int screenNumber = 0;
    _connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(_connection) != 0) {
        // A connection that failed is still disconnected, so that its object is released.
        xcb_disconnect(_connection);
        _connection = nullptr;
        throw Error("cannot connect to the X display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(_connection));
    // Stops at the last screen when the reported number exceeds the count of screens.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    _screen = screens.data;
}

XcbConnection::~XcbConnection() {
    if (_connection != nullptr) {
        xcb_disconnect(_connection);
    }
}

// The moved-from object is left with null pointers, so its destructor does nothing.
XcbConnection::XcbConnection(XcbConnection&& other) noexcept
    : _connection(std::exchange(other._connection, nullptr)),
      _screen(std::exchange(other._screen, nullptr)) {}

XcbConnection& XcbConnection::operator=(XcbConnection&& other) noexcept {
    if (this != &other) {
        if (_connection != nullptr) {
            xcb_disconnect(_connection);
        }
        _connection = std::exchange(other._connection, nullptr);
        _screen = std::exchange(other._screen, nullptr);
    }
    return *this;
}

// only_if_exists is 0, so the server creates the atom if needed. If no reply comes, the result is
// XCB_ATOM_NONE.
xcb_atom_t XcbConnection::atom(const char* name) const {
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        _connection,
        xcb_intern_atom(_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

namespace {

std::string atomName(const XcbConnection& x, xcb_atom_t atom) {
    const XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(x.get(), xcb_get_atom_name(x.get(), atom), nullptr));
    if (!reply) {
        return {};
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// Reads up to maxWords 32-bit units from offset 0 without deleting the property. 4096 words is 16
// KiB.
XcbReply<xcb_get_property_reply_t> property(const XcbConnection& x, xcb_window_t window,
                                            xcb_atom_t name, xcb_atom_t type,
                                            std::uint32_t maxWords = 4096) {
    return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
        x.get(), xcb_get_property(x.get(), 0, window, name, type, 0, maxWords), nullptr));
}

// Reads items only when the property's format, in bits per item, equals T's width. The value
// length is in bytes: for example, format 32 with 12 bytes gives three items.
template <typename T>
std::vector<T> propertyValues(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != sizeof(T) * 8) {
        return {};
    }
    const auto* values = static_cast<const T*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(T));
    return std::vector<T>(values, values + count);
}

// Only format 8 is read, and the bytes are taken as they are, without any UTF-8 check.
std::string propertyText(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 8) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

// Prefers the UTF-8 _NET_WM_NAME. It falls back to WM_NAME of any type when that one is empty or
// missing.
std::string windowTitle(const XcbConnection& x, xcb_window_t window) {
    std::string title =
        propertyText(property(x, window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING")).get());
    if (title.empty()) {
        title = propertyText(property(x, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY).get());
    }
    return title;
}

// A window the server cannot describe counts as not viewable. When the pointer is given,
// override_redirect is also reported through it.
bool isViewable(const XcbConnection& x, xcb_window_t window, bool* overrideRedirect = nullptr) {
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
    if (!attributes) {
        return false;
    }
    if (overrideRedirect != nullptr) {
        *overrideRedirect = attributes->override_redirect != 0;
    }
    return attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Desktops, docks and the like are part of the furniture, not something to record on its own.
bool isApplicationWindow(const XcbConnection& x, xcb_window_t window) {
    const auto types = propertyValues<xcb_atom_t>(
        property(x, window, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM).get());
    // A window that declares no type counts as an application window. A window that declares types
    // needs NORMAL or DIALOG among them.
    if (types.empty()) {
        return true;
    }
    const xcb_atom_t normal = x.atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const xcb_atom_t dialog = x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    for (xcb_atom_t type : types) {
        if (type == normal || type == dialog) {
            return true;
        }
    }
    return false;
}

// Client windows from the window manager, when one that follows EWMH runs.
std::optional<std::vector<xcb_window_t>> managedClients(const XcbConnection& x) {
    // A _NET_SUPPORTING_WM_CHECK window on the root shows that an EWMH window manager is running.
    // Without it, the caller walks the root's children instead.
    const auto check = propertyValues<xcb_window_t>(
        property(x, x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).get());
    if (check.empty()) {
        return std::nullopt;
    }
    const auto clients =
        property(x, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (clients && clients->format == 32) {
        auto list = propertyValues<xcb_window_t>(clients.get());
        // Stacking order is bottom to top; the window in front is listed first.
        return std::vector<xcb_window_t>(list.rbegin(), list.rend());
    }
    // _NET_CLIENT_LIST carries no stacking order, so it is returned as listed. If neither list has
    // format 32, the result is nullopt.
    const auto plain = property(x, x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!plain || plain->format != 32) {
        return std::nullopt;
    }
    return propertyValues<xcb_window_t>(plain.get());
}

}  // namespace

// GetMonitors with get_active set lists the active monitors, and those of zero width or height are
// skipped. Each id is the monitor's name atom. When none are left, one monitor covering the root
// screen and carrying the root window's id is returned.
std::vector<Monitor> listMonitors(const XcbConnection& x) {
    std::vector<Monitor> monitors;
    const XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr));
    if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* info = it.data;
            if (info->width == 0 || info->height == 0) {
                continue;
            }
            Monitor monitor;
            monitor.id = info->name;
            monitor.name = atomName(x, info->name);
            monitor.rect = {info->x, info->y, info->width, info->height};
            monitors.push_back(std::move(monitor));
        }
    }
    if (monitors.empty()) {
        Monitor whole;
        whole.id = x.root();
        whole.name = "screen";
        whole.rect = {0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels};
        monitors.push_back(std::move(whole));
    }
    return monitors;
}

// Monitors are listed afresh on every call, so an id only matches while RandR still reports that
// monitor.
std::optional<Monitor> findMonitor(const XcbConnection& x, std::int64_t id) {
    for (Monitor& monitor : listMonitors(x)) {
        if (monitor.id == id) {
            return std::move(monitor);
        }
    }
    return std::nullopt;
}

// Candidates run front to back. A candidate is dropped when it is not viewable, is
// override-redirect, has a _NET_WM_PID equal to ownPid, is not an application window, or has no
// title. A window with no _NET_WM_PID is kept.
std::vector<TopLevelWindow> listWindows(const XcbConnection& x, std::int64_t ownPid) {
    std::vector<xcb_window_t> candidates;
    const auto clients = managedClients(x);
    if (clients) {
        candidates = *clients;
    } else {
        // No window manager: the top-level windows are the root's children, listed bottom to top.
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int count = xcb_query_tree_children_length(tree.get());
            // Reversing the children puts the front window first, in the same order as the managed
            // list.
            candidates.assign(std::make_reverse_iterator(children + count),
                              std::make_reverse_iterator(children));
        }
    }
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    std::vector<TopLevelWindow> windows;
    for (xcb_window_t window : candidates) {
        bool overrideRedirect = false;
        if (!isViewable(x, window, &overrideRedirect) || overrideRedirect) {
            continue;
        }
        const auto pid =
            propertyValues<std::uint32_t>(property(x, window, pidAtom, XCB_ATOM_CARDINAL).get());
        if (!pid.empty() && static_cast<std::int64_t>(pid.front()) == ownPid) {
            continue;
        }
        if (!isApplicationWindow(x, window)) {
            continue;
        }
        std::string title = windowTitle(x, window);
        if (title.empty()) {
            continue;
        }
        windows.push_back({window, std::move(title)});
    }
    return windows;
}

// Window 0 or a window that is not viewable gives nullopt.
std::optional<ScreenRect> viewableWindowRect(const XcbConnection& x, std::uint32_t window) {
    if (window == 0 || !isViewable(x, window)) {
        return std::nullopt;
    }
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), window), nullptr));
    if (!geometry) {
        return std::nullopt;
    }
    // The geometry's x and y are relative to the parent, so the window's origin is translated into
    // root coordinates. If that translation fails, the rectangle stays at 0, 0 with the geometry's
    // size.
    const XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        x.get(), xcb_translate_coordinates(x.get(), window, x.root(), 0, 0), nullptr));
    ScreenRect rect{0, 0, geometry->width, geometry->height};
    if (origin) {
        rect.x = origin->dst_x;
        rect.y = origin->dst_y;
    }
    return rect;
}

QImage grabImage(const XcbConnection& x, std::uint32_t drawable, const ScreenRect& rect) {
    xcb_generic_error_t* error = nullptr;
    // Requests the rectangle as a ZPixmap with every plane (~0u). The rectangle's fields are
    // narrowed to the 16-bit fields of the X request.
    const XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        x.get(),
        xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                      static_cast<std::int16_t>(rect.x), static_cast<std::int16_t>(rect.y),
                      static_cast<std::uint16_t>(rect.w), static_cast<std::uint16_t>(rect.h), ~0u),
        &error));
    // Any error the request returns is held here as well, so it is owned on every path, including
    // the throw below.
    const XcbReply<xcb_generic_error_t> errorOwner(error);
    if (!reply || reply->depth < 24) {
        throw Error("cannot read the picture of the source");
    }
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    const int length = xcb_get_image_data_length(reply.get());
    // The stride is derived from the data length. For example, 1920×1080 in 8,294,400 bytes gives
    // 7,680 bytes a row, which is 4 bytes a pixel. A stride below 4 bytes a pixel, or an empty
    // rectangle, is rejected.
    const int stride = rect.h > 0 ? length / rect.h : 0;
    if (stride < rect.w * 4) {
        throw Error("the X server sent a picture in an unexpected format");
    }
    // 24-bit depth with 32 bits a pixel, little-endian BGRX: Qt's RGB32.
    return QImage(data, rect.w, rect.h, stride, QImage::Format_RGB32).copy();
}

}  // namespace brimloft::host
