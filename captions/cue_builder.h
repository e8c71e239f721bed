// Turns recognised words into caption cues; which segment a cue belongs to is core's business
// (SegmentTagger). Pure functions: no I/O and no state outside one call; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimloft {

// A stretch of speech in source time (milliseconds from the start of the movie file): one
// recognised word going in, one grouped cue coming out.
struct TimedText {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text{};
    bool operator==(const TimedText&) const = default;
};

// The longest cue the grouping builds from several words, in UTF-16 code units; a single longer
// word still becomes a cue of its own.
inline constexpr std::int64_t kMaxCueLength = 64;
// A gap between words longer than this starts a new cue.
inline constexpr std::int64_t kCueBreakPauseMs = 800;

// Groups words, in the order spoken, into cues: the trimmed words joined by single spaces, a new
// cue after a sentence end (".", "?", "!"), before a gap of more than 800 ms and before a word
// that would make the cue longer than 64 characters. Blank words are skipped. Never fails.
std::vector<TimedText> groupWordsIntoCues(const std::vector<TimedText>& words);

}  // namespace brimloft
