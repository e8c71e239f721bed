// The whole application with the real Linux host on the test display: a take driven by the global
// hotkeys, as a user presses them, ends as a movie and its sidecar in the recordings folder; "Cut"
// opens that take in the editor, which plays it through the host's player and edits its sidecar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app_shell/page_stack.h"
#include "base/files.h"
#include "core/sidecar.h"
#include "host/player/player_view.h"
#include "kiv_ui/app_bar.h"
#include "kiv_ui/icon_button.h"
#include "library/ui/library_screen.h"
#include "recording/ui/saved_card.h"
#include "settings/settings_screen.h"
#include "storyboard/ui/storyboard_screen.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

// Waits for the store's notifications until `done` holds; false after `timeout`.
template <typename Store>
bool waitFor(Store& store, const std::function<bool()>& done, milliseconds timeout = 20s) {
    QSignalSpy changed(&store, &Store::changed);
    const auto deadline = steady_clock::now() + timeout;
    while (!done()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= 0ms) {
            return false;
        }
        changed.wait(static_cast<int>(left.count()));
    }
    return true;
}

void press(const char* keys) {
    test::run("xdotool", {"key", "--clearmodifiers", keys});
}

TEST(EndToEndTest, HotkeysRecordPauseScrapAndStopATake) {
    test::TempHome home;
    test::FfmpegErrors ffmpegErrors;
    // A moving picture from another process, as the user's screen would show.
    test::Child picture(BRIMLOFT_HOST_TEST_PEER,
                        {"window", "moving picture", "0", "0", "960", "540"});
    ASSERT_EQ(picture.readLine().rfind("ready ", 0), 0u);
    const auto tone = test::playTone();

    Application application;
    application.start();
    RecorderStore& store = application.recorder();
    ASSERT_TRUE(waitFor(store, [&] { return store.phase() == RecorderPhase::idle; }))
        << store.error().value_or("still checking");
    ASSERT_TRUE(store.selected().has_value());

    press("alt+super+r");
    ASSERT_TRUE(waitFor(store, [&] { return store.phase() == RecorderPhase::recording; }));
    // The marks are the host's movie positions. Its clock starts before the store's (which waits
    // for the reply to "start"), so each is checked against the store's recorded time just before
    // the key, and the span between two marks against the store's time between them: a busy
    // machine moves the marks, not the checks. The host's own tests hold them to the movie.
    test::runTask(test::delay(3s));
    const std::int64_t beforePause = store.recordedMs();
    press("alt+super+p");
    ASSERT_TRUE(waitFor(store, [&] { return store.paused(); }));
    const std::int64_t atPause = store.recordedMs();
    test::runTask(test::delay(1s));
    press("alt+super+p");
    ASSERT_TRUE(waitFor(store, [&] { return !store.paused(); }));
    test::runTask(test::delay(2s));
    const std::int64_t beforeScrap = store.recordedMs();
    press("alt+super+BackSpace");
    ASSERT_TRUE(waitFor(store, [&] { return store.scraps().size() == 1; }));
    test::runTask(test::delay(1s));
    const std::int64_t recordedBeforeStop = store.recordedMs();
    QElapsedTimer stopping;
    stopping.start();
    press("alt+super+r");
    ASSERT_TRUE(waitFor(
        store, [&] { return store.phase() == RecorderPhase::idle; }, 60s));
    const std::int64_t stopTookMs = stopping.elapsed();
    ASSERT_TRUE(store.savedPath().has_value()) << store.error().value_or("no error");

    // The movie and its sidecar, in the recordings folder.
    const std::filesystem::path movie = *store.savedPath();
    EXPECT_EQ(movie.parent_path(), std::filesystem::path(home.path()) / "Videos/Brimloft");
    ASSERT_TRUE(std::filesystem::exists(movie));
    const Sidecar sidecar = readSidecarFile(sidecarPathFor(movie.string()));
    EXPECT_EQ(sidecar.file, movie.filename().string());

    // The segments follow the pause mark and the scrapped range the hotkeys left.
    const Json recording = sidecar.extra["recording"];
    ASSERT_EQ(recording["pauses"].size(), 1u);
    ASSERT_EQ(recording["scraps"].size(), 1u);
    const std::int64_t pauseMs = recording["pauses"][0]["atMs"];
    const std::int64_t scrapFrom = recording["scraps"][0]["fromMs"];
    const std::int64_t scrapTo = recording["scraps"][0]["toMs"];
    EXPECT_GE(pauseMs, beforePause);
    EXPECT_EQ(scrapFrom, 0) << "less than 10 s had been recorded";
    EXPECT_GE(scrapTo, beforeScrap);
    // The host resumed before the store heard so, and scrapped after the store's last look.
    EXPECT_GE(scrapTo - pauseMs, beforeScrap - atPause);
    EXPECT_LE(scrapTo, sidecar.durationMs);
    ASSERT_EQ(sidecar.segments.size(), 3u);
    EXPECT_EQ(sidecar.segments[0].sourceOutMs, pauseMs);
    EXPECT_EQ(sidecar.segments[0].state, "deleted");
    EXPECT_EQ(sidecar.segments[1].sourceOutMs, scrapTo);
    EXPECT_EQ(sidecar.segments[1].state, "deleted");
    EXPECT_EQ(sidecar.segments[2].state, "kept");
    EXPECT_EQ(sidecar.segments[2].sourceOutMs, sidecar.durationMs);
    EXPECT_EQ(sidecar.order, std::vector<std::string>{sidecar.segments[2].id});

    // The movie is as long as the time recorded, paused time excluded.
    const test::MovieInfo info = test::probeMovie(movie.string());
    ASSERT_EQ(info.video.size(), 1u);
    ASSERT_EQ(info.audio.size(), 1u);
    ASSERT_GT(info.video[0].frames, 0);
    const double frameMs = info.video[0].end * 1000 / static_cast<double>(info.video[0].frames);
    EXPECT_NEAR(info.video[0].end * 1000, static_cast<double>(sidecar.durationMs), 2 * frameMs);
    // The movie runs on until the host has the stop: at least what the store had counted before
    // the key, at most that plus the time the stop took.
    EXPECT_GE(static_cast<double>(sidecar.durationMs), recordedBeforeStop - 2 * frameMs);
    EXPECT_LE(static_cast<double>(sidecar.durationMs),
              static_cast<double>(recordedBeforeStop + stopTookMs) + 2 * frameMs);

    // The saved card names the movie.
    auto* card = application.palette().findChild<recorder_views::SavedCard*>("savedCard");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->fileName().toStdString(), movie.filename().string());

    EXPECT_TRUE(ffmpegErrors.lines().empty()) << ffmpegErrors.lines().front();
}

