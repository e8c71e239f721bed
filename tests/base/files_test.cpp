#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "tests/support/temp_folder.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name) const { return folder.file(name); }
    std::vector<std::string> names() const { return folder.names(); }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }
    test::TempFolder folder;
};

TEST_F(FilesTest, ReadsBackWhatWasWritten) {
    const std::string contents("{\n  \"a\": 1\n}\0binary\xff", 19);
    replaceFileAtomically(file("a.json"), contents);
    EXPECT_EQ(readFile(file("a.json")), contents);
    replaceFileAtomically(file("a.json"), "short");
    EXPECT_EQ(readFile(file("a.json")), "short");
    EXPECT_EQ(names(), std::vector<std::string>{"a.json"});
}

TEST_F(FilesTest, ErrorsNameThePathAndTheReason) {
    try {
        readFile(file("missing.json"));
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("missing.json"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos);
    }
    EXPECT_THROW(replaceFileAtomically(file("no/such/folder/a.json"), "x"), FileError);

    // A folder opens like a file but cannot be read: the same kind of error, in the same words.
    std::filesystem::create_directory(file("folder.json"));
    try {
        readFile(file("folder.json"));
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot read \"" + file("folder.json").string() + "\": Is a directory");
    }
}

TEST_F(FilesTest, ModesOfNewReplacedAndSecretFiles) {
    const mode_t previous = ::umask(022);
    replaceFileAtomically(file("plain"), "x");
    EXPECT_EQ(modeOf(file("plain")), 0644u);

    ::chmod(file("plain").c_str(), 0640);
    replaceFileAtomically(file("plain"), "y");
    EXPECT_EQ(modeOf(file("plain")), 0640u) << "a replaced file keeps its mode";

    replaceFileAtomically(file("secret"), "key", FileAccess::ownerOnly);
    EXPECT_EQ(modeOf(file("secret")), 0600u);
    ::chmod(file("secret").c_str(), 0644);
    replaceFileAtomically(file("secret"), "key2", FileAccess::ownerOnly);
    EXPECT_EQ(modeOf(file("secret")), 0600u) << "a secret file is narrowed again";
    ::umask(previous);
}

TEST_F(FilesTest, CreateFoldersMakesParentsAndAcceptsExisting) {
    createFolders(file("a/b/c"));
    createFolders(file("a/b/c"));
    EXPECT_TRUE(fs::is_directory(file("a/b/c")));
    replaceFileAtomically(file("blocker"), "x");
    EXPECT_THROW(createFolders(file("blocker/sub")), FileError);
}

// Writes 1 MiB under a 4 KiB file-size limit, so that the write stops half-way as on a full disk.
// With SIGXFSZ ignored the write fails with an error (exit code 3); otherwise the process is
// killed.
void writeBeyondTheSizeLimit(const fs::path& path, bool ignoreSignal) {
    if (ignoreSignal) {
        ::signal(SIGXFSZ, SIG_IGN);
    }
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        replaceFileAtomically(path, std::string(1 << 20, 'x'));
    } catch (const FileError&) {
        std::_Exit(3);
    }
    std::_Exit(0);
}

TEST_F(FilesTest, FailedWriteLeavesThePreviousContentAndNoTemporaryFile) {
    replaceFileAtomically(file("sidecar.json"), "previous");
    EXPECT_EXIT(writeBeyondTheSizeLimit(file("sidecar.json"), true), ::testing::ExitedWithCode(3),
                "");
    EXPECT_EQ(readFile(file("sidecar.json")), "previous");
    EXPECT_EQ(names(), std::vector<std::string>{"sidecar.json"});
}

// The process is killed in the middle of the write: the file still holds its old content whole.
TEST_F(FilesTest, CrashDuringWriteLeavesThePreviousContent) {
    replaceFileAtomically(file("sidecar.json"), "previous");
    EXPECT_EXIT(writeBeyondTheSizeLimit(file("sidecar.json"), false),
                ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(readFile(file("sidecar.json")), "previous");
}

// A process's start time in clock ticks since boot, read here on its own: the 22nd field of its
// /proc stat line, counted after the command name's closing parenthesis.
std::uint64_t startTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        fields >> field;
    }
    return std::stoull(field);
}

