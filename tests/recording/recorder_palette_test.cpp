/*
 * Drives the recorder palette widget against a scripted capture host and checks what the user
 * sees. It covers the page each recorder phase shows, which controls a take disables, and the
 * texts and colours of the status, legend, footer, notices, errors and saved card. The scripted
 * host and the method channel capture share one messenger, and the RecorderStore reads the
 * fixture's `now`, so advancing it and calling onTick gives exact running times. Tests call `make`
 * to build the palette over the store before driving the store. Replies can be held with `hold`
 * gates or made to fail with `fail`, to show pending and broken operations, and `settle` waits for
 * results that land on later turns of the event loop.
 */
#include "recording/ui/recorder_palette.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>

#include "app_core/prefs_store.h"
#include "app_theme/theme.h"
#include "base/system_shell.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/progress_spinner.h"
#include "kiv_ui/switch.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/toggle_row.h"
#include "recording/recorder_store.h"
#include "recording/ui/permission_walkthrough.h"
#include "recording/ui/record_buttons.h"
#include "recording/ui/saved_card.h"
#include "recording/ui/source_tile.h"
#include "recording/ui/sound_device_row.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/scripted_host/stills.h"
#include "tests/support/settle.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

using namespace std::chrono;
using recorder_views::Palette;

// Stands in for the desktop shell by recording each target given to open or reveal, so a test can
// compare the lists afterwards; open reports success for every target.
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

using test::settle;

// The row's second line as the user sees it: "" when hidden or empty.
QString secondLineOf(const kiv::ToggleRow* row) {
    // Gathers every visible, non-empty label of the row except the one reading "Microphone", so
    // the row's title never counts as a second line.
    QStringList shown;
    for (QLabel* label : row->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty() && label->text() != "Microphone") {
            shown << label->text();
        }
    }
    // Joining with "|" means an unexpected extra label shows up in the compared text instead of
    // passing silently.
    return shown.join("|");
}

// Pixels of `image` within a small distance of `colour`.
int pixelsNear(const QImage& image, const QColor& colour) {
    // Counts pixels whose red, green and blue differences from `colour` add up to less than 24;
    // alpha is ignored. For example, (30, 200, 120) against kStillColour differs by 10 and counts,
    // while (40, 210, 120) differs by 30 and does not.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <
                24) {
                ++count;
            }
        }
    }
    return count;
}

// A still the size the host sends, in one colour that is easy to find on screen.
QByteArray stillOf(const QColor& colour) {
    // Every still the scripted host returns is built here, so a test can tell which answer the
    // preview is showing by its colour alone.
    return test::solidPng({360, 203}, colour);
}

// The colour of the default still; tests count pixels near it to tell whether the preview shows
// that still.
const QColor kStillColour(20, 200, 120);

// Listed first by the default listSources answer; after init this is the source the tile names, as
// the idle test checks through the label's tooltip.
const ChannelValue kDisplay =
    ChannelMap{{"kind", "display"}, {"id", 1}, {"label", "Display 1 (1920×1080)"}};
const ChannelValue kWindow = ChannelMap{{"kind", "window"}, {"id", 77}, {"label", "Terminal"}};

// Each test gets a fresh temporary home, a scripted host with default answers, and a palette
// window of the palette's own size.
class RecorderPaletteTest : public ::testing::Test {
  protected:
    RecorderPaletteTest() {
        // By default both rights are granted, so init ends in the idle phase with the palette page
        // showing.
        host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
        host.answer("listSources", ChannelList{kDisplay, kWindow});
        host.answer("sourceThumbnail", stillOf(kStillColour));
        // These methods are answered with an empty value, which is all the store needs from them
        // in these tests.
        for (const char* method : {"start", "resume", "cameraOverlay"}) {
            host.answer(method, {});
        }
        // Pause reports the position 3000 ms and scrap reports the span 0 to 3000 ms; the scrap
        // notice's "Scrapped 3s" comes from that span.
        host.answer("pause", ChannelMap{{"atMs", 3000}});
        host.answer("scrap", ChannelMap{{"startMs", 0}, {"endMs", 3000}});
        // The same 420 by 640 size that the no-scrolling test resizes back to.
        window.resize(420, 640);
        // The light theme is installed on the window, and `theme()` reads it back from there, so
        // colour checks compare against whatever theme is installed at that moment.
        kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
    }

