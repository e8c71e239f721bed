/*
 * Checks the time texts: isoUtc writes a UTC instant as ISO 8601 with a Z suffix, parseIsoUtc
 * reads that form back and refuses anything else with nullopt, and clockText turns a millisecond
 * count into minutes and seconds. The cases pin down where precision is cut, which ranges are
 * refused, and how rounding treats halves and negative values. systemClock is checked only against
 * system_clock::now.
 */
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
    // Milliseconds are always written with three digits; six digits appear only when the time has
    // a part below a millisecond, such as 123456 us.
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

TEST(TimeTextTest, ParseIsoUtcReadsWhatIsoUtcWrites) {
    const sys_days day = year{2025} / February / 3;
    for (const WallTime time :
         {WallTime{}, WallTime{day + 9h + 5min + 7s}, WallTime{day + 9h + 5min + 7s + 123ms},
          WallTime{day + 23h + 59min + 59s + 123456us},
          WallTime{sys_days{year{2024} / February / 29} + 12h}}) {
        EXPECT_EQ(parseIsoUtc(isoUtc(time)), time) << isoUtc(time);
    }
    struct Case {
        const char* text;
        std::optional<WallTime> expected;
    };
    // Seconds without a fraction and fractions of one to nine digits are read; anything below a
    // microsecond is dropped.
    const Case cases[] = {
        {"2025-02-03T09:05:07Z", day + 9h + 5min + 7s},
        {"2025-02-03T09:05:07.5Z", day + 9h + 5min + 7s + 500ms},
        // Below a microsecond is dropped, as the writer drops it.
        {"2025-02-03T09:05:07.123456789Z", day + 9h + 5min + 7s + 123456us},
        {"2025-02-30T09:05:07.000Z", std::nullopt},
        {"2025-13-03T09:05:07.000Z", std::nullopt},
        {"2025-02-03T24:00:00.000Z", std::nullopt},
        {"2025-02-03T09:60:00.000Z", std::nullopt},
        {"2025-02-03 09:05:07.000Z", std::nullopt},
        {"2025-02-03T09:05:07.000", std::nullopt},
        {"2025-02-03T09:05:07.000+01:00", std::nullopt},
        {"2025-02-03T09:05:07.Z", std::nullopt},
        {"2025-02-03T09:05:07.1234567890Z", std::nullopt},
        {"2025-02-03T09:05:0x.000Z", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseIsoUtc(c.text), c.expected) << c.text;
    }
}

TEST(TimeTextTest, ClockTextRoundsToTheNearestSecond) {
    struct Case {
        std::int64_t ms;
        const char* expected;
    };
    // Halves round up: 499 gives 0:00 and 500 gives 0:01. Minutes never roll into hours (3723000
    // ms gives 62:03), and -1500 rounds its size to 2 s and keeps the sign.
    const Case cases[] = {
        {0, "0:00"},         {499, "0:00"},       {500, "0:01"},         {1499, "0:01"},
        {1500, "0:02"},      {5600, "0:06"},      {59499, "0:59"},       {59500, "1:00"},
        {61999, "1:02"},     {75000, "1:15"},     {600000, "10:00"},     {3723000, "62:03"},
        {6000000, "100:00"}, {-1500, "-0:02"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clockText(c.ms), c.expected) << c.ms;
    }
}

TEST(TimeTextTest, SystemClockIsNow) {
    const auto before = system_clock::now();
    // systemClock returns a callable, and the second pair of brackets reads the time from it.
    const auto now = systemClock()();
    EXPECT_GE(now, before);
    EXPECT_LE(now - before, seconds(5));
}

}  // namespace
}  // namespace brimloft
