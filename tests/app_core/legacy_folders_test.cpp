// Start-up from every state earlier versions could leave a home folder in: the whole home folder is
// checked after the start, and again after a second start, which must change nothing.
#include "app_core/legacy_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app_core/prefs_store.h"
#include "base/files.h"
#include "tests/support/temp_home.h"
#include "tests/support/without_rights_override.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One entry of a folder tree: a folder, a link (its target) or a file (its bytes and mode).
struct Entry {
    std::string what;
    unsigned mode = 0;
    bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

Entry folder() {
    return {"folder", 0};
}
Entry file(std::string bytes, unsigned mode) {
    return {std::move(bytes), mode};
}

Tree treeOf(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[name] = {"-> " + fs::read_symlink(it->path()).string(), 0};
        } else if (fs::is_directory(status)) {
            tree[name] = folder();
        } else {
            tree[name] = file(readFile(it->path()), static_cast<unsigned>(status.permissions()));
        }
    }
    return tree;
}

std::string show(const Tree& tree) {
    std::string text;
    for (const auto& [name, entry] : tree) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", entry.mode);
        text += name + ": " + entry.what + (entry.mode != 0 ? std::string(" ") + mode : "") + "\n";
    }
    return text;
}

class LegacyFoldersTest : public ::testing::Test {
  protected:
    fs::path path(const std::string& name) const { return fs::path(home.path()) / name; }

    // A file with its mode and age (the newest files are those with the smallest age).
    void put(const fs::path& file, const std::string& bytes, unsigned mode,
             std::chrono::seconds age = 0s) const {
        createFolders(file.parent_path());
        replaceFileAtomically(file, bytes);
        fs::permissions(file, static_cast<fs::perms>(mode));
        fs::last_write_time(file, fs::file_time_type::clock::now() - 1h - age);
    }

    // What Application does: the move, the preferences, then the recordings folder.
    std::string start() const {
        testing::internal::CaptureStderr();
        LegacyMigration migration;
        PrefsStore prefs;
        migration.keepOldRecordings(prefs);
        said = testing::internal::GetCapturedStderr();
        lastMove = migration.settings();
        return prefs.recordingsFolder();
    }

    test::TempHome home;
    const std::string old = "Library/Application Support/brimloft";
    const std::string config = ".config/brimloft";
    mutable std::string said;
    mutable SettingsMove lastMove;
};

constexpr const char* prefs = R"({"maxEdge": 3840, "fps": 60})";