// Once the recorder is ready, the record hotkey starts a take.
void startATakeByHotkey(RecorderStore& recorder) {
    ASSERT_TRUE(waitFor(recorder, [&] { return recorder.phase() == RecorderPhase::idle; }))
        << recorder.error().value_or("still checking");
    press("alt+super+r");
    ASSERT_TRUE(waitFor(recorder, [&] { return recorder.phase() == RecorderPhase::recording; }));
}

TEST(EndToEndTest, ClosingTheWindowMidTakeSavesTheTakeThenQuits) {
    test::TempHome home;
    test::Child picture(BRIMLOFT_HOST_TEST_PEER,
                        {"window", "moving picture", "0", "0", "960", "540"});
    ASSERT_EQ(picture.readLine().rfind("ready ", 0), 0u);
    Application application;
    application.start();
    RecorderStore& recorder = application.recorder();
    ASSERT_NO_FATAL_FAILURE(startATakeByHotkey(recorder));
    test::runTask(test::delay(2s));

    // The window closes from inside the application's own loop, as the window manager's close
    // button closes it; the loop ends only when the application quits.
    QTimer::singleShot(0, &application.window(), [&] { application.window().close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(60000);
    EXPECT_EQ(QApplication::exec(), 0) << "the application did not quit";
    ASSERT_TRUE(recorder.savedPath().has_value()) << recorder.error().value_or("no stop");
    const std::string sidecarPath = sidecarPathFor(*recorder.savedPath());
    ASSERT_TRUE(std::filesystem::exists(sidecarPath)) << "quit before the sidecar was written";
    EXPECT_GT(readSidecarFile(sidecarPath).durationMs, 0);
}

// A key as the keyboard delivers it to whatever has the focus.
void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "the window has the keyboard";
    QTest::keyClick(focus, key, modifiers);
}

// The share of pixels that are not (nearly) black.
double litShare(const QImage& image) {
    if (image.isNull()) {
        return 0;
    }
    const QImage small = image.scaled(96, 54).convertToFormat(QImage::Format_RGB32);
    int lit = 0;
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            lit += qGray(small.pixel(x, y)) > 40 ? 1 : 0;
        }
    }
    return static_cast<double>(lit) / (small.width() * small.height());
}

