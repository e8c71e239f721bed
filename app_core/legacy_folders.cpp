/*
 * Moves the settings out of the old home folder at start-up and, after the preferences are read,
 * can point them at the old recordings folder. The LegacyMigration constructor clears stale
 * temporary files, then calls moveSettings, which lists the old folder by sorted name and, for
 * each plain file, skips it, drops it as an already-copied duplicate, renames it, or copies it
 * across file systems. Once the target folder has been made, it is fsynced, and the emptied old
 * folders are removed. keepOldRecordings must run after a PrefsStore exists, because it reads and
 * may write the recordings-folder choice.
 */
#include "app_core/legacy_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "app_core/prefs_store.h"
#include "base/files.h"
#include "base/home_paths.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) {
    return std::strerror(error);
}

// Compares modification times by seconds, then by nanoseconds. Equal times count as newer: 10 s 5
// ns against 10 s 5 ns gives true.
bool newerOrSame(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec >= b.st_mtim.tv_nsec;
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    try {
        return readFile(a) == readFile(b);
    } catch (const std::exception&) {
        return false;
    }
}

// Across file systems: the bytes go to the new place under mode 0600 and are flushed there before
// the old file goes; then the file gets its own mode and time back, so that a start cut short
// before the removal finds two equal files next time.
std::optional<std::string> copyThenRemove(const fs::path& source, const fs::path& target,
                                          const struct stat& status) {
    try {
        // The owner-only mode covers the window before chmod, so secret bytes are never readable
        // by others in the new place.
        replaceFileAtomically(target, readFile(source), FileAccess::ownerOnly);
    } catch (const std::exception& error) {
        return error.what();
    }
    // utimensat takes access time first, then modification time.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits that chmod does not take.
    if (::chmod(target.c_str(), status.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return "copied, but its mode or time could not be set: " + reason(errno);
    }
    // The unlink happens only after the mode and time are set. If it fails, both files carry the
    // same bytes and modification time, so the next start removes the source through the sameBytes
    // path.
    if (::unlink(source.c_str()) != 0) {
        return "copied, but the old copy could not be removed: " + reason(errno);
    }
    return std::nullopt;
}

// The old folder and the two folders above it that only earlier versions made, each only when
// empty and a folder of its own.
void removeEmptyFolders(const fs::path& from) {
    fs::path folder = from;
    // Three levels: the old folder, then its parent, then the one above that. symlink_status does
    // not follow links, and rmdir fails on a non-empty folder, so the walk stops at the first
    // level that is a link, a file or still holds anything.
    for (int level = 0; level < 3 && !folder.empty(); ++level) {
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(folder, error)) || ::rmdir(folder.c_str()) != 0) {
            return;
        }
        folder = folder.parent_path();
    }
}

}  // namespace

LegacyFolders LegacyFolders::ofHome() {
    const fs::path home = homeDir();
    return {home / "Library" / "Application Support" / "brimloft", home / "Movies" / "Brimloft"};
}

SettingsMove moveSettings(const fs::path& from, const fs::path& to) {
    SettingsMove result;
    std::error_code error;
    fs::directory_iterator entries(from, error);
    if (error) {
        // A missing old folder is the usual case once the migration has run, so it is not reported
        // as unreadable.
        if (error != std::errc::no_such_file_or_directory) {
            result.unreadable = error.message();
        }
        return result;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified, so sorting makes the order of moves and reports
    // repeatable.
    std::sort(names.begin(), names.end());

    bool made = false;
    for (const std::string& name : names) {
        // Stale ones were cleared before; the rest belong to a writer that still runs.
        if (isTemporaryFileName(name)) {
            continue;
        }
        const fs::path source = from / name;
        const fs::path target = to / name;
        struct stat status {};
        if (::lstat(source.c_str(), &status) != 0) {
            result.kept.push_back({name, reason(errno)});
            continue;
        }
        if (!S_ISREG(status.st_mode)) {
            result.kept.push_back({name, "not a plain file"});
            continue;
        }
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) {
            if (!S_ISREG(existing.st_mode)) {
                result.kept.push_back({name, target.string() + " is not a plain file"});
                continue;
            }
            // An existing namesake is replaced only when it is strictly older. A plain file of the
            // same age or newer is never overwritten.
            if (newerOrSame(existing, status)) {
                if (sameBytes(source, target)) {
                    ::unlink(source.c_str());  // a move that was cut short after its copy
                } else {
                    result.kept.push_back({name, "a newer copy is in " + to.string()});
                }
                continue;
            }
        }
        // The target folder is made lazily, only when the first file needs it. Because made stays
        // false after a failure, each later file retries the creation and records its own failure.
        if (!made) {
            try {
                createFolders(to);
            } catch (const std::exception& failure) {
                result.kept.push_back({name, failure.what()});
                continue;
            }
            made = true;
        }
        // A rename keeps the file's mode and is atomic; it replaces an older namesake.
        if (::rename(source.c_str(), target.c_str()) == 0) {
            result.moved.push_back({name, SettingsMove::How::renamed});
        } else if (errno != EXDEV) {
            result.kept.push_back({name, reason(errno)});
        } else if (const auto failure = copyThenRemove(source, target, status)) {
            result.kept.push_back({name, *failure});
        } else {
            result.moved.push_back({name, SettingsMove::How::copied});
        }
    }
    if (made) {
        // Make the renames durable before anything else relies on them.
        const int folder = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    removeEmptyFolders(from);
    return result;
}

bool holdsRecordings(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return false;
    }
    for (const fs::directory_entry& entry : entries) {
        std::error_code kind;
        // Only entries directly inside the folder are looked at. The first regular file ending in
        // ".mp4" is enough.
        if (entry.path().extension() == ".mp4" && entry.is_regular_file(kind)) {
            return true;
        }
    }
    return false;
}

LegacyMigration::LegacyMigration() : _folders(LegacyFolders::ofHome()) {
    // Clearing stale temporary files first means that moveSettings' skipping of temporary names
    // leaves behind only the files of writers still running.
    removeStaleTemporaryFiles(_folders.settings);
    const fs::path to = configDir();
    _settings = moveSettings(_folders.settings, to);
    if (!_settings.moved.empty()) {
        std::string names;
        for (const SettingsMove::Moved& file : _settings.moved) {
            names += (names.empty() ? "" : ", ") + file.name;
        }
        std::cerr << "brimloft: moved " << names << " from " << _folders.settings.string()
                  << " to " << to.string() << '\n';
    }
    for (const SettingsMove::Kept& file : _settings.kept) {
        std::cerr << "brimloft: left " << file.name << " in " << _folders.settings.string() << ": "
                  << file.why << '\n';
    }
    if (_settings.unreadable) {
        std::cerr << "brimloft: cannot read " << _folders.settings.string()
                  << ", so the settings in it stay there: " << *_settings.unreadable << '\n';
    }
}

void LegacyMigration::keepOldRecordings(PrefsStore& prefs) const {
    if (prefs.recordingsFolderChosen() || !holdsRecordings(_folders.recordings)) {
        return;
    }
    try {
        // setRecordingsFolder throws on a relative path, so the old folder is made absolute and
        // normalised first. A throw here also covers a failed write of prefs.json.
        prefs.setRecordingsFolder(fs::absolute(_folders.recordings).lexically_normal().string());
    } catch (const std::exception& error) {
        std::cerr << "brimloft: " << error.what() << '\n';
    }
}

}  // namespace brimloft
