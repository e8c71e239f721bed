/*
 * Builds the EDL address by checking the cut, writing the movie path in its length-prefixed form,
 * and appending one start/length segment per range, separated by semicolons.
 */
#include "host/player/edl.h"

#include <cstdio>

#include "base/errors.h"

namespace brimloft::host {
namespace {

// Milliseconds as seconds with every digit kept: "1.250", "0.000".
std::string seconds(std::int64_t ms) {
    char text[32];
    // The remainder is zero-padded to three digits: 1250 ms gives "1.250" and 5 ms gives "0.005".
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace

std::string edlAddress(const std::string& moviePath, const std::vector<SourceRange>& ranges) {
    if (ranges.empty()) {
        throw ArgumentError("the cut has no ranges");
    }
    if (moviePath.empty()) {
        throw ArgumentError("the movie path is empty");
    }
    // The prefix counts bytes: "/a/b.mp4" gives "%8%/a/b.mp4".
    const std::string path = "%" + std::to_string(moviePath.size()) + "%" + moviePath;
    std::string address = "edl://";
    for (std::size_t n = 0; n < ranges.size(); ++n) {
        const SourceRange& range = ranges[n];
        // A range that starts below zero or has no length, such as 1000 to 1000 ms, is refused.
        if (range.inMs < 0 || range.outMs <= range.inMs) {
            throw ArgumentError("range " + std::to_string(n) + " does not run forwards (" +
                                std::to_string(range.inMs) + " to " + std::to_string(range.outMs) +
                                " ms)");
        }
        if (n > 0) {
            address += ';';
        }
        // The length is out minus in: in 1250 and out 4000 give start=1.250,length=2.750.
        address +=
            path + ",start=" + seconds(range.inMs) + ",length=" + seconds(range.outMs - range.inMs);
    }
    return address;
}

}  // namespace brimloft::host
