// The form of drive_token.json: the tokens a sign-in keeps between runs. Plain functions, any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time_text.h"

namespace brimloft {

struct StoredTokens {
    std::optional<std::string> access;
    std::optional<std::string> refresh;
    WallTime expiry{};  // the epoch when unknown: the access token counts as expired

    bool operator==(const StoredTokens&) const = default;
};

// Reads the file's text: a JSON object whose "access" and "refresh" are text or null (absent counts
// as null) and whose "expiry" is milliseconds since the epoch. Throws FormatError when the text is
// not such an object. An "expiry" that is absent, not an integer, or beyond what a WallTime holds
// reads as the epoch, so the access token is refreshed before it is used; it is range-checked
// before any conversion.
StoredTokens parseTokenFile(std::string_view text);

// The file's text: compact JSON, keys "access", "refresh", "expiry" in that order, the expiry in
// whole milliseconds rounded toward negative infinity.
std::string tokenFileText(const StoredTokens& tokens);

}  // namespace brimloft
