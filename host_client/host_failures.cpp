/*
 * Turns a failed host call's raw text into a sentence for the screen. The text is split into
 * method, channel and cause, and the lower-cased cause is searched for the signs of each kReasons
 * entry in order. The first hit gives what happened, followed by either the user's next step or,
 * when a take ended in the failure, how much of it was kept. When no sign matches, attempted()
 * names the failed action from the channel and method, and the cause follows as written. Text not
 * in the call-failure shape is returned untouched.
 */
#include "host_client/host_failures.h"

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "channel/method_channel.h"
#include "contracts/capture_contract.h"
#include "contracts/player_contract.h"
#include "core/player_page.h"

namespace brimloft {
namespace {

// One recognisable cause. Unused slots of `signs` stay empty and are skipped when matching, so an
// entry may list from one to four phrases.
struct Reason {
    std::array<std::string_view, 4> signs;  // any one, in the lower-cased host text
    std::string_view happened;              // a sentence without its full stop
    std::string_view toDo;                  // what the user can do, when the take was not kept
};

// First match wins: a disk that filled while a damaged movie was read is still a full disk.
constexpr std::array kReasons{
    Reason{{"no space left on device", "disk quota exceeded"},
           "The disk is full",
           "Free some space and try again."},
    Reason{{"read-only file system", "permission denied"},
           "Brimloft may not write to that folder",
           "Check the folder's permissions, or free it from being read-only, and try again."},
    Reason{{"no such file or directory", "does not exist"},
           "The take's movie is gone: it was moved or deleted",
           "Put it back in the recordings folder, or remove the take from the library."},
    // A damaged movie makes FFmpeg ask for absurd amounts of memory or read past its end.
    Reason{{"cannot allocate memory", "invalid data found", "end of file",
            "pictures of the movie cannot be decoded"},
           "This take's movie is damaged and cannot be read",
           "Its file stays as it is; record the take again if you need it."},
    Reason{{"channel is closed", "no handler on the other end", "capture host has shut down"},
           "Brimloft's recorder is not running",
           "Quit Brimloft and start it again."},
    Reason{{"x display", "display is no longer connected", "display to record"},
           "The screen can no longer be reached",
           "Check that the display is connected, then try again."},
    Reason{{"window is off screen", "window to record", "window is no longer on screen"},
           "The window to record is closed or off the screen",
           "Choose another window or the whole display."},
    Reason{{"there is no camera"}, "No camera was found", "Connect a camera and try again."},
    Reason{{"this ffmpeg has no", "format this computer cannot decode"},
           "A part of FFmpeg that Brimloft needs is missing",
           "Install FFmpeg with its H.264 and AAC encoders, then start Brimloft again."},
};

// What was being done, by the call that failed.
std::string_view attempted(std::string_view channel, std::string_view method) {
    namespace capture = contract::capture::method;
    // Every method on the player channel reads the same. Any other channel is looked up by method
    // name alone.
    if (channel == contract::player::kChannel) {
        return "The cut cannot be played";
    }
    struct Doing {
        std::string_view method;
        std::string_view text;
    };
    static constexpr std::array kDoings{
        Doing{capture::kPermissions, "Brimloft cannot tell what it may record"},
        Doing{capture::kRequestScreenPermission, "Brimloft could not ask for access"},
        Doing{capture::kRequestMicPermission, "Brimloft could not ask for access"},
        Doing{capture::kRequestCameraPermission, "Brimloft could not ask for access"},
        Doing{capture::kRequestSpeechPermission, "Brimloft could not ask for access"},
        Doing{capture::kListSources, "The screens and windows to record cannot be listed"},
        Doing{capture::kSourceThumbnail, "The picture cannot be shown"},
        Doing{capture::kThumbnail, "The picture cannot be shown"},
        Doing{capture::kSelectRegion, "The region cannot be chosen"},
        Doing{capture::kCameraOverlay, "The camera square cannot be shown"},
        Doing{capture::kStart, "The recording could not start"},
        Doing{capture::kPause, "The recording could not pause"},
        Doing{capture::kResume, "The recording could not go on"},
        Doing{capture::kScrap, "The last 10 seconds could not be scrapped"},
        Doing{capture::kStop, "The recording could not be finished"},
        Doing{capture::kProbeMovie, "The take's movie cannot be read"},
        Doing{capture::kExport, "The export did not finish"},
        Doing{capture::kTranscribe, "The transcription did not finish"},
    };
    // A linear scan. Several permission requests share one sentence, and a method absent from the
    // table falls through to the general sentence.
    for (const Doing& doing : kDoings) {
        if (doing.method == method) {
            return doing.text;
        }
    }
    return "Brimloft's recorder could not do that";
}

// Lower-cases byte by byte through unsigned char, since std::tolower on a negative char is
// undefined. The signs in kReasons are all lower case, so matching ignores case.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string plainHostFailure(const std::string& technical, std::optional<std::int64_t> savedUpToMs) {
    // Only a call's failure is the host's raw text, `"<method>" on <channel> failed: <cause>`;
    // the host's reports during a take and the app's own errors are written for the screen.
    const std::string_view text = technical;
    // Searching from 1 skips the opening quote. On an empty or one-character text this simply
    // finds nothing.
    const auto close = text.find('"', 1);
    const auto on = text.find(" on ");
    const auto failed = text.find(" failed: ");
    // The shape is accepted only when " on " directly follows the closing quote and " failed: "
    // comes after it. For example, `"m" on c failed: No space left on device` gives method m,
    // channel c and the cause "no space left on device", which reads "The disk is full. Free some
    // space and try again."
    if (!text.starts_with('"') || close == std::string_view::npos || on != close + 1 ||
        failed == std::string_view::npos || failed < on) {
        return technical;
    }
    const std::string_view method = text.substr(1, close - 1);
    // 4 and 9 are the lengths of " on " and " failed: ".
    const std::string_view channel = text.substr(on + 4, failed - on - 4);
    const std::string cause = lowered(text.substr(failed + 9));
    // Built once for both endings below. When present it takes the place of the to-do step, so the
    // example above with a saved time reads "The disk is full", a dash, then "the take was saved
    // up to" that time.
    const std::string saved =
        savedUpToMs ? " \u2014 the take was saved up to " + minutesSeconds(*savedUpToMs) + "." : "";
    for (const Reason& reason : kReasons) {
        for (std::string_view sign : reason.signs) {
            // Empty slots of a shorter sign list must be skipped: an empty sign is found in every
            // cause and would make the first entry match everything.
            if (!sign.empty() && cause.find(sign) != std::string::npos) {
                return std::string(reason.happened) +
                       (savedUpToMs ? saved : ". " + std::string(reason.toDo));
            }
        }
    }
    // An unknown reason is still the best clue there is; the host writes its reasons in words.
    return std::string(attempted(channel, method)) + ": " +
           std::string(text.substr(failed + 9)) + (savedUpToMs ? saved : ".");
}

std::string plainHostFailure(const std::exception& failure,
                             std::optional<std::int64_t> savedUpToMs) {
    // Only a channel failure is logged. Any other exception's text goes straight to conversion,
    // where it stays as it is unless it has the call-failure shape.
    if (dynamic_cast<const ChannelError*>(&failure) != nullptr) {
        qWarning("host failure: %s", failure.what());
    }
    return plainHostFailure(std::string(failure.what()), savedUpToMs);
}

}  // namespace brimloft
