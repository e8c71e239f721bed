// The indicator of a running take on the test display, over a scripted host: the tray icon's
// tooltip and menu, and the notice bar's line on whatever page is open.
#include "recording/ui/recording_indicator.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>

#include "app_core/prefs_store.h"
#include "app_shell/brimloft_app.h"
#include "app_shell/page_stack.h"
#include "base/system_shell.h"
#include "kiv_ui/notice_bar.h"
#include "recording/recorder_store.h"
#include "recording/ui/recorder_palette.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/scripted_host/stills.h"
#include "tests/support/settle.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

using namespace std::chrono;
using test::settle;

class QuietShell : public SystemShell {
  public:
    bool open(const std::string&) override { return true; }
    void reveal(const std::string&) override {}
};

class RecordingIndicatorTest : public ::testing::Test {
  protected:
    RecordingIndicatorTest() {
        host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
        host.answer("listSources", ChannelList{ChannelMap{
                                       {"kind", "display"}, {"id", 1}, {"label", "Display 1"}}});
        host.answer("sourceThumbnail", test::solidPng({360, 203}, Qt::darkCyan));
        for (const char* method : {"start", "pause", "resume"}) {
            host.answer(method, {});
        }
        host.on("stop", [this](const ChannelValue&) -> ChannelValue {
            return ChannelMap{
                {"path", host.lastArguments("start").asMap().find("path")->asString()},
                {"durationMs", 42000},
                {"width", 640},
                {"height", 360}};
        });
        palette = new RecorderPalette(store, shell, {});
        window.pages().setHome(palette);
        indicator = std::make_unique<RecordingIndicator>(store, palette, [this] { ++raised; });
        window.show();
        test::runTask(store.init());
    }

    QAction* action(const char* name) {
        QAction* found = indicator->menu().findChild<QAction*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    kiv::NoticeBar* bar() { return kiv::NoticeBar::of(&window); }
    // What the notice bar shows, "" when it is hidden.
    std::string barText() {
        return bar()->isVisible() ? bar()->shownText().toStdString() : std::string();
    }
    std::string tip() { return indicator->tray().toolTip().toStdString(); }
    void startByHotkey() {
        test::runTask(host.callApp("hotkeyToggle"));
        ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::recording; }));
    }
    void tickTo(seconds recorded) {
        now = started + recorded;
        store.onTick();
    }

    test::TempHome home;
    WallTime started = sys_days{year{2026} / December / 17} + 9h;
    WallTime now = started;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    RecorderStore store{capture, prefs, [] {}, [this] { return now; }};
    QuietShell shell;
    BrimloftApp window;
    RecorderPalette* palette = nullptr;
    int raised = 0;
    std::unique_ptr<RecordingIndicator> indicator;
};

TEST_F(RecordingIndicatorTest, TrayMenuDrivesTheTakeAndItsTooltipRunsWithIt) {
    EXPECT_FALSE(indicator->tray().isVisible()) << "no icon between takes";
    startByHotkey();
    EXPECT_TRUE(indicator->tray().isVisible());
    EXPECT_EQ(tip(), "Brimloft \u2014 Recording \u00b7 00:00");
    tickTo(42s);
    EXPECT_EQ(tip(), "Brimloft \u2014 Recording \u00b7 00:42");
    EXPECT_EQ(action("trayPause")->text(), "Pause");

    action("trayPause")->trigger();
    ASSERT_TRUE(settle([&] { return store.paused(); }));
    EXPECT_EQ(host.count("pause"), 1);
    EXPECT_EQ(tip(), "Brimloft \u2014 Recording paused \u00b7 00:42");
    EXPECT_EQ(action("trayPause")->text(), "Resume");
    EXPECT_FALSE(action("trayScrap")->isEnabled()) << "as the palette's scrap while paused";

    action("trayPause")->trigger();
    ASSERT_TRUE(settle([&] { return !store.paused(); }));
    EXPECT_EQ(host.count("resume"), 1);
    EXPECT_TRUE(action("trayScrap")->isEnabled());
    action("trayScrap")->trigger();
    ASSERT_EQ(store.scraps().size(), 1u);
    EXPECT_EQ(store.scraps()[0], (ScrapRange{32000, 42000}));

    emit indicator->tray().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(raised, 1) << "a click on the icon brings the window forward";

    test::ReplyGate& held = host.hold("stop");
    action("trayStop")->trigger();
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::saving; }));
    EXPECT_EQ(tip(), "Brimloft \u2014 Saving the take\u2026");
    for (const char* name : {"trayStop", "trayPause", "trayScrap"}) {
        EXPECT_FALSE(action(name)->isEnabled()) << name << " while the take is saved";
    }
    held.release();
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::idle; }));
    EXPECT_EQ(host.count("stop"), 1);
    EXPECT_TRUE(store.savedPath().has_value());
    EXPECT_FALSE(indicator->tray().isVisible());
}

TEST_F(RecordingIndicatorTest, NoticeBarShowsTheTakeOnEveryPageButThePalette) {
    auto* library = new QLabel("another page");
    window.pages().push(library);
    EXPECT_EQ(barText(), "") << "nothing between takes";

    startByHotkey();
    EXPECT_EQ(barText(), "Recording \u00b7 00:00");
    tickTo(42s);
    EXPECT_EQ(barText(), "Recording \u00b7 00:42");
    test::runTask(store.pauseToggle());
    EXPECT_EQ(barText(), "Recording paused \u00b7 00:42");
    test::runTask(store.pauseToggle());

    // The palette shows the running time itself.
    window.pages().pop();
    EXPECT_EQ(barText(), "");
    window.pages().push(new QLabel("the settings"));
    EXPECT_EQ(barText(), "Recording \u00b7 00:42");

    // A notice of the page takes the line's place for its time, then the line is back.
    bar()->showNotice("Copied", milliseconds(30));
    EXPECT_EQ(barText(), "Copied");
    ASSERT_TRUE(settle([&] { return !bar()->isShowingNotice(); }));
    EXPECT_EQ(barText(), "Recording \u00b7 00:42");

    test::runTask(store.stopRecording());
    ASSERT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(barText(), "") << "gone with the take";
}

}  // namespace
}  // namespace brimloft
