/*
 * Tests for the preferences file that PrefsStore and WindowPlaces share under the temporary home's
 * .config/brimloft, and for placeInside, which fits a window frame onto the available screens. The
 * store reads the file when it is constructed, so each case writes the file first and then builds
 * a fresh store. Loading falls back key by key and does not write back; out-of-range numbers get
 * one stderr line. Each successful setter saves the whole file in a fixed key order and emits
 * changed once. Both classes write the same file, and each save keeps the other's section.
 */
#include "app_core/prefs_store.h"
#include "app_core/window_places.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QSignalSpy>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/errors.h"
#include "base/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

// Each test gets its own TempHome, and PrefsStore resolves its file under it, as the first test
// checks with file(). Cases therefore never see one another's files.
class PrefsStoreTest : public ::testing::Test {
  protected:
    fs::path folder() const {
        return fs::path(home.path()) / ".config/brimloft";
    }
    fs::path file() const { return folder() / "prefs.json"; }
    // Creates the folder before the atomic replace so the file has somewhere to land. A case calls
    // this before constructing a store, because the store reads only at construction.
    void write(const std::string& contents) const {
        createFolders(folder());
        replaceFileAtomically(file(), contents);
    }
    test::TempHome home;
};

// With no file the store reports the defaults 1920 and 30, and reading alone must not create the
// folder.
TEST_F(PrefsStoreTest, MissingFileGivesDefaultsAndCreatesNothing) {
    PrefsStore prefs;
    EXPECT_EQ(prefs.maxEdge(), 1920);
    EXPECT_EQ(prefs.fps(), 30);
    EXPECT_EQ(prefs.file(), file().string());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PrefsStoreTest, LoadTakesWhatItCanAndLeavesTheFileAlone) {
    struct Case {
        const char* contents;
        std::int64_t maxEdge;
        std::int64_t fps;
    };
    // Keys are read in order, maxEdge then fps, and a wrong type stops the load where it is. In
    // {"maxEdge": 3840, "fps": "60"}, 3840 is already kept but fps stays 30. A float, a number
    // beyond int64, a bool, a top-level array, truncated or empty text and bytes that do not parse
    // all give both defaults. An unknown key such as "theme" is ignored.
    const Case cases[] = {
        {R"({"maxEdge": 3840, "fps": 60})", 3840, 60},
        {R"({"fps": 60})", 1920, 60},
        {R"({"maxEdge": null, "fps": null})", 1920, 30},
        // "maxEdge" is stored before "fps" fails.
        {R"({"maxEdge": 3840, "fps": "60"})", 3840, 30},
        // A bad "maxEdge" ends the load before "fps" is read.
        {R"({"maxEdge": "3840", "fps": 60})", 1920, 30},
        {R"({"maxEdge": 3840.0, "fps": 60})", 1920, 30},
        {R"({"maxEdge": 18446744073709551615, "fps": 60})", 1920, 30},
        {R"({"maxEdge": true, "fps": 60})", 1920, 30},
        {R"([3840, 60])", 1920, 30},
        {R"({"maxEdge": 3840, "fps": 6)", 1920, 30},
        {"", 1920, 30},
        {"\xff\xfe", 1920, 30},
        {R"({"maxEdge": 1280, "fps": 24, "theme": "dark"})", 1280, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        write(c.contents);
        PrefsStore prefs;
        EXPECT_EQ(prefs.maxEdge(), c.maxEdge);
        EXPECT_EQ(prefs.fps(), c.fps);
        // Comparing the bytes shows the load leaves the file untouched even after a fallback.
        EXPECT_EQ(readFile(file()), c.contents) << "loading never rewrites the file";
    }
}

// Values the capture host cannot record with fall back one by one, and one line on stderr names
// the file and what was replaced; values in range say nothing.
TEST_F(PrefsStoreTest, ValuesOutOfRangeFallBackWithOneLine) {
    struct Case {
        const char* contents;
        std::int64_t maxEdge;
        std::int64_t fps;
        std::vector<std::string> said;  // fragments of the line; none: nothing is printed
    };
    // The ranges are inclusive: maxEdge 16 to 16384 and fps 1 to 240. Only the bad value is
    // replaced, so {"maxEdge": 1, "fps": 60} gives 1920 and 60. When both are bad, the two notes
    // are joined with "; " on one line.
    const Case cases[] = {
        {R"({"maxEdge": 16, "fps": 1})", 16, 1, {}},
        {R"({"maxEdge": 16384, "fps": 240})", 16384, 240, {}},
        {R"({"maxEdge": 3840, "fps": 0})", 3840, 30, {"\"fps\" 0 is outside 1 to 240, using 30"}},
        {R"({"maxEdge": 3840, "fps": 1000})", 3840, 30, {"\"fps\" 1000"}},
        {R"({"maxEdge": 1, "fps": 60})",
         1920,
         60,
         {"\"maxEdge\" 1 is outside 16 to 16384, using 1920"}},
        {R"({"maxEdge": -1920, "fps": 60})", 1920, 60, {"\"maxEdge\" -1920"}},
        {R"({"maxEdge": 9223372036854775807, "fps": -9223372036854775808})",
         1920,
         30,
         {"\"maxEdge\" 9223372036854775807", "; \"fps\" -9223372036854775808"}},
        // The range note survives a later type error that ends the load.
        {R"({"maxEdge": 0, "fps": "60"})", 1920, 30, {"\"maxEdge\" 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        write(c.contents);
        // Capture starts before construction because the note is printed while the file loads.
        testing::internal::CaptureStderr();
        const PrefsStore prefs;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(prefs.maxEdge(), c.maxEdge);
        EXPECT_EQ(prefs.fps(), c.fps);
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
            continue;
        }
        // Exactly one newline, even when both keys were replaced.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(file().string()), std::string::npos) << said;
        for (const std::string& fragment : c.said) {
            EXPECT_NE(said.find(fragment), std::string::npos) << said;
        }
        EXPECT_EQ(readFile(file()), c.contents) << "the file is left as it is";
    }
}

// A prefs path that cannot even be checked must not end the start-up: the store reads as a
// missing file would.
TEST_F(PrefsStoreTest, PathThatCannotBeCheckedGivesDefaults) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
    };
    // Each case makes checking the path fail in a different way: link loops, a folder where the
    // file should be, or a folder without rights.
    const Case cases[] = {
        {"the file is a link to itself",
         [&] {
             createFolders(folder());
             // The relative target resolves inside the same folder, so prefs.json names itself.
             fs::create_symlink("prefs.json", file());
         }},
        {"the folder is a link to itself",
         [&] {
             createFolders(folder().parent_path());
             // The target is relative to .config, so the brimloft folder names itself.
             fs::create_symlink("brimloft", folder());
         }},
        {"two links point at each other",
         [&] {
             createFolders(folder());
             fs::create_symlink("other.json", file());
             fs::create_symlink("prefs.json", folder() / "other.json");
         }},
        {"the file is a folder", [&] { createFolders(file()); }},
        {"the folder is not readable",
         [&] {
             write(R"({"maxEdge": 3840, "fps": 60})");
             fs::permissions(folder(), fs::perms::none);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous case may have left the folder without rights, which would make remove_all
        // fail. Rights are added back first; errors are ignored because the folder may be absent
        // or a looping link.
        std::error_code ignored;
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder());
        c.arrange();
        // The optional lets construction happen inside ASSERT_NO_THROW and the store still be used
        // after it.
        std::optional<PrefsStore> prefs;
        ASSERT_NO_THROW(prefs.emplace());
        // Root reads a folder without rights all the same, and then gets the file's values.
        const bool readable =
            std::string(c.label) == "the folder is not readable" && ::geteuid() == 0;
        // Only root ignores the missing rights and reads 3840 and 60; every other case expects the
        // defaults.
        EXPECT_EQ(prefs->maxEdge(), readable ? 3840 : PrefsStore::defaultMaxEdge);
        EXPECT_EQ(prefs->fps(), readable ? 60 : PrefsStore::defaultFps);
    }
    // The last case leaves the folder without rights, so they are restored once more after the
    // loop.
    std::error_code ignored;
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

// The first setter creates the folder and writes both numbers, maxEdge first, with two-space
// indents and no trailing newline. Each successful set emits changed once, which gives two here.
TEST_F(PrefsStoreTest, SaveCreatesTheFolderAndWritesBothKeysInOrder) {
    PrefsStore prefs;
    QSignalSpy changed(&prefs, &PrefsStore::changed);
    prefs.setFps(60);
    EXPECT_EQ(readFile(file()), "{\n  \"maxEdge\": 1920,\n  \"fps\": 60\n}");
    prefs.setMaxEdge(3840);
    EXPECT_EQ(readFile(file()), "{\n  \"maxEdge\": 3840,\n  \"fps\": 60\n}");
    EXPECT_EQ(changed.count(), 2);

    PrefsStore reread;
    EXPECT_EQ(reread.maxEdge(), 3840);
    EXPECT_EQ(reread.fps(), 60);
}

// fps 60 from the file survives the save, but the unknown "theme" key is not written back.
TEST_F(PrefsStoreTest, SaveDropsUnknownKeys) {
    write(R"({"fps": 60, "theme": "dark"})");
    PrefsStore prefs;
    prefs.setMaxEdge(3840);
    EXPECT_EQ(readFile(file()), "{\n  \"maxEdge\": 3840,\n  \"fps\": 60\n}");
}

// The recordings folder is the one the file names when it is absolute, else the videos folder's
// Brimloft; a chosen folder is written after the two numbers.
TEST_F(PrefsStoreTest, RecordingsFolderIsTheChosenOneOrUnderVideos) {
    // The default recordings folder is Videos/Brimloft under the home.
    const std::string videos = home.path() + "/Videos/Brimloft";
    struct Case {
        const char* contents;
        std::string folder;
        bool noted;
    };
    // An absolute path is taken. A relative path, an empty string or a non-string falls back with
    // a stderr note naming the key, while a missing key or null falls back silently. fps is read
    // either way.
    const Case cases[] = {
        {R"({"fps": 60})", videos, false},
        {R"({"fps": 60, "recordingsFolder": null})", videos, false},
        {R"({"fps": 60, "recordingsFolder": "/srv/takes"})", "/srv/takes", false},
        {R"({"fps": 60, "recordingsFolder": "takes"})", videos, true},
        {R"({"fps": 60, "recordingsFolder": ""})", videos, true},
        {R"({"fps": 60, "recordingsFolder": 5})", videos, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        write(c.contents);
        testing::internal::CaptureStderr();
        const PrefsStore prefs;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(prefs.recordingsFolder(), c.folder);
        EXPECT_EQ(prefs.recordingsFolderChosen(), c.folder != videos);
        EXPECT_EQ(prefs.fps(), 60) << "a bad folder costs nothing else";
        EXPECT_EQ(said.find("\"recordingsFolder\"") != std::string::npos, c.noted) << said;
    }

    // The file is removed so that the refused setter can be seen to write nothing.
    std::filesystem::remove(file());
    PrefsStore prefs;
    QSignalSpy changed(&prefs, &PrefsStore::changed);
    // A relative path throws ArgumentError before any change. The folder stays the default, no
    // file appears, and no signal is sent: the count after the accepted set is 1.
    EXPECT_THROW(prefs.setRecordingsFolder("takes"), ArgumentError);
    EXPECT_EQ(prefs.recordingsFolder(), videos);
    EXPECT_FALSE(fs::exists(file())) << "a refused folder writes nothing";
    prefs.setRecordingsFolder("/srv/takes");
    EXPECT_EQ(changed.count(), 1);
    // recordingsFolder is written after the two numbers, with the default numbers filled in.
    EXPECT_EQ(readFile(file()),
              "{\n  \"maxEdge\": 1920,\n  \"fps\": 30,\n  \"recordingsFolder\": \"/srv/takes\"\n}");
    EXPECT_EQ(PrefsStore().recordingsFolder(), "/srv/takes");
}

// The camera corner and the desktop's restore tokens stay out of the file until they are set, are
// read back per kind, and a damaged entry is skipped without losing the others.
TEST_F(PrefsStoreTest, CameraCornerAndRestoreTokensPerKind) {
    {
        PrefsStore prefs;
        // The corner defaults to bottomRight and no token exists before one is set.
        EXPECT_EQ(prefs.cameraCorner(), "bottomRight");
        EXPECT_EQ(prefs.restoreToken("display"), std::nullopt);
        // An unknown corner throws before anything is saved.
        EXPECT_THROW(prefs.setCameraCorner("middle"), std::invalid_argument);
        EXPECT_FALSE(fs::exists(file())) << "a refused corner writes nothing";
        prefs.setCameraCorner("topLeft");
        prefs.setRestoreToken("display", "d-1");
        prefs.setRestoreToken("region", "r-1");
        // Setting display again replaces d-1; the file keeps a single display entry.
        prefs.setRestoreToken("display", "d-2");
        EXPECT_EQ(readFile(file()), R"({
  "maxEdge": 1920,
  "fps": 30,
  "cameraCorner": "topLeft",
  "restoreTokens": {
    "display": "d-2",
    "region": "r-1"
  }
})");
        // nullopt removes the region token, as the reread below shows.
        prefs.setRestoreToken("region", std::nullopt);
    }
    PrefsStore reread;
    EXPECT_EQ(reread.cameraCorner(), "topLeft");
    EXPECT_EQ(reread.restoreToken("display"), "d-2");
    EXPECT_EQ(reread.restoreToken("region"), std::nullopt);
    EXPECT_EQ(reread.restoreToken("window"), std::nullopt);

    // A bad corner falls back to bottomRight and the non-string display token is dropped. The
    // window token beside it is still read.
    write(R"({"cameraCorner": "middle", "restoreTokens": {"display": 7, "window": "w-1"}})");
    PrefsStore damaged;
    EXPECT_EQ(damaged.cameraCorner(), "bottomRight");
    EXPECT_EQ(damaged.restoreToken("display"), std::nullopt);
    EXPECT_EQ(damaged.restoreToken("window"), "w-1");
}

// The chosen sound devices are kept by the server's names, stay out of the file while they are the
// defaults, and a mistyped entry reads as the default without losing the other.
TEST_F(PrefsStoreTest, SoundDeviceChoices) {
    {
        PrefsStore prefs;
        // An empty name stands for the default device, and empty choices are left out of the file.
        EXPECT_EQ(prefs.micDevice(), "");
        EXPECT_EQ(prefs.systemAudioDevice(), "");
        prefs.setMicDevice("alsa_input.usb-headset");
        prefs.setSystemAudioDevice("alsa_output.hdmi.monitor");
        EXPECT_EQ(readFile(file()), R"({
  "maxEdge": 1920,
  "fps": 30,
  "micDevice": "alsa_input.usb-headset",
  "systemAudioDevice": "alsa_output.hdmi.monitor"
})");
        // Setting "" removes the key from the file, so the reread gives "" again.
        prefs.setSystemAudioDevice("");
    }
    PrefsStore reread;
    EXPECT_EQ(reread.micDevice(), "alsa_input.usb-headset");
    EXPECT_EQ(reread.systemAudioDevice(), "");

    // The mistyped microphone entry reads as "", while the other entry is kept.
    write(R"({"micDevice": 3, "systemAudioDevice": "speakers.monitor"})");
    PrefsStore damaged;
    EXPECT_EQ(damaged.micDevice(), "");
    EXPECT_EQ(damaged.systemAudioDevice(), "speakers.monitor");
}

TEST_F(PrefsStoreTest, CountdownAndPointerSettingsKeepTheirDefaultsUnlessValid) {
    {
        PrefsStore prefs;
        EXPECT_EQ(prefs.countdownSeconds(), 0);
        EXPECT_TRUE(prefs.showCursor());
        EXPECT_FALSE(prefs.highlightClicks());
        // -3, 1, 4 and 10 are refused with invalid_argument, and 3 and 5 are accepted below.
        for (const std::int64_t refused : {-3, 1, 4, 10}) {
            EXPECT_THROW(prefs.setCountdownSeconds(refused), std::invalid_argument) << refused;
        }
        EXPECT_FALSE(fs::exists(file())) << "a refused countdown writes nothing";
        prefs.setCountdownSeconds(5);
        prefs.setShowCursor(false);
        prefs.setHighlightClicks(true);
        // countdownSeconds was set first but is written last: the save uses its own key order, not
        // the order of the calls.
        EXPECT_EQ(readFile(file()), R"({
  "maxEdge": 1920,
  "fps": 30,
  "showCursor": false,
  "highlightClicks": true,
  "countdownSeconds": 5
})");
    }
    PrefsStore reread;
    EXPECT_EQ(reread.countdownSeconds(), 5);
    EXPECT_FALSE(reread.showCursor());
    EXPECT_TRUE(reread.highlightClicks());

    struct Case {
        const char* contents;
        std::int64_t countdown;
        bool showCursor;
        bool highlightClicks;
    };
    // Each key here falls back alone, unlike maxEdge and fps. A refused 4, a float 3.0 or -5 gives
    // countdown 0, and a non-bool pointer flag keeps its default.
    const Case cases[] = {
        {R"({"countdownSeconds": 3, "showCursor": true, "highlightClicks": false})", 3, true,
         false},
        {R"({"countdownSeconds": 4, "showCursor": 0, "highlightClicks": "yes"})", 0, true, false},
        {R"({"countdownSeconds": 3.0, "showCursor": null})", 0, true, false},
        {R"({"countdownSeconds": -5, "highlightClicks": true})", 0, true, true},
    };
    for (const Case& c : cases) {
        write(c.contents);
        const PrefsStore read;
        EXPECT_EQ(read.countdownSeconds(), c.countdown) << c.contents;
        EXPECT_EQ(read.showCursor(), c.showCursor) << c.contents;
        EXPECT_EQ(read.highlightClicks(), c.highlightClicks) << c.contents;
    }
}

