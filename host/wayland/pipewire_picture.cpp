/*
 * Receives screen-cast pictures from a PipeWire node on a thread loop of its own and hands the
 * newest one to the video thread. The constructor connects a stream to the node under the loop's
 * lock, offering the formats built by formatOffer, then blocks until a first picture or an end
 * arrives. onParamChanged fixes the size and format from the first settled format and sizes three
 * equal buffers. takeBuffer copies each newest picture into _spare and swaps it with _latest, and
 * next swaps _latest with _reading, so pictures pass between threads without copying under the
 * lock. end records the first reason the stream stopped and wakes every waiter.
 */
#include "host/wayland/pipewire_picture.h"

extern "C" {
#include <libavutil/time.h>
}

#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "host/wayland/pixel_formats.h"

namespace brimloft::host {
namespace {

// Every layout in streamPixelFormats has four bytes a pixel, so row sizes and crop offsets below
// are counted in units of four.
constexpr int kBytesPerPixel = 4;

// PipeWire's listener macros cast in C's style inside their expansion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
void listen(pw_core* core, spa_hook& hook, const pw_core_events& events, void* data) {
    // Both overloads only wrap the listener macros, so the warning is silenced here alone; callers
    // pass member hooks and static event tables so both outlive the listening object.
    pw_core_add_listener(core, &hook, &events, data);
}
void listen(pw_registry* registry, spa_hook& hook, const pw_registry_events& events, void* data) {
    pw_registry_add_listener(registry, &hook, &events, data);
}
#pragma GCC diagnostic pop
// Also what endMessage returns when no reason has been recorded.
constexpr const char* kStoppedSharing =
    "The desktop stopped sharing the screen. The recording ends here.";

// Holds the thread loop's lock: PipeWire's objects are touched only under it while the loop runs.
class LoopLock {
  public:
    // Locks in the constructor and unlocks in the destructor, so a throw inside the locked block
    // still releases the loop.
    explicit LoopLock(pw_thread_loop* loop) : _loop(loop) { pw_thread_loop_lock(_loop); }
    ~LoopLock() { pw_thread_loop_unlock(_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pw_thread_loop* _loop;
};

// What the stream is asked for: raw video in every 32-bit layout the take reads, any size, at
// most `fps` pictures a second.
const spa_pod* formatOffer(spa_pod_builder& builder, int fps) {
    // Builds an EnumFormat object in which each choice lists its default first, then either its
    // alternatives or its minimum and maximum.
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);

    spa_pod_frame choice{};
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    const auto formats = streamPixelFormats();
    // An Enum choice's first value is its default, so the first layout appears twice: once as the
    // default, once among the alternatives.
    spa_pod_builder_id(&builder, formats.front().spa);  // the default
    for (const StreamPixelFormat& format : formats) {
        spa_pod_builder_id(&builder, format.spa);
    }
    spa_pod_builder_pop(&builder, &choice);

    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    // A range of sizes: 1920x1080 by default, anything from 1x1 to 16384x16384 allowed; the
    // producer settles on the real size.
    spa_pod_builder_rectangle(&builder, 1920, 1080);
    spa_pod_builder_rectangle(&builder, 1, 1);
    spa_pod_builder_rectangle(&builder, 16384, 16384);
    spa_pod_builder_pop(&builder, &choice);

    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    // A rate range with default fps/1, minimum 0/1 and maximum fps/1; for fps 30 the producer may
    // send up to 30 pictures a second.
    spa_pod_builder_fraction(&builder, static_cast<std::uint32_t>(fps), 1);
    spa_pod_builder_fraction(&builder, 0, 1);
    spa_pod_builder_fraction(&builder, static_cast<std::uint32_t>(fps), 1);
    spa_pod_builder_pop(&builder, &choice);
    // Popping the outer frame closes the object; the returned pod lives in the builder's buffer,
    // so that buffer must outlive its use.
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Buffers in memory the take can read (no DMA-BUF), with the header that carries their time.
const spa_pod* bufferParams(spa_pod_builder& builder) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers,
                                SPA_PARAM_Buffers);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
    // A bit mask of data types: shared-memory descriptors or plain pointers, both readable through
    // data.data once PW_STREAM_FLAG_MAP_BUFFERS maps them.
    spa_pod_builder_int(&builder, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Asks for a spa_meta_header on each buffer; takeBuffer reads its pts and corrupted flag, and does
// without it when the producer adds none.
const spa_pod* headerParams(spa_pod_builder& builder) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&builder, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&builder, SPA_META_Header);
    spa_pod_builder_prop(&builder, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(&builder, static_cast<std::int32_t>(sizeof(spa_meta_header)));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// When a picture was captured, on av_gettime's clock. Compositors stamp buffers on the monotonic
// clock; a stamp that does not look like one is replaced by the time the picture arrived.
std::int64_t captureStampUs(const spa_meta_header* header) {
    // Read first, so the fallbacks and the corrected stamp share the same arrival moment.
    const std::int64_t arrivedUs = av_gettime();
    if (header == nullptr || header->pts <= 0) {
        return arrivedUs;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, a pts of 5,000,000,000 ns read at monotonic 5,016,000,000 ns gives an age of
    // 16,000,000 ns, and the result is the arrival time less 16,000 us.
    const std::int64_t ageNs =
        static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - header->pts;
    // A negative age or one over a second means the pts is not on this machine's monotonic clock,
    // so the arrival time stands.
    if (ageNs < 0 || ageNs > 1000000000) {
        return arrivedUs;
    }
    return arrivedUs - ageNs / 1000;
}

}  // namespace

// Answers false without a runtime folder, even when PIPEWIRE_REMOTE is absolute. With
// XDG_RUNTIME_DIR=/run/user/1000 and no remote set it checks /run/user/1000/pipewire-0, and is
// true only when that path exists and is a socket.
bool pipeWireRunning() {
    // Where libpipewire itself looks: PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR, and the remote
    // PIPEWIRE_REMOTE names, else "pipewire-0".
    const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (folder == nullptr || *folder == '\0') {
        folder = std::getenv("XDG_RUNTIME_DIR");
    }
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    if (folder == nullptr || *folder == '\0') {
        return false;
    }
    const std::string name = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
    // An absolute remote name is used as it stands; a relative one is joined to the folder.
    const std::string path = name.front() == '/' ? name : std::string(folder) + "/" + name;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

PipeWirePicture::PipeWirePicture(OwnedFd remote, std::uint32_t node,
                                 std::optional<ScreenRect> crop, int fps, int timeoutMs)
    : _node(node), _crop(crop) {
    // pw_init runs once per process, however many pictures are built and from whichever thread
    // constructs first.
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    _loop.reset(pw_thread_loop_new("take stream", nullptr));
    if (!_loop) {
        throw Error("cannot start PipeWire's thread");
    }
    // The context runs on the thread loop's loop, which is started before any object is created on
    // it; from then on PipeWire objects are touched only under LoopLock.
    _context.reset(pw_context_new(pw_thread_loop_get_loop(_loop.get()), nullptr, 0));
    if (!_context || pw_thread_loop_start(_loop.get()) < 0) {
        throw Error("cannot set up PipeWire");
    }
    try {
        {
            // Creating the core, registry and stream and attaching their listeners all happen
            // under the lock, so no callback can run until the whole set is in place.
            const LoopLock lock(_loop.get());
            // PipeWire owns the descriptor from here on, and closes it with the core.
            _core.reset(pw_context_connect_fd(_context.get(), remote.release(), nullptr, 0));
            if (!_core) {
                throw Error(std::string("cannot reach the shared screen's stream: ") +
                            std::strerror(errno));
            }
            // The tables are static because PipeWire keeps pointers to them while the hooks stay
            // attached; the version tells it which fields are filled.
            static const pw_core_events coreEvents = [] {
                pw_core_events events{};
                events.version = PW_VERSION_CORE_EVENTS;
                events.error = &PipeWirePicture::onCoreError;
                return events;
            }();
            listen(_core.get(), _coreHook, coreEvents, this);
            static const pw_registry_events registryEvents = [] {
                pw_registry_events events{};
                events.version = PW_VERSION_REGISTRY_EVENTS;
                events.global_remove = &PipeWirePicture::onGlobalRemoved;
                return events;
            }();
            // The registry is watched only to learn when the shared node disappears; see
            // onGlobalRemoved.
            _registry.reset(pw_core_get_registry(_core.get(), PW_VERSION_REGISTRY, 0));
            listen(_registry.get(), _registryHook, registryEvents, this);

            _stream.reset(pw_stream_new(
                _core.get(), "Brimloft",
                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
            if (!_stream) {
                throw Error("cannot open the shared screen's stream");
            }
            static const pw_stream_events streamEvents = [] {
                pw_stream_events events{};
                events.version = PW_VERSION_STREAM_EVENTS;
                events.state_changed = &PipeWirePicture::onStateChanged;
                events.param_changed = &PipeWirePicture::onParamChanged;
                events.process = &PipeWirePicture::onProcess;
                return events;
            }();
            pw_stream_add_listener(_stream.get(), &_streamHook, &streamEvents, this);
            // The pods in params point into this stack buffer, which lives until pw_stream_connect
            // returns.
            std::uint8_t buffer[1024];
            spa_pod_builder builder{};
            spa_pod_builder_init(&builder, buffer, sizeof buffer);
            const spa_pod* params[] = {formatOffer(builder, fps)};
            // Input direction with AUTOCONNECT links the stream to `node`; MAP_BUFFERS makes
            // PipeWire map each buffer so data.data points at the pixels.
            const int connected = pw_stream_connect(
                _stream.get(), PW_DIRECTION_INPUT, node,
                static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                             PW_STREAM_FLAG_MAP_BUFFERS),
                params, 1);
            // pw_stream_connect returns a negative errno, hence strerror of its negation.
            if (connected < 0) {
                throw Error(std::string("cannot connect to the shared screen's stream: ") +
                            std::strerror(-connected));
            }
        }
        // The loop's lock is released before this wait, so callbacks can deliver the first picture
        // or an end while the constructor sleeps.
        std::unique_lock lock(_mutex);
        const bool ready = _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [this] { return _fresh || _ended; });
        // A picture that arrived wins even when an end came too; otherwise `ready` true means
        // _ended holds the reason, and false means the timeout passed with neither.
        if (!_fresh) {
            throw Error(ready ? *_ended : "the shared screen sent no picture");
        }
    } catch (...) {
        // Stopping the loop halts callbacks before the members they touch are destroyed during
        // unwinding.
        pw_thread_loop_stop(_loop.get());
        throw;
    }
}

// pw_thread_loop_stop waits for the loop's thread to finish; afterwards the members go in reverse
// order: stream, registry, core, context, loop.
PipeWirePicture::~PipeWirePicture() {
    // The callbacks end before the objects they use.
    pw_thread_loop_stop(_loop.get());
}

// Only the first reason is kept, so a later error cannot replace the text of the one that ended
// the take; waiters are woken every time.
void PipeWirePicture::end(std::string why) {
    if (!_ended) {
        _ended = std::move(why);
    }
    _changed.notify_all();
}

void PipeWirePicture::onStateChanged(void* self, pw_stream_state, pw_stream_state state,
                                     const char* error) {
    auto* picture = static_cast<PipeWirePicture*>(self);
    // Only the error and unconnected states end the take; states such as paused or streaming pass
    // without effect.
    if (state == PW_STREAM_STATE_ERROR) {
        const std::lock_guard lock(picture->_mutex);
        picture->end(std::string("The screen's stream failed (") + (error ? error : "no reason") +
                     "). The recording ends here.");
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
        const std::lock_guard lock(picture->_mutex);
        picture->end(kStoppedSharing);
    }
}

void PipeWirePicture::onGlobalRemoved(void* self, std::uint32_t id) {
    auto* picture = static_cast<PipeWirePicture*>(self);
    // Any other global leaving the registry is ignored.
    if (id == picture->_node) {
        const std::lock_guard lock(picture->_mutex);
        picture->end(kStoppedSharing);
    }
}

void PipeWirePicture::onCoreError(void* self, std::uint32_t id, int, int res, const char*) {
    // Other results, and errors about objects other than the core, leave the take running.
    auto* picture = static_cast<PipeWirePicture*>(self);
    // The connection itself broke: PipeWire went away, or the desktop closed the remote.
    if (id == PW_ID_CORE && res == -EPIPE) {
        const std::lock_guard lock(picture->_mutex);
        picture->end(kStoppedSharing);
    }
}

void PipeWirePicture::onParamChanged(void* self, std::uint32_t id, const spa_pod* param) {
    auto* picture = static_cast<PipeWirePicture*>(self);
    // Only a settled Format matters here; other params and a cleared format (null) are ignored.
    if (id != SPA_PARAM_Format || param == nullptr) {
        return;
    }
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0) {
        return;
    }
    const std::lock_guard lock(picture->_mutex);
    const std::optional<AVPixelFormat> format = ffmpegPixelFormat(info.format);
    const int width = static_cast<int>(info.size.width);
    const int height = static_cast<int>(info.size.height);
    // After the first format, a renegotiation with the same size and layout is accepted silently;
    // any change ends the take, since the buffers and crop were sized for the first.
    if (picture->_formatKnown) {
        if (width != picture->_streamWidth || height != picture->_streamHeight ||
            format != picture->_pixelFormat) {
            picture->end("The recorded display changed its size. The recording ends here.");
        }
        return;
    }
    // An unknown layout maps to no FFmpeg format and ends the take, as does a zero size.
    if (!format || width <= 0 || height <= 0) {
        picture->end("the shared screen's stream sends pictures this program cannot read");
        return;
    }
    if (picture->_crop) {
        const ScreenRect& crop = *picture->_crop;
        // The crop must be at least 2x2 and lie wholly inside the stream: on a 1920x1080 stream, x
        // 1800 with w 200 fails because 2000 exceeds 1920.
        if (crop.w < 2 || crop.h < 2 || crop.x < 0 || crop.y < 0 || crop.x + crop.w > width ||
            crop.y + crop.h > height) {
            picture->end("the region does not lie on the shared display");
            return;
        }
    }
    // Set only after every check passed, so takeBuffer copies nothing until the size and buffers
    // are final.
    picture->_formatKnown = true;
    picture->_pixelFormat = *format;
    picture->_streamWidth = width;
    picture->_streamHeight = height;
    picture->_width = picture->_crop ? picture->_crop->w : width;
    picture->_height = picture->_crop ? picture->_crop->h : height;
    // For a 1920x1080 picture that is 1920*1080*4 = 8,294,400 bytes in each of the three buffers.
    const std::size_t bytes =
        static_cast<std::size_t>(picture->_width) * picture->_height * kBytesPerPixel;
    picture->_spare.resize(bytes);
    picture->_latest.resize(bytes);
    picture->_reading.resize(bytes);

    // The two small objects fit in 512 bytes; their pods point into this buffer, which lives until
    // pw_stream_update_params returns.
    std::uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[] = {bufferParams(builder), headerParams(builder)};
    // Sent only once the format is known, answering the negotiation with the memory types and
    // header takeBuffer needs.
    pw_stream_update_params(picture->_stream.get(), params, 2);
}

void PipeWirePicture::onProcess(void* self) {
    static_cast<PipeWirePicture*>(self)->takeBuffer();
}

void PipeWirePicture::takeBuffer() {
    // Only the newest picture counts: older ones go straight back.
    pw_buffer* newest = nullptr;
    // Drains the queue: each buffer is queued straight back once a newer one is dequeued, so
    // afterwards `newest` is the last one dequeued.
    while (pw_buffer* next = pw_stream_dequeue_buffer(_stream.get())) {
        if (newest != nullptr) {
            pw_stream_queue_buffer(_stream.get(), newest);
        }
        newest = next;
    }
    if (newest == nullptr) {
        return;
    }
    // Only the first data plane is read; every offered layout is packed into one plane.
    const spa_buffer* buffer = newest->buffer;
    const spa_data& data = buffer->datas[0];
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    // Buffers without pixels (a pointer that moved, on some desktops) or marked broken are no
    // picture.
    const bool whole = data.data != nullptr && data.chunk != nullptr && data.chunk->size > 0 &&
                       (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0 &&
                       (header == nullptr || (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) == 0);
    // _formatKnown is read under the lock; the size, crop and stride fields below are read without
    // it, and onParamChanged writes them once on this same thread.
    bool known = false;
    {
        const std::lock_guard lock(_mutex);
        known = _formatKnown;
    }
    if (whole && known) {
        // A zero or negative stride falls back to tightly packed rows of the stream's width.
        const std::size_t stride = data.chunk->stride > 0
                                       ? static_cast<std::size_t>(data.chunk->stride)
                                       : static_cast<std::size_t>(_streamWidth) * kBytesPerPixel;
        // The offset is taken modulo maxsize, raised to 1 so an empty buffer cannot divide by
        // zero.
        const std::size_t offset = data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1);
        const int left = _crop ? _crop->x : 0;
        const int top = _crop ? _crop->y : 0;
        const std::size_t rowBytes = static_cast<std::size_t>(_width) * kBytesPerPixel;
        // The end of the last byte copied: with no offset, crop x 10, y 20, w 100, h 50 and stride
        // 7680 it is (20+50-1)*7680 + 40 + 400 = 530,360, which must fit in maxsize or the picture
        // is skipped.
        const std::size_t needed = offset + (static_cast<std::size_t>(top) + _height - 1) * stride +
                                   static_cast<std::size_t>(left) * kBytesPerPixel + rowBytes;
        if (needed <= data.maxsize) {
            const auto* pixels = static_cast<const std::uint8_t*>(data.data) + offset +
                                 static_cast<std::size_t>(top) * stride +
                                 static_cast<std::size_t>(left) * kBytesPerPixel;
            for (int row = 0; row < _height; ++row) {
                // Copied row by row into _spare outside the lock, dropping the stride's padding
                // and anything outside the crop.
                std::memcpy(_spare.data() + row * rowBytes, pixels + row * stride, rowBytes);
            }
            // Stamped before the lock is taken, since it reads two clocks.
            const std::int64_t stampUs = captureStampUs(header);
            const std::lock_guard lock(_mutex);
            // Swapping the vectors exchanges their storage: the new picture becomes _latest and
            // the old _latest becomes the next _spare, so an untaken picture is simply replaced by
            // the next.
            std::swap(_spare, _latest);
            _latestStampUs = stampUs;
            _fresh = true;
            _changed.notify_all();
        }
    }
    // Every dequeued buffer goes back whether or not it was copied, so none is kept from the
    // producer.
    pw_stream_queue_buffer(_stream.get(), newest);
}

// INT64_MAX waits without limit; a deadline already passed does not wait at all but still takes a
// waiting picture.
PictureSource::Next PipeWirePicture::next(std::int64_t deadlineUs, Grab& grab) {
    std::unique_lock lock(_mutex);
    const auto ready = [this] { return _fresh || _ended || _interrupted; };
    if (deadlineUs == INT64_MAX) {
        _changed.wait(lock, ready);
    } else if (const std::int64_t waitUs = deadlineUs - av_gettime(); waitUs > 0) {
        _changed.wait_for(lock, std::chrono::microseconds(waitUs), ready);
    }
    if (_fresh) {
        // _reading now owns the picture and the Grab points into it; it stays unchanged until a
        // later call returns a picture, whose swap hands that storage back to the loop thread.
        std::swap(_reading, _latest);
        _fresh = false;
        grab = Grab{_reading.data(), _width * kBytesPerPixel, _latestStampUs};
        return Next::picture;
    }
    // A fresh picture is returned even after an end; an interrupt alone yields timeout, and since
    // nothing here clears _interrupted, every later wait returns at once.
    return _ended ? Next::ended : Next::timeout;
}

// Falls back to the stopped-sharing text when the take ended with no recorded reason.
std::string PipeWirePicture::endMessage() {
    const std::lock_guard lock(_mutex);
    return _ended.value_or(kStoppedSharing);
}

// Wakes a blocked next so the video thread can stop waiting, without recording an end.
void PipeWirePicture::interrupt() {
    const std::lock_guard lock(_mutex);
    _interrupted = true;
    _changed.notify_all();
}

}  // namespace brimloft::host
