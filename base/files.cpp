#include "base/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/errors.h"

namespace brimloft {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw FileError(what + " \"" + path.string() + "\": " + std::strerror(error));
}

// Closes a file descriptor once; the owner of the temporary file while it is written.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    int get() const { return _fd; }
    // Closes now and reports the result: close can be the call that reports a failed write.
    int close() {
        const int result = ::close(_fd);
        _fd = -1;
        return result;
    }

  private:
    int _fd;
};

mode_t currentUmask() {
    // The umask can only be read by setting it; /proc tells it without that race.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 022;
}

mode_t modeFor(const std::filesystem::path& path, FileAccess access) {
    if (access == FileAccess::ownerOnly) {
        return 0600;
    }
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    return 0666 & ~currentUmask();
}

void writeAll(int fd, std::string_view contents, const std::filesystem::path& path) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot write", path, errno);
        }
        contents.remove_prefix(static_cast<size_t>(written));
    }
}

constexpr std::string_view temporaryMark = ".tmp-";

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// When a process started, in clock ticks since the machine booted (the 22nd field of
// /proc/<pid>/stat); none when it does not run or cannot be looked at. Together with the id it
// names one process: an id the system has handed out again comes with another start.
std::optional<std::uint64_t> processStartTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // The command name in parentheses may hold spaces and parentheses: count after the last one.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22 && allDigits(field) && field.size() <= 19) {
            return std::stoull(field);
        }
    }
    return std::nullopt;
}

std::uint64_t ownStartTime() {
    static const std::uint64_t start = processStartTime(::getpid()).value_or(0);
    return start;
}

// Who wrote a temporary file: the process id, and its start time in names made since the time
// was added (".", a name, ".tmp-", the id, ".", the start time, "-", six characters).
struct TemporaryWriter {
    pid_t pid;
    std::optional<std::uint64_t> startTime;
};

std::optional<TemporaryWriter> temporaryWriter(std::string_view name) {
    constexpr std::size_t randomLength = 6;
    if (name.size() < 2 + temporaryMark.size() + 2 + randomLength || name.front() != '.' ||
        name[name.size() - randomLength - 1] != '-') {
        return std::nullopt;
    }
    const std::string_view head = name.substr(0, name.size() - randomLength - 1);
    const std::size_t mark = head.rfind(temporaryMark);
    if (mark == std::string_view::npos || mark < 2) {
        return std::nullopt;
    }
    std::string_view pid = head.substr(mark + temporaryMark.size());
    std::optional<std::uint64_t> startTime;
    if (const std::size_t dot = pid.find('.'); dot != std::string_view::npos) {
        const std::string_view start = pid.substr(dot + 1);
        if (!allDigits(start) || start.size() > 19) {
            return std::nullopt;
        }
        startTime = std::stoull(std::string(start));
        pid = pid.substr(0, dot);
    }
    if (!allDigits(pid) || pid.size() > 9) {
        return std::nullopt;
    }
    return TemporaryWriter{static_cast<pid_t>(std::stol(std::string(pid))), startTime};
}

bool processRuns(pid_t pid) {
    // EPERM: the process exists but belongs to someone else.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Whether the writer may still be writing: the same process still runs. Without a start time in
// the name (an older writer's), any process with the id counts, this one included.
bool writerMayRun(const TemporaryWriter& writer) {
    if (writer.startTime) {
        // This process's own files are known without looking: a write may be under way.
        if (writer.pid == ::getpid()) {
            return *writer.startTime == ownStartTime();
        }
        return processStartTime(writer.pid) == writer.startTime;
    }
    return writer.pid == ::getpid() || processRuns(writer.pid);
}

}  // namespace

