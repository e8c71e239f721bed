// Where a take's pictures come from: the X display through the grab thread, which grabs at the
// frame rate whether the screen changed or not, or a screen-cast stream, which sends a picture only
// when something changed. Both feed the same converter, pacing, encoder and writer. The take's
// video thread alone calls next(); interrupt() may come from any thread.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <string>

namespace brimloft::host {

// One picture: rows of `stride` bytes in the source's pixel format, and when it was captured on
// FFmpeg's wall clock (av_gettime, microseconds).
struct Grab {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    std::int64_t stampUs = 0;
};

class PictureSource {
  public:
    virtual ~PictureSource() = default;

    // The pictures' size in pixels and their pixel format, the same for the whole take.
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual AVPixelFormat pixelFormat() const = 0;

    // Whether pictures come only when the screen changes: the take then repeats the last one to
    // keep its frame rate, and a picture captured before the take began is what the screen shows
    // at its start.
    virtual bool sendsChangesOnly() const = 0;

    enum class Next { picture, timeout, ended };
    // Waits for the next picture, at most until `deadlineUs` (av_gettime's clock). A picture
    // stays valid until the next call. After `ended`, endMessage() says why.
    virtual Next next(std::int64_t deadlineUs, Grab& grab) = 0;
    // Why the source ended, in words for the user, with what it means for the take.
    virtual std::string endMessage() = 0;
    // Wakes a next() that waits, so that a stop does not wait for the next change.
    virtual void interrupt() {}
};

}  // namespace brimloft::host
