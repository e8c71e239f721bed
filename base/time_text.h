// Wall-clock access that tests can replace, and the time texts written into files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brimloft {

using WallTime = std::chrono::system_clock::time_point;
using WallClock = std::function<WallTime()>;

// The real clock; stores take a WallClock so that tests can set the time.
WallClock systemClock();

// ISO-8601 in UTC: "2025-02-03T09:05:07.123Z", with microseconds ("…07.123456Z") only when they
// are not zero. Sub-microsecond precision is dropped.
std::string isoUtc(WallTime time);
// Reads what `isoUtc` writes: "YYYY-MM-DDTHH:MM:SS", an optional fraction of up to nine digits
// (kept to the microsecond), and "Z". None for any other text or an impossible date or time.
std::optional<WallTime> parseIsoUtc(std::string_view text);

// A position or a length as every screen shows it: whole seconds rounded half away from zero,
// then unpadded minutes, ":" and two-digit seconds (1499 → "0:01", 1500 → "0:02",
// 59500 → "1:00", 3723000 → "62:03").
std::string clockText(std::int64_t ms);

}  // namespace brimloft
