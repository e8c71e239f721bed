// Grabs the X display on a thread of its own. At high resolutions grabbing, converting and
// encoding one picture after another on one thread cannot keep the frame rate: a 3840×2160 grab
// alone moves 33 MB. The grab thread copies the screen through shared memory into a small ring of
// buffers at the frame rate, draws the pointer and click rings into each, and the take's video
// thread converts and encodes them downstream. When the video thread falls behind and the ring is
// full, the grab thread skips that grab, and the frame pacer repeats the picture before it.
#pragma once

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/recorder/picture_source.h"
#include "host/x11_display.h"

namespace brimloft::host {

struct X11GrabRequest {
    std::string kind;            // a display, a window or a region
    std::int64_t id = 0;         // the display's or the window's
    std::uint32_t drawable = 0;  // the root window, or the recorded window
    ScreenRect rect;             // what is grabbed, on the drawable
    int fps = 30;
    bool showCursor = true;
    bool highlightClicks = false;
};

class X11Grabber : public PictureSource {
  public:
    // Connects, checks the screen's pixel layout and starts grabbing. Throws Error when the
    // display cannot be grabbed.
    explicit X11Grabber(X11GrabRequest request);
    ~X11Grabber() override;
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;

    int width() const override { return _request.rect.w; }
    int height() const override { return _request.rect.h; }
    AVPixelFormat pixelFormat() const override { return AV_PIX_FMT_BGR0; }
    bool sendsChangesOnly() const override { return false; }
    Next next(std::int64_t deadlineUs, Grab& grab) override;
    std::string endMessage() override;
    void interrupt() override;

    // Grabs skipped because the ring was full.
    std::int64_t skipped() const;

  private:
    struct Slot;
    class Marks;
    void run();
    bool grabInto(Slot& slot);

    X11GrabRequest _request;
    XcbConnection _x;
    std::unique_ptr<Marks> _marks;
    std::vector<std::unique_ptr<Slot>> _slots;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<int> _ready;  // slots grabbed and not yet taken, oldest first
    int _held = -1;          // the slot the video thread reads
    bool _interrupted = false;
    bool _ended = false;
    std::int64_t _skipped = 0;
    std::thread _thread;
};

}  // namespace brimloft::host
