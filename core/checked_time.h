// Sums and differences of sidecar times that refuse to overflow. The reader accepts any 64-bit
// times, so arithmetic over a crafted sidecar could wrap; it throws FormatError instead of
// computing nonsense.
#pragma once

#include <cstdint>

#include "base/errors.h"

namespace brimloft::checked {

inline std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        throw FormatError("Invalid sidecar: segment times are out of range");
    }
    return result;
}

inline std::int64_t minus(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        throw FormatError("Invalid sidecar: segment times are out of range");
    }
    return result;
}

}  // namespace brimloft::checked
