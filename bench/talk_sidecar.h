// The sidecar of a recorded 30-minute talk, as the library's benchmarks keep thousands of them:
// one segment, and a caption of eight words every three seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/sidecar.h"

namespace brimloft::bench {

inline constexpr std::int64_t kTalkMs = 30 * 60 * 1000;

// `base`: the recording's base name. `word`, when given, ends the caption at 15 minutes: a word
// only this transcript holds.
inline Sidecar talkSidecar(const std::string& base, std::optional<std::string> title,
                           const std::string& word = {}) {
    constexpr std::int64_t kCueMs = 3000;
    const char* words[] = {"so",   "the", "next", "slide",   "shows", "how", "revenue",
                           "grew", "in",  "each", "quarter", "and",   "why"};
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = base + ".mp4",
                    .durationMs = kTalkMs,
                    .segments = {Segment{.id = "seg_01", .sourceInMs = 0, .sourceOutMs = kTalkMs}},
                    .order = {"seg_01"},
                    .aiTitle = std::move(title)};
    for (std::int64_t at = 0, i = 0; at < kTalkMs; at += kCueMs, ++i) {
        std::string text;
        for (int w = 0; w < 8; ++w) {
            text += std::string(w ? " " : "") + words[(i + w * 5) % 13];
        }
        if (!word.empty() && at == kTalkMs / 2) {
            text += " " + word;
        }
        sidecar.cues.push_back({"seg_01", at, at + kCueMs, text});
    }
    return sidecar;
}

}  // namespace brimloft::bench