TEST(EndToEndTest, CutOpensTheTakeInTheEditorWhichPlaysAndEditsIt) {
    test::TempHome home;
    test::Child picture(BRIMLOFT_HOST_TEST_PEER,
                        {"window", "moving picture", "0", "0", "960", "540"});
    ASSERT_EQ(picture.readLine().rfind("ready ", 0), 0u);

    Application application;
    application.start();
    RecorderStore& recorder = application.recorder();

    // 1. A take recorded with the hotkeys.
    ASSERT_NO_FATAL_FAILURE(startATakeByHotkey(recorder));
    test::runTask(test::delay(4s));
    press("alt+super+r");
    ASSERT_TRUE(waitFor(
        recorder, [&] { return recorder.phase() == RecorderPhase::idle; }, 60s));
    ASSERT_TRUE(recorder.savedPath().has_value()) << recorder.error().value_or("no error");
    const std::string sidecarPath = sidecarPathFor(*recorder.savedPath());

    QWidget& window = application.window();
    const QSize paletteSize(420, 640);  // the palette surface

    // 2. "Cut" on the saved card opens the editor at the editor's size.
    auto* card = application.palette().findChild<recorder_views::SavedCard*>("savedCard");
    ASSERT_NE(card, nullptr);
    QPushButton* cut = nullptr;
    for (QPushButton* button : card->findChildren<QPushButton*>()) {
        if (button->text() == "Cut") {
            cut = button;
        }
    }
    ASSERT_NE(cut, nullptr);
    ASSERT_TRUE(cut->isEnabled());
    QTest::mouseClick(cut, Qt::LeftButton);
    PageStack& pages = application.window().pages();
    ASSERT_EQ(pages.depth(), 1);
    auto* screen = qobject_cast<StoryboardScreen*>(pages.currentWidget());
    ASSERT_NE(screen, nullptr);
    StoryboardStore& store = screen->store();
    EXPECT_EQ(store.session().sidecarPath(), sidecarPath);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(1100, 740); }, 10000))
        << window.size().width() << "x" << window.size().height();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(QApplication::focusWidget(), screen) << "the editor takes the keyboard when shown";

    // 3. A second of playing shows the player's picture in the preview.
    typeKey(Qt::Key_Space);
    ASSERT_TRUE(waitFor(store, [&] { return store.playback().playing() || store.errorText(); }));
    ASSERT_FALSE(store.errorText().has_value()) << *store.errorText();
    ASSERT_TRUE(waitFor(store, [&] { return store.session().playheadMs() >= 1000 || !store.playback().playing(); }));
    ASSERT_TRUE(screen->preview()->showsPlayer());
    auto* view = qobject_cast<host::PlayerView*>(screen->preview()->playerView());
    ASSERT_NE(view, nullptr);
    QSignalSpy drawn(view, &host::PlayerView::frameDrawn);
    ASSERT_TRUE(drawn.wait(5000)) << "the view draws the player's pictures";
    // The take shows the moving picture in a corner of an otherwise black display.
    EXPECT_GT(litShare(view->grabPicture()), 0.03) << "the preview is not black";
    EXPECT_GT(screen->scrubber()->slider()->value(), 0) << "positions move the slider";
    typeKey(Qt::Key_Space);
    ASSERT_TRUE(waitFor(store, [&] { return !store.playback().playing(); }));

    // 4. Split, delete and undo from the keyboard, each on disk at once.
    store.scrubTo(1500);
    typeKey(Qt::Key_S);
    Sidecar onDisk = readSidecarFile(sidecarPath);
    ASSERT_EQ(onDisk.order.size(), 2u) << store.errorText().value_or("");
    EXPECT_EQ(store.session().storyboard().kept()[0]->sourceOutMs, store.session().storyboard().kept()[1]->sourceInMs);
    const Sidecar split = onDisk;
    store.select(onDisk.order[1]);
    typeKey(Qt::Key_Backspace);
    onDisk = readSidecarFile(sidecarPath);
    EXPECT_EQ(onDisk.order, std::vector<std::string>{split.order[0]});
    typeKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(readSidecarFile(sidecarPath), split);
    EXPECT_EQ(screen->filmstrip()->cards().size(), 2u);

    // 5. Closing brings the palette back at its size, and the player stops.
    QTest::mouseClick(screen->titleBar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(pages.depth(), 0);
    EXPECT_EQ(pages.currentWidget(), &application.palette());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.size() == paletteSize; }, 10000))
        << window.size().width() << "x" << window.size().height();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return application.playerHost().player().core() == nullptr; }, 10000))
        << "the player stopped";
}

TEST(EndToEndTest, PaletteOpensSettingsAtItsSizeAndBackAndTheLibraryFollowsTheFolderChosen) {
    test::TempHome home;
    Application application;
    application.start();
    RecorderStore& recorder = application.recorder();
    ASSERT_TRUE(waitFor(recorder, [&] { return recorder.phase() == RecorderPhase::idle; }))
        << recorder.error().value_or("still checking");
    QWidget& window = application.window();
    PageStack& pages = application.window().pages();

    auto* open = application.palette().findChild<QAbstractButton*>("settingsButton");
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_EQ(pages.depth(), 1);
    auto* screen = qobject_cast<SettingsScreen*>(pages.currentWidget());
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(640, 700); }, 10000))
        << window.size().width() << "x" << window.size().height();

    // A recordings folder chosen there is the one the library opens next.
    const std::string chosen = home.path() + "/Takes";
    createFolders(chosen);
    QTest::mouseClick(screen->recordingsFolderButton(), Qt::LeftButton);
    auto* dialog = screen->findChild<QFileDialog*>("recordingsFolderDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(chosen));
    static_cast<QDialog*>(dialog)->accept();

    QTest::mouseClick(screen->findChild<kiv::AppBar*>()->backButton(), Qt::LeftButton);
    EXPECT_EQ(pages.depth(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(420, 640); }, 10000))
        << window.size().width() << "x" << window.size().height();

    QTest::mouseClick(application.palette().findChild<QAbstractButton*>("libraryButton"),
                      Qt::LeftButton);
    auto* library = qobject_cast<LibraryScreen*>(pages.currentWidget());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->store().folder(), chosen);
}

}  // namespace
}  // namespace brimloft