    // The navigation callbacks decide which buttons work: the library and settings buttons are
    // disabled when the first two are empty, and the third receives the sidecar path from the
    // saved card.
    RecorderPalette& make(PaletteNavigation navigation = {}) {
        // The palette is a child of `window`, so Qt deletes it with the window; a test that
        // deletes it earlier sets `palette` back to null.
        palette = new RecorderPalette(store, shell, std::move(navigation), &window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(palette);
        window.show();
        return *palette;
    }
    template <typename T>
    T* find(const char* name) const {
        // EXPECT_NE rather than ASSERT, so a missing widget marks the test failed and returns
        // nullptr instead of leaving the helper.
        T* widget = window.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString statusText() const { return find<QLabel>("status")->text(); }
    std::vector<QString> legend() const {
        std::vector<QString> lines;
        // Children come back in the order of findChildren, which the legend tests read as record,
        // pause, scrap.
        for (QLabel* key : window.findChildren<QLabel*>("legendKey")) {
            lines.push_back(key->text());
        }
        return lines;
    }
    QColor statusColour() const {
        QLabel* status = find<QLabel>("status");
        // Polishing first applies the installed theme to the label's palette, so the colour read
        // back is the themed one.
        status->ensurePolished();
        return status->palette().color(QPalette::WindowText);
    }
    const kiv::ThemeData& theme() const { return kiv::ThemeScope::of(&window); }
    bool switchEnabled(const char* row) const {
        // Reads the switch inside the row, because the tests tell the switch's enabled state apart
        // from the row's.
        return find<kiv::ToggleRow>(row)->toggle()->isEnabled();
    }

    void initIdle() { test::runTask(store.init()); }
    // Leaves the store in the recording phase, or stops the test if start did not get it there.
    void startTake() {
        initIdle();
        test::runTask(store.startRecording());
        ASSERT_EQ(store.phase(), RecorderPhase::recording);
    }

    // Declared first, so it is set up before every other member and torn down after all of them.
    test::TempHome home;
    // The fixed wall time that the store's clock returns; tests move it forward and call onTick to
    // get a known running time.
    WallTime now = sys_days{year{2025} / February / 3} + 9h;
    // Host and capture share this messenger, and both are declared before the store that takes the
    // capture, so they exist when the store is built.
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    // The last argument is the clock; the store reads `now` through it whenever it asks for the
    // time.
    RecorderStore store{capture, prefs, [] {}, [this] { return now; }};
    RecordingShell shell;
    // Declared after the store, so the window and its palette child are destroyed before the store
    // they refer to.
    QWidget window;
    RecorderPalette* palette = nullptr;
};

TEST_F(RecorderPaletteTest, EachPhaseShowsItsPage) {
    RecorderPalette& view = make();
    // Before init has answered, the palette shows a spinning spinner for the checking phase.
    EXPECT_TRUE(view.spinner()->isVisible()) << "checking";
    EXPECT_TRUE(view.spinner()->isSpinning());

    // Missing rights send init to the walkthrough page, and the palette page is hidden.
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
    // Only the first two navigation callbacks are set, which enables the library button; an empty
    // navigation disables it, as the test of screens that do not exist shows.
    make({[] {}, [] {}, {}});
    initIdle();
    EXPECT_TRUE(find<recorder_views::RecordButton>("recordButton")->isEnabled());
    EXPECT_EQ(find<QLabel>("sourceLabel")->toolTip(), "Display 1 (1920×1080)");
    // When idle the status label holds a single space, not an empty string.
    EXPECT_EQ(statusText(), " ");
    EXPECT_TRUE(find<kiv::IconButton>("libraryButton")->isEnabled());

    recorder_views::SourcePreview* preview =
        find<recorder_views::SourceTile>("sourceTile")->preview();
    // The still arrives from the host asynchronously, so the test waits until the preview has it.
    ASSERT_TRUE(settle([&] { return preview->hasImage(); }));
    // More than half the preview area in the still's colour means the still fills the box and is
    // not merely drawn somewhere inside it.
    EXPECT_GT(pixelsNear(preview->grab().toImage(), kStillColour),
              preview->width() * preview->height() / 2)
        << "the source's still fills the preview";

    // An empty source list disables recording, sets the label's tooltip to a dash, and clears the
    // preview.
    host.answer("listSources", ChannelList{});
    test::runTask(store.refreshSources());
    EXPECT_FALSE(find<recorder_views::RecordButton>("recordButton")->isEnabled());
    EXPECT_EQ(find<QLabel>("sourceLabel")->toolTip(), "\u2014");
    const QImage empty = preview->grab().toImage();
    EXPECT_FALSE(preview->hasImage());
    EXPECT_EQ(pixelsNear(empty, kStillColour), 0) << "the old still is gone";
    // Muted-colour pixels in the empty box stand for the "No source" text drawn there.
    EXPECT_GT(pixelsNear(empty, theme().muted), 10) << "\"No source\" is written in the box";
}

// The still follows the screen while the palette waits for a take; during a take, and while the
// palette is not on screen, it asks the host for nothing.
TEST_F(RecorderPaletteTest, StillRefreshesWhileIdleAndOnScreenOnly) {
    make();
    auto* tile = find<recorder_views::SourceTile>("sourceTile");
    // A short interval lets the still's refresh happen many times within one settle.
    tile->setStillInterval(20ms);
    initIdle();
    recorder_views::SourcePreview* preview = tile->preview();
    const auto shows = [&](const QColor& colour) {
        return pixelsNear(preview->grab().toImage(), colour) >
               preview->width() * preview->height() / 2;
    };
    // The first still has to show before the test can tell a later refresh from the first fetch.
    ASSERT_TRUE(settle([&] { return shows(kStillColour); }));
    EXPECT_TRUE(tile->refreshesStill());

    // The screen changes and nothing else does: the still follows.
    const QColor changed(200, 40, 160);
    // Only the host's answer changes, so the preview moving to the new colour proves the periodic
    // refresh asked again.
    host.answer("sourceThumbnail", stillOf(changed));
    ASSERT_TRUE(settle([&] { return shows(changed); }));

    const QColor duringTake(240, 200, 20);
    // Answered before the take, so the colour that shows once the take is saved proves the refresh
    // resumed after it.
    host.answer("sourceThumbnail", stillOf(duringTake));
    test::runTask(store.startRecording());
    ASSERT_EQ(store.phase(), RecorderPhase::recording);
    EXPECT_FALSE(tile->refreshesStill());
    // The request count taken here must stay the same through a tick and a pause round trip,
    // proving a take makes no still requests.
    const int askedBeforeTake = host.count("sourceThumbnail");
    // _refreshStill returns false and asks nothing while a take runs, unlike its idle behaviour.
    EXPECT_FALSE(tile->_refreshStill()) << "never during a take";
    now += 5s;
    store.onTick();
    test::runTask(store.pauseToggle());  // a round trip to the host, which asks for no still
    EXPECT_EQ(host.count("sourceThumbnail"), askedBeforeTake);
    host.answer("stop", ChannelMap{{"path", home.path() + "/Videos/Brimloft/take.mp4"},
                                   {"durationMs", 1000},
                                   {"width", 640},
                                   {"height", 360}});
    test::runTask(store.stopRecording());
    ASSERT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_TRUE(tile->refreshesStill()) << "back once the take is saved";
    // Back in idle, the next refresh shows the still answered before the take.
    ASSERT_TRUE(settle([&] { return shows(duringTake); }));

    // Hiding the window stops the refresh, and showing it again must bring back a new request.
    window.hide();
    EXPECT_FALSE(tile->refreshesStill());
    const int askedBeforeHiding = host.count("sourceThumbnail");
    EXPECT_FALSE(tile->_refreshStill()) << "never while hidden";
    window.show();
    EXPECT_TRUE(tile->refreshesStill());
    ASSERT_TRUE(settle([&] { return host.count("sourceThumbnail") > askedBeforeHiding; }));
}

TEST_F(RecorderPaletteTest, WhatRecordingPausingAndSavingDisable) {
    make({[] {}, [] {}, [](const std::string&) {}});
    startTake();
    // Three seconds on the clock and one tick make the status read "00:03".
    now += 3s;
    store.onTick();
    EXPECT_FALSE(find<kiv::IconButton>("libraryButton")->isEnabled());
    EXPECT_FALSE(find<kiv::IconButton>("settingsButton")->isEnabled());
    EXPECT_FALSE(find<recorder_views::SourceTile>("sourceTile")->isEnabled());
    EXPECT_FALSE(switchEnabled("micRow"));
    EXPECT_FALSE(switchEnabled("systemAudioRow"));
    // Unlike the other switches, the camera switch stays enabled while recording.
    EXPECT_TRUE(switchEnabled("cameraRow")) << "the camera square stays live during a take";
    EXPECT_FALSE(find<recorder_views::RecordButton>("recordButton")->isVisible());
    EXPECT_TRUE(find<recorder_views::StopButton>("stopButton")->isVisible());
    EXPECT_TRUE(find<kiv::IconButton>("scrapButton")->isEnabled());
    EXPECT_EQ(find<kiv::IconButton>("pauseButton")->toolTip(), "Pause (Alt+Super+P)");
    EXPECT_EQ(find<kiv::IconButton>("scrapButton")->toolTip(),
              "Scrap last 10s (Alt+Super+Backspace)");
    EXPECT_EQ(statusText(), "00:03");
    // While recording, the running time is drawn in the theme's primary colour.
    EXPECT_EQ(statusColour(), theme().color(theme().scheme.primary));

    // Pausing disables the scrap button, switches the pause tooltip to Resume, and adds " ·
    // paused" in the onSurface colour.
    test::runTask(store.pauseToggle());
    EXPECT_FALSE(find<kiv::IconButton>("scrapButton")->isEnabled());
    EXPECT_EQ(find<kiv::IconButton>("pauseButton")->toolTip(), "Resume (Alt+Super+P)");
    EXPECT_EQ(statusText(), "00:03 \u00b7 paused");
    EXPECT_EQ(statusColour(), theme().color(theme().scheme.onSurface));

    // The scrap hotkey still works while paused.
    test::runTask(host.callApp("hotkeyScrap"));
    ASSERT_TRUE(settle([&] { return !store.scraps().empty(); }));
    EXPECT_EQ(find<QLabel>("notice")->text(), "Scrapped 3s \u2014 restorable in the storyboard");

    // Holding the stop reply keeps the store in the saving phase long enough to check what the
    // palette shows then.
    test::ReplyGate& held = host.hold("stop");
    host.answer("stop", ChannelMap{{"path", home.path() + "/Videos/Brimloft/take.mp4"},
                                   {"durationMs", 3000},
                                   {"width", 640},
                                   {"height", 360}});
    // The stop answer is set before the click, so the held reply carries it once the gate is
    // released.
    QTest::mouseClick(find<recorder_views::StopButton>("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::saving; }));
    EXPECT_EQ(statusText(), "Saving\u2026");
    EXPECT_TRUE(find<recorder_views::RecordButton>("recordButton")->isVisible());
    EXPECT_FALSE(find<recorder_views::RecordButton>("recordButton")->isEnabled());
    EXPECT_TRUE(find<kiv::IconButton>("libraryButton")->isEnabled())
        << "back while the take is saved";
    EXPECT_TRUE(find<recorder_views::SourceTile>("sourceTile")->isEnabled());
    // The scrap notice shown during the take is gone once saving starts.
    EXPECT_FALSE(find<QLabel>("notice")->isVisible());
    // Releasing the gate lets the stop reply arrive, which ends the saving phase.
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
    // The store keeps the microphone on while the right is missing, but the row shows it off.
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", false}});
    make();
    initIdle();
    ASSERT_TRUE(store.micOn());
    kiv::ToggleRow* mic = find<kiv::ToggleRow>("micRow");
    EXPECT_FALSE(mic->value()) << "off while the right is missing, whatever the switch says";
    EXPECT_EQ(secondLineOf(mic), "permission not granted \u2014 toggle to grant");

    // A refused request leaves the row off and sends exactly one request.
    host.answer("requestMicPermission", false);
    QTest::mouseClick(mic->toggle(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return host.count("requestMicPermission") == 1; }));
    EXPECT_FALSE(mic->value());

    // Turning the store's microphone off first shows that the granted answer itself turns it on,
    // not merely leaves it on.
    store.toggleMic(false);
    host.answer("requestMicPermission", true);
    QTest::mouseClick(mic->toggle(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.micGranted(); }));
    EXPECT_TRUE(store.micOn()) << "only a granted answer changes the switch, to on";
    EXPECT_TRUE(mic->value());

    EXPECT_EQ(secondLineOf(mic), "") << "a granted microphone needs no second line";
    // Once the right is granted a click changes the store's microphone setting directly, with no
    // request.
    QTest::mouseClick(mic->toggle(), Qt::LeftButton);
    EXPECT_FALSE(store.micOn()) << "with the right, the switch flips the microphone";
}

// Without a sound server or an input device no right would help: the row says what is wrong.
TEST_F(RecorderPaletteTest, MicrophoneRowSaysWhyItIsOff) {
    // Each case pairs a permissions answer with the exact second line the microphone row must
    // show.
    struct Case {
        ChannelValue permissions;
        const char* line;
    };
    // A micReason from the host replaces the permission line; without a reason and without the
    // right the permission line shows; with the right there is none.
    const Case cases[] = {
        {ChannelMap{{"screen", true}, {"mic", false}, {"micReason", "no microphone found"}},
         "no microphone found"},
        {ChannelMap{
             {"screen", true}, {"mic", false}, {"micReason", "sound server cannot be reached"}},
         "sound server cannot be reached"},
        {ChannelMap{{"screen", true}, {"mic", false}},
         "permission not granted \u2014 toggle to grant"},
        {ChannelMap{{"screen", true}, {"mic", true}}, ""},
    };
    // One palette serves every case; each init with the new answer must rewrite the row.
    make();
    for (const Case& c : cases) {
        host.answer("permissions", c.permissions);
        initIdle();
        auto* mic = find<kiv::ToggleRow>("micRow");
        EXPECT_EQ(secondLineOf(mic), c.line);
        const QString all = secondLineOf(mic);
        // Any case other than the missing-right one fails if the row's text mentions permission at
        // all.
        EXPECT_FALSE(std::string(c.line) != "permission not granted \u2014 toggle to grant" &&
                     all.contains("permission"))
            << "never blames a right that is not missing";
    }
}

TEST_F(RecorderPaletteTest, RunningTimeText) {
    struct Case {
        milliseconds duration;
        const char* text;
    };
    // Minutes are never folded into hours, so 60 minutes reads "60:00" and 100 minutes reads
    // "100:00". Seconds are cut off, not rounded: 65999 ms holds 65 whole seconds, which is 1
    // minute 5 seconds, "01:05".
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
    // The recordings folder is written relative to the home directory as "~".
    EXPECT_EQ(find<QLabel>("footer")->text(),
              "Recordings save to ~/Videos/Brimloft \u2014 your disk, nobody's cloud.");
    // The footer follows the folder the settings choose.
    prefs.setRecordingsFolder(home.path() + "/Takes");
    EXPECT_EQ(find<QLabel>("footer")->text(),
              "Recordings save to ~/Takes \u2014 your disk, nobody's cloud.");
    // With no hotkeys held or bound by the desktop, the legend shows the three default keys.
    EXPECT_EQ(legend(),
              (std::vector<QString>{"Alt+Super+R  record / stop", "Alt+Super+P  pause / resume",
                                    "Alt+Super+Backspace  scrap 10s"}));
    EXPECT_FALSE(find<QLabel>("error")->isVisible());

    // A failed start shows the host's message inside "The recording could not start: …." in the
    // theme's error colour.
    host.fail("start", "cannot open the microphone");
    test::runTask(store.startRecording());
    QLabel* error = find<QLabel>("error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "The recording could not start: cannot open the microphone.");
    error->ensurePolished();
    EXPECT_EQ(error->palette().color(QPalette::WindowText), theme().color(theme().scheme.error));
}

TEST_F(RecorderPaletteTest, SavedCardCutsAndReveals) {
    std::vector<std::string> opened;
    // The third callback receives the sidecar path when "Cut" is pressed.
    make({{}, {}, [&](const std::string& sidecar) { opened.push_back(sidecar); }});
    startTake();
    // The movie goes to a folder other than the recordings folder, so the card's paths must come
    // from the stop reply.
    const std::string movie = home.path() + "/x/Brimloft 2025-02-03 at 09.05.07.mp4";
    std::filesystem::create_directories(home.path() + "/x");
    host.answer("stop",
                ChannelMap{{"path", movie}, {"durationMs", 3000}, {"width", 640}, {"height", 360}});
    test::runTask(store.stopRecording());

    auto* card = find<recorder_views::SavedCard>("savedCard");
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->fileName(), "Brimloft 2025-02-03 at 09.05.07.mp4");
    QTest::mouseClick(find<QPushButton>("cutButton"), Qt::LeftButton);
    // The sidecar sits beside the movie, with ".mp4" replaced by ".showfile.json".
    EXPECT_EQ(opened, std::vector<std::string>{home.path() +
                                               "/x/Brimloft 2025-02-03 at 09.05.07.showfile.json"});
    auto* reveal = find<QPushButton>("revealButton");
    EXPECT_EQ(reveal->text(), "Show in folder");
    QTest::mouseClick(reveal, Qt::LeftButton);
    // "Show in folder" reveals the movie file itself through the shell.
    EXPECT_EQ(shell.revealed, std::vector<std::string>{movie});

    test::runTask(store.startRecording());
    // Starting the next take hides the card from the previous one.
    EXPECT_FALSE(card->isVisible()) << "the next take clears the card";
}

TEST_F(RecorderPaletteTest, PickerRefreshesFirstAndClosesOnAPick) {
    make();
    initIdle();
    auto* tile = find<recorder_views::SourceTile>("sourceTile");
    // The spy's first argument is the picker widget, which the test reads from the recorded
    // signals.
    QSignalSpy opened(tile, &recorder_views::SourceTile::pickerOpened);
    // Waiting for the first still and then clearing the calls means the first method recorded
    // after the click is the one that click caused.
    ASSERT_TRUE(settle([&] { return host.count("sourceThumbnail") > 0; }));
    host.clearCalls();
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(opened.wait(5000));
    // Opening the picker first lists the sources again, before the picker appears.
    EXPECT_EQ(host.methods().front(), "listSources")
        << "the sources are refreshed before the picker shows";
    auto* picker = opened.first().first().value<QWidget*>();
    QList<QWidget*> cells = picker->findChildren<QWidget*>("pickerCell");
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[1]->accessibleName(), "Terminal");

    // Picking may delete the picker rather than hide it; the guard turns null in that case, so the
    // check accepts either.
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

    // A region the host cannot let the user drag out says why under the palette.
    host.fail("selectRegion", "overlay gone");
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(opened.wait(5000));
    picker = opened.last().first().value<QWidget*>();
    const std::string selectedKind = store.selected()->kind;
    QTest::mouseClick(picker->findChild<QPushButton*>("selectRegion"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return find<QLabel>("error")->isVisible(); }));
    EXPECT_EQ(find<QLabel>("error")->text(),
              "The region cannot be chosen: overlay gone.");
    EXPECT_EQ(store.selected()->kind, selectedKind) << "the selection stays";

