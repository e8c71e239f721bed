// The key file: where it lives, its mode from the moment it exists, its exact content, and a
// failed write that leaves the earlier key in place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QSemaphore>
#include <QThreadPool>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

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

// The failure text of a task, or "(no failure)".
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const FileError& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(KeyFileTest, ASymbolicLinkInPlaceOfTheFileIsNotFollowed) {
    const test::TempFolder folder;
    const auto elsewhere = folder.file("elsewhere");
    writeRaw(elsewhere, "other data", 0644);
    std::filesystem::create_symlink(elsewhere, folder.file("anthropic.key"));
    FileAiKeyStore store(folder.file("anthropic.key"));
    EXPECT_EQ(failureOf(store.write("sk-ant-x")),
              "Cannot save the key to \"" + store.path().string() +
                  "\": it is a symbolic link, and a key is never written through one.");
    EXPECT_EQ(readFile(elsewhere), "other data");
    EXPECT_EQ(modeOf(elsewhere), 0644u);
}

// Whatever stands at the key file's place, the read takes only a small plain file: a link is not
// followed (not to a key elsewhere, not to an endless device), a FIFO never blocks it, and a
// file past 4 KiB is not read in.
TEST(KeyFileTest, ReadTakesOnlyASmallPlainFile) {
    const test::TempFolder folder;
    writeRaw(folder.file("elsewhere.key"), "sk-ant-elsewhere", 0600);
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* failure;
    };
    const Case cases[] = {
        {"a link to another key",
         [&](const auto& path) { std::filesystem::create_symlink(folder.file("elsewhere.key"), path); },
         "it is a symbolic link, which is never followed for a secret."},
        {"a link to an endless device",
         [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "it is a symbolic link, which is never followed for a secret."},
        {"a FIFO nobody writes to", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "it is not a plain file."},
        {"a folder", [](const auto& path) { std::filesystem::create_directory(path); },
         "it is not a plain file."},
        {"a file of 4 KiB and a byte",
         [](const auto& path) { writeRaw(path, "sk-ant-" + std::string(4090, 'k'), 0600); },
         "it holds more than 4096 bytes, more than such a file ever does."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = folder.file("anthropic.key");
        std::filesystem::remove_all(path);
        c.make(path);
        FileAiKeyStore store(path);
        EXPECT_EQ(failureOf(store.read()), "Cannot read \"" + path.string() + "\": " + c.failure);
    }
    // 4 KiB exactly is still read.
    const auto path = folder.file("anthropic.key");
    std::filesystem::remove_all(path);
    writeRaw(path, "sk-ant-" + std::string(4089, 'k'), 0600);
    EXPECT_EQ(runTask(FileAiKeyStore(path).read())->size(), 4096u);
}

// The file may sit on a mount that hangs: the read never holds the UI thread.
TEST(KeyFileTest, ReadIsNotDoneOnTheCallingThread) {
    const test::TempFolder folder;
    FileAiKeyStore store(folder.file("anthropic.key"));
    writeRaw(store.path(), "sk-ant-x", 0600);
    // The worker threads are all busy, as they would be with a read that hangs: the read is
    // still under way when the call returns, and ends once a worker is free.
    QThreadPool& workers = *QThreadPool::globalInstance();
    const int threads = workers.maxThreadCount();
    workers.setMaxThreadCount(1);
    QSemaphore busy;
    workers.start([&busy] { busy.acquire(); });
    QCoro::Task<std::optional<std::string>> reading = store.read();
    EXPECT_FALSE(reading.isReady());
    busy.release();
    EXPECT_EQ(runTask(std::move(reading)), "sk-ant-x");
    workers.setMaxThreadCount(threads);
}

// A key others can get at is named as such, until the key is saved again as the user's alone.
TEST(KeyFileTest, AKeyOpenToOtherUsersIsReported) {
    const test::TempFolder folder;
    const auto holder = folder.file("support");
    std::filesystem::create_directory(holder);
    std::filesystem::permissions(holder, std::filesystem::perms(0700));
    FileAiKeyStore store(holder / "anthropic.key");
    writeRaw(store.path(), "sk-ant-x", 0644);
    runTask(store.read());
    EXPECT_EQ(store.exposure(), "Other users of this computer can read your key file \"" +
                                    store.path().string() +
                                    "\". Save your key again to keep it to yourself.");
    runTask(store.write("sk-ant-x"));
    EXPECT_EQ(store.exposure(), "");

    std::filesystem::permissions(holder, std::filesystem::perms(0777));
    runTask(store.read());
    EXPECT_EQ(store.exposure(), "Other users of this computer can change the folder \"" +
                                    holder.string() +
                                    "\" that holds your key file, and so replace the key.");
    std::filesystem::permissions(holder, std::filesystem::perms(0755));
    runTask(store.read());
    EXPECT_EQ(store.exposure(), "");  // others may look into the folder, but not at the key
    runTask(store.clear());
    EXPECT_EQ(store.exposure(), "");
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