std::vector<std::string> removeStaleTemporaryFiles(const std::filesystem::path& folder) {
    std::vector<std::string> removed;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return removed;
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::optional<TemporaryWriter> writer = temporaryWriter(name);
        if (!writer || writer->pid <= 0 || writerMayRun(*writer)) {
            continue;
        }
        // Only a plain file: never follow a link or empty a folder that happens to match.
        std::error_code kind;
        if (!std::filesystem::is_regular_file(entry.symlink_status(kind)) || kind) {
            continue;
        }
        if (std::filesystem::remove(entry.path(), kind) && !kind) {
            removed.push_back(name);
        }
    }
    return removed;
}

bool isTemporaryFileName(std::string_view name) {
    return temporaryWriter(name).has_value();
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("Cannot open", path, errno);
    }
    // One read of the size the file has now, then whatever it grew by since (or all of it, for a
    // file that reports no size).
    std::string contents;
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (!sizeError && size > 0) {
        contents.resize(size);
        in.read(contents.data(), static_cast<std::streamsize>(size));
        contents.resize(static_cast<std::size_t>(in.gcount()));
        in.clear(in.rdstate() & std::ios::badbit);
    }
    try {
        contents.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure& failure) {
        // The buffer throws past the stream when the system refuses the read (a folder opens
        // but cannot be read); say it in the same words as every other file failure.
        const std::error_code& cause = failure.code();
        const bool systemCause = cause.category() == std::generic_category() ||
                                 cause.category() == std::system_category();
        fail("Cannot read", path, systemCause ? cause.value() : EIO);
    }
    if (in.bad()) {
        fail("Cannot read", path, errno);
    }
    return contents;
}

std::optional<std::string> readSecretFile(const std::filesystem::path& path, std::size_t limit) {
    // Non-blocking, so that a FIFO put in its place cannot hold the caller at the open.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        if (errno == ELOOP) {
            throw FileError("Cannot read \"" + path.string() +
                            "\": it is a symbolic link, which is never followed for a secret.");
        }
        fail("Cannot read", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fail("Cannot read", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw FileError("Cannot read \"" + path.string() + "\": it is not a plain file.");
    }
    const std::string tooLarge =
        "Cannot read \"" + path.string() + "\": it holds more than " + std::to_string(limit) +
        " bytes, more than such a file ever does.";
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        throw FileError(tooLarge);
    }
    // One byte more than allowed tells a file that grew since the look at its size.
    std::string contents(limit + 1, '\0');
    std::size_t size = 0;
    while (size < contents.size()) {
        const ssize_t got = ::read(fd.get(), contents.data() + size, contents.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("Cannot read", path, errno);
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size > limit) {
        throw FileError(tooLarge);
    }
    contents.resize(size);
    return contents;
}

void createFolders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        fail("Cannot create folder", folder, error.value());
    }
}

void replaceFileAtomically(const std::filesystem::path& path, std::string_view contents,
                           FileAccess access) {
    const mode_t mode = modeFor(path, access);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // What killed writes left here goes before this write adds its own: a folder saved into
    // often (the recordings, the settings) never gathers them between two starts.
    removeStaleTemporaryFiles(folder);
    std::string temporary =
        (folder / ("." + path.filename().string() + std::string(temporaryMark) +
                   std::to_string(::getpid()) + "." + std::to_string(ownStartTime()) + "-XXXXXX"))
            .string();

    // mkstemp creates the file with mode 0600, so a secret is never readable by others.
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0) {
        fail("Cannot create a file in", folder, errno);
    }
    try {
        writeAll(fd.get(), contents, path);
        if (::fchmod(fd.get(), mode) != 0) {
            fail("Cannot set the mode of", path, errno);
        }
        if (::fsync(fd.get()) != 0) {
            fail("Cannot flush", path, errno);
        }
        if (fd.close() != 0) {
            fail("Cannot write", path, errno);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            fail("Cannot replace", path, errno);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Make the rename itself durable; the file is already complete, so a failure here is harmless.
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() >= 0) {
        ::fsync(folderFd.get());
    }
}

}  // namespace brimloft
