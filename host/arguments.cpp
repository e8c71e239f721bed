/*
 * Reads a call's argument map one member at a time. Every required reader goes through one lookup
 * that checks both presence and type, and throws MethodCallError naming the key. The optional
 * readers first turn an absent or null member into their default, then reuse the required reader.
 */
#include "host/arguments.h"

#include "channel/method_channel.h"

namespace brimloft::host {

Arguments::Arguments(const ChannelValue& value, const char* method) : _method(method) {
    if (value.type() != ChannelValue::Type::map) {
        throw MethodCallError(_method + " takes a map of arguments");
    }
    // The map is held by pointer, so `value` must outlive this object.
    _map = &value.asMap();
}

const ChannelValue& Arguments::member(const char* key, ChannelValue::Type type) const {
    const ChannelValue* value = _map->find(key);
    // An absent member and a wrongly typed one give the same error. A null member also fails here,
    // which is why the optional readers test for null first.
    if (value == nullptr || value->type() != type) {
        throw MethodCallError(std::string("\"") + key + "\" must be " +
                              ChannelValue::describe(type));
    }
    return *value;
}

std::int64_t Arguments::integer(const char* key) const {
    return member(key, ChannelValue::Type::integer).asInt();
}

std::int64_t Arguments::integer(const char* key, std::int64_t low, std::int64_t high) const {
    const std::int64_t value = integer(key);
    // The bounds are inclusive: with low 0 and high 10, both 0 and 10 pass and 11 throws.
    if (value < low || value > high) {
        throw MethodCallError(std::string("\"") + key + "\" must lie between " +
                              std::to_string(low) + " and " + std::to_string(high));
    }
    return value;
}

std::optional<std::int64_t> Arguments::optionalInteger(const char* key) const {
    const ChannelValue* value = _map->find(key);
    if (value == nullptr || value->isNull()) {
        return std::nullopt;
    }
    // The member is present and not null, so a member of another type still throws instead of
    // reading as absent.
    return integer(key);
}

bool Arguments::boolean(const char* key) const {
    return member(key, ChannelValue::Type::boolean).asBool();
}

bool Arguments::optionalBoolean(const char* key, bool absent) const {
    const ChannelValue* value = _map->find(key);
    if (value == nullptr || value->isNull()) {
        return absent;
    }
    return boolean(key);
}

const std::string& Arguments::string(const char* key) const {
    return member(key, ChannelValue::Type::string).asString();
}

std::string Arguments::optionalString(const char* key) const {
    const ChannelValue* value = _map->find(key);
    if (value == nullptr || value->isNull()) {
        return {};
    }
    // Returns a copy, unlike string(), because the empty result has no stored member to refer to.
    return string(key);
}

const ChannelList& Arguments::list(const char* key) const {
    return member(key, ChannelValue::Type::list).asList();
}

}  // namespace brimloft::host
