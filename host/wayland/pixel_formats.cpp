/*
 * Pairs each 32-bit PipeWire layout with FFmpeg's equivalent in one table that both the stream's
 * offer and the format lookup read, so a layout is offered exactly when it can be converted.
 */
#include "host/wayland/pixel_formats.h"

#include <spa/param/video/raw.h>

#include <algorithm>
#include <array>

namespace brimloft::host {
namespace {

// PipeWire names bytes in memory order ("BGRx": blue first); so does FFmpeg ("bgr0").
constexpr std::array<StreamPixelFormat, 8> kFormats{{
    {SPA_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0},
    {SPA_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA},
    {SPA_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0},
    {SPA_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA},
    {SPA_VIDEO_FORMAT_xRGB, AV_PIX_FMT_0RGB},
    {SPA_VIDEO_FORMAT_ARGB, AV_PIX_FMT_ARGB},
    {SPA_VIDEO_FORMAT_xBGR, AV_PIX_FMT_0BGR},
    {SPA_VIDEO_FORMAT_ABGR, AV_PIX_FMT_ABGR},
}};

}  // namespace

std::span<const StreamPixelFormat> streamPixelFormats() {
    return kFormats;
}

// A linear search of the eight entries; a layout outside the table gives none.
std::optional<AVPixelFormat> ffmpegPixelFormat(std::uint32_t spaFormat) {
    const auto found = std::find_if(kFormats.begin(), kFormats.end(),
                                    [&](const StreamPixelFormat& f) { return f.spa == spaFormat; });
    if (found == kFormats.end()) {
        return std::nullopt;
    }
    return found->ffmpeg;
}

}  // namespace brimloft::host
