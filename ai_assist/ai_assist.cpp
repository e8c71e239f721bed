/*
 * Builds the transcript prompt for the AI assist request and turns the model's text reply into a
 * checked title, summary and chapters for a sidecar. parseAssistAnswer runs stripFences, parses
 * the JSON, then calls the three field readers in turn; each throws FormatError on a wrong type,
 * so nothing is applied once any check fails. applyAssistAnswer then writes the checked result
 * into the sidecar, and it is the only function here that changes outside state. The local trimmed
 * helper normalises every text that passes through.
 */
#include "ai_assist/ai_assist.h"

#include <QString>
#include <array>
#include <charconv>
#include <cmath>

#include "base/errors.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

// Round-trips through QString so trimming follows Qt's white-space rules; invalid UTF-8 bytes come
// back as U+FFFD.
std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .trimmed()
        .toStdString();
}

}  // namespace

std::int64_t assistSeconds(std::int64_t totalMs) {
    // Integer division truncates toward zero and the remainder takes the dividend's sign, so the
    // two branches round both signs away from zero: -1500 ms gives -1 with rest -500, hence -2.
    std::int64_t seconds = totalMs / 1000;
    const std::int64_t rest = totalMs % 1000;
    if (rest >= 500) {
        ++seconds;
    } else if (rest <= -500) {
        --seconds;
    }
    return seconds;
}

std::string assistStamp(std::int64_t startMs) {
    // Fixed notation with two decimals, rounded from the exact value of the quotient and
    // independent of the locale.
    std::array<char, 64> buffer{};
    // The quotient of an int64 by 1000 has at most 16 integer digits, so the 64-char buffer holds
    // the fixed text; 1 234 ms gives 1.234, written "1.23".
    const double seconds = static_cast<double>(startMs) / 1000.0;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                      std::chars_format::fixed, 2);
    return std::string(buffer.data(), result.ptr);
}

std::string assistPrompt(const std::vector<OutputCue>& cues, std::int64_t totalMs) {
    std::string prompt = "Transcript of a " + std::to_string(assistSeconds(totalMs)) +
                         "-second screen recording (timestamps are seconds from the start):\n\n";
    for (std::size_t index = 0; index < cues.size(); ++index) {
        // Lines are joined, not terminated, so no line feed follows the last cue; with no cues the
        // prompt ends with the header's blank line.
        if (index > 0) {
            prompt += '\n';
        }
        prompt += "[" + assistStamp(cues[index].startMs) + "s] " + cues[index].text;
    }
    return prompt;
}

std::string stripFences(std::string_view reply) {
    const std::string text = trimmed(reply);
    std::string_view rest = text;
    constexpr std::string_view kFence = "```";
    // For "```json\n{...}\n```" the tag line is dropped, then the text is cut at the last fence,
    // leaving "{...}" after trimming.
    if (rest.substr(0, kFence.size()) == kFence) {
        const auto lineEnd = rest.find('\n');
        if (lineEnd != std::string_view::npos) {
            rest.remove_prefix(lineEnd + 1);
        }
        const auto closing = rest.rfind(kFence);
        if (closing != std::string_view::npos) {
            rest = rest.substr(0, closing);
        }
    }
    return trimmed(rest);
}

std::optional<std::string> assistTitle(const Json& answer) {
    const auto found = answer.find("title");
    if (found == answer.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw FormatError("AI answer: \"title\" is not text");
    }
    std::string title = trimmed(found->get<std::string>());
    if (title.empty()) {
        return std::nullopt;
    }
    return title;
}

std::optional<std::string> assistSummary(const Json& answer) {
    const auto found = answer.find("summary");
    if (found == answer.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw FormatError("AI answer: \"summary\" is not text");
    }
    return found->get<std::string>();
}

std::vector<Chapter> assistChapters(const Json& answer, std::int64_t totalMs) {
    const auto found = answer.find("chapters");
    if (found == answer.end() || found->is_null()) {
        return {};
    }
    if (!found->is_array()) {
        throw FormatError("AI answer: \"chapters\" is not a list");
    }
    std::vector<Chapter> chapters;
    for (const Json& element : *found) {
        if (!element.is_object()) {
            throw FormatError("AI answer: a chapter is not an object");
        }
        // An element missing either field, or holding one of the wrong type, is skipped rather
        // than failing the whole answer, unlike an element that is not an object.
        const auto at = element.find("atSeconds");
        const auto title = element.find("title");
        if (at == element.end() || !at->is_number() || title == element.end() ||
            !title->is_string()) {
            continue;
        }
        // std::round rounds halves away from zero. The bounds are checked while the value is still
        // a double, so an enormous or non-finite number is dropped, never converted.
        const double atMs = std::round(at->get<double>() * 1000.0);
        // A totalMs of zero or less drops every chapter. For example, 12.3456 s becomes 12345.6,
        // rounds to 12346 ms, and is kept only if it is below totalMs.
        if (!std::isfinite(atMs) || atMs < 0 || atMs >= static_cast<double>(totalMs)) {
            continue;
        }
        chapters.push_back(Chapter{.atMs = static_cast<std::int64_t>(atMs),
                                   .title = trimmed(title->get<std::string>())});
    }
    return chapters;
}

AssistAnswer parseAssistAnswer(std::string_view reply, std::int64_t totalMs) {
    const std::string text = stripFences(reply);
    Json answer;
    try {
        answer = Json::parse(text);
    } catch (const Json::exception& error) {
        throw FormatError(std::string("AI answer is not JSON: ") + error.what());
    }
    if (!answer.is_object()) {
        throw FormatError("AI answer is not a JSON object");
    }
    AssistAnswer result;
    // The title is read first, then the summary, then the chapters; the first wrong type throws
    // and the remaining fields are not examined.
    result.title = assistTitle(answer);
    result.summary = assistSummary(answer);
    result.chapters = assistChapters(answer, totalMs);
    return result;
}

void applyAssistAnswer(Sidecar& sidecar, const AssistAnswer& answer, WallTime now) {
    // An absent title or an empty chapter list keeps the sidecar's earlier values. The aiSummary
    // record is replaced on every call, so an answer without a summary writes null over an earlier
    // one.
    if (answer.title) {
        sidecar.aiTitle = answer.title;
    }
    Json record = Json::object();
    record["summary"] = answer.summary ? Json(*answer.summary) : Json(nullptr);
    record["provider"] = std::string(kAssistProvider);
    record["generatedAt"] = isoUtc(now);
    sidecar.extra["aiSummary"] = std::move(record);
    if (!answer.chapters.empty()) {
        sidecar.chapters = answer.chapters;
    }
}

}  // namespace brimloft
