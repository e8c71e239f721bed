#include "recording/recorder_palette.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>

#include "app/prefs_store.h"
#include "app/theme.h"
#include "base/system_shell.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/progress_spinner.h"
#include "kiv_ui/switch.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/toggle_row.h"
#include "recording/permission_walkthrough.h"
#include "recording/record_buttons.h"
#include "recording/recorder_store.h"
#include "recording/saved_card.h"
#include "recording/source_tile.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

using namespace std::chrono;
using recorder_views::Palette;

class RecordingShell : public SystemShell {
  public:
    bool open(const std::string& target) override {
        opened.push_back(target);
        return true;
    }
    void reveal(const std::string& path) override { revealed.push_back(path); }
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
};

// Runs the event loop until `done` holds (or gives up after many turns).
template <typename Condition>
bool settle(Condition done) {
    for (int turn = 0; turn < 2000 && !done(); ++turn) {
        QCoreApplication::processEvents();
    }
    return done();
}

const ChannelValue kDisplay =
    ChannelMap{{"kind", "display"}, {"id", 1}, {"label", "Display 1 (1920×1080)"}};
const ChannelValue kWindow = ChannelMap{{"kind", "window"}, {"id", 77}, {"label", "Terminal"}};

class RecorderPaletteTest : public ::testing::Test {
  protected:
    RecorderPaletteTest() {
        host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
        host.answer("listSources", ChannelList{kDisplay, kWindow});
        host.answer("sourceThumbnail", QByteArray());
        for (const char* method : {"start", "pause", "resume", "cameraOverlay"}) {
            host.answer(method, {});
        }
        window.resize(420, 640);
        kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
    }

