// A take's pictures from a screen-cast stream: a PipeWire consumer of the node the portal shared.
// It asks for 32-bit pixels in shared memory (every byte order in pixel_formats.h), takes the size
// from the format the producer settles on (physical pixels, so a scaled display is recorded
// sharp and whole), and keeps only the newest picture, cropped to the region when one is given.
// PipeWire calls it on a thread loop of its own ("take stream"); the take's video thread takes
// the pictures (PictureSource). DMA-BUF buffers are not asked for: every desktop that offers them
// also offers shared memory, and they could not be tried on the headless desktop the tests use.
#pragma once

#include <spa/utils/hook.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/recorder/picture_source.h"
#include "host/wayland/owned_fd.h"
#include "host/wayland/pipewire_handles.h"
#include "host/x11_display.h"

struct spa_pod;

namespace brimloft::host {

// Whether a PipeWire server listens for this session (its socket exists), which screen casts
// need on every desktop.
bool pipeWireRunning();

class PipeWirePicture : public PictureSource {
  public:
    // Connects to node `node` of the PipeWire remote `remote` (which it takes over) and waits up
    // to `timeoutMs` for the first picture. `crop` is a rectangle of the stream's pixels, or none
    // for the whole picture; `fps` is the most pictures a second it asks for. Blocking. Throws
    // Error with a readable text when the stream gives no picture, or the crop does not fit it.
    PipeWirePicture(OwnedFd remote, std::uint32_t node, std::optional<ScreenRect> crop, int fps,
                    int timeoutMs = 10000);
    ~PipeWirePicture() override;
    PipeWirePicture(const PipeWirePicture&) = delete;
    PipeWirePicture& operator=(const PipeWirePicture&) = delete;

    int width() const override { return _width; }
    int height() const override { return _height; }
    AVPixelFormat pixelFormat() const override { return _pixelFormat; }
    bool sendsChangesOnly() const override { return true; }
    Next next(std::int64_t deadlineUs, Grab& grab) override;
    std::string endMessage() override;
    void interrupt() override;

    // The stream's whole picture size, before any crop.
    int streamWidth() const { return _streamWidth; }
    int streamHeight() const { return _streamHeight; }

  private:
    // PipeWire's callbacks, on the thread loop.
    static void onStateChanged(void* self, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* self, std::uint32_t id, const spa_pod* param);
    static void onProcess(void* self);
    static void onGlobalRemoved(void* self, std::uint32_t id);
    static void onCoreError(void* self, std::uint32_t id, int seq, int res, const char* message);
    void end(std::string why);  // with _mutex held
    void takeBuffer();

    // Under _mutex: what the thread loop hands to the video thread.
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _formatKnown = false;
    bool _fresh = false;  // `_latest` holds a picture the video thread has not taken
    bool _interrupted = false;
    std::optional<std::string> _ended;
    std::vector<std::uint8_t> _latest;
    std::int64_t _latestStampUs = 0;

    // The thread loop's alone once the stream runs.
    std::vector<std::uint8_t> _spare;
    // The video thread's alone: the picture it is reading.
    std::vector<std::uint8_t> _reading;

    std::uint32_t _node;
    std::optional<ScreenRect> _crop;
    int _streamWidth = 0;
    int _streamHeight = 0;
    int _width = 0;
    int _height = 0;
    AVPixelFormat _pixelFormat = AV_PIX_FMT_NONE;

    // Hooks first: they outlive the objects that call them.
    spa_hook _streamHook{};
    spa_hook _registryHook{};
    spa_hook _coreHook{};
    PwThreadLoop _loop;
    PwContext _context;
    PwCore _core;
    PwRegistry _registry;
    PwStream _stream;
};

}  // namespace brimloft::host
