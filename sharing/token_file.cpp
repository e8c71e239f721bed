/*
 * Converts between the token file's JSON and StoredTokens. Reading rejects text that is not JSON,
 * a value that is not an object, and tokens that are not text, while an unusable expiry quietly
 * becomes the epoch. Writing always emits all three keys, with null for a missing token. The
 * ordered_json type keeps the keys in the order they are written.
 */
#include "sharing/token_file.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;
using Milliseconds = std::chrono::milliseconds;

// An absent key and null both give none; any other non-string value throws.
std::optional<std::string> optionalText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw FormatError(std::string("The token file's \"") + key + "\" is not text.");
    }
    return found->get<std::string>();
}

// The expiry a WallTime can hold, or the epoch. The bounds are WallTime's own in milliseconds, so
// the conversion below can neither overflow nor round out of range.
WallTime expiryOf(const Json& object) {
    constexpr std::int64_t lowestMs =
        std::chrono::duration_cast<Milliseconds>(WallTime::duration::min()).count() + 1;
    constexpr std::int64_t highestMs =
        std::chrono::duration_cast<Milliseconds>(WallTime::duration::max()).count() - 1;
    const auto found = object.find("expiry");
    if (found == object.end()) {
        return WallTime{};
    }
    std::int64_t ms = 0;
    // Unsigned values are compared before the cast, because one above the int64 maximum, such as
    // 2^63, would turn negative when cast.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(highestMs)) {
            return WallTime{};
        }
        ms = static_cast<std::int64_t>(value);
    } else if (found->is_number_integer()) {
        // May be negative; the range check below still applies.
        ms = found->get<std::int64_t>();
    } else {
        return WallTime{};  // a fraction, an exponent, text: not what this system writes
    }
    if (ms < lowestMs || ms > highestMs) {
        return WallTime{};
    }
    return WallTime(std::chrono::duration_cast<WallTime::duration>(Milliseconds(ms)));
}

}  // namespace

StoredTokens parseTokenFile(std::string_view text) {
    Json object;
    try {
        object = Json::parse(text);
    } catch (const Json::exception&) {
        // Any parse error becomes FormatError, and the library's own message is dropped.
        throw FormatError("The token file is not JSON.");
    }
    if (!object.is_object()) {
        throw FormatError("The token file is not a JSON object.");
    }
    return StoredTokens{.access = optionalText(object, "access"),
                        .refresh = optionalText(object, "refresh"),
                        .expiry = expiryOf(object)};
}

std::string tokenFileText(const StoredTokens& tokens) {
    Json object = Json::object();
    object["access"] = tokens.access ? Json(*tokens.access) : Json(nullptr);
    object["refresh"] = tokens.refresh ? Json(*tokens.refresh) : Json(nullptr);
    // Floor rounds toward negative infinity, so 1500.7 ms is written as 1500 and -1.5 ms as -2. A
    // reread expiry is never later than the stored one.
    object["expiry"] = std::chrono::floor<Milliseconds>(tokens.expiry.time_since_epoch()).count();
    return object.dump();
}

}  // namespace brimloft