    // A failed refresh opens nothing, and says why.
    host.fail("listSources", "display gone");
    auto* notices = kiv::NoticeBar::of(tile);
    QSignalSpy noticed(notices, &kiv::NoticeBar::noticeShown);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(noticed.wait(5000));
    EXPECT_EQ(notices->currentText(),
              "The screens and windows could not be listed: \"listSources\" on "
              "brimloft/capture failed: display gone");
    EXPECT_FALSE(opened.wait(300));
}

// With the source list and the start both held, the palette is deleted while both replies are
// pending.
TEST_F(RecorderPaletteTest, PageDroppedWhileRepliesAreHeldLeavesTheStoreToFinish) {
    make();
    initIdle();
    const int refreshesBefore = host.count("listSources");
    test::ReplyGate& sources = host.hold("listSources");
    test::ReplyGate& start = host.hold("start");
    QTest::mouseClick(find<recorder_views::SourceTile>("sourceTile"), Qt::LeftButton);
    QTest::mouseClick(find<recorder_views::RecordButton>("recordButton"), Qt::LeftButton);
    // Both calls must have reached the host before the page is dropped, or the release below would
    // find nothing to let through.
    ASSERT_TRUE(settle([&] {
        return host.count("listSources") == refreshesBefore + 1 && host.count("start") == 1;
    }));

    delete palette;
    palette = nullptr;
    // The new answer is set while the reply is still held, and the one-source result below shows
    // the held reply used it.
    host.answer("listSources", ChannelList{kWindow});
    sources.release();
    start.release();

    // The store's operations end as if the page were there; nothing opens for a page that is gone.
    ASSERT_TRUE(settle(
        [&] { return store.phase() == RecorderPhase::recording && store.sources().size() == 1; }));
    // No picker is created for the deleted page.
    EXPECT_EQ(window.findChild<QWidget*>("sourcePicker"), nullptr);
}

