#include "base/time_text.h"

#include <cstdio>

namespace brimloft {

WallClock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::string isoUtc(WallTime time) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    const auto subsecond = clock.subseconds().count();  // microseconds within the second

    char text[48];
    const int year = static_cast<int>(date.year());
    const char* yearFormat = (year >= 0 && year <= 9999) ? "%04d" : "%+07d";
    int length = std::snprintf(text, sizeof text, yearFormat, year);
    length += std::snprintf(
        text + length, sizeof text - length, "-%02u-%02uT%02d:%02d:%02d.%03d",
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(subsecond / 1000));
    if (subsecond % 1000 != 0) {
        length += std::snprintf(text + length, sizeof text - length, "%03d",
                                static_cast<int>(subsecond % 1000));
    }
    return std::string(text, length) + "Z";
}

}  // namespace brimloft
