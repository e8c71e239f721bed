#include "app_core/window_sizes.h"

#include "host_client/capture_channel.h"

namespace brimloft {

QCoro::Task<void> resizeFor(MethodChannelCapture& capture, SurfaceSize size) {
    try {
        co_await capture.setWindow(size.w, size.h, size.minW, size.minH);
    } catch (const std::exception&) {
        // The window keeps its size; the screen change goes on regardless.
    }
}

}  // namespace brimloft
