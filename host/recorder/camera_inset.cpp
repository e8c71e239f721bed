/*
 * Keeps the camera's newest square picture under one mutex and copies it into video frames as
 * I420. setPicture crops the picture and bumps a version. drawInto converts it to Y, U and V
 * planes only when the version or the drawn size changed, then copies the cached planes row by row
 * into the frame at the chosen corner.
 */
#include "host/recorder/camera_inset.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <cstring>

#include "contracts/capture_contract.h"

namespace brimloft::host {

CameraInset::Corner CameraInset::cornerNamed(const std::string& name) {
    using namespace contract::capture;
    if (name == corner::kTopLeft) {
        return Corner::topLeft;
    }
    if (name == corner::kTopRight) {
        return Corner::topRight;
    }
    if (name == corner::kBottomLeft) {
        return Corner::bottomLeft;
    }
    return Corner::bottomRight;
}

void CameraInset::setPicture(const QImage& picture) {
    QImage square;
    if (!picture.isNull()) {
        const int side = std::min(picture.width(), picture.height());
        // A 1280x720 picture gives its middle 720x720 square, taken from x 280.
        square = picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side,
                              side);
    }
    const std::lock_guard lock(_mutex);
    _picture = std::move(square);
    ++_version;
}

bool CameraInset::showing() const {
    const std::lock_guard lock(_mutex);
    return !_picture.isNull();
}

bool CameraInset::drawInto(AVFrame& frame, Corner corner) {
    const std::lock_guard lock(_mutex);
    if (_picture.isNull()) {
        return false;
    }
    // Sizes are kept even so the half-size chroma planes line up; a 1920x1080 frame gives side
    // 216, margin 30 and chroma squares of 108.
    const int side = std::max(2, (std::min(frame.width, frame.height) / 5) & ~1);
    const int margin = (side / 7) & ~1;
    const int half = side / 2;
    if (_drawnVersion != _version || _drawnSide != side) {
        // libyuv's "ARGB" is QImage's 32-bit RGB on a little-endian machine.
        const QImage scaled = _picture.scaled(side, side, Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
        // One buffer holds the Y square followed by the U and V squares of half the side.
        _planes.resize(static_cast<std::size_t>(side) * side + 2 * static_cast<std::size_t>(half) * half);
        std::uint8_t* y = _planes.data();
        std::uint8_t* u = y + static_cast<std::size_t>(side) * side;
        std::uint8_t* v = u + static_cast<std::size_t>(half) * half;
        libyuv::ARGBToI420(scaled.constBits(), static_cast<int>(scaled.bytesPerLine()), y, side, u,
                           half, v, half, side, side);
        _drawnVersion = _version;
        _drawnSide = side;
    }
    const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
    const bool top = corner == Corner::topLeft || corner == Corner::topRight;
    // Even corners keep x >> 1 and y >> 1 on the chroma sample under the inset's first luma pixel;
    // bottom right on 1920x1080 lands at 1674, 834.
    const int x = left ? margin : (frame.width - side - margin) & ~1;
    const int y = top ? margin : (frame.height - side - margin) & ~1;
    const std::uint8_t* planes[3] = {_planes.data(), _planes.data() + side * side,
                                     _planes.data() + side * side + half * half};
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes are half as wide and half as tall, so plane 0 copies side rows and the
        // other planes half as many.
        const int shift = plane == 0 ? 0 : 1;
        const int width = side >> shift;
        for (int row = 0; row < width; ++row) {
            std::memcpy(frame.data[plane] + static_cast<std::ptrdiff_t>((y >> shift) + row) *
                                                frame.linesize[plane] +
                            (x >> shift),
                        planes[plane] + static_cast<std::ptrdiff_t>(row) * width, width);
        }
    }
    return true;
}

}  // namespace brimloft::host
