// The key file: where it lives, its mode from the moment it exists, its exact content, and a
// failed write that leaves the earlier key in place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "ai_keys/ai_key_store.h"
#include "base/errors.h"
#include "base/files.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_folder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

using test::runTask;

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void writeRaw(const std::filesystem::path& path, const std::string& text, unsigned mode) {
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

// Makes every write beyond `bytes` fail with EFBIG for the scope of the object (the way a full
// disk or a quota fails a write, also for root).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &_previous);
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, _previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit _previous{};
    void (*_handler)(int);
};

// Sets the umask for the scope of the object.
class Umask {
  public:
    explicit Umask(mode_t mask) : _previous(::umask(mask)) {}
    ~Umask() { ::umask(_previous); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t _previous;
};

TEST(KeyFileTest, LivesInTheConfigurationFolder) {
    const test::TempHome home;
    EXPECT_EQ(FileAiKeyStore::defaultPath(), home.path() + "/.config/brimloft/anthropic.key");
}

TEST(KeyFileTest, WithoutHomeItLivesUnderTheCurrentFolder) {
    const test::ScopedEnv home("HOME", std::nullopt);
    const test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(FileAiKeyStore::defaultPath(), "./.config/brimloft/anthropic.key");
}

TEST(KeyFileTest, WriteMakesTheFoldersAndAnOwnerOnlyFileWithTheTrimmedKey) {
    const test::TempHome home;
    const Umask permissive(0);  // the mode must not depend on the user's umask
    FileAiKeyStore store(FileAiKeyStore::defaultPath());
    runTask(store.write("  sk-ant-api03-abc\n\t"));
    EXPECT_EQ(readFile(store.path()), "sk-ant-api03-abc") << "no spaces, no line end";
    EXPECT_EQ(modeOf(store.path()), 0600u);
    EXPECT_EQ(runTask(store.read()), "sk-ant-api03-abc");

    runTask(store.write("sk-ant-second"));
    EXPECT_EQ(readFile(store.path()), "sk-ant-second");
    EXPECT_EQ(modeOf(store.path()), 0600u);
}

TEST(KeyFileTest, AnExistingFileIsNarrowedToTheOwner) {
    const test::TempFolder folder;
    const auto path = folder.file("anthropic.key");
    writeRaw(path, "sk-ant-old", 0644);
    FileAiKeyStore store(path);
    runTask(store.write("sk-ant-new"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(readFile(path), "sk-ant-new");
}

TEST(KeyFileTest, AFailedWriteKeepsTheOldKeyAndTheModeIsSetBeforeAnyKeyText) {
    const test::TempFolder folder;
    const auto path = folder.file("anthropic.key");
    writeRaw(path, "sk-ant-old", 0644);
    FileAiKeyStore store(path);
    const std::string newKey(200, 'k');
    try {
        const FileSizeLimit limit(64);
        runTask(store.write(newKey));
        FAIL() << "the write went through";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()).find("kkkk"), std::string::npos)
            << "the key is never part of an error text: " << error.what();
    }
    EXPECT_EQ(readFile(path), "sk-ant-old");
    EXPECT_EQ(runTask(store.read()), "sk-ant-old");
    EXPECT_EQ(modeOf(path), 0600u) << "narrowed before the key was written";
    EXPECT_EQ(folder.names(), std::vector<std::string>{"anthropic.key"}) << "no stray temporary";
}

TEST(KeyFileTest, AFailedFirstWriteLeavesAnEmptyOwnerOnlyFile) {
    // The file exists with mode 0600 before the key text is written: when the write fails, that
    // empty file is what remains, and it counts as no key.
    const test::TempFolder folder;
    const auto path = folder.file("anthropic.key");
    FileAiKeyStore store(path);
    {
        const FileSizeLimit limit(8);
        EXPECT_THROW(runTask(store.write(std::string(100, 'k'))), FileError);
    }
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(runTask(store.read()), std::nullopt);
}

TEST(KeyFileTest, ASymbolicLinkInPlaceOfTheFileIsNotFollowed) {
    const test::TempFolder folder;
    const auto elsewhere = folder.file("elsewhere");
    writeRaw(elsewhere, "other data", 0644);
    std::filesystem::create_symlink(elsewhere, folder.file("anthropic.key"));
    FileAiKeyStore store(folder.file("anthropic.key"));
    EXPECT_THROW(runTask(store.write("sk-ant-x")), FileError);
    EXPECT_EQ(readFile(elsewhere), "other data");
    EXPECT_EQ(modeOf(elsewhere), 0644u);
}

TEST(KeyFileTest, ReadGivesNoneForAMissingOrBlankFile) {
    const test::TempFolder folder;
    FileAiKeyStore store(folder.file("anthropic.key"));
    EXPECT_EQ(runTask(store.read()), std::nullopt);
    writeRaw(store.path(), " \n\t ", 0600);
    EXPECT_EQ(runTask(store.read()), std::nullopt);
    writeRaw(store.path(), "\n sk-ant-typed-by-hand \n", 0600);
    EXPECT_EQ(runTask(store.read()), "sk-ant-typed-by-hand");
}

TEST(KeyFileTest, ClearDeletesTheFileAndMindsNoMissingOne) {
    const test::TempFolder folder;
    FileAiKeyStore store(folder.file("anthropic.key"));
    runTask(store.write("sk-ant-x"));
    runTask(store.clear());
    EXPECT_FALSE(std::filesystem::exists(store.path()));
    EXPECT_NO_THROW(runTask(store.clear()));
    EXPECT_EQ(runTask(store.read()), std::nullopt);
}

TEST(KeyFileTest, TheApplicationsStoreIsOneStoreAtTheDefaultPath) {
    EXPECT_EQ(&brimloftKeyStore(), &brimloftKeyStore());
    EXPECT_EQ(brimloftKeyStore().path(), FileAiKeyStore::defaultPath());
}

}  // namespace
}  // namespace brimloft
