/*
 * Exercises the window service end to end: a CaptureHost serves a real QWidget on a shared
 * ChannelMessenger, and the app side calls setWindow through that messenger. The arguments are
 * width, height, minimum width and minimum height. Each valid call sets both the size and the
 * minimum, including a shrink. Malformed arguments must fail with a ChannelError and leave the
 * widget as it was.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "host/capture_host.h"
#include "host_client/capture_channel.h"
#include "tests/support/run_task.h"

namespace brimloft {
namespace {

TEST(WindowServiceTest, SetWindowSizesTheMainWindowAndItsMinimum) {
    ChannelMessenger messenger;
    QWidget window;
    host::CaptureHost captureHost(messenger, window);
    MethodChannelCapture capture(messenger);

    test::runTask(capture.setWindow(1100, 740, 900, 620));
    EXPECT_EQ(window.size(), QSize(1100, 740));
    EXPECT_EQ(window.minimumSize(), QSize(900, 620));

    // A smaller size follows, with its smaller minimum.
    test::runTask(capture.setWindow(420, 640, 380, 540));
    EXPECT_EQ(window.size(), QSize(420, 640));
    EXPECT_EQ(window.minimumSize(), QSize(380, 540));
}

TEST(WindowServiceTest, MalformedArgumentsAreRefusedAndChangeNothing) {
    ChannelMessenger messenger;
    QWidget window;
    // A known starting size lets the final check show that no refused call resized the widget.
    window.resize(500, 500);
    host::CaptureHost captureHost(messenger, window);
    MethodChannel raw(messenger, "brimloft/capture", ChannelEnd::app);

    // The cases are a null value, a map without minH, a double width, and a negative width.
    const ChannelValue cases[] = {
        ChannelValue(),
        ChannelMap{{"w", 1100}, {"h", 740}, {"minW", 900}},
        ChannelMap{{"w", 1100.0}, {"h", 740}, {"minW", 900}, {"minH", 620}},
        ChannelMap{{"w", -1}, {"h", 740}, {"minW", 900}, {"minH", 620}},
    };
    for (const ChannelValue& arguments : cases) {
        EXPECT_THROW(test::runTask(raw.invokeMethod("setWindow", arguments)), ChannelError);
    }
    EXPECT_EQ(window.size(), QSize(500, 500));
}

}  // namespace
}  // namespace brimloft
