/*
 * Checks how previews get private temporary files and how stale ones are cleared.
 * createExclusiveFile builds prefix, number and suffix from a starting number and counts up until
 * a name is free, never reusing or following anything already at a name. createPreviewFile names
 * the file from currentTimeMs. removeOldPreviews deletes regular files of this user whose whole
 * name is the preview prefix, some text and .mp4, and returns how many it removed. Every test
 * works in a test::TempFolder of its own.
 */
#include "base/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/errors.h"
#include "tests/support/temp_folder.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    // Writes through a temporary stream that is destroyed at the end of the statement, so the text
    // is flushed before the next step reads it.
    std::ofstream(path) << text;
}

TEST(TempFilesTest, CreatesAPrivateFileAndTakesTheNextMillisecondWhenTheNameIsTaken) {
    test::TempFolder folder;
    write(folder.file("brimloft-preview-1000.mp4"), "earlier");
    write(folder.file("brimloft-preview-1001.mp4"), "earlier");

    const fs::path path = createExclusiveFile(folder.path(), "brimloft-preview-", ".mp4", 1000);
    // Starting at 1000, names 1000 and 1001 are taken, so the counter moves on twice and lands on
    // 1002.
    EXPECT_EQ(path, folder.file("brimloft-preview-1002.mp4"));
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The 07777 mask keeps every permission bit, including set-id and sticky, so 0600 means read
    // and write for the owner alone.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    // The files that were there are untouched.
    std::ifstream earlier(folder.file("brimloft-preview-1000.mp4"));
    std::string text;
    earlier >> text;
    EXPECT_EQ(text, "earlier");
}

TEST(TempFilesTest, NeverFollowsALinkPlantedAtTheName) {
    test::TempFolder folder;
    const fs::path victim = folder.file("victim");
    write(victim, "keep");
    fs::create_symlink(victim, folder.file("brimloft-preview-5.mp4"));
    fs::create_symlink(folder.file("nowhere"), folder.file("brimloft-preview-6.mp4"));

    const fs::path path = createExclusiveFile(folder.path(), "brimloft-preview-", ".mp4", 5);
    // Both links count as taken names, the one to a real file (5) and the dangling one (6), so 7
    // is the first free number.
    EXPECT_EQ(path, folder.file("brimloft-preview-7.mp4"));
    // Had creation followed the dangling link at 6, its missing target would now exist.
    EXPECT_FALSE(fs::exists(folder.file("nowhere")));
    std::ifstream kept(victim);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

// Creating fails loudly; the clean-up, which never stops a preview, just deletes nothing.
TEST(TempFilesTest, MissingFolder) {
    test::TempFolder folder;
    // Creating in a missing folder throws FileError, while clean-up of the same folder only
    // returns a count of zero.
    EXPECT_THROW(createExclusiveFile(folder.file("missing"), "a-", ".mp4", 1), FileError);
    EXPECT_EQ(removeOldPreviews(folder.file("missing")), 0);
}

TEST(TempFilesTest, PreviewFileIsNamedFromTheClock) {
    test::TempFolder folder;
    const std::int64_t before = currentTimeMs();
    const fs::path path = createPreviewFile(folder.path());
    const std::string name = path.filename().string();
    ASSERT_EQ(name.rfind("brimloft-preview-", 0), 0u);
    ASSERT_TRUE(name.ends_with(".mp4"));
    // 17 is the length of "brimloft-preview-", and 21 is that plus the four characters of ".mp4",
    // leaving only the millisecond number.
    const std::int64_t ms = std::stoll(name.substr(17, name.size() - 21));
    // The number is bounded by clock readings taken before and after, so it comes from the current
    // time and not from a counter.
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, currentTimeMs());
}

// Only the name counts, never the path: a folder whose own path contains "brimloft-preview-" must
// not lose its other files; links, folders and files of other users stay too.
TEST(TempFilesTest, CleanUpDeletesOnlyOurOwnPreviewFilesByName) {
    test::TempFolder outer;
    // The folder name itself matches the preview pattern, so a match on the full path would
    // wrongly delete everything in it.
    const fs::path folder = outer.file("brimloft-preview-folder.mp4");
    fs::create_directory(folder);
    const fs::path elsewhere = outer.file("elsewhere.mp4");
    write(elsewhere, "x");

    // Anything can stand between the prefix and .mp4, including a letter, so both of these go.
    const std::vector<std::string> previews{"brimloft-preview-1.mp4", "brimloft-preview-x.mp4"};
    // Kept: an extra suffix, another extension, text before the prefix, and an empty middle
    // between the prefix and .mp4.
    const std::vector<std::string> others{"brimloft-preview-.mp4.part",
                                          "brimloft-preview-2.mov",
                                          "my brimloft-preview-3.mp4",
                                          "brimloft-preview-.mp4",
                                          "notes.txt",
                                          "take.mp4"};
    for (const std::string& name : previews) {
        write(folder / name, "old");
    }
    for (const std::string& name : others) {
        write(folder / name, "keep");
    }
    fs::create_directory(folder / "brimloft-preview-dir.mp4");
    fs::create_symlink(elsewhere, folder / "brimloft-preview-link.mp4");
    bool foreign = false;
    // Only root can give a file to another user, so this case is checked only when it is running
    // as root.
    if (::geteuid() == 0) {
        write(folder / "brimloft-preview-foreign.mp4", "someone else's");
        // The file is handed to another user id; if chown fails, foreign stays false and the check
        // below is skipped.
        foreign = ::chown((folder / "brimloft-preview-foreign.mp4").c_str(), 65534, 65534) == 0;
    }

    // Exactly the two names in previews are removed; the folder, the link and its target, and the
    // foreign file stay.
    EXPECT_EQ(removeOldPreviews(folder), 2);
    for (const std::string& name : previews) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
    for (const std::string& name : others) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(folder / "brimloft-preview-dir.mp4"));
    EXPECT_TRUE(fs::is_symlink(folder / "brimloft-preview-link.mp4"));
    EXPECT_TRUE(fs::exists(elsewhere));
    if (foreign) {
        EXPECT_TRUE(fs::exists(folder / "brimloft-preview-foreign.mp4"));
    }
    // A second pass finds nothing left to remove.
    EXPECT_EQ(removeOldPreviews(folder), 0);
}

}  // namespace
}  // namespace brimloft
