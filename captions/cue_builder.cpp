#include "captions/cue_builder.h"

#include <string_view>

namespace brimloft {
namespace {

// Decodes the code point that starts at `at`; a malformed byte counts as one code point of its own.
char32_t codePointAt(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t expected = 1;
    char32_t point = byte;
    if (byte >= 0xF0 && byte < 0xF8) {
        expected = 4;
        point = byte & 0x07u;
    } else if (byte >= 0xE0) {
        expected = byte < 0xF0 ? 3 : 1;
        point = byte & 0x0Fu;
    } else if (byte >= 0xC0) {
        expected = 2;
        point = byte & 0x1Fu;
    }
    if (expected == 1 || at + expected > text.size()) {
        length = 1;
        return byte;
    }
    for (std::size_t i = 1; i < expected; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0u) != 0x80u) {
            length = 1;
            return byte;
        }
        point = (point << 6) | (next & 0x3Fu);
    }
    length = expected;
    return point;
}

// Characters in UTF-16 code units, as a cue's length is counted: one per code point, two above
// the basic plane.
std::int64_t utf16Length(std::string_view text) {
    std::int64_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        units += codePointAt(text, at, length) > 0xFFFF ? 2 : 1;
        at += length;
    }
    return units;
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The text without white space at either end (Unicode white space, not only ASCII).
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 1;
        if (!isWhiteSpace(codePointAt(text, begin, length))) {
            break;
        }
        begin += length;
    }
    std::size_t end = begin;  // one past the last code point that is not white space
    for (std::size_t at = begin; at < text.size();) {
        std::size_t length = 1;
        const bool space = isWhiteSpace(codePointAt(text, at, length));
        at += length;
        if (!space) {
            end = at;
        }
    }
    return text.substr(begin, end - begin);
}

bool endsSentence(std::string_view word) {
    const char last = word.back();
    return last == '.' || last == '?' || last == '!';
}

}  // namespace

std::vector<TimedText> groupWordsIntoCues(const std::vector<TimedText>& words) {
    std::vector<TimedText> cues;
    std::string buffer;
    std::int64_t bufferLength = 0;  // in UTF-16 code units
    bool cueOpen = false;
    std::int64_t cueStart = 0;  // of the first word in the buffer, while a cue is open
    std::int64_t lastEnd = 0;   // of the last word appended to any cue; a flush keeps it
    auto flush = [&] {
        if (buffer.empty() || !cueOpen) {
            return;
        }
        cues.push_back({cueStart, lastEnd, std::move(buffer)});
        buffer.clear();
        bufferLength = 0;
        cueOpen = false;
    };
    for (const TimedText& word : words) {
        const std::string_view text = trim(word.text);
        if (text.empty()) {
            continue;
        }
        const std::int64_t length = utf16Length(text);
        const bool pauseBreak = cueOpen && word.startMs - lastEnd > kCueBreakPauseMs;
        const bool lengthBreak = bufferLength + length + 1 > kMaxCueLength;
        if (pauseBreak || lengthBreak) {
            flush();
        }
        if (!cueOpen) {
            cueOpen = true;
            cueStart = word.startMs;
        }
        if (!buffer.empty()) {
            buffer += ' ';
            bufferLength += 1;
        }
        buffer += text;
        bufferLength += length;
        lastEnd = word.endMs;
        if (endsSentence(text)) {
            flush();
        }
    }
    flush();
    return cues;
}

}  // namespace brimloft
