/*
 * Implements the out-of-line members of ChannelMap and ChannelValue. ChannelMap keeps its entries
 * in a vector: set and find scan it from the front, so a key's position is fixed by its first
 * insertion. Each typed read checks the variant with std::get_if and, on a mismatch, throws
 * FormatError whose text is built from describe for the wanted and the held type.
 */
#include "channel/channel_value.h"

#include "base/errors.h"

namespace brimloft {

// Going through set means a key repeated in the list keeps its first position but takes its last
// value: {{"a",1},{"b",2},{"a",3}} gives a=3, b.
ChannelMap::ChannelMap(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) {
        set(entry.first, entry.second);
    }
}

void ChannelMap::set(std::string key, ChannelValue value) {
    for (Entry& entry : _entries) {
        if (entry.first == key) {
            // Overwriting in place, rather than erasing and appending, keeps the key's original
            // place in iteration order.
            entry.second = std::move(value);
            return;
        }
    }
    _entries.emplace_back(std::move(key), std::move(value));
}

const ChannelValue* ChannelMap::find(std::string_view key) const {
    for (const Entry& entry : _entries) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

bool ChannelMap::operator==(const ChannelMap& other) const {
    // Compares entries pairwise in order, so two maps with the same pairs in a different order are
    // unequal.
    return _entries == other._entries;
}

const char* ChannelValue::describe(Type type) {
    switch (type) {
        case Type::null:
            return "null";
        case Type::boolean:
            return "a boolean";
        case Type::integer:
            return "an integer";
        case Type::floating:
            return "a double";
        case Type::string:
            return "a string";
        case Type::bytes:
            return "a byte buffer";
        case Type::list:
            return "a list";
        case Type::map:
            return "a map";
    }
    // Reached only by a Type outside the enumerators, such as one cast from an integer.
    return "an unknown value";
}

void ChannelValue::throwOutOfRange() {
    throw FormatError("integer out of the 64-bit signed range");
}

void ChannelValue::throwType(Type expected) const {
    throw FormatError(std::string("expected ") + describe(expected) + ", got " + describe(type()));
}

bool ChannelValue::asBool() const {
    if (const bool* value = std::get_if<bool>(&_value)) {
        return *value;
    }
    // throwType is [[noreturn]], so no return is needed after it.
    throwType(Type::boolean);
}

std::int64_t ChannelValue::asInt() const {
    if (const std::int64_t* value = std::get_if<std::int64_t>(&_value)) {
        return *value;
    }
    throwType(Type::integer);
}

double ChannelValue::asDouble() const {
    if (const double* value = std::get_if<double>(&_value)) {
        return *value;
    }
    throwType(Type::floating);
}

const std::string& ChannelValue::asString() const {
    if (const std::string* value = std::get_if<std::string>(&_value)) {
        return *value;
    }
    throwType(Type::string);
}

const QByteArray& ChannelValue::asBytes() const {
    if (const QByteArray* value = std::get_if<QByteArray>(&_value)) {
        return *value;
    }
    throwType(Type::bytes);
}

const ChannelList& ChannelValue::asList() const {
    if (const ChannelList* value = std::get_if<ChannelList>(&_value)) {
        return *value;
    }
    throwType(Type::list);
}

const ChannelMap& ChannelValue::asMap() const {
    if (const ChannelMap* value = std::get_if<ChannelMap>(&_value)) {
        return *value;
    }
    throwType(Type::map);
}

}  // namespace brimloft
