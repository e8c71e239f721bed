// The writer↔reader property of sidecars, shared by the unit test and the fuzzer: whatever sidecar
// the writer accepts, the reader reads back equal. "Equal" allows the writer's two documented
// changes: text that is not UTF-8 gets U+FFFD in place of the bad bytes, and extension records
// under the reserved names are left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sidecar.h"

namespace brimloft::test {

// `sidecar` as the reader must give it back after the writer has accepted it.
Sidecar documentedForm(const Sidecar& sidecar);

// Writes `sidecar` indented and compact. When the writer refuses (a FormatError) there is nothing
// to check; when it accepts, the reader must accept both texts and give `documentedForm`, and the
// text written again from what was read must be the same. Gives the first difference in words.
std::optional<std::string> roundTripFault(const Sidecar& sidecar);

// A sidecar made from arbitrary bytes, reaching what the reader never makes: text that is not
// UTF-8, reserved names among the extension records, segments that end before they begin, bad
// movie names, numbers that are not finite, and records nested around the reader's limit.
Sidecar sidecarFromBytes(std::string_view bytes);

}  // namespace brimloft::test