    RecorderPalette& make(PaletteNavigation navigation = {}) {
        palette = new RecorderPalette(store, shell, std::move(navigation), &window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(palette);
        window.show();
        return *palette;
    }
    template <typename T>
    T* find(const char* name) const {
        T* widget = window.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString statusText() const { return find<QLabel>("status")->text(); }
    QColor statusColour() const {
        QLabel* status = find<QLabel>("status");
        status->ensurePolished();
        return status->palette().color(QPalette::WindowText);
    }
    const kiv::ThemeData& theme() const { return kiv::ThemeScope::of(&window); }
    bool switchEnabled(const char* row) const {
        return find<kiv::ToggleRow>(row)->toggle()->isEnabled();
    }

    void initIdle() { test::runTask(store.init()); }
    void startTake() {
        initIdle();
        test::runTask(store.startRecording());
        ASSERT_EQ(store.phase(), RecorderPhase::recording);
    }

    test::TempHome home;
    WallTime now = sys_days{year{2025} / February / 3} + 9h;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    RecorderStore store{capture, prefs, [] {}, [this] { return now; }};
    RecordingShell shell;
    QWidget window;
    RecorderPalette* palette = nullptr;
};

TEST_F(RecorderPaletteTest, EachPhaseShowsItsPage) {
    RecorderPalette& view = make();
    EXPECT_TRUE(view.spinner()->isVisible()) << "checking";
    EXPECT_TRUE(view.spinner()->isSpinning());

    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", false}});
    test::runTask(store.init());
    EXPECT_TRUE(view.walkthrough()->isVisible());
    EXPECT_FALSE(view.palette()->isVisible());

    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
    test::runTask(store.init());
    EXPECT_TRUE(view.palette()->isVisible());
    EXPECT_FALSE(view.spinner()->isSpinning());
}

TEST_F(RecorderPaletteTest, IdleWithAndWithoutASource) {
    make({[] {}, [] {}, {}});
    initIdle();
    EXPECT_TRUE(find<recorder_views::RecordButton>("recordButton")->isEnabled());
    EXPECT_EQ(find<QLabel>("sourceLabel")->toolTip(), "Display 1 (1920×1080)");
    EXPECT_EQ(statusText(), " ");
    EXPECT_TRUE(find<kiv::IconButton>("libraryButton")->isEnabled());

    host.answer("listSources", ChannelList{});
    test::runTask(store.refreshSources());
    EXPECT_FALSE(find<recorder_views::RecordButton>("recordButton")->isEnabled());
    EXPECT_EQ(find<QLabel>("sourceLabel")->toolTip(), "\u2014");
    const QImage tile = find<recorder_views::SourceTile>("sourceTile")->preview()->grab().toImage();
    EXPECT_FALSE(tile.isNull());
}

TEST_F(RecorderPaletteTest, WhatRecordingPausingAndSavingDisable) {
    make({[] {}, [] {}, [](const std::string&) {}});
    startTake();
    now += 3s;
    store.onTick();
    EXPECT_FALSE(find<kiv::IconButton>("libraryButton")->isEnabled());
    EXPECT_FALSE(find<kiv::IconButton>("settingsButton")->isEnabled());
    EXPECT_FALSE(find<recorder_views::SourceTile>("sourceTile")->isEnabled());
    EXPECT_FALSE(switchEnabled("micRow"));
    EXPECT_FALSE(switchEnabled("systemAudioRow"));
    EXPECT_TRUE(switchEnabled("cameraRow")) << "the camera square stays live during a take";
    EXPECT_FALSE(find<recorder_views::RecordButton>("recordButton")->isVisible());
    EXPECT_TRUE(find<recorder_views::StopButton>("stopButton")->isVisible());
    EXPECT_TRUE(find<kiv::IconButton>("scrapButton")->isEnabled());
    EXPECT_EQ(find<kiv::IconButton>("pauseButton")->toolTip(), "Pause (\u2325\u2318P)");
    EXPECT_EQ(statusText(), "00:03");
    EXPECT_EQ(statusColour(), theme().color(theme().scheme.primary));

    test::runTask(store.pauseToggle());
    EXPECT_FALSE(find<kiv::IconButton>("scrapButton")->isEnabled());
    EXPECT_EQ(find<kiv::IconButton>("pauseButton")->toolTip(), "Resume (\u2325\u2318P)");
    EXPECT_EQ(statusText(), "00:03 \u00b7 paused");
    EXPECT_EQ(statusColour(), theme().color(theme().scheme.onSurface));

    // The scrap hotkey still works while paused.
    test::runTask(host.callApp("hotkeyScrap"));
    EXPECT_EQ(find<QLabel>("notice")->text(), "Scrapped 3s \u2014 restorable in the storyboard");

    test::ReplyGate& held = host.hold("stop");
    host.answer("stop", ChannelMap{{"path", home.path() + "/Movies/Brimloft/take.mp4"},
                                   {"durationMs", 3000},
                                   {"width", 640},
                                   {"height", 360}});
    QTest::mouseClick(find<recorder_views::StopButton>("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::saving; }));
    EXPECT_EQ(statusText(), "Saving\u2026");
    EXPECT_TRUE(find<recorder_views::RecordButton>("recordButton")->isVisible());
    EXPECT_FALSE(find<recorder_views::RecordButton>("recordButton")->isEnabled());
    EXPECT_TRUE(find<kiv::IconButton>("libraryButton")->isEnabled())
        << "back while the take is saved";
    EXPECT_TRUE(find<recorder_views::SourceTile>("sourceTile")->isEnabled());
    EXPECT_FALSE(find<QLabel>("notice")->isVisible());
    held.release();
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::idle; }));
}

TEST_F(RecorderPaletteTest, ScreensThatDoNotExistShowTheirControlsDisabled) {
    make();
    initIdle();
    EXPECT_FALSE(find<kiv::IconButton>("libraryButton")->isEnabled());
    EXPECT_FALSE(find<kiv::IconButton>("settingsButton")->isEnabled());
}

TEST_F(RecorderPaletteTest, MicrophoneWithoutTheRightAsksForIt) {
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", false}});
    make();
    initIdle();
    ASSERT_TRUE(store.micOn());
    kiv::ToggleRow* mic = find<kiv::ToggleRow>("micRow");
    EXPECT_FALSE(mic->value()) << "off while the right is missing, whatever the switch says";
    EXPECT_TRUE(mic->findChild<QLabel*>() != nullptr);
    bool hasSecondLine = false;
    for (QLabel* label : mic->findChildren<QLabel*>()) {
        hasSecondLine |=
            label->isVisible() && label->text() == "permission not granted \u2014 toggle to grant";
    }
    EXPECT_TRUE(hasSecondLine);

    host.answer("requestMicPermission", false);
    QTest::mouseClick(mic->toggle(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return host.count("requestMicPermission") == 1; }));
    EXPECT_FALSE(mic->value());

    store.toggleMic(false);
    host.answer("requestMicPermission", true);
    QTest::mouseClick(mic->toggle(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.micGranted(); }));
    EXPECT_TRUE(store.micOn()) << "only a granted answer changes the switch, to on";
    EXPECT_TRUE(mic->value());

    QTest::mouseClick(mic->toggle(), Qt::LeftButton);
    EXPECT_FALSE(store.micOn()) << "with the right, the switch flips the microphone";
}

