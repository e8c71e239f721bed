// Reads the argument map of a call on the host's side; a missing or mistyped member becomes an
// error reply that names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "channel/channel_value.h"

namespace brimloft::host {

class Arguments {
  public:
    // Throws MethodCallError unless `value` is a map.
    Arguments(const ChannelValue& value, const char* method);

    std::int64_t integer(const char* key) const;
    std::int64_t integer(const char* key, std::int64_t low, std::int64_t high) const;
    std::optional<std::int64_t> optionalInteger(const char* key) const;
    bool boolean(const char* key) const;
    // Absent or null reads as `absent`.
    bool optionalBoolean(const char* key, bool absent) const;
    const std::string& string(const char* key) const;
    // Absent or null reads as "".
    std::string optionalString(const char* key) const;
    const ChannelList& list(const char* key) const;

  private:
    const ChannelValue& member(const char* key, ChannelValue::Type type) const;

    const ChannelMap* _map;
    std::string _method;
};

}  // namespace brimloft::host
