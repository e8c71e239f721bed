// Wall-clock access that tests can replace, and the time texts written into files.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace brimloft {

using WallTime = std::chrono::system_clock::time_point;
using WallClock = std::function<WallTime()>;

// The real clock; stores take a WallClock so that tests can set the time.
WallClock systemClock();

// ISO-8601 in UTC: "2025-02-03T09:05:07.123Z", with microseconds ("…07.123456Z") only when they
// are not zero. Sub-microsecond precision is dropped.
std::string isoUtc(WallTime time);

}  // namespace brimloft
