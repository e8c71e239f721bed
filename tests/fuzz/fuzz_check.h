// What every fuzz target shares: the input as text, and a fault that stops the run loudly so the
// fuzzer keeps the input that found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace brimloft::fuzz {

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void check(const std::optional<std::string>& fault) {
    if (fault) {
        std::fprintf(stderr, "fault: %s\n", fault->c_str());
        std::abort();
    }
}

}  // namespace brimloft::fuzz