// A hotkey whose grab failed because another program holds its keys says so in the legend, in the
// error colour; the others read as usual.
TEST_F(RecorderPaletteTest, LegendNamesTheKeysAnotherProgramHolds) {
    // The hotkeysHeld list names the record and scrap hotkeys, whose legend lines then carry the
    // "held by another program" note.
    host.answer("permissions", ChannelMap{{"screen", true},
                                          {"mic", true},
                                          {"hotkeysHeld", ChannelList{"record", "scrap"}}});
    make();
    initIdle();
    EXPECT_EQ(legend(), (std::vector<QString>{
                            "Alt+Super+R  record / stop \u2014 held by another program",
                            "Alt+Super+P  pause / resume",
                            "Alt+Super+Backspace  scrap 10s \u2014 held by another program"}));
    const QList<QLabel*> keys = window.findChildren<QLabel*>("legendKey");
    keys[0]->ensurePolished();
    keys[1]->ensurePolished();
    // The held key's line uses the error colour and a working key's line the outline colour.
    EXPECT_EQ(keys[0]->palette().color(QPalette::WindowText), theme().color(theme().scheme.error));
    EXPECT_EQ(keys[1]->palette().color(QPalette::WindowText),
              theme().color(theme().scheme.outline));

    // A permissions answer without hotkeysHeld clears the note on the next init.
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
    initIdle();
    EXPECT_FALSE(legend()[0].contains("held")) << "a grab that works again clears the note";
}

