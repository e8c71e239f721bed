// Turns a cut (source ranges of one movie, in playing order) into an mpv EDL address, so that
// mpv's own timeline is the cut's output time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/source_range.h"

namespace brimloft::host {

// "edl://%<bytes>%<path>,start=<s>,length=<s>;…". The path is written in the length-prefixed form,
// so any byte in it (comma, semicolon, quote, percent sign, non-ASCII letter) is taken literally.
// Throws ArgumentError for an empty cut or a range that does not run forwards.
std::string edlAddress(const std::string& moviePath, const std::vector<SourceRange>& ranges);

}  // namespace brimloft::host
