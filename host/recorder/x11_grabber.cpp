#include "host/recorder/x11_grabber.h"

extern "C" {
#include <libavutil/time.h>
}

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "contracts/capture_contract.h"
#include "host/recorder/pointer_marks.h"
#include "host/threads.h"

namespace brimloft::host {

namespace {

// One picture being grabbed, one or two waiting to be converted, and one being converted.
constexpr int kRingSize = 4;

std::size_t pictureBytes(const ScreenRect& rect) {
    return static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h) * 4;
}

// Whether the screen's pixels are 32-bit words with red, green and blue in the low three bytes
// from the top down: what the converter reads as BGRX on this little-endian machine.
bool screenIsBgrx(const XcbConnection& x) {
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    bool thirtyTwoBits = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == x.screen()->root_depth) {
            thirtyTwoBits = formats.data->bits_per_pixel == 32;
        }
    }
    if (!thirtyTwoBits || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(x.screen()); depths.rem > 0;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == x.screen()->root_visual) {
                return visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00 &&
                       visuals.data->blue_mask == 0xff;
            }
        }
    }
    return false;
}

bool hasExtension(const XcbConnection& x, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(x.get(), extension);
    return data != nullptr && data->present != 0;
}

}  // namespace

// A buffer the X server writes a grab into: a shared-memory segment both attach, or, when the
// server cannot share memory with us (a remote display), memory of our own that a plain image
// reply is copied into.
struct X11Grabber::Slot {
    Slot(const XcbConnection& x, std::size_t bytes) : _connection(x.get()) {
        if (!hasExtension(x, &xcb_shm_id)) {
            _own.resize(bytes);
            return;
        }
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            _own.resize(bytes);
            return;
        }
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            _own.resize(bytes);
            return;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(_connection);
        const XcbReply<xcb_generic_error_t> refused(xcb_request_check(
            _connection,
            xcb_shm_attach_checked(_connection, segment, static_cast<std::uint32_t>(id), 0)));
        // Once both have attached, removing the id leaves the segment until the last detach, so
        // that no crash leaves it behind.
        shmctl(id, IPC_RMID, nullptr);
        if (refused) {
            shmdt(address);
            _own.resize(bytes);
            return;
        }
        _shared = static_cast<std::uint8_t*>(address);
        _segment = segment;
    }
    ~Slot() {
        if (_shared != nullptr) {
            xcb_shm_detach(_connection, _segment);
            xcb_flush(_connection);
            shmdt(_shared);
        }
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    std::uint8_t* data() { return _shared != nullptr ? _shared : _own.data(); }

    xcb_connection_t* _connection;
    std::uint8_t* _shared = nullptr;
    xcb_shm_seg_t _segment = 0;
    std::vector<std::uint8_t> _own;
    std::int64_t stampUs = 0;
    bool busy = false;  // being grabbed, waiting, or being converted
};