// Where the desktop binds the keys itself, the legend shows the keys it gave.
TEST_F(RecorderPaletteTest, LegendShowsTheKeysTheDesktopBound) {
    make();
    initIdle();
    // Only the hotkeys in the map change: pause keeps its default key here because the map does
    // not name it.
    store.setHotkeysBound({{"record", "Ctrl+Alt+R"}, {"scrap", "Ctrl+Shift+BackSpace"}});
    EXPECT_EQ(legend(),
              (std::vector<QString>{"Ctrl+Alt+R  record / stop", "Alt+Super+P  pause / resume",
                                    "Ctrl+Shift+BackSpace  scrap 10s"}));
    // A hotkey the desktop left unbound has no key, rather than one that does nothing there.
    store.setHotkeysBound({{"record", "Ctrl+Alt+R"}, {"pause", ""}, {"scrap", ""}});
    EXPECT_EQ(legend(), (std::vector<QString>{"Ctrl+Alt+R  record / stop", "No key  pause / resume",
                                              "No key  scrap 10s"}));
}

// What the host reported lost during a take: a notice while recording, then a line on the card.
TEST_F(RecorderPaletteTest, CaptureErrorsShowAsANoticeThenOnTheCard) {
    make({{}, {}, [](const std::string&) {}});
    startTake();
    // A non-fatal capture error during a take shows as a notice with the host's message.
    test::runTask(
        host.callApp("captureError", ChannelMap{{"source", "soundServer"},
                                                {"message", "The sound server went away."},
                                                {"fatal", false}}));
    QLabel* notice = find<QLabel>("notice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "The sound server went away.");

    const std::string movie = home.path() + "/Videos/Brimloft/take.mp4";
    host.answer("stop",
                ChannelMap{{"path", movie}, {"durationMs", 3000}, {"width", 640}, {"height", 360}});
    // After the save the notice is hidden and the card shows the same message after "Lost during
    // the take: ".
    test::runTask(store.stopRecording());
    auto* card = find<recorder_views::SavedCard>("savedCard");
    ASSERT_TRUE(card->isVisible());
    EXPECT_FALSE(notice->isVisible());
    QLabel* lost = card->findChild<QLabel*>("lostLine");
    ASSERT_NE(lost, nullptr);
    EXPECT_TRUE(lost->isVisible());
    EXPECT_EQ(lost->text(), "Lost during the take: The sound server went away.");

    // A take that lost nothing shows no such line.
    test::runTask(store.startRecording());
    test::runTask(store.stopRecording());
    ASSERT_TRUE(card->isVisible());
    EXPECT_FALSE(lost->isVisible());
    EXPECT_EQ(card->lostLine(), "");
}

// At the palette's 640 pixels the whole column shows without a scroll bar, down to the footer,
// in both themes, whatever the take left on screen.
TEST_F(RecorderPaletteTest, ColumnFitsThePaletteWithoutScrolling) {
    // Each case arranges one state of the palette; the loop checks every case in both themes.
    struct Case {
        const char* label;
        std::function<void()> arrange;
    };
    const std::string movie = home.path() + "/Videos/Brimloft/Brimloft 2025-02-03 at 09.00.00.mp4";
    const Case cases[] = {
        {"idle", [&] { initIdle(); }},
        {"recording with a notice",
         [&] {
             // A running time and a notice during recording add lines to the column.
             startTake();
             now += 12s;
             store.onTick();
             store.onCaptureError({"microphone", "The microphone stopped.", false});
         }},
        {"saved with losses and an error",
         [&] {
             // Nothing later answers permissions again, so every later init, including the second
             // theme round, sees this answer.
             host.answer("permissions", ChannelMap{{"screen", true},
                                                   {"mic", false},
                                                   {"micReason", "sound server cannot be reached"},
                                                   {"hotkeysHeld", ChannelList{"pause"}}});
             startTake();
             store.onCaptureError({"soundServer", "The sound server went away at 00:03.", false});
             store.onCaptureError({"video", "The recorded window was closed.", false});
             // The stop fails, yet the probe finds a movie it marks as ours, so the store keeps a
             // saved path and also an error; both must show at once.
             host.fail("stop", "cannot write to the movie: No space left on device");
             host.answer(
                 "probeMovie",
                 ChannelMap{{"durationMs", 3000}, {"width", 640}, {"height", 360}, {"ours", true}});
             test::runTask(store.stopRecording());
             ASSERT_TRUE(store.savedPath().has_value());
             ASSERT_TRUE(store.error().has_value());
         }},
    };
    make({{}, {}, [](const std::string&) {}});
    for (const kiv::Brightness brightness : {kiv::Brightness::light, kiv::Brightness::dark}) {
        kiv::ThemeScope::install(&window, brimloftTheme(brightness));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) +
                         (brightness == kiv::Brightness::light ? " light" : " dark"));
            // The recording case leaves a take running, so it is stopped before the next case
            // arranges its state.
            if (store.phase() == RecorderPhase::recording) {
                host.answer(
                    "stop",
                    ChannelMap{{"path", movie}, {"durationMs", 1000}, {"width", 2}, {"height", 2}});
                test::runTask(store.stopRecording());
            }
            c.arrange();
            // Resizing back to the palette's size and waiting for it undoes any growth the
            // previous case caused.
            window.resize(420, 640);
            ASSERT_TRUE(settle([&] { return window.height() == 640; }));
            // Extra turns of the event loop let the layouts finish before the scroll bar and the
            // footer are measured.
            for (int turn = 0; turn < 20; ++turn) {
                QCoreApplication::processEvents();
            }
            auto* scroll = palette->palette()->findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
            QLabel* footer = find<QLabel>("footer");
            // The footer's rectangle in the viewport's coordinates must lie wholly inside the
            // viewport, that is, be reachable without scrolling.
            const QRect inViewport(footer->mapTo(scroll->viewport(), QPoint(0, 0)), footer->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport))
                << "footer at " << inViewport.y() << "+" << inViewport.height() << " in "
                << scroll->viewport()->height();
            const QRect footerInWindow(footer->mapTo(&window, QPoint(0, 0)), footer->size());
            // The footer's bottom must stay at or above 620, leaving 20 pixels of the 640-pixel
            // window below it.
            EXPECT_LE(footerInWindow.bottom(), 640 - 20) << "inside the window's margin";
        }
    }
}