// The window places live in the same file: a save of either keeps the other's values.
TEST_F(PrefsStoreTest, PreferencesAndWindowPlacesShareTheFile) {
    // The saves alternate between the two objects, and each save keeps the section the other
    // wrote. "windows" survives a PrefsStore save even though unknown keys like "theme" do not.
    PrefsStore prefs;
    prefs.setFps(50);
    WindowPlaces places;
    places.remember(Surface::library, QRect(10, 20, 980, 700));
    prefs.setMaxEdge(1280);
    places.remember(Surface::palette, QRect(-5, 30, 420, 640));
    EXPECT_EQ(readFile(file()),
              R"({
  "maxEdge": 1280,
  "fps": 50,
  "windows": {
    "library": {
      "x": 10,
      "y": 20,
      "w": 980,
      "h": 700
    },
    "palette": {
      "x": -5,
      "y": 30,
      "w": 420,
      "h": 640
    }
  }
})");
    const WindowPlaces reread;
    EXPECT_EQ(reread.place(Surface::library), QRect(10, 20, 980, 700));
    EXPECT_EQ(reread.place(Surface::palette), QRect(-5, 30, 420, 640));
    // A surface that was never remembered has no place.
    EXPECT_EQ(reread.place(Surface::storyboard), std::nullopt);
    EXPECT_EQ(PrefsStore().fps(), 50);
}