TEST_F(LegacyFoldersTest, EveryStartingStateEndsWithNothingLost) {
    // Somewhere else to link to, on another file system where the machine has one.
    QTemporaryDir elsewhere(fs::exists("/dev/shm") ? "/dev/shm/brimloft-old-XXXXXX" : QString());
    ASSERT_TRUE(elsewhere.isValid());
    const fs::path linked = elsewhere.path().toStdString();
    struct stat homeStatus {}, linkedStatus {};
    ::stat(home.path().c_str(), &homeStatus);
    ::stat(linked.c_str(), &linkedStatus);
    const auto acrossLink = homeStatus.st_dev != linkedStatus.st_dev ? SettingsMove::How::copied
                                                                      : SettingsMove::How::renamed;
    const std::string videos = home.path() + "/Videos/Brimloft";
    const std::string movies = home.path() + "/Movies/Brimloft";
    const std::string take = "Brimloft 2025-02-03 at 09.05.07";

    struct Case {
        const char* label;
        std::function<void()> arrange;
        Tree after;                           // the whole home folder after the start
        std::string recordings;               // the recordings folder in use
        std::vector<SettingsMove::Moved> moved = {};
        std::vector<std::string> kept = {};   // left in the old folder
        bool unreadable = false;
        std::function<void()> check = [] {};  // what lies outside the home folder
    };
    using How = SettingsMove::How;
    const Case cases[] = {
        {"fresh", [] {}, {}, videos},
        {"old settings only",
         [&] {
             put(path(old + "/prefs.json"), prefs, 0644);
             put(path(old + "/anthropic.key"), "sk-ant-old", 0600);
             put(path(old + "/drive_token.json"), "{\"refresh\":\"1//x\"}", 0600);
             put(path(old + "/drive_config.json"), "{\"clientId\":\"c\"}", 0600);
             put(path(old + "/.prefs.json.tmp-999999999-abc123"), "killed write", 0600);
         },
         {{".config", folder()},
          {config, folder()},
          {config + "/anthropic.key", file("sk-ant-old", 0600)},
          {config + "/drive_config.json", file("{\"clientId\":\"c\"}", 0600)},
          {config + "/drive_token.json", file("{\"refresh\":\"1//x\"}", 0600)},
          {config + "/prefs.json", file(prefs, 0644)}},
         videos,
         {{"anthropic.key", How::renamed},
          {"drive_config.json", How::renamed},
          {"drive_token.json", How::renamed},
          {"prefs.json", How::renamed}}},
        {"old and new settings",
         [&] {
             // The newer prefs.json is the new one; the newer token the old one; the client was
             // copied once already, and its old copy is all that is left of that move.
             put(path(old + "/prefs.json"), R"({"fps": 24})", 0644, 10s);
             put(path(config + "/prefs.json"), prefs, 0644);
             put(path(old + "/drive_token.json"), "newer token", 0600);
             put(path(config + "/drive_token.json"), "older token", 0600, 10s);
             put(path(old + "/drive_config.json"), "client", 0600);
             fs::copy_file(path(old + "/drive_config.json"), path(config + "/drive_config.json"));
             fs::last_write_time(path(config + "/drive_config.json"),
                                 fs::last_write_time(path(old + "/drive_config.json")));
             put(path(old + "/anthropic.key"), "sk-ant-old", 0600);
             // What is not a plain file, and a live writer's temporary file, stay.
             createFolders(path(old + "/backup"));
             fs::create_symlink("anthropic.key", path(old + "/key-link"));
             put(path(old + "/.prefs.json.tmp-" + std::to_string(::getpid()) + "-abc123"),
                 "being written", 0600);
         },
         {{".config", folder()},
          {config, folder()},
          {config + "/anthropic.key", file("sk-ant-old", 0600)},
          {config + "/drive_config.json", file("client", 0600)},
          {config + "/drive_token.json", file("newer token", 0600)},
          {config + "/prefs.json", file(prefs, 0644)},
          {"Library", folder()},
          {"Library/Application Support", folder()},
          {old, folder()},
          {old + "/.prefs.json.tmp-" + std::to_string(::getpid()) + "-abc123",
           file("being written", 0600)},
          {old + "/backup", folder()},
          {old + "/key-link", {"-> anthropic.key"}},
          {old + "/prefs.json", file(R"({"fps": 24})", 0644)}},
         videos,
         {{"anthropic.key", How::renamed}, {"drive_token.json", How::renamed}},
         {"backup", "key-link", "prefs.json"}},
        {"old recordings folder",
         [&] {
             put(path(old + "/prefs.json"), prefs, 0644);
             put(movies + "/" + take + ".mp4", "movie", 0644);
             put(movies + "/" + take + ".showfile.json", "{}", 0644);
         },
         {{".config", folder()},
          {config, folder()},
          {config + "/prefs.json",
           file("{\n  \"maxEdge\": 3840,\n  \"fps\": 60,\n  \"recordingsFolder\": \"" + movies +
                    "\"\n}",
                0644)},
          {"Movies", folder()},
          {"Movies/Brimloft", folder()},
          {"Movies/Brimloft/" + take + ".mp4", file("movie", 0644)},
          {"Movies/Brimloft/" + take + ".showfile.json", file("{}", 0644)}},
         movies,
         {{"prefs.json", How::renamed}}},
        {"old recordings folder without recordings",
         [&] { put(movies + "/notes.txt", "not a take", 0644); },
         {{"Movies", folder()},
          {"Movies/Brimloft", folder()},
          {"Movies/Brimloft/notes.txt", file("not a take", 0644)}},
         videos},
        {"old recordings folder after another was chosen",
         [&] {
             put(path(config + "/prefs.json"), R"({"recordingsFolder": "/srv/takes"})", 0644);
             put(movies + "/" + take + ".mp4", "movie", 0644);
         },
         {{".config", folder()},
          {config, folder()},
          {config + "/prefs.json", file(R"({"recordingsFolder": "/srv/takes"})", 0644)},
          {"Movies", folder()},
          {"Movies/Brimloft", folder()},
          {"Movies/Brimloft/" + take + ".mp4", file("movie", 0644)}},
         "/srv/takes"},
        {"unreadable old folder",
         [&] {
             put(path(old + "/prefs.json"), prefs, 0644);
             put(path(old + "/anthropic.key"), "sk-ant-old", 0600);
             fs::permissions(path(old), fs::perms::none);
         },
         {{"Library", folder()},
          {"Library/Application Support", folder()},
          {old, folder()},
          {old + "/anthropic.key", file("sk-ant-old", 0600)},
          {old + "/prefs.json", file(prefs, 0644)}},
         videos,
         {},
         {},
         true},
        {"symlinked old folder",
         [&] {
             put(linked / "prefs.json", prefs, 0644);
             put(linked / "anthropic.key", "sk-ant-old", 0600);
             createFolders(path("Library/Application Support"));
             fs::create_symlink(linked, path(old));
         },
         {{".config", folder()},
          {config, folder()},
          {config + "/anthropic.key", file("sk-ant-old", 0600)},
          {config + "/prefs.json", file(prefs, 0644)},
          {"Library", folder()},
          {"Library/Application Support", folder()},
          {old, {"-> " + linked.string()}}},
         videos,
         {{"anthropic.key", acrossLink}, {"prefs.json", acrossLink}},
         {},
         false,
         [&] { EXPECT_TRUE(fs::is_empty(linked)) << "the linked folder stays, emptied"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const fs::path& top : {path("Library"), path(".config"), path("Movies")}) {
            std::error_code ignored;
            fs::permissions(path(old), fs::perms::owner_all, fs::perm_options::add, ignored);
            fs::remove_all(top);
        }
        c.arrange();
        std::string recordings;
        {
            const test::WithoutRightsOverride likeAnyUser;
            recordings = start();
        }
        std::error_code ignored;
        fs::permissions(path(old), fs::perms::owner_all, fs::perm_options::add, ignored);
        const Tree after = treeOf(home.path());
        // The unreadable folder is listed here with its rights back.
        EXPECT_EQ(show(after), show(c.after));
        EXPECT_EQ(recordings, c.recordings);
        EXPECT_EQ(lastMove.moved, c.moved);
        std::vector<std::string> kept;
        for (const SettingsMove::Kept& entry : lastMove.kept) {
            kept.push_back(entry.name);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(lastMove.unreadable.has_value(), c.unreadable);
        if (c.unreadable) {
            EXPECT_NE(said.find("cannot read " + path(old).string()), std::string::npos) << said;
        }
        c.check();

        // Once: a second start finds nothing more to do.
        if (c.unreadable) {
            fs::permissions(path(old), fs::perms::none);
        }
        {
            const test::WithoutRightsOverride likeAnyUser;
            EXPECT_EQ(start(), c.recordings);
        }
        fs::permissions(path(old), fs::perms::owner_all, fs::perm_options::add, ignored);
        EXPECT_EQ(show(treeOf(home.path())), show(after)) << "the second start changed the tree";
        EXPECT_TRUE(lastMove.moved.empty());
    }
}

// Across file systems a moved file keeps its mode and time, as a rename would; a start cut short
// after the copy finds two equal files next time and drops the old one.
TEST_F(LegacyFoldersTest, ACopyAcrossFileSystemsKeepsModeAndTimeAndFinishesWhenCutShort) {
    QTemporaryDir other("/dev/shm/brimloft-new-XXXXXX");
    ASSERT_TRUE(other.isValid()) << "no /dev/shm";
    const fs::path to = fs::path(other.path().toStdString()) / "brimloft";
    put(path(old + "/anthropic.key"), "sk-ant-old", 0600, 30s);
    put(path(old + "/prefs.json"), prefs, 0640, 20s);
    const auto keyTime = fs::last_write_time(path(old + "/anthropic.key"));
    const auto prefsTime = fs::last_write_time(path(old + "/prefs.json"));
    struct stat homeStatus {}, otherStatus {};
    ASSERT_EQ(::stat(home.path().c_str(), &homeStatus), 0);
    ASSERT_EQ(::stat(other.path().toStdString().c_str(), &otherStatus), 0);
    const auto how = homeStatus.st_dev != otherStatus.st_dev ? SettingsMove::How::copied
                                                             : SettingsMove::How::renamed;

    const SettingsMove move = moveSettings(path(old), to);
    EXPECT_EQ(move.moved, (std::vector<SettingsMove::Moved>{{"anthropic.key", how},
                                                            {"prefs.json", how}}));
    EXPECT_EQ(static_cast<unsigned>(fs::status(to / "anthropic.key").permissions()), 0600u);
    EXPECT_EQ(static_cast<unsigned>(fs::status(to / "prefs.json").permissions()), 0640u);
    EXPECT_EQ(fs::last_write_time(to / "anthropic.key"), keyTime);
    EXPECT_EQ(fs::last_write_time(to / "prefs.json"), prefsTime);
    EXPECT_FALSE(fs::exists(path("Library"))) << "the folders earlier versions made go when empty";

    // As if the last start had stopped between the copy and the removal of the old file.
    put(path(old + "/anthropic.key"), "sk-ant-old", 0600);
    fs::last_write_time(path(old + "/anthropic.key"), keyTime);
    const SettingsMove again = moveSettings(path(old), to);
    EXPECT_TRUE(again.moved.empty());
    EXPECT_TRUE(again.kept.empty());
    EXPECT_FALSE(fs::exists(path("Library")));
    EXPECT_EQ(readFile(to / "anthropic.key"), "sk-ant-old");
}

// A folder the settings cannot go to leaves every file where it was.
TEST_F(LegacyFoldersTest, ANewFolderThatCannotBeMadeKeepsEverything) {
    put(path(old + "/prefs.json"), prefs, 0644);
    put(path(".config/brimloft"), "a file in the way", 0644);
    const SettingsMove move = moveSettings(path(old), path(config));
    EXPECT_TRUE(move.moved.empty());
    ASSERT_EQ(move.kept.size(), 1u);
    EXPECT_EQ(move.kept[0].name, "prefs.json");
    EXPECT_EQ(readFile(path(old + "/prefs.json")), prefs);
}

}  // namespace
}  // namespace brimloft
