// The pure part of the AI assist: the prompt made from the cut's transcript, and the checks that
// turn the model's answer into a title, a summary and chapters for the sidecar. No I/O, no
// clock of its own; the editor's store calls these around its one request:
//   prompt = assistPrompt(storyboard.outputCues(), totalMs)      (before the wait)
//   reply  = co_await client.ask(prompt, kAssistSystemPrompt)
//   applyAssistAnswer(sidecar, parseAssistAnswer(reply, totalMs), now)   (totalMs read anew)
//   then the store's save. A throw anywhere leaves the sidecar as it was before the apply.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.h"
#include "core/sidecar.h"
#include "core/storyboard.h"

namespace brimloft {

// The system prompt of every assist request.
inline constexpr std::string_view kAssistSystemPrompt =
    "You title screen recordings. Reply with ONLY a JSON object: {\"title\": string (max 60 "
    "chars, specific, no quotes-in-quotes), \"summary\": string (2-3 sentences, plain), "
    "\"chapters\": [{\"atSeconds\": number, \"title\": string (max 40 chars)}]}. 3-6 chapters, "
    "first at 0, strictly increasing, within the duration.";

// The store's messages when the assist cannot start.
inline constexpr std::string_view kAssistNeedsKey =
    "Add your Anthropic key first (BYO key — your account, your bill).";
inline constexpr std::string_view kAssistNeedsTranscript =
    "Transcribe first — the AI titles what was actually said.";

// The "provider" of every summary record.
inline constexpr std::string_view kAssistProvider = "byo-claude";

// The cut's length in whole seconds, halves away from zero (12 499 ms → 12, 12 500 ms → 13).
std::int64_t assistSeconds(std::int64_t totalMs);

// A cue's stamp: its start in seconds with exactly two decimals (1 234 ms → "1.23").
std::string assistStamp(std::int64_t startMs);

// The user message: the length line, a blank line, and one "[<stamp>s] <text>" line per cue in
// output order, joined by line feeds.
std::string assistPrompt(const std::vector<OutputCue>& cues, std::int64_t totalMs);

// The reply without a surrounding Markdown code fence: trimmed; when it starts with ``` the
// first line is dropped (only if there is a line feed) and the text is cut at the last ```;
// trimmed again.
std::string stripFences(std::string_view reply);

// A checked answer, ready to apply.
struct AssistAnswer {
    std::optional<std::string> title{};    // trimmed; none when absent or blank
    std::optional<std::string> summary{};  // the answer's text as it came; none when absent
    std::vector<Chapter> chapters{};     // kept ones only, in the answer's order
};

// The title: text or absent (null counts as absent), trimmed; none when blank. FormatError for
// any other type.
std::optional<std::string> assistTitle(const nlohmann::ordered_json& answer);

// The summary: text or absent (null counts as absent), kept as it came. FormatError for any other
// type: the answer goes into the sidecar, and only text is meant there.
std::optional<std::string> assistSummary(const nlohmann::ordered_json& answer);

// The chapters: "chapters" must be a list or absent, each element an object (FormatError
// otherwise). An element with a numeric "atSeconds" and a text "title" gives a chapter at
// atSeconds × 1000 rounded halves away from zero, its title trimmed; others are skipped. Chapters
// before 0 or not before `totalMs` are dropped; the range is checked on the real value before it
// becomes an integer.
std::vector<Chapter> assistChapters(const nlohmann::ordered_json& answer, std::int64_t totalMs);

// Strips the fence, parses the rest and checks all of it. Throws FormatError when the reply is
// not JSON, its top level is not an object, or the title, summary or chapters have the wrong
// type; then nothing is to be applied. `totalMs` is the cut's length when the answer arrives.
AssistAnswer parseAssistAnswer(std::string_view reply, std::int64_t totalMs);

// Puts a checked answer into the sidecar: the title when there is one, the "aiSummary" record
// (summary text or null, provider, generatedAt = `now`) always, and the chapters when at least one was kept.
void applyAssistAnswer(Sidecar& sidecar, const AssistAnswer& answer, WallTime now);

}  // namespace brimloft
