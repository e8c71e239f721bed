#include "library/search_words.h"

#include <gtest/gtest.h>

namespace brimloft {
namespace {

std::string wordsOf(std::string_view text) {
    std::string words;
    appendSearchWords(words, text);
    return words;
}

TEST(SearchWordsTest, TextIsCutIntoFoldedWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  Hello,   WORLD! ", "hello world"},
        {"don't stop-now_3.5%", "don t stop now 3 5"},
        // Text with anything beyond ASCII takes the longer way; its ASCII words come out alike.
        {"don't stop\u2014now_3.5%", "don t stop now 3 5"},
        {"R\u00c9SUM\u00c9 na\u00efve fa\u00e7ade", "resume naive facade"},
        {"cafe\u0301 Vi\u1ec7t", "cafe viet"},  // a combining accent, and two on one letter
        {"\u0141\u00f3d\u017a \u00c6r\u00f8 Stra\u00dfe", "\u0142odz \u00e6r\u00f8 stra\u00dfe"},
        {"\u0130stanbul \u017fun \u00b5", "istanbul sun \u03bc"},  // case folding, not lowering
        {"\u0391\u03b8\u03ae\u03bd\u03b1 \u0419\u043e\u0433\u0443\u0440\u0442",
         "\u03b1\u03b8\u03ae\u03bd\u03b1 \u0439\u043e\u0433\u0443\u0440\u0442"},  // marks kept
        {"\u0438\u0306", "\u0439"},  // and composed again
        {"\u65e5\u672c\u8a9e\u3002\u30c6\u30b9\u30c8", "\u65e5\u672c\u8a9e \u30c6\u30b9\u30c8"},
    };
    for (const auto& [text, words] : cases) {
        EXPECT_EQ(wordsOf(text), words) << text;
    }
    // Appending separates what was there from the new words.
    std::string words = "quarterly review";
    appendSearchWords(words, "Hello");
    appendSearchWords(words, "");
    appendSearchWords(words, "W\u00f6rld");
    EXPECT_EQ(words, "quarterly review hello world");
}

TEST(SearchWordsTest, AQueryIsBlankOrHasWords) {
    EXPECT_EQ(searchQueryWords(""), std::nullopt);
    EXPECT_EQ(searchQueryWords(" \t\u3000 "), std::nullopt);
    EXPECT_EQ(searchQueryWords("!?"), std::optional<std::string>("")) << "typed, but no word";
    EXPECT_EQ(searchQueryWords(" Caf\u00e9 "), std::optional<std::string>("cafe"));
}

TEST(SearchWordsTest, QueryWordsMatchWholeWordsInOrderTheLastFromItsStart) {
    const std::string words = "quarterly review hello world";
    const std::pair<std::string, bool> cases[] = {
        {"quarterly", true},     {"quart", true},         {"review hello", true},
        {"review hel", true},    {"hello world", true},   {"quarterly review hello world", true},
        {"uarterly", false},     {"rev hello", false},    {"world hello", false},
        {"review world", false}, {"hello worlds", false}, {"", false},
    };
    for (const auto& [query, matches] : cases) {
        EXPECT_EQ(matchesSearchWords(words, query), matches) << query;
    }
    // A word that starts another word's end is not that word.
    EXPECT_TRUE(matchesSearchWords("preview review", "review"));
    EXPECT_FALSE(matchesSearchWords("preview", "review"));
}

}  // namespace
}  // namespace brimloft
