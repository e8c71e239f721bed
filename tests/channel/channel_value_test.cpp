/*
 * Checks ChannelValue, the typed value passed over channels, and the ordered ChannelMap. A value
 * reads back only as the type it was built with; any other accessor throws a FormatError that
 * names both types. Integers of every width become a 64-bit signed integer and are refused when
 * they do not fit. Maps keep insertion order, replace a key in place, and compare equal only with
 * the same order. Values nest as lists of maps and byte buffers.
 */
#include "channel/channel_value.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"

namespace brimloft {
namespace {

// Runs a read and gives back the text of the FormatError it throws, or "no error" when none is
// thrown; other exceptions pass through.
std::string failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const FormatError& error) {
        return error.what();
    }
    return "no error";
}

TEST(ChannelValueTest, ReadsOnlyTheTypeItHolds) {
    const ChannelValue integer(std::int64_t{60000});
    const ChannelValue floating(60000.0);
    const ChannelValue boolean(true);
    const ChannelValue text("60000");
    const ChannelValue null;

    EXPECT_EQ(integer.asInt(), 60000);
    EXPECT_EQ(floating.asDouble(), 60000.0);
    EXPECT_TRUE(boolean.asBool());
    EXPECT_EQ(text.asString(), "60000");
    EXPECT_TRUE(null.isNull());

    struct Case {
        std::function<void()> read;
        const char* expected;
    };
    // No conversions between types: even the integer 60000 will not read as a double, and the text
    // "60000" will not read as an integer.
    const Case cases[] = {
        {[&] { integer.asDouble(); }, "expected a double, got an integer"},
        {[&] { floating.asInt(); }, "expected an integer, got a double"},
        {[&] { boolean.asInt(); }, "expected an integer, got a boolean"},
        {[&] { text.asInt(); }, "expected an integer, got a string"},
        {[&] { null.asString(); }, "expected a string, got null"},
        {[&] { integer.asMap(); }, "expected a map, got an integer"},
        {[&] { text.asList(); }, "expected a list, got a string"},
        {[&] { text.asBytes(); }, "expected a byte buffer, got a string"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(c.read), c.expected);
    }
}

TEST(ChannelValueTest, IntegersOfEveryWidthAreInt64AndOutOfRangeIsRefused) {
    EXPECT_EQ(ChannelValue(7).type(), ChannelValue::Type::integer);
    EXPECT_EQ(ChannelValue(7u).asInt(), 7);
    // The largest unsigned value that fits is taken; one more throws while the value is still
    // being constructed.
    EXPECT_EQ(ChannelValue(std::uint64_t{INT64_MAX}).asInt(), INT64_MAX);
    EXPECT_EQ(failureOf([] { ChannelValue(std::uint64_t{INT64_MAX} + 1); }),
              "integer out of the 64-bit signed range");
    // Equality compares the type as well as the value, so 1, 1.0 and true are three different
    // values.
    EXPECT_NE(ChannelValue(1), ChannelValue(1.0));
    EXPECT_NE(ChannelValue(1), ChannelValue(true));
}

TEST(ChannelValueTest, MapsKeepInsertionOrderAndReplaceInPlace) {
    ChannelMap map{{"kind", "display"}, {"id", 1}, {"mic", true}};
    map.set("path", "/m.mp4");
    // Setting a key that exists replaces its value and keeps its place, so "id" stays second and
    // only "path" is added at the end.
    map.set("id", 2);
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "mic", "path"}));
    EXPECT_EQ(map.find("id")->asInt(), 2);
    // find gives a pointer to the value, or nullptr for a key that is not there.
    EXPECT_EQ(map.find("absent"), nullptr);
    EXPECT_NE(map, (ChannelMap{{"id", 2}, {"kind", "display"}, {"mic", true}, {"path", "/m.mp4"}}))
        << "order is part of a map's identity on the wire";

    const ChannelValue nested(
        ChannelList{ChannelMap{{"inMs", 0}, {"outMs", 1000}}, QByteArray("\x89PNG")});
    EXPECT_EQ(nested.asList()[0].asMap().find("outMs")->asInt(), 1000);
    EXPECT_EQ(nested.asList()[1].asBytes(), QByteArray("\x89PNG"));
}

}  // namespace
}  // namespace brimloft