TEST_F(RecorderPaletteTest, WalkthroughEndingsAndButtons) {
    // Both rights missing: both rows show a grant button and "Check again" stays hidden.
    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", false}});
    RecorderPalette& view = make();
    test::runTask(store.init());
    auto* walkthrough = view.walkthrough();
    auto* screenRow = walkthrough->findChild<recorder_views::PermissionRow*>("screenRow");
    auto* micRow = walkthrough->findChild<recorder_views::PermissionRow*>("micRow");
    EXPECT_TRUE(screenRow->grantButton()->isVisible());
    EXPECT_TRUE(micRow->grantButton()->isVisible());
    EXPECT_FALSE(walkthrough->findChild<QPushButton*>("checkAgain")->isVisible());
    // Without the screen the walkthrough says why in X11 terms and what to do.
    const QString explanation = walkthrough->findChild<QLabel*>("explanation")->text();
    // On X11 the missing screen is explained as a missing X display, with the variables and the
    // session to check.
    EXPECT_TRUE(explanation.startsWith("The screen cannot be read: there is no X display"))
        << explanation.toStdString();
    EXPECT_TRUE(explanation.contains("WAYLAND_DISPLAY"));
    EXPECT_TRUE(explanation.contains("X11 (Xorg) session"));
    EXPECT_TRUE(explanation.contains("DISPLAY"));
    // No screen of the walkthrough names another system's settings or buttons.
    QStringList texts;
    for (QLabel* label : walkthrough->findChildren<QLabel*>()) {
        texts << label->text();
    }
    for (QPushButton* button : walkthrough->findChildren<QPushButton*>()) {
        texts << button->text();
    }
    for (const QString& text : texts) {
        // Every label and button text of the walkthrough is checked against this list of words and
        // symbols.
        for (const char* foreign :
             {"macOS", "Mac", "System Settings", "Quit", "Reopen", "\u2318", "\u2325"}) {
            EXPECT_FALSE(text.contains(QString::fromUtf8(foreign))) << text.toStdString();
        }
    }

    // "Check again" looks at the display anew.
    auto* checkDisplay = walkthrough->findChild<QPushButton*>("checkDisplay");
    ASSERT_NE(checkDisplay, nullptr);
    EXPECT_TRUE(checkDisplay->isVisible());
    host.clearCalls();
    QTest::mouseClick(checkDisplay, Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return host.count("permissions") == 1; }));
    EXPECT_EQ(store.phase(), RecorderPhase::needsPermission);

    // The screen right is there but the sources failed: "Check again" with the error line.
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
    host.fail("listSources", "display gone");
    test::runTask(store.init());
    EXPECT_FALSE(screenRow->grantButton()->isVisible());
    EXPECT_TRUE(screenRow->granted());
    EXPECT_TRUE(walkthrough->findChild<QPushButton*>("checkAgain")->isVisible());
    EXPECT_FALSE(checkDisplay->isVisible());
    EXPECT_EQ(walkthrough->findChild<QLabel*>("walkthroughError")->text(),
              "The screens and windows to record cannot be listed: display gone.");

    // With a source list that succeeds, "Check again" takes the store to idle and shows the
    // palette.
    host.answer("listSources", ChannelList{kDisplay});
    QTest::mouseClick(walkthrough->findChild<QPushButton*>("checkAgain"), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::idle; }));
    EXPECT_TRUE(view.palette()->isVisible());
}

