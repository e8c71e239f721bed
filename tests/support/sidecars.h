// Small sidecars for the tests of the edit model, the editor's store and its screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/sidecar.h"

namespace brimloft::test {

inline Segment seg(std::string id, std::int64_t in, std::int64_t out,
                   std::string_view state = segment_state::kept) {
    return Segment{
        .id = std::move(id), .sourceInMs = in, .sourceOutMs = out, .state = std::string(state)};
}

// A fresh take: one segment from 0 to 8000 ms.
inline Sidecar freshTake() {
    return Sidecar{.generator = "brimloft/0.1.0",
                   .file = "Take.mp4",
                   .durationMs = 8000,
                   .segments = {seg("seg_01", 0, 8000)},
                   .order = {"seg_01"}};
}

}  // namespace brimloft::test
