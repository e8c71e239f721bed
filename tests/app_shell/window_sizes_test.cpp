/*
 * Drives window resizing and placement through a scripted host that answers on the same messenger
 * the capture sends on. resizeFor turns a surface's size into one "setWindow" call carrying w, h,
 * minW and minH. openPage shows a page at once and resizes in the background, and popping a page
 * asks for its opener's surface again. Where each surface was left is kept by WindowPlaces in the
 * temporary home's preferences. A remembered place is pulled back inside the available screen area
 * before it is used.
 */
#include "app_core/window_sizes.h"

#include "app_core/window_places.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "app_shell/brimloft_app.h"
#include "app_shell/navigation.h"
#include "app_shell/page_stack.h"
#include "host_client/capture_channel.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

// Builds the exact map the host should receive, so a check against lastArguments compares all four
// keys at once.
ChannelValue sizeArguments(std::int64_t w, std::int64_t h, std::int64_t minW, std::int64_t minH) {
    return ChannelMap{{"w", w}, {"h", h}, {"minW", minW}, {"minH", minH}};
}

// Members are built in declaration order: the temporary home comes first, then the host and the
// capture, both on one messenger, so anything sent through capture is answered by host.
class WindowSizesTest : public ::testing::Test {
  protected:
    test::TempHome home;  // the window places go to its prefs.json
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
};

TEST_F(WindowSizesTest, EachSurfaceSendsItsFourNumbers) {
    // An empty answer lets every resize finish; without it the calls would have no scripted reply.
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
    // Each resize runs to its end before the check, so lastArguments holds the call for this
    // case's surface and not an earlier one.
    for (const Case& c : cases) {
        test::runTask(resizeFor(capture, sizeOf(c.surface)));
        EXPECT_EQ(host.lastArguments("setWindow"), c.expected);
    }
}

// Three outcomes must all finish without throwing: no answer scripted at all, an error reply, and
// a reply of the wrong type (a byte array). Each one still reaches the host, so the count is 3.
TEST_F(WindowSizesTest, RefusedOrUnservedResizeCompletesNormally) {
    EXPECT_NO_THROW(test::runTask(resizeFor(capture, sizeOf(Surface::library))));  // not implemented
    host.fail("setWindow", "no window");
    EXPECT_NO_THROW(test::runTask(resizeFor(capture, sizeOf(Surface::library))));
    host.answer("setWindow", ChannelValue(QByteArray("unexpected")));
    EXPECT_NO_THROW(test::runTask(resizeFor(capture, sizeOf(Surface::library))));
    EXPECT_EQ(host.count("setWindow"), 3);
}

// Settles the calls that openPage started without waiting: the host has seen `expected` calls.
void settleCalls(const test::ScriptedHost& host, std::size_t expected) {
    // settle waits for at least `expected` calls, and the equality check then catches any extra
    // ones. A fatal assert here ends only this helper, not the calling test.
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
    // The library is opened over home with palette as the surface to return to. The callback sets
    // `closed` only when this page is popped.
    openPage(pages, capture, library, Surface::library, Surface::palette, [&] { closed = true; });
    EXPECT_EQ(pages.currentWidget(), library) << "the page shows without waiting for the resize";
    settleCalls(host, 1);
    EXPECT_EQ(host.lastArguments("setWindow"), sizeArguments(980, 700, 760, 540));

    auto* editor = new QLabel("editor");
    openPage(pages, capture, editor, Surface::storyboard, Surface::library);
    settleCalls(host, 2);
    EXPECT_EQ(pages.depth(), 2);

    // Popping the editor returns to the library, its opener, so the library's 980x700 is asked for
    // again. `closed` stays false because the callback belongs to the library page.
    pages.pop();
    settleCalls(host, 3);
    EXPECT_EQ(pages.currentWidget(), library);
    EXPECT_EQ(host.lastArguments("setWindow"), sizeArguments(980, 700, 760, 540));
    EXPECT_FALSE(closed);

    // Popping the library asks for the palette's 420x640 and runs the library's close callback.
    pages.pop();
    settleCalls(host, 4);
    EXPECT_EQ(pages.currentWidget(), home);
    EXPECT_EQ(host.lastArguments("setWindow"), sizeArguments(420, 640, 380, 540));
    EXPECT_TRUE(closed);

    pages.pop();  // the home page stays
    EXPECT_EQ(pages.currentWidget(), home);
    // The refused pop sent nothing, so the count stays at four.
    EXPECT_EQ(host.count("setWindow"), 4);
}

// A failed resize must neither keep the page from showing nor change the window title.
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

// The window is moved as the user would; the frame is where it ends up on the desktop.
bool movedTo(QWidget& window, QPoint place) {
    // Moves are applied by the window system later, so the frame is polled until its top-left
    // lands exactly on `place`.
    window.move(place);
    return test::settle([&] { return window.frameGeometry().topLeft() == place; });
}