// On Wayland the walkthrough names what to install instead of the X display, the picker says
// which sources this desktop cannot share, and picking a display asks the desktop's dialog.
TEST_F(RecorderPaletteTest, WaylandWalkthroughAndPicker) {
    // On Wayland the host's screenReason opens the explanation and nothing mentions X11.
    const std::string missing =
        "The desktop hands the screen over through PipeWire, which is not running. Install "
        "pipewire and wireplumber, then log out and back in.";
    host.answer("permissions", ChannelMap{{"screen", false},
                                          {"mic", true},
                                          {"displayServer", "wayland"},
                                          {"screenReason", missing}});
    RecorderPalette& view = make();
    test::runTask(store.init());
    auto* walkthrough = view.walkthrough();
    const QString explanation = walkthrough->findChild<QLabel*>("explanation")->text();
    EXPECT_TRUE(explanation.startsWith(QString::fromStdString(missing)))
        << explanation.toStdString();
    EXPECT_FALSE(explanation.contains("X11")) << explanation.toStdString();
    // The intro names the portal, through which the desktop shares the screen on Wayland.
    EXPECT_TRUE(walkthrough->findChild<QLabel*>("walkthroughIntro")->text().contains("portal"));

    // With desktopChooses set, picking this source asks the desktop's own dialog through
    // chooseSource.
    const ChannelValue display =
        ChannelMap{{"kind", "display"}, {"id", 0}, {"label", "Display"}, {"desktopChooses", true}};
    // A source with an unavailable reason shows that reason in its cell and cannot be picked.
    const ChannelValue window =
        ChannelMap{{"kind", "window"},
                   {"id", 0},
                   {"label", "Window"},
                   {"desktopChooses", true},
                   {"unavailable", "This desktop shares whole displays only"}};
    host.answer("permissions",
                ChannelMap{{"screen", true}, {"mic", true}, {"displayServer", "wayland"}});
    host.answer("listSources", ChannelList{display, window});
    host.answer("chooseSource", ChannelMap{{"restoreToken", "d-1"}});
    test::runTask(store.init());
    ASSERT_EQ(store.phase(), RecorderPhase::idle);
    auto* tile = find<recorder_views::SourceTile>("sourceTile");
    QSignalSpy opened(tile, &recorder_views::SourceTile::pickerOpened);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(opened.wait(5000));
    auto* picker = opened.first().first().value<QWidget*>();
    QList<QWidget*> cells = picker->findChildren<QWidget*>("pickerCell");
    ASSERT_EQ(cells.size(), 2);
    EXPECT_FALSE(cells[1]->isEnabled());
    EXPECT_EQ(cells[1]->findChild<QLabel*>("unavailableReason")->text(),
              "This desktop shares whole displays only");
    QTest::mouseClick(cells[1], Qt::LeftButton);
    // Clicking the disabled cell sends no chooseSource request.
    EXPECT_EQ(host.count("chooseSource"), 0) << "a source the desktop cannot share is not picked";

    QTest::mouseClick(cells[0], Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return host.count("chooseSource") == 1; }));
    // The request names the kind of the picked source.
    EXPECT_EQ(host.lastArguments("chooseSource").asMap().find("kind")->asString(), "display");
    // The restore token from the desktop's answer is kept in the preferences under the source's
    // kind.
    ASSERT_TRUE(settle([&] { return prefs.restoreToken("display") == "d-1"; }));
}

TEST_F(RecorderPaletteTest, GrantAsksForScreenThenMicrophoneAndMovesOnToThePalette) {
    // The microphone right is already there, so its row shows as granted with no button.
    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", true}});
    RecorderPalette& view = make();
    test::runTask(store.init());
    auto* micRow = view.walkthrough()->findChild<recorder_views::PermissionRow*>("micRow");
    EXPECT_TRUE(micRow->granted());
    EXPECT_FALSE(micRow->grantButton()->isVisible());

    // A request the host fails leaves the walkthrough up with the reason.
    host.fail("requestScreenPermission", "portal gone");
    auto* screenRow = view.walkthrough()->findChild<recorder_views::PermissionRow*>("screenRow");
    auto* error = view.walkthrough()->findChild<QLabel*>("walkthroughError");
    QTest::mouseClick(screenRow->grantButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), "Brimloft could not ask for access: portal gone.");
    EXPECT_EQ(store.phase(), RecorderPhase::needsPermission);
    EXPECT_TRUE(view.walkthrough()->isVisible());

    host.clearCalls();
    host.answer("requestScreenPermission", true);
    host.answer("requestMicPermission", true);
    QTest::mouseClick(screenRow->grantButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::idle; }));
    // After the screen is granted the store asks for the microphone and then lists the sources, in
    // that order, with no permissions check in between.
    EXPECT_EQ(host.methods(), (std::vector<std::string>{"requestScreenPermission",
                                                        "requestMicPermission", "listSources"}));
    EXPECT_TRUE(view.palette()->isVisible());
    // The error line from the failed request is hidden once a request succeeds.
    EXPECT_FALSE(error->isVisible()) << "the request that worked took the reason away";
}

}  // namespace
}  // namespace brimloft

