/*
 * Checks how groupWordsIntoCues joins timed words into caption cues. As the cases show, words are
 * trimmed and blank ones skipped, and a cue runs from its first word's start to its last kept
 * word's end. A new cue starts after a word ending a sentence, after a gap of more than 800 ms, or
 * when adding the word and a joining space would pass 64 UTF-16 code units. A word longer than the
 * limit becomes a cue of its own.
 */
#include "captions/cue_builder.h"

#include <gtest/gtest.h>

namespace brimloft {
namespace {

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(CueBuilderTest, GroupsWordsIntoCues) {
    struct Case {
        const char* name;
        std::vector<TimedText> words;
        std::vector<TimedText> cues;
    };
    const std::string word60 = repeat('b', 60);
    const std::string word61 = repeat('b', 61);
    const std::string word70 = repeat('c', 70);
    // Each case lists input words and the expected cues as start ms, end ms and text; the name
    // says which rule it pins down.
    const Case cases[] = {
        {"no words", {}, {}},
        {"only blank words", {{0, 100, ""}, {200, 300, "  \t"}, {400, 500, "\n"}}, {}},
        {"sentence end, then a pause",
         {{0, 400, "Hello"}, {450, 900, "world."}, {2000, 2300, "Next"}},
         {{0, 900, "Hello world."}, {2000, 2300, "Next"}}},
        {"gap of exactly 800 ms joins",
         {{0, 100, "one"}, {900, 1000, "two"}},
         {{0, 1000, "one two"}}},
        {"gap of 801 ms splits",
         {{0, 100, "one"}, {901, 1000, "two"}},
         {{0, 100, "one"}, {901, 1000, "two"}}},
        {"3 + 60 + 1 = 64 joins",
         {{0, 100, "abc"}, {100, 200, word60}},
         {{0, 200, "abc " + word60}}},
        {"3 + 61 + 1 = 65 splits",
         {{0, 100, "abc"}, {100, 200, word61}},
         {{0, 100, "abc"}, {100, 200, word61}}},
        {"a 70-character word is a cue of its own",
         {{0, 100, "open"}, {100, 200, word70}, {200, 300, "after"}},
         {{0, 100, "open"}, {100, 200, word70}, {200, 300, "after"}}},
        {"a 70-character word first", {{0, 100, word70}}, {{0, 100, word70}}},
        {"sentence ends and a comma",
         {{0, 1, "Mr."},
          {2, 3, "Smith,"},
          {4, 5, "really?"},
          {6, 7, "Yes!"},
          {8, 9, "etc."},
          {10, 11, "\"Done.\""}},
         {{0, 1, "Mr."},
          {2, 5, "Smith, really?"},
          {6, 7, "Yes!"},
          {8, 9, "etc."},
          {10, 11, "\"Done.\""}}},
        {"trims and skips blanks without moving the last end",
         {{0, 100, "  padded "}, {50, 60, "   "}, {900, 950, "near"}},
         {{0, 950, "padded near"}}},
        {"no pause test right after a sentence end",
         {{0, 100, "Stop."}, {5000, 5100, "go"}},
         {{0, 100, "Stop."}, {5000, 5100, "go"}}},
        {"the first word's gap from 0 does not split",
         {{9000, 9100, "late"}, {9200, 9300, "start"}},
         {{9000, 9300, "late start"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(groupWordsIntoCues(c.words), c.cues);
    }
}

TEST(CueBuilderTest, CountsLengthInUtf16CodeUnits) {
    // "é" is two bytes but one unit; "😀" is four bytes and two units (a surrogate pair).
    std::string accented;
    for (int i = 0; i < 30; ++i) {
        // Two bytes that form a single accented letter, counted as one unit.
        accented += "\xC3\xA9";
    }
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string emojis;
    for (int i = 0; i < 16; ++i) {
        emojis += emoji;
    }
    // 30 units + 1 + 32 units = 63 <= 64: one cue, although it is 98 bytes long.
    EXPECT_EQ(groupWordsIntoCues({{0, 1, accented}, {1, 2, emojis}}),
              (std::vector<TimedText>{{0, 2, accented + " " + emojis}}));
    // 32 units (+1) next to 32 more: 65 > 64, a new cue.
    EXPECT_EQ(groupWordsIntoCues({{0, 1, emojis}, {1, 2, emojis}}),
              (std::vector<TimedText>{{0, 1, emojis}, {1, 2, emojis}}));
    // A non-breaking space and an ideographic space are trimmed like ASCII spaces.
    EXPECT_EQ(groupWordsIntoCues({{0, 1, "\xC2\xA0word\xE3\x80\x80"}}),
              (std::vector<TimedText>{{0, 1, "word"}}));
}

}  // namespace
}  // namespace brimloft