TEST_F(PrefsStoreTest, MalformedPlacesAreForgotten) {
    // Each entry is judged on its own. palette has a zero width, library lacks h and settings has
    // a string x, so only storyboard is kept.
    write(R"({"windows": {"palette": {"x": 1, "y": 2, "w": 0, "h": 640},
                          "library": {"x": 1, "y": 2, "w": 980},
                          "settings": {"x": "1", "y": 2, "w": 640, "h": 700},
                          "storyboard": {"x": 7, "y": 8, "w": 1100, "h": 740}}})");
    const WindowPlaces places;
    EXPECT_EQ(places.place(Surface::palette), std::nullopt);
    EXPECT_EQ(places.place(Surface::library), std::nullopt);
    EXPECT_EQ(places.place(Surface::settings), std::nullopt);
    EXPECT_EQ(places.place(Surface::storyboard), QRect(7, 8, 1100, 740));
    // A top-level array drops every place.
    write("[1, 2]");
    EXPECT_EQ(WindowPlaces().place(Surface::storyboard), std::nullopt);
}

// A window goes onto the screen it covers most, whole when the screen is large enough.
TEST(PlaceInsideTest, KeepsTheWindowOnAScreen) {
    const QRect laptop(0, 0, 1920, 1052);       // a 1080 screen less its panel
    const QRect right(1920, 0, 1280, 1024);     // a second screen to its right
    const QRect small(0, 0, 800, 600);
    const QSize storyboardMinimum(900, 620);
    struct Case {
        const char* what;
        QRect frame;
        std::vector<QRect> screens;
        QSize minimum;
        QRect placed;
    };
    // Traces: past the bottom, 355+740 exceeds 1052, so y becomes 1052-740=312. Past the right
    // edge, x becomes 1920-1100=820. At x 1800 the frame covers 120 px of the laptop and 980 of
    // the right screen, so it moves to x 1920. At 3400 it is clamped to 1920-980=940. On the
    // 800x600 screen it shrinks to 800x600, below its 900x620 minimum. With no screens the frame
    // is returned unchanged.
    const std::vector<Case> cases{
        {"inside already", QRect(100, 100, 980, 700), {laptop}, {760, 540},
         QRect(100, 100, 980, 700)},
        {"past the bottom", QRect(820, 355, 1100, 740), {laptop}, storyboardMinimum,
         QRect(820, 312, 1100, 740)},
        {"past the right edge", QRect(1392, 40, 1100, 740), {laptop}, storyboardMinimum,
         QRect(820, 40, 1100, 740)},
        {"above and left of the screen", QRect(-300, -50, 420, 640), {laptop}, {380, 540},
         QRect(0, 0, 420, 640)},
        {"mostly on the second screen", QRect(1800, 100, 1100, 740), {laptop, right},
         storyboardMinimum, QRect(1920, 100, 1100, 740)},
        {"on a screen that is gone", QRect(3400, 200, 980, 700), {laptop}, {760, 540},
         QRect(940, 200, 980, 700)},
        {"larger than a small screen, minimum too", QRect(0, 0, 1100, 740), {small},
         storyboardMinimum, QRect(0, 0, 800, 600)},
        {"grown to its minimum", QRect(50, 50, 300, 300), {laptop}, {380, 540},
         QRect(50, 50, 380, 540)},
        {"no screen at all", QRect(5000, 5000, 420, 640), {}, {380, 540},
         QRect(5000, 5000, 420, 640)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placeInside(c.frame, c.screens, c.minimum), c.placed) << c.what;
    }
}

