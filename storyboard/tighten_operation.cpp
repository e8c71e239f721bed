// The search for the take's pauses: the host measures the movie's sound.
#include "base/errors.h"
#include "channel/method_channel.h"
#include "storyboard/operations.h"

namespace brimloft {

QCoro::Task<std::vector<SourceRange>> findPauses(HeldSession held) {
    std::optional<std::string> refused;
    try {
        // The host's own shortest pause: every length the editor offers is longer.
        SilenceReport report = co_await held.capture.findSilences(held.session->mediaPath(), 0,
                                                                  held.jobId);
        co_return std::move(report.stretches);
    } catch (const ChannelError& error) {
        refused = error.cause();
    }
    // The host words its refusals for the person editing ("no sound to find pauses in").
    throw Error(*refused);
}

}  // namespace brimloft
