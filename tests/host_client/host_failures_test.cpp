// The host's failures as the screen shows them: the calls' raw errors and reports, each to what
// happened and what to do, never the FFmpeg or system reason itself.
#include <gtest/gtest.h>

#include "channel/method_channel.h"
#include "host_client/host_failures.h"
#include "tests/support/log_capture.h"

namespace brimloft {
namespace {

// Each case pairs the raw text and an optional saved position with the text shown. The saved
// position is rendered as minutes and seconds with the leftover milliseconds dropped: 143400 ms is
// 143 s, shown as 2:23, and 61999 ms is 61 s, shown as 1:01.
TEST(HostFailuresTest, SaysWhatHappenedAndWhatToDo) {
    struct Case {
        std::string technical;
        std::optional<std::int64_t> savedUpToMs;
        std::string shown;
    };
    // The same "No space left on device" yields a saved-up-to line for stop and a free-space line
    // for export. "no handler on the other end" reads like a closed channel. An unrecognised
    // reason falls back to what the method was doing plus the host's own words, and text not in
    // the "method on channel failed" shape is shown unchanged, even when it starts with a quoted
    // word.
    const std::vector<Case> cases{
        {"\"stop\" on brimloft/capture failed: cannot write to the movie: No space left on device",
         143'400, "The disk is full \u2014 the take was saved up to 2:23."},
        {"\"export\" on brimloft/capture failed: cannot write the export: No space left on device",
         std::nullopt, "The disk is full. Free some space and try again."},
        {"\"start\" on brimloft/capture failed: cannot write the movie at /ro/take.mp4: "
         "Read-only file system",
         std::nullopt,
         "Brimloft may not write to that folder. Check the folder's permissions, or free it from "
         "being read-only, and try again."},
        {"\"thumbnail\" on brimloft/capture failed: cannot read the movie: Cannot allocate memory",
         std::nullopt,
         "This take's movie is damaged and cannot be read. Its file stays as it is; record the "
         "take again if you need it."},
        {"\"export\" on brimloft/capture failed: some pictures of the movie cannot be decoded",
         std::nullopt,
         "This take's movie is damaged and cannot be read. Its file stays as it is; record the "
         "take again if you need it."},
        {"\"export\" on brimloft/capture failed: cannot export \"/m/a.mp4\": the movie does not "
         "exist",
         std::nullopt,
         "The take's movie is gone: it was moved or deleted. Put it back in the recordings "
         "folder, or remove the take from the library."},
        {"\"permissions\" on brimloft/capture failed: the channel is closed", std::nullopt,
         "Brimloft's recorder is not running. Quit Brimloft and start it again."},
        {"\"start\" on brimloft/capture failed: the window to record is no longer on screen",
         std::nullopt,
         "The window to record is closed or off the screen. Choose another window or the whole "
         "display."},
        {"\"setCameraOverlay\" on brimloft/capture failed: there is no camera", std::nullopt,
         "No camera was found. Connect a camera and try again."},
        {"\"start\" on brimloft/capture failed: this FFmpeg has no H.264 encoder (libx264)",
         std::nullopt,
         "A part of FFmpeg that Brimloft needs is missing. Install FFmpeg with its H.264 and AAC "
         "encoders, then start Brimloft again."},
        // No reason known: what was being done, and the host's own words for why.
        {"\"stop\" on brimloft/capture failed: cannot finish the movie: Broken pipe", 61'999,
         "The recording could not be finished: cannot finish the movie: Broken pipe \u2014 the "
         "take was saved up to 1:01."},
        {"\"export\" on brimloft/capture failed: the export's picture order came out wrong",
         std::nullopt,
         "The export did not finish: the export's picture order came out wrong."},
        {"\"pause\" on brimloft/capture failed: encoder stopped", std::nullopt,
         "The recording could not pause: encoder stopped."},
        {"\"load\" on brimloft/player failed: no handler on the other end", std::nullopt,
         "Brimloft's recorder is not running. Quit Brimloft and start it again."},
        {"\"play\" on brimloft/player failed: mpv said no", std::nullopt,
         "The cut cannot be played: mpv said no."},
        {"\"someday\" on brimloft/capture failed: not implemented", std::nullopt,
         "Brimloft's recorder could not do that: not implemented."},
        // The app's own errors and the host's reports during a take are written for the screen.
        {"cannot create the folder /m: No space left on device", std::nullopt,
         "cannot create the folder /m: No space left on device"},
        {"The microphone went away. The recording goes on without it.", std::nullopt,
         "The microphone went away. The recording goes on without it."},
        {"\"quoted\" words failed: here", std::nullopt, "\"quoted\" words failed: here"},
    };
    // The raw text is streamed with each failing check, so a mismatch names its case.
    for (const Case& item : cases) {
        EXPECT_EQ(plainHostFailure(item.technical, item.savedUpToMs), item.shown)
            << item.technical;
    }
}

// The ChannelError overload has no saved position, so even a stop failure gets the free-space line
// here. The log must hold exactly one warning with the full technical text. A FileError is shown
// as its own message.
TEST(HostFailuresTest, KeepsTheTechnicalTextForTheLog) {
    test::LogCapture log;
    // Built from channel, method and reason, this error's text has the same shape as the stop case
    // in the table above.
    const ChannelError failure("brimloft/capture", "stop",
                               "cannot write to the movie: No space left on device");
    EXPECT_EQ(plainHostFailure(failure), "The disk is full. Free some space and try again.");
    EXPECT_EQ(plainHostFailure(FileError("cannot write /m/a.json: Permission denied")),
              "cannot write /m/a.json: Permission denied");
    EXPECT_EQ(log.warningsWith("\"stop\" on brimloft/capture failed: cannot write to the movie: "
                               "No space left on device")
                  .size(),
              1u);
}

}  // namespace
}  // namespace brimloft
