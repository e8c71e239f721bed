/*
 * Covers how the error types form their text and how the home folders resolve. Some error kinds
 * put a fixed prefix before their message and some do not. Config and cache folders follow their
 * XDG variable only when it holds an absolute path. The videos folder is parsed from
 * user-dirs.dirs, and a leading home folder is shown as a tilde. An unset or empty HOME resolves
 * to the working directory. Environment changes go through ScopedEnv and TempHome so that each
 * case starts clean.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/files.h"
#include "base/home_paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

TEST(ErrorsTest, TextFormsPrefixTheMessage) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // ArgumentError adds "Invalid argument(s): ", StateError adds "Bad state: " and Exception adds
    // "Exception: ". FormatError and FileError give their message unchanged.
    const Case cases[] = {
        {ArgumentError("unknown segment seg_09").what(),
         "Invalid argument(s): unknown segment seg_09"},
        {StateError("Drive is not connected").what(), "Bad state: Drive is not connected"},
        {Exception("Speech permission denied").what(), "Exception: Speech permission denied"},
        {FormatError("\"media\" is missing").what(), "\"media\" is missing"},
        {FileError("Cannot open \"/x\": No such file or directory").what(),
         "Cannot open \"/x\": No such file or directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
    // message() returns the text without the prefix that what() adds.
    EXPECT_EQ(ArgumentError("m").message(), "m");
}

// Each XDG base folder follows its variable when that is absolute, and HOME otherwise.
TEST(HomePathsTest, BaseFoldersFollowAnAbsoluteXdgVariableOnly) {
    test::TempHome home;
    struct Case {
        const char* variable;
        std::optional<std::string> value;  // none: unset
        std::function<std::string()> folder;
        std::string expected;
    };
    // An unset variable, an empty one and a relative one all fall back to HOME; only
    // "/etc/xdg-user" and "/var/tmp/cache" are used.
    const Case cases[] = {
        {"XDG_CONFIG_HOME", std::nullopt, configDir, home.path() + "/.config/brimloft"},
        {"XDG_CONFIG_HOME", "", configDir, home.path() + "/.config/brimloft"},
        {"XDG_CONFIG_HOME", "relative/config", configDir, home.path() + "/.config/brimloft"},
        {"XDG_CONFIG_HOME", "/etc/xdg-user", configDir, "/etc/xdg-user/brimloft"},
        {"XDG_CACHE_HOME", std::nullopt, cacheDir, home.path() + "/.cache/brimloft"},
        {"XDG_CACHE_HOME", "", cacheDir, home.path() + "/.cache/brimloft"},
        {"XDG_CACHE_HOME", "relative/cache", cacheDir, home.path() + "/.cache/brimloft"},
        {"XDG_CACHE_HOME", "/var/tmp/cache", cacheDir, "/var/tmp/cache/brimloft"},
    };
    for (const Case& c : cases) {
        // Sets the variable for this case only, or unsets it when the value is none, and restores
        // it when the iteration ends.
        const test::ScopedEnv variable(c.variable, c.value);
        EXPECT_EQ(c.folder(), c.expected) << c.variable << "=" << c.value.value_or("(unset)");
    }
}

// The videos folder as the desktop's user-dirs.dirs names it, in the forms xdg-user-dirs-update
// writes; anything else falls back to ~/Videos.
TEST(HomePathsTest, VideosFolderComesFromUserDirs) {
    test::TempHome home;
    const std::string videos = home.path() + "/Videos";
    struct Case {
        std::optional<std::string> file;  // none: no user-dirs.dirs
        std::string expected;
    };
    // Leading spaces and comment lines are skipped. When the key appears twice, the later line
    // wins. Escaped quotes are unescaped. $HOME counts only when a slash or the closing quote
    // follows it. An unquoted value, an unclosed quote or a relative path falls back to ~/Videos.
    const Case cases[] = {
        {std::nullopt, videos},
        {"XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", home.path() + "/Filme"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_VIDEOS_DIR=\"/srv/films\"\n", "/srv/films"},
        {"XDG_VIDEOS_DIR=\"$HOME/My \\\"Films\\\"\"\n", home.path() + "/My \"Films\""},
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", home.path()},
        {"XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", home.path() + "/B"},
        {"XDG_VIDEOS_DIR=\"Films\"\n", videos},
        {"XDG_VIDEOS_DIR=\"$HOMEFilms\"\n", videos},
        {"XDG_VIDEOS_DIR=\"$HOME/unclosed\n", videos},
        {"XDG_VIDEOS_DIR=$HOME/Films\n", videos},
        {"#XDG_VIDEOS_DIR=\"/srv/films\"\n", videos},
        {"", videos},
    };
    const std::filesystem::path dirs = std::filesystem::path(configHome()) / "user-dirs.dirs";
    for (const Case& c : cases) {
        // The file is removed before every case so that one case's contents never leak into the
        // next.
        std::filesystem::remove(dirs);
        if (c.file) {
            createFolders(dirs.parent_path());
            replaceFileAtomically(dirs, *c.file);
        }
        EXPECT_EQ(videosDir(), c.expected) << c.file.value_or("(no file)");
        // The default recordings folder is always the resolved videos folder plus "/Brimloft".
        EXPECT_EQ(defaultRecordingsDir(), c.expected + "/Brimloft");
    }
    // The file is looked for under XDG_CONFIG_HOME.
    const test::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/elsewhere");
    createFolders(home.path() + "/elsewhere");
    replaceFileAtomically(home.path() + "/elsewhere/user-dirs.dirs",
                          "XDG_VIDEOS_DIR=\"$HOME/Elsewhere\"\n");
    EXPECT_EQ(videosDir(), home.path() + "/Elsewhere");
}

TEST(HomePathsTest, HomeShortenedWritesALeadingHomeFolderAsTilde) {
    const test::ScopedEnv home("HOME", "/home/me");
    struct Case {
        const char* path;
        const char* shown;
    };
    // Only a whole leading component matches: "/home/meow" is not under "/home/me", and
    // "/srv/home/me" does not start with it.
    const Case cases[] = {
        {"/home/me/Videos/Brimloft", "~/Videos/Brimloft"},
        {"/home/me", "~"},
        {"/home/meow/Videos", "/home/meow/Videos"},
        {"/srv/home/me/Videos", "/srv/home/me/Videos"},
        {"/srv/takes", "/srv/takes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(homeShortened(c.path), c.shown) << c.path;
    }
    // With HOME unset, a path is shown as it stands.
    const test::ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(homeShortened("./Videos/Brimloft"), "./Videos/Brimloft");
}

TEST(HomePathsTest, UnsetOrEmptyHomeIsTheWorkingDirectory) {
    test::TempHome restoreAfterwards;
    const test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const test::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    // Both an unset HOME and an empty one make "." the base of every folder.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const test::ScopedEnv home("HOME", value);
        EXPECT_EQ(configDir(), "./.config/brimloft");
        EXPECT_EQ(cacheDir(), "./.cache/brimloft");
        EXPECT_EQ(defaultRecordingsDir(), "./Videos/Brimloft");
    }
}

}  // namespace
}  // namespace brimloft
