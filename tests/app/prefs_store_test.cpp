#include "app/prefs_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <filesystem>

#include "base/errors.h"
#include "base/files.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

class PrefsStoreTest : public ::testing::Test {
  protected:
    fs::path folder() const {
        return fs::path(home.path()) / "Library/Application Support/brimloft";
    }
    fs::path file() const { return folder() / "prefs.json"; }
    void write(const std::string& contents) const {
        createFolders(folder());
        replaceFileAtomically(file(), contents);
    }
    test::TempHome home;
};

TEST_F(PrefsStoreTest, MissingFileGivesDefaultsAndCreatesNothing) {
    PrefsStore prefs;
    EXPECT_EQ(prefs.maxEdge(), 1920);
    EXPECT_EQ(prefs.fps(), 30);
    EXPECT_EQ(prefs.file(), file().string());
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "Library"));
}

TEST_F(PrefsStoreTest, LoadTakesWhatItCanAndLeavesTheFileAlone) {
    struct Case {
        const char* contents;
        std::int64_t maxEdge;
        std::int64_t fps;
    };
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
        EXPECT_EQ(readFile(file()), c.contents) << "loading never rewrites the file";
    }
}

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

TEST_F(PrefsStoreTest, SaveDropsUnknownKeys) {
    write(R"({"fps": 60, "theme": "dark"})");
    PrefsStore prefs;
    prefs.setMaxEdge(3840);
    EXPECT_EQ(readFile(file()), "{\n  \"maxEdge\": 3840,\n  \"fps\": 60\n}");
}

TEST_F(PrefsStoreTest, FailedSaveReachesTheCallerWithoutNotifying) {
    // A file where the folder should be makes the folder impossible to create.
    createFolders(fs::path(home.path()) / "Library");
    replaceFileAtomically(fs::path(home.path()) / "Library/Application Support", "in the way");
    PrefsStore prefs;
    QSignalSpy changed(&prefs, &PrefsStore::changed);
    EXPECT_THROW(prefs.setFps(60), FileError);
    EXPECT_EQ(prefs.fps(), 60) << "the value changes in memory first";
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(PrefsStoreTest, UnsetHomeUsesTheWorkingDirectory) {
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(home.path())));
    ::unsetenv("HOME");
    {
        PrefsStore prefs;
        EXPECT_EQ(prefs.file(), "./Library/Application Support/brimloft/prefs.json");
        prefs.setFps(60);
    }
    EXPECT_EQ(readFile(file()), "{\n  \"maxEdge\": 1920,\n  \"fps\": 60\n}");
    QDir::setCurrent(previous);
}

}  // namespace
}  // namespace brimloft
