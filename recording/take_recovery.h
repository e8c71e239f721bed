// Brings back the takes an interrupted run left behind: a movie that our capture host wrote but
// whose sidecar was never written (the app was killed, crashed or lost power) gets a sidecar
// rebuilt from the file and the take's journal, so that the editor and the library find it like
// any other take. A sidecar that can no longer be read is kept aside and rebuilt the same way.
#pragma once

#include <QCoroTask>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "core/sidecar.h"
#include "host_client/capture_channel.h"
#include "recording/take_journal_file.h"

namespace brimloft {

// The time a take's file name gives ("Brimloft 2025-02-03 at 09.05.07.mp4", or with " (2)"
// before the extension), read as local time; none for any other name.
std::optional<WallTime> takeTimeFromName(const std::string& fileName);

// The sidecar of a movie the host has read: the movie cut at the journal's pauses and scraps (one
// kept segment without a journal), its size, the marks, and `createdAt`.
Sidecar rebuiltSidecar(const std::string& fileName, const MovieProbe& probe, WallTime createdAt,
                       const TakeJournalNotes& journal = {});

// The name a sidecar that cannot be read is kept under: its own name, ".damaged-" and the UTC time
// (e.g. "….showfile.json.damaged-20250203T090507Z"). The library does not take it for a sidecar,
// and names it among the sidecars it could not read.
std::string keptAsideName(const std::string& sidecarPath, WallTime now);

// Looks at every ".mp4" in `folder` whose sidecar is missing, or cannot be read as a sidecar (not
// merely unreadable for want of rights), and asks the host about it; the ones the host marks as
// ours, with a duration, get their sidecar, built with their journal, which then goes. A damaged
// sidecar is first kept aside (`keptAsideName`), never overwritten. A stranger's movie, a file the
// host cannot read and a sidecar that cannot be written are left as they are. Journals whose
// movie has a readable sidecar, or no movie at all, are removed. The folder is read on a worker
// thread. Yields the movie paths that got a sidecar. UI thread.
QCoro::Task<std::vector<std::string>> recoverInterruptedTakes(MethodChannelCapture& capture,
                                                              std::string folder);

}  // namespace brimloft