namespace brimloft {
namespace {

// Builds a sound device list as listSoundDevices and soundDevicesChanged carry it: one or two
// microphones, depending on the flag, and one output.
ChannelValue soundDevices(bool withHeadset) {
    ChannelList microphones{ChannelMap{{"id", "builtin"}, {"label", "Built-in Audio"}}};
    if (withHeadset) {
        microphones.push_back(ChannelMap{{"id", "usb-headset"}, {"label", "USB Headset"}});
    }
    return ChannelMap{
        {"reachable", true},
        {"microphones", microphones},
        {"outputs", ChannelList{ChannelMap{{"id", "hdmi.monitor"}, {"label", "HDMI"}}}}};
}

// The combo box's item texts in order, "Default" included.
QStringList itemsOf(const QComboBox* choice) {
    QStringList items;
    for (int i = 0; i < choice->count(); ++i) {
        items << choice->itemText(i);
    }
    return items;
}

// The sound rows list the server's devices after "Default", keep a choice in the preferences and
// send it with the take, name a chosen device that went away, show the levels with a held peak,
// and ask for levels only while the palette shows.
TEST_F(RecorderPaletteTest, SoundRowsChooseDevicesAndShowTheirLevels) {
    host.answer("listSoundDevices", soundDevices(true));
    host.answer("watchLevels", {});
    make();
    initIdle();
    recorder_views::SoundDeviceRow* mic = palette->palette()->micDevice();
    recorder_views::SoundDeviceRow* output = palette->palette()->systemAudioDevice();
    // "Default" comes first in each row, followed by the server's devices, so two microphones make
    // three items.
    ASSERT_TRUE(settle([&] { return mic->choice()->count() == 3; }));
    EXPECT_EQ(itemsOf(mic->choice()), (QStringList{"Default", "Built-in Audio", "USB Headset"}));
    EXPECT_EQ(itemsOf(output->choice()), (QStringList{"Default", "HDMI"}));
    EXPECT_EQ(mic->choice()->currentText(), "Default");
    // The host is asked on a later turn of the event loop.
    const auto watched = [&](ChannelMap levels) {
        // The last watchLevels arguments must equal the map exactly, so a key that is present or
        // missing changes the result; micDevice is left out while the choice is Default.
        return settle([&] { return host.lastArguments("watchLevels") == ChannelValue(levels); });
    };
    EXPECT_TRUE(watched({{"mic", true}, {"systemAudio", true}}));

    // Index 2 is the headset; choosing it stores its id, not its label.
    mic->choice()->setCurrentIndex(2);
    EXPECT_EQ(prefs.micDevice(), "usb-headset");
    // A fresh PrefsStore reads the same value back, which shows the choice reached the stored
    // file.
    EXPECT_EQ(PrefsStore().micDevice(), "usb-headset") << "kept in the file";
    EXPECT_TRUE(watched({{"mic", true}, {"systemAudio", true}, {"micDevice", "usb-headset"}}));

    // A peak is held for a second over quieter ones, then follows them.
    struct Level {
        milliseconds after;
        double peakDb;
        double shownPeak;
        double shownHold;
    };
    // Each row gives the time since the previous level, the level sent, and the peak and hold the
    // meter must then show.
    const std::vector<Level> levels = {
        {0ms, -12.0, -12.0, -12.0},
        {50ms, -30.0, -30.0, -12.0},
        {900ms, -40.0, -40.0, -12.0},
        {200ms, -35.0, -35.0, -35.0},
        {50ms, -6.0, -6.0, -6.0},
    };
    // The hold keeps -12 from time 0 through -30 at 50 ms and -40 at 950 ms; at 1150 ms, past one
    // second, it drops to the current -35. A louder -6 then replaces both at once.
    for (const Level& level : levels) {
        now += level.after;
        test::runTask(host.callApp(
            "soundLevel", ChannelMap{{"source", "microphone"}, {"peakDb", level.peakDb}}));
        EXPECT_EQ(mic->meter()->peakDb(), level.shownPeak);
        EXPECT_EQ(mic->meter()->holdDb(), level.shownHold);
    }
    // The system audio meter does not move with microphone levels and stays at the silent level.
    EXPECT_EQ(output->meter()->peakDb(), RecorderStore::kSilentDb) << "its own meter";

    // The headset is unplugged: the row falls back to the default and says so, the choice stays
    // kept for when it comes back, and the take asks for it (the host records the default then).
    test::runTask(host.callApp("soundDevicesChanged", soundDevices(false)));
    ASSERT_TRUE(settle([&] { return mic->choice()->count() == 2; }));
    EXPECT_EQ(itemsOf(mic->choice()), (QStringList{"Default", "Built-in Audio"}));
    EXPECT_EQ(mic->choice()->currentText(), "Default");
    EXPECT_EQ(find<QLabel>("notice")->text(),
              "The chosen microphone is gone, so the default one is used.");
    EXPECT_EQ(prefs.micDevice(), "usb-headset");
    // Level watching drops micDevice while the chosen device is gone.
    EXPECT_TRUE(watched({{"mic", true}, {"systemAudio", true}}));
    // When the headset returns, the kept choice is selected again.
    test::runTask(host.callApp("soundDevicesChanged", soundDevices(true)));
    ASSERT_TRUE(settle([&] { return mic->choice()->count() == 3; }));
    EXPECT_EQ(mic->choice()->currentText(), "USB Headset");

    test::runTask(store.startRecording());
    // The start request carries the kept microphone id; the output left at Default adds no
    // systemAudioDevice key.
    const ChannelMap start = host.lastArguments("start").asMap();
    ASSERT_TRUE(start.contains("micDevice"));
    EXPECT_EQ(*start.find("micDevice"), ChannelValue("usb-headset"));
    EXPECT_FALSE(start.contains("systemAudioDevice"));
    // The device choice is disabled while the take runs.
    EXPECT_FALSE(mic->choice()->isEnabled()) << "no change during a take";

    // Hiding the palette turns level watching off for both sources.
    window.hide();
    EXPECT_TRUE(watched({{"mic", false}, {"systemAudio", false}}));
}

}  // namespace
}  // namespace brimloft