TEST_F(RecorderPaletteTest, RunningTimeText) {
    struct Case {
        milliseconds duration;
        const char* text;
    };
    const Case cases[] = {{0ms, "00:00"},    {65s, "01:05"},        {59min + 59s, "59:59"},
                          {60min, "60:00"},  {62min + 5s, "62:05"}, {100min, "100:00"},
                          {65999ms, "01:05"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Palette::_fmt(c.duration), c.text);
    }
}

TEST_F(RecorderPaletteTest, FooterNotesErrorAndLegend) {
    make();
    initIdle();
    EXPECT_EQ(find<QLabel>("footer")->text(),
              "Recordings save to ~/Movies/Brimloft \u2014 your disk, nobody's cloud.");
    std::vector<QString> legend;
    for (QLabel* key : window.findChildren<QLabel*>("legendKey")) {
        legend.push_back(key->text());
    }
    EXPECT_EQ(legend, (std::vector<QString>{"\u2325\u2318R record", "\u2325\u2318P pause",
                                            "\u2325\u2318\u232b scrap 10s"}));
    EXPECT_FALSE(find<QLabel>("error")->isVisible());

    host.fail("start", "cannot open the microphone");
    test::runTask(store.startRecording());
    QLabel* error = find<QLabel>("error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "\"start\" on brimloft/capture failed: cannot open the microphone");
    error->ensurePolished();
    EXPECT_EQ(error->palette().color(QPalette::WindowText), theme().color(theme().scheme.error));
}

TEST_F(RecorderPaletteTest, SavedCardCutsAndReveals) {
    std::vector<std::string> opened;
    make({{}, {}, [&](const std::string& sidecar) { opened.push_back(sidecar); }});
    startTake();
    const std::string movie = home.path() + "/x/Brimloft 2025-02-03 at 09.05.07.mp4";
    std::filesystem::create_directories(home.path() + "/x");
    host.answer("stop",
                ChannelMap{{"path", movie}, {"durationMs", 3000}, {"width", 640}, {"height", 360}});
    test::runTask(store.stopRecording());

    auto* card = find<recorder_views::SavedCard>("savedCard");
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->fileName(), "Brimloft 2025-02-03 at 09.05.07.mp4");
    QTest::mouseClick(find<QPushButton>("cutButton"), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{home.path() +
                                               "/x/Brimloft 2025-02-03 at 09.05.07.showfile.json"});
    QTest::mouseClick(find<QPushButton>("revealButton"), Qt::LeftButton);
    EXPECT_EQ(shell.revealed, std::vector<std::string>{movie});

    test::runTask(store.startRecording());
    EXPECT_FALSE(card->isVisible()) << "the next take clears the card";
}

TEST_F(RecorderPaletteTest, PickerRefreshesFirstAndClosesOnAPick) {
    make();
    initIdle();
    auto* tile = find<recorder_views::SourceTile>("sourceTile");
    QSignalSpy opened(tile, &recorder_views::SourceTile::pickerOpened);
    ASSERT_TRUE(settle([&] { return host.count("sourceThumbnail") > 0; }));
    host.clearCalls();
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_EQ(host.methods().front(), "listSources")
        << "the sources are refreshed before the picker shows";
    auto* picker = opened.first().first().value<QWidget*>();
    QList<QWidget*> cells = picker->findChildren<QWidget*>("pickerCell");
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[1]->accessibleName(), "Terminal");

    QPointer<QWidget> guard(picker);
    QTest::mouseClick(cells[1], Qt::LeftButton);
    EXPECT_EQ(store.selected()->kind, "window");
    ASSERT_TRUE(settle([&] { return guard.isNull() || !guard->isVisible(); }));

    // "Select region…" closes the picker first, then asks the host for a region.
    host.answer("selectRegion",
                ChannelMap{{"w", 640}, {"h", 360}, {"displayId", 1}, {"x", 10}, {"y", 20}});
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(opened.wait(5000));
    picker = opened.last().first().value<QWidget*>();
    guard = picker;
    QTest::mouseClick(picker->findChild<QPushButton*>("selectRegion"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.selected()->kind == "region"; }));
    EXPECT_EQ(store.selected()->label, "Region 640\u00d7360");
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());

    // A failed refresh opens nothing.
    host.fail("listSources", "display gone");
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_FALSE(opened.wait(300));
}

