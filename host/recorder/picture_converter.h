// Turns one grabbed screen picture into the encoder's YUV 4:2:0 picture, scaled to the movie's
// size. 32-bit pixels in any byte order (BGRX from the X server, and the layouts a screen-cast
// stream may send) go through libyuv's SIMD rows, which take a fraction of swscale's time per
// frame; other pixel formats fall back to swscale.
#pragma once

#include <cstdint>
#include <vector>

#include "host/av_handles.h"

namespace brimloft::host {

class PictureConverter {
  public:
    PictureConverter(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat, int width,
                     int height);

    // The colour matrix the output is in, to be written into the movie.
    AVColorSpace colorspace() const { return _colorspace; }

    void convert(const std::uint8_t* source, int stride, AVFrame& picture);

  private:
    int _sourceWidth;
    int _sourceHeight;
    int _width;
    int _height;
    // libyuv's converter for the source's byte order; null when swscale converts.
    using ToI420 = int (*)(const std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int,
                           std::uint8_t*, int, int, int);
    static ToI420 rowConverter(AVPixelFormat format);
    ToI420 _toI420 = nullptr;
    AVColorSpace _colorspace = AVCOL_SPC_SMPTE170M;
    Scaler _scaler;                   // other formats only
    std::vector<std::uint8_t> _full;  // the unscaled YUV picture before scaling
};

}  // namespace brimloft::host
