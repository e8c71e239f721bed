// One piece of the movie in source time, as the player and the exporter receive the cut.
#pragma once

#include <cstdint>

namespace brimloft {

struct SourceRange {
    std::int64_t inMs = 0;   // first millisecond, inclusive
    std::int64_t outMs = 0;  // end, exclusive
    bool operator==(const SourceRange&) const = default;
};

}  // namespace brimloft
