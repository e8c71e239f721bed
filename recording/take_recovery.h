// Brings back the takes an interrupted run left behind: a movie that our capture host wrote but
// whose sidecar was never written (the app was killed, crashed or lost power) gets a sidecar
// rebuilt from the file, so that the editor and the library find it like any other take.
#pragma once

#include <QCoroTask>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "core/sidecar.h"
#include "host_client/capture_channel.h"

namespace brimloft {

// The time a take's file name gives ("Brimloft 2025-02-03 at 09.05.07.mp4", or with " (2)"
// before the extension), read as local time; none for any other name.
std::optional<WallTime> takeTimeFromName(const std::string& fileName);

// The sidecar of a movie the host has read: the movie's duration as one kept segment, its size,
// and `createdAt`. The rate and the pause marks are not in the file, so they are not written.
Sidecar rebuiltSidecar(const std::string& fileName, const MovieProbe& probe, WallTime createdAt);

// Looks at every ".mp4" in `folder` that has no sidecar and asks the host about it; the ones the
// host marks as ours, with a duration, get their sidecar. A stranger's movie, a file the host
// cannot read and a sidecar that cannot be written are left as they are. Yields the movie paths
// that got a sidecar. UI thread.
QCoro::Task<std::vector<std::string>> recoverInterruptedTakes(MethodChannelCapture& capture,
                                                              std::string folder);

}  // namespace brimloft
