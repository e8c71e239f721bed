/*
 * Checks that the host's Alt+Super hotkeys reach the application's end of the channel, using
 * xdotool to press real keys on the X server and a QSignalSpy to wait for the named handler to
 * fire. Each test builds a HotkeyLog on the fixture's capture, which turns the three handlers into
 * one `pressed` signal carrying "toggle", "pause" or "scrap". The keys are Alt+Super with R, P or
 * BackSpace. The last test first lets a second X connection grab Alt+Super+P, then rebuilds the
 * host. It expects that key to be reported once on stderr, in the host's unavailable list and in
 * the recorder's permissions, while R keeps working.
 */
#include "host/hotkeys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QSignalSpy>

#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

// Receives the hotkey calls on the application's end, as the recorder store does.
class HotkeyLog : public QObject {
    Q_OBJECT
  public:
    explicit HotkeyLog(MethodChannelCapture& capture) {
        // The handlers are given in the order toggle, pause, scrap. Each only emits its name, so a
        // test can wait for it through the event loop with a QSignalSpy.
        capture.setHotkeyHandlers([this] { emit pressed("toggle"); },
                                  [this] { emit pressed("pause"); },
                                  [this] { emit pressed("scrap"); });
    }

  signals:
    void pressed(QString which);
};

void pressKeys(const char* keys) {
    // --clearmodifiers makes xdotool lift any modifiers already held for the press, so only the
    // keys named in `keys` are down.
    run("xdotool", {"key", "--clearmodifiers", keys});
}

class HotkeysTest : public HostTest {};

TEST_F(HotkeysTest, KeyPressesReachTheApplication) {
    HotkeyLog log(capture);
    QSignalSpy spy(&log, &HotkeyLog::pressed);
    const std::pair<const char*, const char*> cases[] = {
        {"alt+super+r", "toggle"}, {"alt+super+p", "pause"}, {"alt+super+BackSpace", "scrap"}};
    for (const auto& [keys, expected] : cases) {
        SCOPED_TRACE(keys);
        // The spy is cleared for each case, so takeFirst reads the signal from this key and not
        // from an earlier one.
        spy.clear();
        pressKeys(keys);
        ASSERT_TRUE(spy.wait(5000));
        EXPECT_EQ(spy.takeFirst().at(0).toString(), expected);
    }
}

TEST_F(HotkeysTest, WorkWithNumLockOn) {
    HotkeyLog log(capture);
    QSignalSpy spy(&log, &HotkeyLog::pressed);
    pressKeys("Num_Lock");
    pressKeys("alt+super+r");
    // The result is kept and Num Lock is pressed again before asserting, so a failed wait still
    // leaves Num Lock as it was for later tests.
    const bool arrived = spy.wait(5000);
    pressKeys("Num_Lock");
    ASSERT_TRUE(arrived);
    EXPECT_EQ(spy.takeFirst().at(0).toString(), "toggle");
}

TEST_F(HotkeysTest, KeysWithoutBothModifiersAreLeftAlone) {
    HotkeyLog log(capture);
    QSignalSpy spy(&log, &HotkeyLog::pressed);
    pressKeys("alt+r");
    pressKeys("super+p");
    // The marker press is delivered after the two above; nothing may arrive before it.
    pressKeys("alt+super+BackSpace");
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().at(0).toString(), "scrap");
    // Once "scrap" is taken, an empty spy shows that alt+r and super+p fired nothing.
    EXPECT_TRUE(spy.isEmpty());
}

TEST_F(HotkeysTest, AGrabHeldElsewhereIsReportedOnceAndTheOthersStillWork) {
    captureHost.reset();  // our own grabs go; another program takes Alt+Super+P first
    const host::XcbConnection other;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other.get());
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_p);
    ASSERT_NE(codes, nullptr);
    // This is the modifier mask the other connection grabs, on the first keycode found for p, with
    // owner_events set.
    const std::uint16_t altSuper = XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    xcb_grab_key(other.get(), 1, other.root(), altSuper, codes[0], XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    // A round trip: the grab is in place before the host tries its own.
    std::free(xcb_get_input_focus_reply(other.get(), xcb_get_input_focus(other.get()), nullptr));
    std::free(codes);
    xcb_key_symbols_free(symbols);

    ::testing::internal::CaptureStderr();
    // The host is rebuilt only after the foreign grab is in place. Stderr is captured around the
    // constructor alone, so the report printed while it grabs is what gets checked.
    captureHost = std::make_unique<host::CaptureHost>(messenger, window);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("Alt+Super+P"), std::string::npos) << reported;
    EXPECT_EQ(reported.find("Alt+Super+R"), std::string::npos) << reported;
    // Exactly one newline means one report line, for the refused key only.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    EXPECT_EQ(captureHost->hotkeys().unavailable(), std::vector<std::string>{"hotkeyPause"});
    // The recorder learns it too, to mark that key in its legend.
    EXPECT_EQ(runTask(capture.permissions()).hotkeysHeld, std::vector<std::string>{"pause"});

    HotkeyLog log(capture);
    QSignalSpy spy(&log, &HotkeyLog::pressed);
    // R still arrives while P belongs to the other connection.
    pressKeys("alt+super+r");
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().at(0).toString(), "toggle");
}

}  // namespace
}  // namespace brimloft::test

#include "hotkeys_test.moc"
