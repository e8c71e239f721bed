#include "base/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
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

// The writer's process id when `name` is one of our temporary names: ".", a name, ".tmp-", the
// id, "-", six characters.
std::optional<pid_t> temporaryWriter(std::string_view name) {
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
    const std::string_view digits = head.substr(mark + temporaryMark.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(std::string(digits)));
}

bool processRuns(pid_t pid) {
    // EPERM: the process exists but belongs to someone else.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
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
        const std::optional<pid_t> writer = temporaryWriter(name);
        if (!writer || *writer <= 0 || *writer == ::getpid() || processRuns(*writer)) {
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
    std::string temporary = (folder / ("." + path.filename().string() + std::string(temporaryMark) +
                                       std::to_string(::getpid()) + "-XXXXXX"))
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
