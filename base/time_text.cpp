/*
 * Writes and reads the UTC time texts stored in files, and formats play positions as minutes and
 * seconds. isoUtc and parseIsoUtc round-trip at microsecond precision. The writer always puts
 * milliseconds and adds the other three microsecond digits only when they are not zero. The reader
 * accepts one to nine fraction digits and keeps the first six.
 */
#include "base/time_text.h"

#include <cstdio>

namespace brimloft {

// Each call of the returned function reads the clock anew, so a stored WallClock gives the time of
// that call.
WallClock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::string isoUtc(WallTime time) {
    using namespace std::chrono;
    // floor rather than truncation keeps a time before the epoch on the right day, with a time of
    // day that is not negative.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    const auto subsecond = clock.subseconds().count();  // microseconds within the second

    char text[48];
    const int year = static_cast<int>(date.year());
    // Years outside 0..9999 get a sign and at least six digits; parseIsoUtc reads only the
    // four-digit form.
    const char* yearFormat = (year >= 0 && year <= 9999) ? "%04d" : "%+07d";
    int length = std::snprintf(text, sizeof text, yearFormat, year);
    length += std::snprintf(
        text + length, sizeof text - length, "-%02u-%02uT%02d:%02d:%02d.%03d",
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(subsecond / 1000));
    // 123456 µs prints as ".123" and then "456"; 123000 µs stops at ".123".
    if (subsecond % 1000 != 0) {
        length += std::snprintf(text + length, sizeof text - length, "%03d",
                                static_cast<int>(subsecond % 1000));
    }
    return std::string(text, length) + "Z";
}

namespace {

// The number of `count` decimal digits at `at`, or none when one of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Checked first so that a short text gives none rather than reading past its end.
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<WallTime> parseIsoUtc(std::string_view text) {
    using namespace std::chrono;
    // "YYYY-MM-DDTHH:MM:SS" is 19 characters; the separators stand at fixed places.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text.back() != 'Z') {
        return std::nullopt;
    }
    const auto y = digits(text, 0, 4);
    const auto mo = digits(text, 5, 2);
    const auto d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2);
    const auto mi = digits(text, 14, 2);
    const auto s = digits(text, 17, 2);
    // A seconds value of 60 is refused; impossible days such as February 30 are left to date.ok()
    // below.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) {
        return std::nullopt;
    }
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    std::int64_t micros = 0;
    // The characters between the seconds and the final "Z"; empty when the text is exactly 20
    // characters.
    const std::string_view fraction = text.substr(19, text.size() - 20);
    if (!fraction.empty()) {
        // A dot followed by one to nine digits.
        if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 10) {
            return std::nullopt;
        }
        for (std::size_t i = 1; i < fraction.size(); ++i) {
            const auto digit = digits(fraction, i, 1);
            if (!digit) {
                return std::nullopt;
            }
            // Digits after the sixth are still checked for being digits, but they are dropped,
            // which truncates to the microsecond.
            if (i <= 6) {
                micros = micros * 10 + *digit;
            }
        }
        // Pads a short fraction to six digits: ".5" has size 2, so five multiplications make
        // 500000 µs.
        for (std::size_t i = fraction.size(); i <= 6; ++i) {
            micros *= 10;
        }
    }
    return time_point_cast<WallTime::duration>(sys_days{date} + hours{*h} + minutes{*mi} +
                                               seconds{*s} + microseconds{micros});
}

std::string clockText(std::int64_t ms) {
    // Rounded on the magnitude, so that -1500 and 1500 read alike but for the sign.
    const std::uint64_t magnitude =
        ms >= 0 ? static_cast<std::uint64_t>(ms) : 0 - static_cast<std::uint64_t>(ms);
    const std::uint64_t seconds = (magnitude + 500) / 1000;
    char text[48];
    // The sign is left off when the value rounds to zero: -499 gives "0:00", while -1500 gives
    // "-0:02".
    std::snprintf(text, sizeof text, "%s%llu:%02llu", ms < 0 && seconds > 0 ? "-" : "",
                  static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

}  // namespace brimloft
