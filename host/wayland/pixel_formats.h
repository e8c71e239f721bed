// The 32-bit pixel layouts a screen-cast stream may send, as PipeWire names them and as FFmpeg
// does: the take asks for these and converts each with its own fast row converter.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <optional>
#include <span>

namespace brimloft::host {

struct StreamPixelFormat {
    std::uint32_t spa;  // spa_video_format
    AVPixelFormat ffmpeg;
};

// In the order of preference the stream is offered them: the layouts compositors draw in first.
std::span<const StreamPixelFormat> streamPixelFormats();

// FFmpeg's name for a PipeWire format; none for a format the take does not read.
std::optional<AVPixelFormat> ffmpegPixelFormat(std::uint32_t spaFormat);

}  // namespace brimloft::host
