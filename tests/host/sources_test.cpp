/*
 * Checks how the capture host lists, previews and selects capture sources on a live X display,
 * using the HostTest base's `capture`, `showPeerWindow` and `firstDisplay`. The listing puts
 * displays before windows and leaves out the test's own Qt window. FakeWindowManager writes EWMH
 * properties on the root window, so the listing must follow that stacking order and drop dock
 * windows. Thumbnails are checked by size and by pixel colour. `selectWith` starts `selectRegion`,
 * plays an xdotool gesture once the overlay is visible, and returns what the selection yields.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "host/region_overlay.h"
#include "host/x11_display.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

class SourcesTest : public HostTest {};

TEST_F(SourcesTest, ListsTheDisplayThenOtherProgramsWindowsButNotOurs) {
    const PeerWindow peer = showPeerWindow("Peer notes", 40, 40, 400, 300);
    QWidget ours;
    ours.setWindowTitle("Our own window");
    ours.resize(200, 200);
    ours.show();
    // Waiting until our window is exposed means it is mapped before the listing, so its absence
    // below shows it was filtered out, not merely unmapped yet.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ours));

    const std::vector<CaptureSource> sources = runTask(capture.listSources());
    ASSERT_GE(sources.size(), 2u);
    EXPECT_EQ(sources.front().kind, "display");
    // The label carries the display's pixel size, so this expects the display to be 1920 by 1080.
    EXPECT_EQ(sources.front().label, "Display 1 (1920\u00d71080)");
    const auto isWindow = [](const CaptureSource& s) { return s.kind == "window"; };
    // Displays first, then windows.
    EXPECT_TRUE(std::is_partitioned(sources.begin(), sources.end(),
                                    [&](const CaptureSource& s) { return !isWindow(s); }));
    std::vector<std::string> windows;
    for (const CaptureSource& source : sources) {
        if (isWindow(source)) {
            windows.push_back(source.label);
        }
    }
    EXPECT_EQ(windows, std::vector<std::string>{"Peer notes"});
    // By the partition check and the single-window check above, the first window here is the
    // peer's.
    const auto peerSource = std::find_if(sources.begin(), sources.end(), isWindow);
    EXPECT_EQ(peerSource->id, peer.id);
}

// Stands in for an EWMH window manager by putting its root-window properties in place, and takes
// them away again.
class FakeWindowManager {
  public:
    // The root window serves as its own supporting-check window. The ids are narrowed to
    // xcb_window_t to fit the 32-bit property format.
    explicit FakeWindowManager(const std::vector<std::int64_t>& stackingBottomToTop) {
        const xcb_window_t check = _x.root();
        xcb_change_property(_x.get(), XCB_PROP_MODE_REPLACE, _x.root(),
                            _x.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32, 1, &check);
        std::vector<xcb_window_t> clients(stackingBottomToTop.begin(), stackingBottomToTop.end());
        xcb_change_property(_x.get(), XCB_PROP_MODE_REPLACE, _x.root(),
                            _x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32,
                            static_cast<std::uint32_t>(clients.size()), clients.data());
        // Without this round trip the properties might not be on the server yet when the host
        // reads them.
        sync();
    }
    // Removing both properties lets each scope in a test start again from a display without a
    // manager.
    ~FakeWindowManager() {
        xcb_delete_property(_x.get(), _x.root(), _x.atom("_NET_SUPPORTING_WM_CHECK"));
        xcb_delete_property(_x.get(), _x.root(), _x.atom("_NET_CLIENT_LIST_STACKING"));
        sync();
    }
    void markDock(std::int64_t window) {
        const xcb_atom_t dock = _x.atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(_x.get(), XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window),
                            _x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        sync();
    }

  private:
    // The focus reply comes back only after the server has handled every earlier request on this
    // connection. xcb allocates the reply, so it is freed here.
    void sync() {
        std::free(xcb_get_input_focus_reply(_x.get(), xcb_get_input_focus(_x.get()), nullptr));
    }
    host::XcbConnection _x;
};

std::vector<std::string> windowLabels(MethodChannelCapture& capture) {
    std::vector<std::string> labels;
    for (const CaptureSource& source : runTask(capture.listSources())) {
        if (source.kind == "window") {
            labels.push_back(source.label);
        }
    }
    return labels;
}

TEST_F(SourcesTest, WithAWindowManagerItsClientsAreListedFrontToBack) {
    const PeerWindow editor = showPeerWindow("Editor", 0, 0, 300, 200);
    const PeerWindow panel = showPeerWindow("Panel", 0, 300, 300, 40);
    const PeerWindow stray = showPeerWindow("Not managed", 400, 0, 300, 200);
    {
        // The stacking list runs bottom to top, so "Editor" is under "Panel", and "Not managed" is
        // absent from the list.
        FakeWindowManager manager({editor.id, panel.id});
        manager.markDock(panel.id);
        // Docks are furniture, and windows the manager does not list are not offered.
        EXPECT_EQ(windowLabels(capture), std::vector<std::string>{"Editor"});
    }
    {
        FakeWindowManager manager({stray.id, editor.id});
        // Here "Editor" is on top of "Not managed", so listing front to back puts "Editor" first.
        EXPECT_EQ(windowLabels(capture), (std::vector<std::string>{"Editor", "Not managed"}));
    }
}

TEST_F(SourcesTest, ThumbnailsShowTheSourceNoWiderThanAsked) {
    const PeerWindow peer = showPeerWindow("Peer", 0, 0, 1920, 1080);
    const CaptureSource display = firstDisplay();

    const QImage whole = decodePng(runTask(capture.sourceThumbnail(display)));
    // 1920 by 1080 scaled to a width of 360 gives 1080 × 360 / 1920 = 202.5, which comes out as
    // 203.
    EXPECT_EQ(whole.size(), QSize(360, 203));

    const CaptureSource window{"window", peer.id, "Peer", std::nullopt};
    EXPECT_EQ(decodePng(runTask(capture.sourceThumbnail(window))).width(), 360);

    CaptureSource region = display;
    region.kind = "region";
    region.rect = CaptureRect{10, 10, 200, 100};
    const QImage small = decodePng(runTask(capture.sourceThumbnail(region)));
    // A 200 by 100 region is narrower than 360, so it keeps its own size and is not enlarged.
    EXPECT_EQ(small.size(), QSize(200, 100));
    // The peer paints its background dark blue; the top left corner of the region shows it.
    const QColor corner = small.pixelColor(0, 0);
    EXPECT_LT(corner.red(), 60);
    EXPECT_GT(corner.blue(), 60);

    // No display has id 424242, so the call must fail with ChannelError instead of returning an
    // image.
    EXPECT_THROW(runTask(capture.sourceThumbnail({"display", 424242, "gone", std::nullopt})),
                 ChannelError);
}

// The mean of red, green and blue over `area`, 0 to 255.
double meanLevel(const QImage& image, const QRect& area) {
    double total = 0;
    // The bounds are inclusive and QRect's bottom is top + height − 1. So QRect(300, 250, 700,
    // 400) covers x 300 to 999 and y 250 to 649, which is 280000 pixels.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor color = image.pixelColor(x, y);
            total += color.red() + color.green() + color.blue();
        }
    }
    return total / (3.0 * area.width() * area.height());
}

// Returns null while no RegionOverlay is visible, which the polling below relies on.
QWidget* visibleOverlay() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<host::RegionOverlay*>(widget) != nullptr && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// Runs "selectRegion" while `gesture` is played with xdotool once the overlay is up; `whileShown`
// may look at the overlay first.
std::optional<CaptureSource> selectWith(MethodChannelCapture& capture, const QStringList& gesture,
                                        const std::function<void(QWidget&)>& whileShown = {}) {
    // The selection is started before waiting, so the overlay is up before xdotool sends any
    // input; otherwise the gesture would land on whatever lies beneath.
    auto selecting = capture.selectRegion();
    EXPECT_TRUE(QTest::qWaitFor([] { return visibleOverlay() != nullptr; }));
    // The overlay is looked up again because qWaitFor may have timed out; the failed EXPECT lets
    // the run go on.
    if (whileShown && visibleOverlay() != nullptr) {
        whileShown(*visibleOverlay());
    }
    run("xdotool", gesture);
    return runTask(std::move(selecting));
}

TEST_F(SourcesTest, RegionIsDraggedOutOnTheOverlay) {
    const CaptureSource display = firstDisplay();
    const std::optional<CaptureSource> region =
        selectWith(capture, {"mousemove", "100", "120", "mousedown", "1", "mousemove", "300", "250",
                             "mousemove", "740", "480", "mouseup", "1"});
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->kind, "region");
    EXPECT_EQ(region->id, display.id);
    EXPECT_EQ(region->label, "Region 640\u00d7360");
    EXPECT_EQ(region->rect, (CaptureRect{100, 120, 640, 360}));
}

TEST_F(SourcesTest, OverlayShowsTheDisplayBeneathIt) {
    const PeerWindow peer = showPeerWindow("Peer", 200, 150, 900, 600);
    const auto region = selectWith(capture, {"key", "Escape"}, [](QWidget& overlay) {
        const QImage shown = overlay.grab().toImage();
        // Dimmed, the peer's picture still shows; beside it the bare root window is black.
        EXPECT_GT(meanLevel(shown, QRect(300, 250, 700, 400)), 15.0);
        EXPECT_LT(meanLevel(shown, QRect(1300, 800, 400, 200)), 3.0);
    });
    EXPECT_FALSE(region.has_value());
}

TEST_F(SourcesTest, EscapeOrARightClickCancelsTheRegion) {
    EXPECT_FALSE(selectWith(capture, {"mousemove", "50", "50", "key", "Escape"}).has_value());
    // A right click during a drag cancels it as well, giving no region.
    EXPECT_FALSE(selectWith(capture, {"mousemove", "50", "50", "mousedown", "1", "mousemove", "200",
                                      "200", "click", "3"})
                     .has_value());
}

}  // namespace
}  // namespace brimloft::test
