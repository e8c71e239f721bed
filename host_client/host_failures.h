// What the screen says when the host fails: what happened and what to do, in plain words. The
// host's own text (an FFmpeg or system reason, the call it came from) is for the log only.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace brimloft {

// The plain text for a call to the host that failed with `technical`; any other text (the app's own
// errors, the host's reports during a take) is already written for the screen and stays as it is.
// `savedUpToMs` is how much of the take was kept when a take ended in the failure.
std::string plainHostFailure(const std::string& technical,
                             std::optional<std::int64_t> savedUpToMs = std::nullopt);

// The same for a caught failure; writes a call's technical text to the log.
std::string plainHostFailure(const std::exception& failure,
                             std::optional<std::int64_t> savedUpToMs = std::nullopt);

}  // namespace brimloft
