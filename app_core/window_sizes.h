// The window size that belongs to each screen, and the request that applies it.
#pragma once

#include <QCoroTask>
#include <cstdint>

namespace brimloft {

class MethodChannelCapture;

enum class Surface { palette, storyboard, library, settings };

struct SurfaceSize {
    std::int64_t w;
    std::int64_t h;
    std::int64_t minW;
    std::int64_t minH;
};

// Logical pixels: the size to set and the smallest size the user may drag the window to.
constexpr SurfaceSize sizeOf(Surface surface) {
    switch (surface) {
        case Surface::palette:
            return {420, 640, 380, 540};
        case Surface::storyboard:
            return {1100, 740, 900, 620};
        case Surface::library:
            return {980, 700, 760, 540};
        case Surface::settings:
            return {640, 700, 560, 560};
    }
    return {420, 640, 380, 540};
}

// Asks the host for `size`. Never fails: a refused resize leaves the window as it is. Callers start
// it and go on without waiting; `capture` must outlive the call.
QCoro::Task<void> resizeFor(MethodChannelCapture& capture, SurfaceSize size);

}  // namespace brimloft