// A write killed halfway leaves its temporary file; the next start removes it, and only it.
TEST_F(FilesTest, StaleTemporaryFilesOfKilledWritersAreRemoved) {
    replaceFileAtomically(file("sidecar.json"), "previous");
    EXPECT_EXIT(writeBeyondTheSizeLimit(file("sidecar.json"), false),
                ::testing::KilledBySignal(SIGXFSZ), "");
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 2u) << "the killed write left its temporary file";
    const std::string killed = left[0] == "sidecar.json" ? left[1] : left[0];
    EXPECT_EQ(killed.rfind(".sidecar.json.tmp-", 0), 0u) << killed;

    // Names that look alike but are not ours, or belong to a process that runs, stay.
    const std::string alive = std::to_string(::getpid());
    const std::string ownStart = std::to_string(startTimeOf(::getpid()));
    const std::string initStart = std::to_string(startTimeOf(1));
    const std::string kept[] = {
        ".sidecar.json.tmp-" + alive + "-abc123",  // this process: a write may be under way
        ".sidecar.json.tmp-" + alive + "." + ownStart + "-abc123",  // and as it names them now
        ".sidecar.json.tmp-1-abc123",                    // a process that runs (init)
        ".sidecar.json.tmp-1." + initStart + "-abc123",  // the same, with its start time
        ".sidecar.json.XXabcd",                    // an older name without a writer
        ".sidecar.json.tmp-12x-abc123",
        ".sidecar.json.tmp--abc123",
        ".sidecar.json.tmp-999999999-abc12",  // five random characters
        "sidecar.json.tmp-999999999-abc123",  // not hidden
        ".hidden",
        "Take.mp4",
    };
    // Written by hand: an atomic write would clean the folder first.
    for (const std::string& name : kept) {
        std::ofstream(file(name)) << "x";
    }
    // Ids the system has handed out again since their writer was killed: a process with the id
    // runs, but it started at another time.
    const std::vector<std::string> reused = {
        ".prefs.json.tmp-1." + std::to_string(std::stoull(initStart) + 1) + "-abc123",
        ".prefs.json.tmp-" + alive + "." + std::to_string(std::stoull(ownStart) - 1) + "-abc123",
    };
    for (const std::string& name : reused) {
        std::ofstream(file(name)) << "x";
    }
    // A link or a folder with our name is never followed or emptied.
    const std::string linkName = ".prefs.json.tmp-999999999-link00";
    fs::create_symlink(file("sidecar.json"), file(linkName));
    const std::string folderName = ".prefs.json.tmp-999999999-fold00";
    fs::create_directory(file(folderName));

    std::vector<std::string> removed = removeStaleTemporaryFiles(folder.path());
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> stale = reused;
    stale.push_back(killed);
    std::sort(stale.begin(), stale.end());
    EXPECT_EQ(removed, stale);
    std::vector<std::string> expected(std::begin(kept), std::end(kept));
    expected.insert(expected.end(), {"sidecar.json", linkName, folderName});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(readFile(file("sidecar.json")), "previous");
    EXPECT_TRUE(removeStaleTemporaryFiles(file("no such folder")).empty());
}

// Killed saves leave their temporary files until someone cleans up: every save cleans its folder
// first, so the recordings and settings folders never gather them between two starts.
TEST_F(FilesTest, EverySaveFirstRemovesTheStaleTemporaryFilesOfItsFolder) {
    const std::string stale[] = {".prefs.json.tmp-999999999-abc123",
                                 ".Take.showfile.json.tmp-999999999.12345-abc123"};
    const std::string live = ".other.json.tmp-" + std::to_string(::getpid()) + "." +
                             std::to_string(startTimeOf(::getpid())) + "-abc123";
    for (const std::string& name : stale) {
        std::ofstream(file(name)) << std::string(1000, 'x');
    }
    std::ofstream(file(live)) << "being written";
    replaceFileAtomically(file("prefs.json"), "{}");
    EXPECT_EQ(names(), (std::vector<std::string>{live, "prefs.json"}));
}

}  // namespace
}  // namespace brimloft
