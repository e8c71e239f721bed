// Turns one grabbed screen picture into the encoder's YUV 4:2:0 picture, scaled to the movie's
// size. The common case (32-bit BGRX from the X server) goes through libyuv's SIMD rows, which
// take a fraction of swscale's time per frame; other pixel formats fall back to swscale.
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
    bool _fastPath = false;
    AVColorSpace _colorspace = AVCOL_SPC_SMPTE170M;
    Scaler _scaler;                   // other formats only
    std::vector<std::uint8_t> _full;  // the unscaled YUV picture before scaling
};

}  // namespace brimloft::host
