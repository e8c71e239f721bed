// The words the library's search compares: text cut into words and folded so that case and the
// accents of Latin letters do not matter ("Résumé" and "RESUME" are both "resume"). The index and
// the in-memory search both compare these, so they agree on what matches. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimloft {

// Appends the words of `text` to `words`, one space before each word when `words` is not empty.
// A word is a run of letters and digits (and private-use characters); everything else separates.
// Folding: Unicode case folding, and the combining accents of Latin letters removed.
void appendSearchWords(std::string& words, std::string_view text);

// What a typed query asks for: none when it is blank (every recording matches), else its words as
// `appendSearchWords` makes them, which are empty when it holds no word (nothing matches).
std::optional<std::string> searchQueryWords(std::string_view typed);

// Whether the words of a recording hold the query's words in the same order, next to one another,
// each equal to a word of the recording except the last, which may be the start of one (what is
// typed last may be unfinished). Both sides as `appendSearchWords` makes them.
bool matchesSearchWords(std::string_view words, std::string_view queryWords);

}  // namespace brimloft
