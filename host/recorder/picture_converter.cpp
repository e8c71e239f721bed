/*
 * Converts a grabbed picture to YUV 4:2:0 along one of three paths, chosen once in the
 * constructor. Formats without a libyuv row converter go through swscale. Same-size pictures get a
 * direct libyuv conversion. Scaled ones get a libyuv conversion into the unscaled buffer _full,
 * then a box-filtered libyuv scale. The constructor also records the colour matrix the chosen path
 * produces, which colorspace() reports.
 */
#include "host/recorder/picture_converter.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

namespace brimloft::host {

// libyuv names 32-bit layouts by the order of a little-endian word, FFmpeg by the order in memory:
// libyuv's "ARGB" is FFmpeg's "bgra" (B, G, R, A in memory), the X server's TrueColor layout.
PictureConverter::ToI420 PictureConverter::rowConverter(AVPixelFormat format) {
    // Each pair maps a padded and an alpha layout to the same converter, since libyuv's I420
    // conversion takes no colour from the fourth byte.
    switch (format) {
        case AV_PIX_FMT_BGR0:
        case AV_PIX_FMT_BGRA:
            return libyuv::ARGBToI420;
        case AV_PIX_FMT_RGB0:
        case AV_PIX_FMT_RGBA:
            return libyuv::ABGRToI420;
        case AV_PIX_FMT_0RGB:
        case AV_PIX_FMT_ARGB:
            return libyuv::BGRAToI420;
        case AV_PIX_FMT_0BGR:
        case AV_PIX_FMT_ABGR:
            return libyuv::RGBAToI420;
        // Any other format gets null, which sends the constructor to swscale.
        default:
            return nullptr;
    }
}

PictureConverter::PictureConverter(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat,
                                   int width, int height)
    : _sourceWidth(sourceWidth),
      _sourceHeight(sourceHeight),
      _width(width),
      _height(height),
      _toI420(rowConverter(sourceFormat)) {
    if (_toI420 != nullptr) {
        // libyuv converts with the BT.601 matrix in video range.
        _colorspace = AVCOL_SPC_SMPTE170M;
        // The buffer exists only when scaling is needed, and convert() uses its emptiness to pick
        // the direct path. Chroma planes round up, so a 1921×1081 source needs 2,076,601 luma
        // bytes plus two planes of 961×541 = 519,901.
        if (width != sourceWidth || height != sourceHeight) {
            const std::size_t luma = static_cast<std::size_t>(sourceWidth) * sourceHeight;
            const std::size_t chroma =
                static_cast<std::size_t>((sourceWidth + 1) / 2) * ((sourceHeight + 1) / 2);
            _full.resize(luma + 2 * chroma);
        }
        return;
    }
    // Matches the BT.709 target set on the scaler below.
    _colorspace = AVCOL_SPC_BT709;
    _scaler.reset(sws_getContext(sourceWidth, sourceHeight, sourceFormat, width, height,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // A null context means swscale cannot convert this format at these sizes, and the constructor
    // throws rather than keep a converter without a path.
    if (!_scaler) {
        throw Error("cannot convert the screen's pixels");
    }
    // Screen pixels are full-range RGB; the movie is BT.709 in video range.
    sws_setColorspaceDetails(_scaler.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
}

void PictureConverter::convert(const std::uint8_t* source, int stride, AVFrame& picture) {
    if (_toI420 == nullptr) {
        // swscale reads only the first plane of a packed source, and converts and scales in one
        // pass over all source rows.
        const std::uint8_t* planes[4] = {source, nullptr, nullptr, nullptr};
        const int strides[4] = {stride, 0, 0, 0};
        sws_scale(_scaler.get(), planes, strides, 0, _sourceHeight, picture.data, picture.linesize);
        return;
    }
    if (_full.empty()) {
        // Source and movie sizes are equal here, so the movie's size also serves as the source's.
        _toI420(source, stride, picture.data[0], picture.linesize[0], picture.data[1],
                picture.linesize[1], picture.data[2], picture.linesize[2], _width, _height);
        return;
    }
    const int chromaWidth = (_sourceWidth + 1) / 2;
    const int chromaHeight = (_sourceHeight + 1) / 2;
    // The three planes lie back to back in _full in the layout sized by the constructor, with
    // chroma strides of half the width rounded up.
    std::uint8_t* y = _full.data();
    std::uint8_t* u = y + static_cast<std::size_t>(_sourceWidth) * _sourceHeight;
    std::uint8_t* v = u + static_cast<std::size_t>(chromaWidth) * chromaHeight;
    _toI420(source, stride, y, _sourceWidth, u, chromaWidth, v, chromaWidth, _sourceWidth,
            _sourceHeight);
    // kFilterBox averages every source pixel under each output pixel, so shrinking keeps fine
    // detail from aliasing.
    libyuv::I420Scale(y, _sourceWidth, u, chromaWidth, v, chromaWidth, _sourceWidth, _sourceHeight,
                      picture.data[0], picture.linesize[0], picture.data[1], picture.linesize[1],
                      picture.data[2], picture.linesize[2], _width, _height, libyuv::kFilterBox);
}

}  // namespace brimloft::host
