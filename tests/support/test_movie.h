// Small real movies for tests, made with the ffmpeg command line from its lavfi sources, and
// ffprobe's reading of their length.
#pragma once

#include <cstdint>
#include <filesystem>

namespace brimloft::test {

// `seconds` of test pattern (320 x 240, 25 fps) with a 440 Hz tone: H.264 and AAC in MP4, index at
// the front. Fails the test when ffmpeg does.
void makeTestMovie(const std::filesystem::path& path, int seconds = 3);

// The container's duration as ffprobe reads it, in whole milliseconds; -1 when it cannot.
std::int64_t probeDurationMs(const std::filesystem::path& path);

}  // namespace brimloft::test
