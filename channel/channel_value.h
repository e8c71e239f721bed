// The values a method channel carries, with the strict typing of the standard method codec:
// null, bool, 64-bit integer, double, UTF-8 string, bytes, list, and a map with string keys that
// keeps insertion order. An integer is never read as a double, nor a double as an integer.
#pragma once

#include <QByteArray>
#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace brimloft {

class ChannelValue;
using ChannelList = std::vector<ChannelValue>;

// A string-keyed map in insertion order; maps on a channel are small, so lookups scan.
class ChannelMap {
  public:
    using Entry = std::pair<std::string, ChannelValue>;

    ChannelMap() = default;
    ChannelMap(std::initializer_list<Entry> entries);

    // Sets `key`; a new key goes last, an existing key keeps its place.
    void set(std::string key, ChannelValue value);
    // The value under `key`, or nullptr when absent.
    const ChannelValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }
    bool operator==(const ChannelMap& other) const;

  private:
    std::vector<Entry> _entries;
};

class ChannelValue {
  public:
    enum class Type { null, boolean, integer, floating, string, bytes, list, map };

    ChannelValue() = default;
    ChannelValue(std::nullptr_t) {}
    ChannelValue(bool value) : _value(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) ChannelValue(T value)
        : _value(checkedInteger(value)) {}
    ChannelValue(double value) : _value(value) {}
    ChannelValue(std::string value) : _value(std::move(value)) {}
    ChannelValue(const char* value) : _value(std::string(value)) {}
    ChannelValue(QByteArray value) : _value(std::move(value)) {}
    ChannelValue(ChannelList value) : _value(std::move(value)) {}
    ChannelValue(ChannelMap value) : _value(std::move(value)) {}

    Type type() const { return static_cast<Type>(_value.index()); }
    bool isNull() const { return type() == Type::null; }

    // Typed reads; each throws FormatError ("expected an integer, got a double") on another type.
    bool asBool() const;
    std::int64_t asInt() const;
    double asDouble() const;
    const std::string& asString() const;
    const QByteArray& asBytes() const;
    const ChannelList& asList() const;
    const ChannelMap& asMap() const;

    bool operator==(const ChannelValue& other) const { return _value == other._value; }

    // "null", "a boolean", "an integer", … for error texts.
    static const char* describe(Type type);

  private:
    template <std::integral T>
    static std::int64_t checkedInteger(T value) {
        if constexpr (std::unsigned_integral<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > static_cast<T>(INT64_MAX)) {
                throwOutOfRange();
            }
        }
        return static_cast<std::int64_t>(value);
    }
    [[noreturn]] static void throwOutOfRange();
    [[noreturn]] void throwType(Type expected) const;

    std::variant<std::monostate, bool, std::int64_t, double, std::string, QByteArray, ChannelList,
                 ChannelMap>
        _value;
};

}  // namespace brimloft
