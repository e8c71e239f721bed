#include "app_core/window_sizes.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app_shell/brimloft_app.h"
#include "app_shell/navigation.h"
#include "app_shell/page_stack.h"
#include "host_client/capture_channel.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"

namespace brimloft {
namespace {

ChannelValue sizeArguments(std::int64_t w, std::int64_t h, std::int64_t minW, std::int64_t minH) {
    return ChannelMap{{"w", w}, {"h", h}, {"minW", minW}, {"minH", minH}};
}

class WindowSizesTest : public ::testing::Test {
  protected:
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
};

TEST_F(WindowSizesTest, EachSurfaceSendsItsFourNumbers) {
    host.answer("setWindow", {});
    struct Case {
        Surface surface;
        ChannelValue expected;
    };
    const Case cases[] = {
        {Surface::palette, sizeArguments(420, 640, 380, 540)},
        {Surface::storyboard, sizeArguments(1100, 740, 900, 620)},
        {Surface::library, sizeArguments(980, 700, 760, 540)},
        {Surface::settings, sizeArguments(640, 700, 560, 560)},
    };
    for (const Case& c : cases) {
        test::runTask(resizeFor(capture, c.surface));
        EXPECT_EQ(host.lastArguments("setWindow"), c.expected);
    }
}

TEST_F(WindowSizesTest, RefusedOrUnservedResizeCompletesNormally) {
    EXPECT_NO_THROW(test::runTask(resizeFor(capture, Surface::library)));  // not implemented
    host.fail("setWindow", "no window");
    EXPECT_NO_THROW(test::runTask(resizeFor(capture, Surface::library)));
    host.answer("setWindow", ChannelValue(QByteArray("unexpected")));
    EXPECT_NO_THROW(test::runTask(resizeFor(capture, Surface::library)));
    EXPECT_EQ(host.count("setWindow"), 3);
}

// Settles the calls that openPage started without waiting: the host has seen `expected` calls.
void settleCalls(const test::ScriptedHost& host, std::size_t expected) {
    ASSERT_TRUE(test::settle([&] { return host.calls().size() >= expected; }));
    ASSERT_EQ(host.calls().size(), expected);
}

TEST_F(WindowSizesTest, OpenedPageAsksForItsSurfaceAndClosingAsksForTheOpenersAgain) {
    host.answer("setWindow", {});
    BrimloftApp window;
    PageStack& pages = window.pages();
    auto* home = new QLabel("home");
    pages.setHome(home);
    bool closed = false;

    auto* library = new QLabel("library");
    openPage(pages, capture, library, Surface::library, Surface::palette, [&] { closed = true; });
    EXPECT_EQ(pages.currentWidget(), library) << "the page shows without waiting for the resize";
    settleCalls(host, 1);
    EXPECT_EQ(host.lastArguments("setWindow"), sizeArguments(980, 700, 760, 540));

    auto* editor = new QLabel("editor");
    openPage(pages, capture, editor, Surface::storyboard, Surface::library);
    settleCalls(host, 2);
    EXPECT_EQ(pages.depth(), 2);

    pages.pop();
    settleCalls(host, 3);
    EXPECT_EQ(pages.currentWidget(), library);
    EXPECT_EQ(host.lastArguments("setWindow"), sizeArguments(980, 700, 760, 540));
    EXPECT_FALSE(closed);

    pages.pop();
    settleCalls(host, 4);
    EXPECT_EQ(pages.currentWidget(), home);
    EXPECT_EQ(host.lastArguments("setWindow"), sizeArguments(420, 640, 380, 540));
    EXPECT_TRUE(closed);

    pages.pop();  // the home page stays
    EXPECT_EQ(pages.currentWidget(), home);
    EXPECT_EQ(host.count("setWindow"), 4);
}

TEST_F(WindowSizesTest, FailedResizeStillOpensThePage) {
    host.fail("setWindow", "no window");
    BrimloftApp window;
    window.pages().setHome(new QLabel("home"));
    auto* library = new QLabel("library");
    openPage(window.pages(), capture, library, Surface::library, Surface::palette);
    settleCalls(host, 1);
    EXPECT_EQ(window.pages().currentWidget(), library);
    EXPECT_EQ(window.windowTitle(), "Brimloft");
}

}  // namespace
}  // namespace brimloft
