/*
 * Makes short movies with ffmpeg from a generated test picture and tone, and measures a file's
 * length with ffprobe, for tests that need real media.
 */
#include "tests/support/test_movie.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/process_run.h"

namespace brimloft::test {

void makeTestMovie(const std::filesystem::path& path, int seconds) {
    const QString length = QString::number(seconds);
    // The lavfi inputs make 320x240 video at 25 frames per second and a 440 Hz tone, each
    // `seconds` long. -shortest ends the file with the shorter stream, -y overwrites an existing
    // file, and +faststart puts the index in front.
    const ProcessRun ffmpeg =
        runProcess("ffmpeg", {"-hide_banner",
                              "-loglevel",
                              "error",
                              "-nostdin",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=320x240:rate=25:duration=" + length,
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=440:duration=" + length,
                              "-c:v",
                              "libx264",
                              "-pix_fmt",
                              "yuv420p",
                              "-c:a",
                              "aac",
                              "-movflags",
                              "+faststart",
                              "-shortest",
                              QString::fromStdString(path.string())});
    // A failed ASSERT returns from this function only; the calling test has to check
    // HasFatalFailure to stop.
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output.toStdString();
}

std::int64_t probeDurationMs(const std::filesystem::path& path) {
    const ProcessRun ffprobe = runProcess(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                    "default=noprint_wrappers=1:nokey=1", QString::fromStdString(path.string())});
    bool ok = false;
    // ffprobe prints only the duration in seconds.
    const double seconds = ffprobe.output.trimmed().toDouble(&ok);
    // -1 when ffprobe fails or prints no number.
    if (ffprobe.exitCode != 0 || !ok) {
        return -1;
    }
    // Rounds to the nearest millisecond: 7.9996 s gives 8000 ms.
    return std::llround(seconds * 1000);
}

}  // namespace brimloft::test
