#include "base/time_text.h"

#include <gtest/gtest.h>

namespace brimloft {
namespace {

using namespace std::chrono;

TEST(TimeTextTest, IsoUtcWithMillisecondsAndMicrosecondsOnlyWhenSet) {
    const sys_days day = year{2025} / February / 3;
    struct Case {
        WallTime time;
        const char* expected;
    };
    const Case cases[] = {
        {WallTime{}, "1970-01-01T00:00:00.000Z"},
        {day + 9h + 5min + 7s, "2025-02-03T09:05:07.000Z"},
        {day + 9h + 5min + 7s + 123ms, "2025-02-03T09:05:07.123Z"},
        {day + 9h + 5min + 7s + 123456us, "2025-02-03T09:05:07.123456Z"},
        {day + 23h + 59min + 59s + 1us, "2025-02-03T23:59:59.000001Z"},
        // Nanoseconds below a microsecond are not part of the text.
        {day + 1ns * 999, "2025-02-03T00:00:00.000Z"},
        {sys_days{year{1969} / December / 31} + 23h + 59min + 59s + 500ms,
         "1969-12-31T23:59:59.500Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isoUtc(c.time), c.expected);
    }
}

TEST(TimeTextTest, SystemClockIsNow) {
    const auto before = system_clock::now();
    const auto now = systemClock()();
    EXPECT_GE(now, before);
    EXPECT_LE(now - before, seconds(5));
}

}  // namespace
}  // namespace brimloft