TEST_F(RecorderPaletteTest, PageDroppedWhileRepliesAreHeldLeavesTheStoreToFinish) {
    make();
    initIdle();
    const int refreshesBefore = host.count("listSources");
    test::ReplyGate& sources = host.hold("listSources");
    test::ReplyGate& start = host.hold("start");
    QTest::mouseClick(find<recorder_views::SourceTile>("sourceTile"), Qt::LeftButton);
    QTest::mouseClick(find<recorder_views::RecordButton>("recordButton"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] {
        return host.count("listSources") == refreshesBefore + 1 && host.count("start") == 1;
    }));

    delete palette;
    palette = nullptr;
    host.answer("listSources", ChannelList{kWindow});
    sources.release();
    start.release();

    // The store's operations end as if the page were there; nothing opens for a page that is gone.
    ASSERT_TRUE(settle(
        [&] { return store.phase() == RecorderPhase::recording && store.sources().size() == 1; }));
    EXPECT_EQ(window.findChild<QWidget*>("sourcePicker"), nullptr);
}

TEST_F(RecorderPaletteTest, WalkthroughEndingsAndButtons) {
    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", false}});
    RecorderPalette& view = make();
    test::runTask(store.init());
    auto* walkthrough = view.walkthrough();
    auto* screenRow = walkthrough->findChild<recorder_views::PermissionRow*>("screenRow");
    auto* micRow = walkthrough->findChild<recorder_views::PermissionRow*>("micRow");
    EXPECT_TRUE(screenRow->grantButton()->isVisible());
    EXPECT_TRUE(micRow->grantButton()->isVisible());
    EXPECT_TRUE(walkthrough->findChild<QPushButton*>("openSettings")->isVisible());
    EXPECT_TRUE(walkthrough->findChild<QPushButton*>("quitReopen")->isVisible());
    EXPECT_EQ(walkthrough->findChild<QPushButton*>("quitReopen")->text().replace("&&", "&"),
              "2. Quit & Reopen");
    EXPECT_FALSE(walkthrough->findChild<QPushButton*>("checkAgain")->isVisible());
    EXPECT_TRUE(
        walkthrough->findChild<QLabel*>("explanation")
            ->text()
            .startsWith(
                "Screen Recording is different: macOS only applies it after Brimloft restarts."));

    host.answer("openScreenRecordingSettings", {});
    host.answer("relaunch", {});
    QTest::mouseClick(walkthrough->findChild<QPushButton*>("openSettings"), Qt::LeftButton);
    QTest::mouseClick(walkthrough->findChild<QPushButton*>("quitReopen"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return host.count("relaunch") == 1; }));
    EXPECT_EQ(host.count("openScreenRecordingSettings"), 1);

    // The screen right is there but the sources failed: "Check again" with the error line.
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
    host.fail("listSources", "display gone");
    test::runTask(store.init());
    EXPECT_FALSE(screenRow->grantButton()->isVisible());
    EXPECT_TRUE(screenRow->granted());
    EXPECT_TRUE(walkthrough->findChild<QPushButton*>("checkAgain")->isVisible());
    EXPECT_FALSE(walkthrough->findChild<QPushButton*>("quitReopen")->isVisible());
    EXPECT_EQ(walkthrough->findChild<QLabel*>("walkthroughError")->text(),
              "\"listSources\" on brimloft/capture failed: display gone");

    host.answer("listSources", ChannelList{kDisplay});
    QTest::mouseClick(walkthrough->findChild<QPushButton*>("checkAgain"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::idle; }));
    EXPECT_TRUE(view.palette()->isVisible());
}

TEST_F(RecorderPaletteTest, GrantAsksForScreenThenMicrophoneAndMovesOnToThePalette) {
    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", true}});
    RecorderPalette& view = make();
    test::runTask(store.init());
    auto* micRow = view.walkthrough()->findChild<recorder_views::PermissionRow*>("micRow");
    EXPECT_TRUE(micRow->granted());
    EXPECT_FALSE(micRow->grantButton()->isVisible());

    host.clearCalls();
    host.answer("requestScreenPermission", true);
    host.answer("requestMicPermission", true);
    auto* screenRow = view.walkthrough()->findChild<recorder_views::PermissionRow*>("screenRow");
    QTest::mouseClick(screenRow->grantButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::idle; }));
    EXPECT_EQ(host.methods(), (std::vector<std::string>{"requestScreenPermission",
                                                        "requestMicPermission", "listSources"}));
    EXPECT_TRUE(view.palette()->isVisible());
}

}  // namespace
}  // namespace brimloft