// The pointer and the clicks, read on the grab's own connection: the cursor image through XFixes
// with each grab, and button presses as XInput2 raw events, which the server sends to whoever
// asks on the root window, whatever window the click goes to.
class X11Grabber::Marks {
  public:
    Marks(const XcbConnection& x, bool showCursor, bool highlightClicks) : _x(x) {
        if (showCursor && hasExtension(x, &xcb_xfixes_id)) {
            const XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
                x.get(), xcb_xfixes_query_version(x.get(), 4, 0), nullptr));
            _cursor = version != nullptr;
        }
        if (highlightClicks && hasExtension(x, &xcb_input_id)) {
            const XcbReply<xcb_input_xi_query_version_reply_t> version(
                xcb_input_xi_query_version_reply(x.get(), xcb_input_xi_query_version(x.get(), 2, 2),
                                                 nullptr));
            if (version && (version->major_version > 2 ||
                            (version->major_version == 2 && version->minor_version >= 1))) {
                struct {
                    xcb_input_event_mask_t head;
                    std::uint32_t mask;
                } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                         XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
                const XcbReply<xcb_generic_error_t> refused(xcb_request_check(
                    x.get(),
                    xcb_input_xi_select_events_checked(x.get(), x.root(), 1, &select.head)));
                _clicks = refused == nullptr;
                _inputOpcode = xcb_get_extension_data(x.get(), &xcb_input_id)->major_opcode;
            }
        }
    }

    bool any() const { return _cursor || _clicks; }

    // Asked before the grab's reply is awaited, so the round trips overlap.
    void ask(std::uint32_t drawable) {
        if (_cursor) {
            _cursorCookie = xcb_xfixes_get_cursor_image(_x.get());
        }
        if (drawable != _x.root()) {
            _originCookie = xcb_translate_coordinates(_x.get(), drawable, _x.root(), 0, 0);
            _askedOrigin = true;
        }
    }

    // Draws the pointer and the rings into a grab of `rect` on `drawable` taken at `nowUs`.
    void drawInto(const BgrxPicture& picture, ScreenRect rect, std::int64_t nowUs) {
        if (_askedOrigin) {
            _askedOrigin = false;
            const XcbReply<xcb_translate_coordinates_reply_t> origin(
                xcb_translate_coordinates_reply(_x.get(), _originCookie, nullptr));
            if (origin) {
                rect.x = origin->dst_x;
                rect.y = origin->dst_y;
            }
        }
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (_cursor) {
            cursor.reset(xcb_xfixes_get_cursor_image_reply(_x.get(), _cursorCookie, nullptr));
        }
        if (_clicks) {
            takeClicks(cursor.get(), nowUs);
            _rings.drawInto(picture, rect.x, rect.y, nowUs);
        }
        if (cursor) {
            drawCursor(picture, {xcb_xfixes_get_cursor_image_cursor_image(cursor.get()),
                                 cursor->width, cursor->height, cursor->x - cursor->xhot - rect.x,
                                 cursor->y - cursor->yhot - rect.y});
        }
    }

  private:
    // Button presses since the last grab, placed where the pointer is now: raw events carry no
    // position, and the pointer moves little within a frame.
    void takeClicks(const xcb_xfixes_get_cursor_image_reply_t* cursor, std::int64_t nowUs) {
        bool clicked = false;
        while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(_x.get())}) {
            if ((event->response_type & 0x7f) != XCB_GE_GENERIC) {
                continue;
            }
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
            if (generic->extension != _inputOpcode ||
                generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS) {
                continue;
            }
            const auto* press =
                reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event.get());
            // Buttons 4 to 7 are the wheel's steps, not clicks.
            clicked = clicked || press->detail < 4 || press->detail > 7;
        }
        if (!clicked) {
            return;
        }
        if (cursor != nullptr) {
            _rings.add(cursor->x, cursor->y, nowUs);
            return;
        }
        const XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(_x.get(), xcb_query_pointer(_x.get(), _x.root()), nullptr));
        if (pointer) {
            _rings.add(pointer->root_x, pointer->root_y, nowUs);
        }
    }

    const XcbConnection& _x;
    bool _cursor = false;
    bool _clicks = false;
    std::uint8_t _inputOpcode = 0;
    xcb_xfixes_get_cursor_image_cookie_t _cursorCookie{};
    xcb_translate_coordinates_cookie_t _originCookie{};
    bool _askedOrigin = false;
    ClickRings _rings;
};

X11Grabber::X11Grabber(X11GrabRequest request) : _request(std::move(request)) {
    if (!screenIsBgrx(_x)) {
        throw Error("the screen's pixels are not in a layout that can be recorded");
    }
    _marks = std::make_unique<Marks>(_x, _request.showCursor, _request.highlightClicks);
    for (int i = 0; i < kRingSize; ++i) {
        _slots.push_back(std::make_unique<Slot>(_x, pictureBytes(_request.rect)));
    }
    // The first grab tells whether the drawable can be grabbed at all before the take begins.
    if (!grabInto(*_slots[0])) {
        throw Error("cannot capture the screen");
    }
    _thread = std::thread([this] { run(); });
}

X11Grabber::~X11Grabber() {
    interrupt();
    if (_thread.joinable()) {
        _thread.join();
    }
}

bool X11Grabber::grabInto(Slot& slot) {
    const ScreenRect& rect = _request.rect;
    const auto x = static_cast<std::int16_t>(rect.x);
    const auto y = static_cast<std::int16_t>(rect.y);
    const auto w = static_cast<std::uint16_t>(rect.w);
    const auto h = static_cast<std::uint16_t>(rect.h);
    slot.stampUs = av_gettime();
    if (slot._shared != nullptr) {
        const auto cookie = xcb_shm_get_image(_x.get(), _request.drawable, x, y, w, h, ~0u,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, slot._segment, 0);
        _marks->ask(_request.drawable);
        const XcbReply<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(_x.get(), cookie, nullptr));
        if (!reply) {
            return false;
        }
    } else {
        const auto cookie =
            xcb_get_image(_x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, _request.drawable, x, y, w, h, ~0u);
        _marks->ask(_request.drawable);
        const XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(_x.get(), cookie, nullptr));
        if (!reply ||
            static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < slot._own.size()) {
            return false;
        }
        std::memcpy(slot._own.data(), xcb_get_image_data(reply.get()), slot._own.size());
    }
    _marks->drawInto({slot.data(), rect.w * 4, rect.w, rect.h}, rect, slot.stampUs);
    return true;
}