// Formats a frame for failure messages as "x,y wxh", for example "40,60 1100x740".
std::string text(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
           std::to_string(rect.width()) + "x" + std::to_string(rect.height());
}

// Checks the whole frame, decoration included, against the available area of the primary screen.
bool insideTheScreen(const QWidget& window) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    return available.contains(window.frameGeometry());
}

// The editor opened low on the screen ran past its bottom, and the window wandered sideways from
// page to page: each surface now opens inside the screen, where the user last left it.
TEST_F(WindowSizesTest, EachSurfaceOpensInsideTheScreenWhereTheUserLeftIt) {
    host.answer("setWindow", {});
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The storyboard's 740 pixels of height plus 40 of headroom must fit, or the inside-the-screen
    // check could never pass.
    ASSERT_GE(available.height(), 740 + 40) << "the editor must fit this screen";
    BrimloftApp window;
    PageStack& pages = window.pages();
    pages.setHome(new QLabel("home"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Put 700 pixels above the bottom: the 640-high palette fits there, but a 740-high editor
    // would run at least 40 past the bottom, so the window has to move up.
    const QPoint low(available.left() + 300, available.bottom() - 700);
    ASSERT_TRUE(movedTo(window, low));

    openPage(pages, capture, new QLabel("editor"), Surface::storyboard, Surface::palette);
    settleCalls(host, 1);
    EXPECT_EQ(host.lastArguments("setWindow"), sizeArguments(1100, 740, 900, 620));
    EXPECT_EQ(window.size(), QSize(1100, 740));
    ASSERT_TRUE(test::settle([&] { return insideTheScreen(window); })) << text(window.frameGeometry());
    // Only the vertical position is corrected; the left edge stays at low.x().
    EXPECT_EQ(window.frameGeometry().left(), low.x()) << "it does not jump sideways";

    // The user puts the editor elsewhere and goes back: each surface returns to its own place.
    const QPoint editorPlace(available.left() + 40, available.top() + 60);
    ASSERT_TRUE(movedTo(window, editorPlace));
    // Back on the palette, the window takes the palette's size and its remembered place `low`, not
    // the place where the editor was left.
    pages.pop();
    settleCalls(host, 2);
    EXPECT_EQ(window.size(), QSize(420, 640));
    ASSERT_TRUE(test::settle([&] { return window.frameGeometry().topLeft() == low; }))
        << text(window.frameGeometry());
    // Reopening the editor uses the editor's own remembered place.
    openPage(pages, capture, new QLabel("editor"), Surface::storyboard, Surface::palette);
    ASSERT_TRUE(test::settle([&] { return window.frameGeometry().topLeft() == editorPlace; }))
        << text(window.frameGeometry());

    // The places outlive the run, in the preferences.
    window.close();
    // A fresh WindowPlaces reads the stored places back; each surface keeps the top-left it was
    // last left at.
    const WindowPlaces places;
    ASSERT_TRUE(places.place(Surface::storyboard).has_value());
    EXPECT_EQ(places.place(Surface::storyboard)->topLeft(), editorPlace);
    ASSERT_TRUE(places.place(Surface::palette).has_value());
    EXPECT_EQ(places.place(Surface::palette)->topLeft(), low);
}

// A place remembered on a screen that is gone (or before the screen shrank) comes back whole on
// the screen there is, in the size it was left in.
TEST_F(WindowSizesTest, PlaceOffEveryScreenComesBackOnTheScreen) {
    host.answer("setWindow", {});
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        WindowPlaces places;
        // The library place lies 2000 pixels past the right edge and 500 below the bottom, with a
        // size of 1000x720. The palette place lies 900 pixels left of the screen.
        places.remember(Surface::library, QRect(available.right() + 2000, available.bottom() + 500,
                                                1000, 720));
        places.remember(Surface::palette, QRect(available.left() - 900, available.top() + 100,
                                                420, 640));
    }
    BrimloftApp window;
    window.pages().setHome(new QLabel("home"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(test::settle([&] { return insideTheScreen(window); })) << text(window.frameGeometry());
    // The palette place is shifted right until it starts at the screen's left edge.
    EXPECT_EQ(window.frameGeometry().left(), available.left()) << "the palette's place, moved in";

    openPage(window.pages(), capture, new QLabel("library"), Surface::library, Surface::palette);
    settleCalls(host, 1);
    // The remembered 1000x720 replaces the library's default 980x700, while the minimums stay the
    // surface's own, 760x540.
    EXPECT_EQ(host.lastArguments("setWindow"), sizeArguments(1000, 720, 760, 540));
    ASSERT_TRUE(test::settle([&] { return insideTheScreen(window); })) << text(window.frameGeometry());
    EXPECT_EQ(window.size(), QSize(1000, 720));
    // The place was off both the right and the bottom, so it is pulled in until its corner meets
    // the screen's bottom-right corner.
    EXPECT_EQ(window.frameGeometry().bottomRight(), available.bottomRight());
}

}  // namespace
}  // namespace brimloft
