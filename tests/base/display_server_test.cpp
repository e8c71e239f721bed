#include "base/display_server.h"

#include <gtest/gtest.h>

namespace brimloft {
namespace {

TEST(DisplayServerTest, WaylandWhenTheSessionOrItsSocketSaysSo) {
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        DisplayServer expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, DisplayServer::x11},
        {"x11", nullptr, DisplayServer::x11},
        {"tty", "", DisplayServer::x11},
        {"wayland", nullptr, DisplayServer::wayland},
        // A Wayland socket wins over a session type that says otherwise (a nested compositor).
        {"x11", "wayland-0", DisplayServer::wayland},
        {nullptr, "wayland-1", DisplayServer::wayland},
        {"Wayland", nullptr, DisplayServer::x11},  // the value is lower case by definition
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayServerFrom(c.sessionType, c.waylandDisplay), c.expected)
            << (c.sessionType ? c.sessionType : "(unset)") << " / "
            << (c.waylandDisplay ? c.waylandDisplay : "(unset)");
    }
}

}  // namespace
}  // namespace brimloft
