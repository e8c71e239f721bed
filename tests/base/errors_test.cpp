#include "base/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/home_paths.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

TEST(ErrorsTest, TextFormsPrefixTheMessage) {
    struct Case {
        std::string text;
        std::string expected;
    };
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
    EXPECT_EQ(ArgumentError("m").message(), "m");
}

TEST(HomePathsTest, RootedAtHome) {
    test::TempHome home;
    EXPECT_EQ(homeDir(), home.path());
    EXPECT_EQ(appSupportDir(), home.path() + "/Library/Application Support/brimloft");
    EXPECT_EQ(moviesDir(), home.path() + "/Movies/Brimloft");
}

TEST(HomePathsTest, UnsetOrEmptyHomeIsTheWorkingDirectory) {
    test::TempHome restoreAfterwards;
    ::unsetenv("HOME");
    EXPECT_EQ(appSupportDir(), "./Library/Application Support/brimloft");
    EXPECT_EQ(moviesDir(), "./Movies/Brimloft");
    ::setenv("HOME", "", 1);
    EXPECT_EQ(moviesDir(), "./Movies/Brimloft");
}

TEST(HomePathsTest, CacheFollowsAnAbsoluteXdgCacheHomeOnly) {
    test::TempHome home;
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    struct Case {
        const char* value;  // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, home.path() + "/.cache/brimloft"},
        {"", home.path() + "/.cache/brimloft"},
        {"relative/cache", home.path() + "/.cache/brimloft"},
        {"/var/tmp/cache", "/var/tmp/cache/brimloft"},
    };
    for (const Case& c : cases) {
        if (c.value) {
            ::setenv("XDG_CACHE_HOME", c.value, 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
        EXPECT_EQ(cacheDir(), c.expected) << (c.value ? c.value : "(unset)");
    }
    if (saved) {
        ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
}

}  // namespace
}  // namespace brimloft
