/*
 * Creates files under names nothing else holds and clears old preview movies from a folder.
 * createExclusiveFile counts up from a start millisecond until an exclusive create succeeds.
 * createPreviewFile gives it the current time with the preview prefix and suffix.
 * removeOldPreviews works through one descriptor of the opened folder: it lists the folder, checks
 * each matching name without following links, and deletes it relative to that descriptor.
 */
#include "base/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/errors.h"

namespace brimloft {
namespace {

// Names tried before giving up: a folder flooded with matching names is not worth waiting on.
constexpr int kAttempts = 10000;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::filesystem::path createExclusiveFile(const std::filesystem::path& folder,
                                          const std::string& prefix, const std::string& suffix,
                                          std::int64_t startMs) {
    // With startMs 5000, prefix "p-" and suffix ".mp4", it tries p-5000.mp4, then p-5001.mp4 and
    // so on, while each name exists, for at most kAttempts names.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::filesystem::path path =
            folder / (prefix + std::to_string(startMs + attempt) + suffix);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Closed at once: the caller gets only the path, and the 0600 mode given at creation stays
        // on the file.
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only EEXIST, which O_CREAT with O_EXCL also gives for an existing link, moves on to the
        // next name; any other error ends the search.
        if (errno != EEXIST) {
            throw FileError("cannot create \"" + path.string() + "\": " + std::strerror(errno));
        }
    }
    throw FileError("cannot create a file in \"" + folder.string() + "\": every name is taken");
}

std::int64_t currentTimeMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::filesystem::path createPreviewFile(const std::filesystem::path& folder) {
    return createExclusiveFile(folder, kPreviewPrefix, kPreviewSuffix, currentTimeMs());
}

int removeOldPreviews(const std::filesystem::path& folder) {
    // Checks and deletions made relative to this descriptor stay in this folder even if its path
    // is swapped while the listing runs.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return 0;
    }
    DIR* listing = ::fdopendir(folderFd);
    if (listing == nullptr) {
        ::close(folderFd);
        return 0;
    }
    // closedir also closes folderFd, which fdopendir took over, so the descriptor is not closed on
    // its own.
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    const std::string prefix = kPreviewPrefix;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // The length test needs at least one character between prefix and suffix, so
        // "brimloft-preview-.mp4" is skipped.
        if (name.size() <= prefix.size() + std::strlen(kPreviewSuffix) ||
            name.compare(0, prefix.size(), prefix) != 0 || !endsWith(name, kPreviewSuffix)) {
            continue;
        }
        struct stat status {};
        // Looked at without following links, relative to the opened folder, so a swapped path
        // cannot redirect the deletion.
        if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        // Only successful unlinks are counted; a file that is already gone or cannot be removed is
        // skipped.
        if (::unlinkat(folderFd, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace brimloft