// With a file named like the folder, the folder cannot be created. setFps throws FileError after
// it has already stored 60 in memory, and it emits no changed.
TEST_F(PrefsStoreTest, FailedSaveReachesTheCallerWithoutNotifying) {
    // A file where the folder should be makes the folder impossible to create.
    createFolders(folder().parent_path());
    replaceFileAtomically(folder(), "in the way");
    PrefsStore prefs;
    QSignalSpy changed(&prefs, &PrefsStore::changed);
    EXPECT_THROW(prefs.setFps(60), FileError);
    EXPECT_EQ(prefs.fps(), 60) << "the value changes in memory first";
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(PrefsStoreTest, UnsetHomeUsesTheWorkingDirectory) {
    const QString previous = QDir::currentPath();
    // With HOME and XDG_CONFIG_HOME unset, the store uses a path relative to the working
    // directory. The directory is set to the temp home so that the saved file is the one file()
    // names.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(home.path())));
    const test::ScopedEnv unsetHome("HOME", std::nullopt);
    const test::ScopedEnv unsetConfig("XDG_CONFIG_HOME", std::nullopt);
    {
        PrefsStore prefs;
        EXPECT_EQ(prefs.file(), "./.config/brimloft/prefs.json");
        prefs.setFps(60);
    }
    EXPECT_EQ(readFile(file()), "{\n  \"maxEdge\": 1920,\n  \"fps\": 60\n}");
    QDir::setCurrent(previous);
}

}  // namespace
}  // namespace brimloft
