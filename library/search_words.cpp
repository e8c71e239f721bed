/*
 * Turns text into one string of folded words separated by single spaces, and matches typed query
 * words against such strings. `appendSearchWords` sends pure-ASCII text through a byte loop and
 * any other text through Qt normalisation and case folding. `searchQueryWords` builds the query
 * with that same call. `matchesSearchWords` then looks for the query as a substring that starts at
 * a word boundary. Both sides must come from `appendSearchWords` for a match to mean anything.
 */
#include "library/search_words.h"

#include <QChar>
#include <QList>
#include <QString>
#include <algorithm>

namespace brimloft {
namespace {

// Empty text counts as ASCII and goes to the byte loop, which appends nothing.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isWordCharacter(char32_t point) {
    return QChar::isLetterOrNumber(point) || QChar::category(point) == QChar::Other_PrivateUse;
}

// Transcripts are mostly ASCII: their words are cut and lowered in place, byte by byte.
void appendAsciiWords(std::string& words, std::string_view text) {
    // A separator clears `inWord`, so the next letter opens a new word with one space before it.
    // For example, "Hi, there" appended to "a" gives "a hi there".
    bool inWord = false;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9')) {
            inWord = false;
            continue;
        }
        if (!inWord && !words.empty()) {
            words += ' ';
        }
        inWord = true;
        // Only A–Z need lowering here, since every byte is below 0x80.
        words += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

void appendUnicodeWords(std::string& words, std::string_view text) {
    // Decomposed, a Latin letter's accents follow it as combining marks, which are dropped; the
    // marks of other scripts stay (a Cyrillic "й" is not an "и") and compose again.
    const QList<uint> decomposed =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
            .normalized(QString::NormalizationForm_D)
            .toUcs4();
    QList<uint> kept;
    kept.reserve(decomposed.size());
    // Holds whether the last non-mark code point was Latin. For example, "é" decomposes to "e"
    // plus U+0301, the mark is dropped, and "e" is left.
    bool afterLatin = false;
    for (const uint point : decomposed) {
        if (QChar::category(point) == QChar::Mark_NonSpacing) {
            if (afterLatin) {
                continue;
            }
        } else {
            afterLatin = QChar::script(point) == QChar::Script_Latin;
        }
        kept.push_back(point);
    }
    // Recomposes first so that the kept non-Latin marks join their letters again before case
    // folding, so "Résumé" ends as "resume".
    const QList<uint> folded =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size())
            .normalized(QString::NormalizationForm_C)
            .toCaseFolded()
            .toUcs4();
    QString word;
    const auto flush = [&] {
        if (word.isEmpty()) {
            return;
        }
        if (!words.empty()) {
            words += ' ';
        }
        words += word.toStdString();
        word.clear();
    };
    for (const uint point : folded) {
        if (isWordCharacter(point)) {
            const char32_t wide = point;
            // Appends one code point at a time; `fromUcs4` turns points above U+FFFF into a
            // surrogate pair.
            word.append(QString::fromUcs4(&wide, 1));
        } else {
            flush();
        }
    }
    // Emits a word that runs to the end of the text.
    flush();
}

}  // namespace

void appendSearchWords(std::string& words, std::string_view text) {
    if (isAscii(text)) {
        appendAsciiWords(words, text);
    } else {
        appendUnicodeWords(words, text);
    }
}

std::optional<std::string> searchQueryWords(std::string_view typed) {
    std::string words;
    appendSearchWords(words, typed);
    // Only whitespace gives none. Punctuation such as "!!" gives an empty string, which
    // `matchesSearchWords` never matches.
    if (words.empty() &&
        QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).trimmed().isEmpty()) {
        return std::nullopt;
    }
    return words;
}

bool matchesSearchWords(std::string_view words, std::string_view queryWords) {
    // An empty query matches nothing; a blank query is the caller's "match all".
    if (queryWords.empty()) {
        return false;
    }
    // Tries each occurrence in turn, restarting one byte later. For example, the query "cat" in
    // "scat cat" is found at 1 after "s", which is rejected, then at 5 after a space, which is
    // accepted.
    for (std::size_t at = words.find(queryWords); at != std::string_view::npos;
         at = words.find(queryWords, at + 1)) {
        if (at == 0 || words[at - 1] == ' ') {
            return true;
        }
    }
    return false;
}

}  // namespace brimloft
