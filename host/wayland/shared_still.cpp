/*
 * Turns a portal screen cast into one opaque QImage. shareStill opens the portal on the UI thread.
 * It then hands the PipeWire remote and node to a worker, which waits for the first picture and
 * converts it with imageOf. The image comes back with the desktop's restore token, and the cast,
 * which holds the session, goes when the coroutine ends. SharedStills keeps the latest image for
 * each source kind.
 */
#include "host/wayland/shared_still.h"

#include <libyuv/convert_argb.h>

#include <cstring>
#include <memory>

#include "host/wayland/pipewire_picture.h"
#include "host/worker.h"

namespace brimloft::host {

// libyuv names formats by word order, so its "ABGR" is bytes R, G, B, A in memory, which is what
// RGB0 and RGBA hold. Each packed case is reordered into Format_RGB32's B, G, R, X. Any other
// format is copied row by row unchanged, 4 bytes a pixel.
QImage imageOf(const Grab& grab, int width, int height, AVPixelFormat format) {
    QImage image(width, height, QImage::Format_RGB32);
    // QImage's 32-bit RGB is B, G, R, X in memory: libyuv's "ARGB".
    auto* out = image.bits();
    const int outStride = static_cast<int>(image.bytesPerLine());
    switch (format) {
        case AV_PIX_FMT_RGB0:
        case AV_PIX_FMT_RGBA:
            libyuv::ABGRToARGB(grab.data, grab.stride, out, outStride, width, height);
            break;
        case AV_PIX_FMT_0RGB:
        case AV_PIX_FMT_ARGB:
            libyuv::BGRAToARGB(grab.data, grab.stride, out, outStride, width, height);
            break;
        case AV_PIX_FMT_0BGR:
        case AV_PIX_FMT_ABGR:
            libyuv::RGBAToARGB(grab.data, grab.stride, out, outStride, width, height);
            break;
        default:
            for (int row = 0; row < height; ++row) {
                std::memcpy(out + static_cast<std::ptrdiff_t>(row) * outStride,
                            grab.data + static_cast<std::ptrdiff_t>(row) * grab.stride,
                            static_cast<std::size_t>(width) * 4);
            }
            break;
    }
    return image;
}

QCoro::Task<SharedStill> shareStill(ScreenCastPortal& portal, WorkerThreads& workers,
                                    ScreenCastRequest request) {
    ScreenCast cast = co_await portal.open(std::move(request));
    // Holding the descriptor through a shared pointer keeps the lambda copyable, which the
    // std::function in WorkerThreads::start requires. The worker then moves the descriptor on into
    // PipeWirePicture.
    auto remote = std::make_shared<OwnedFd>(std::move(cast.remote));
    auto work = [remote, node = cast.node] {
        PipeWirePicture pictures(std::move(*remote), node, std::nullopt, 5);
        Grab grab;
        // The first picture is there once the stream is open.
        pictures.next(0, grab);
        return imageOf(grab, pictures.width(), pictures.height(), pictures.pixelFormat());
    };
    SharedStill still;
    // An exception thrown on the worker, whether from PipeWirePicture or the conversion, is
    // rethrown here on the UI thread by onWorker.
    still.picture = co_await onWorker(workers, std::move(work));
    still.restoreToken = cast.restoreToken;
    co_return still;
}

// Returns nullopt for a kind that was never kept.
std::optional<QImage> SharedStills::of(const std::string& kind) const {
    const auto found = _stills.find(kind);
    if (found == _stills.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace brimloft::host