void X11Grabber::run() {
    nameThisThread("take grab");
    // Grabs fall on a grid of the frame rate from the first; a grab that comes late does not
    // bunch the next ones up behind it.
    const std::int64_t firstUs = _slots[0]->stampUs;
    {
        const std::lock_guard lock(_mutex);
        _slots[0]->busy = true;
        _ready.push_back(0);
    }
    _changed.notify_all();
    std::int64_t grabs = 1;
    for (;;) {
        const std::int64_t dueUs = firstUs + grabs * 1000000 / _request.fps;
        Slot* slot = nullptr;
        int index = -1;
        {
            std::unique_lock lock(_mutex);
            _changed.wait_for(lock, std::chrono::microseconds(dueUs - av_gettime()),
                              [this] { return _interrupted; });
            if (_interrupted) {
                return;
            }
            for (int i = 0; i < kRingSize; ++i) {
                if (!_slots[static_cast<std::size_t>(i)]->busy) {
                    index = i;
                    break;
                }
            }
            if (index < 0) {
                ++_skipped;
            } else {
                slot = _slots[static_cast<std::size_t>(index)].get();
                slot->busy = true;
            }
        }
        if (slot != nullptr) {
            const bool grabbed = grabInto(*slot);
            {
                const std::lock_guard lock(_mutex);
                if (grabbed) {
                    _ready.push_back(index);
                } else {
                    slot->busy = false;
                    _ended = true;
                }
            }
            _changed.notify_all();
            if (!grabbed) {
                return;
            }
        }
        // The next grab time still ahead; a grab that overran skips the times it covered.
        const std::int64_t elapsed = av_gettime() - firstUs;
        grabs = std::max(grabs + 1, elapsed * _request.fps / 1000000 + 1);
    }
}

PictureSource::Next X11Grabber::next(std::int64_t deadlineUs, Grab& grab) {
    std::unique_lock lock(_mutex);
    if (_held >= 0) {
        _slots[static_cast<std::size_t>(_held)]->busy = false;
        _held = -1;
    }
    const auto woken = [this] { return !_ready.empty() || _ended || _interrupted; };
    if (deadlineUs == INT64_MAX) {
        _changed.wait(lock, woken);
    } else {
        _changed.wait_for(lock, std::chrono::microseconds(deadlineUs - av_gettime()), woken);
    }
    if (!_ready.empty()) {
        _held = _ready.front();
        _ready.pop_front();
        Slot& slot = *_slots[static_cast<std::size_t>(_held)];
        grab.data = slot.data();
        grab.stride = _request.rect.w * 4;
        grab.stampUs = slot.stampUs;
        return Next::picture;
    }
    return _ended ? Next::ended : Next::timeout;
}

void X11Grabber::interrupt() {
    {
        const std::lock_guard lock(_mutex);
        _interrupted = true;
    }
    _changed.notify_all();
}

std::int64_t X11Grabber::skipped() const {
    const std::lock_guard lock(_mutex);
    return _skipped;
}

// Why the grab failed: the X server tells whether the window or the display is still there.
std::string X11Grabber::endMessage() {
    using namespace contract::capture;
    try {
        const XcbConnection x;
        if (_request.kind == kind::kWindow) {
            if (!viewableWindowRect(x, static_cast<std::uint32_t>(_request.id))) {
                return "The recorded window was closed. The recording ends here.";
            }
        } else {
            const auto monitor = findMonitor(x, _request.id);
            if (!monitor) {
                return "The recorded display was disconnected. The recording ends here.";
            }
            if (_request.kind != kind::kRegion &&
                (monitor->rect.w != _request.rect.w || monitor->rect.h != _request.rect.h)) {
                return "The recorded display changed its size. The recording ends here.";
            }
        }
    } catch (const Error&) {
        return "The display can no longer be reached. The recording ends here.";
    }
    return "The picture stopped. The recording ends here.";
}

}  // namespace brimloft::host
