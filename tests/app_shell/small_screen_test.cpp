// A screen smaller than the surfaces (the offscreen platform's 800x800): every surface opens
// inside it, and the size asked of the host, minimum included, is no larger than the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <string>

#include "app_core/window_places.h"
#include "app_core/window_sizes.h"
#include "app_shell/brimloft_app.h"
#include "app_shell/navigation.h"
#include "app_shell/page_stack.h"
#include "host_client/capture_channel.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

std::string text(const ChannelValue& size) {
    std::string out;
    for (const char* key : {"w", "h", "minW", "minH"}) {
        out += std::string(key) + "=" + std::to_string(size.asMap().find(key)->asInt()) + " ";
    }
    return out;
}


TEST(SmallScreenTest, EverySurfaceFitsTheScreen) {
    test::TempHome home;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    host.answer("setWindow", {});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(800, 800)) << "the offscreen platform's screen";
    {
        // The user left the library larger than this screen, on a larger one.
        WindowPlaces places;
        places.remember(Surface::library, QRect(900, 300, 1200, 900));
    }
    BrimloftApp window;
    PageStack& pages = window.pages();
    pages.setHome(new QLabel("home"));
    window.show();
    EXPECT_TRUE(screen.contains(window.frameGeometry()));

    // The window's frame (borders, title) is part of what must fit.
    const int wide = screen.width() - (window.frameGeometry().width() - window.width());
    const int tall = screen.height() - (window.frameGeometry().height() - window.height());
    struct Case {
        Surface surface;
        ChannelValue asked;
    };
    const Case cases[] = {
        {Surface::storyboard, ChannelMap{{"w", wide}, {"h", 740}, {"minW", wide}, {"minH", 620}}},
        {Surface::library, ChannelMap{{"w", wide}, {"h", tall}, {"minW", 760}, {"minH", 540}}},
        {Surface::settings, ChannelMap{{"w", 640}, {"h", 700}, {"minW", 560}, {"minH", 560}}},
    };
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.surface));
        openPage(pages, capture, new QLabel("page"), c.surface, Surface::palette);
        ++calls;
        ASSERT_TRUE(test::settle([&] { return host.calls().size() == calls; }));
        EXPECT_EQ(host.lastArguments("setWindow"), c.asked) << text(host.lastArguments("setWindow"));
        EXPECT_TRUE(screen.contains(window.frameGeometry()));
        pages.pop();
        ++calls;
        ASSERT_TRUE(test::settle([&] { return host.calls().size() == calls; }));
        EXPECT_EQ(host.lastArguments("setWindow"),
                  ChannelValue(ChannelMap{{"w", 420}, {"h", 640}, {"minW", 380}, {"minH", 540}}));
        EXPECT_TRUE(screen.contains(window.frameGeometry()));
    }
}

}  // namespace
}  // namespace brimloft
