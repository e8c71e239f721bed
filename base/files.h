// Whole-file reads and crash-safe whole-file replacement. Every function throws FileError with
// the path and the operating system's reason; callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimloft {

// The whole content of a file, as bytes.
std::string readFile(const std::filesystem::path& path);

// Reads a small file that holds a secret, without ever blocking on it or following a link to
// something else: none when there is no file; FileError, in words, when a symbolic link stands in
// its place, when it is not a plain file (a FIFO, a device, a folder), or when it holds more than
// `limit` bytes.
std::optional<std::string> readSecretFile(const std::filesystem::path& path, std::size_t limit);

// Creates a folder and any missing parents; an existing folder is fine.
void createFolders(const std::filesystem::path& folder);

enum class FileAccess {
    // New files get the usual mode (0666 less the umask); a replaced file keeps its mode.
    shared,
    // Mode 0600 from the moment the file exists, before any byte is written: for secrets.
    ownerOnly,
};

// Replaces the file with `contents` so that readers, a crash or a full disk never see a torn file:
// the bytes go to a temporary file in the same folder, are flushed to disk, and the temporary file
// is renamed over the target. On failure the previous content is untouched and the temporary file
// is removed. The folder must exist. The temporary file is named "." + the file's name +
// ".tmp-" + the writing process's id + "." + its start time + "-" + six random characters, so that
// one left behind by a process that was killed can be told from any other file, even when the
// system has given its id to another process since. Stale temporary files in the folder
// (`removeStaleTemporaryFiles`) are removed first.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view contents,
                           FileAccess access = FileAccess::shared);

// Removes the temporary files `replaceFileAtomically` left in `folder` when their writer was
// killed: those whose process no longer runs, or whose id now belongs to a process that started
// at another time. Files of a live writer (this process included) and every other file are left
// alone; a folder that cannot be listed removes nothing. Returns the names removed.
std::vector<std::string> removeStaleTemporaryFiles(const std::filesystem::path& folder);

// Whether `name` is a name `replaceFileAtomically` gives its temporary files.
bool isTemporaryFileName(std::string_view name);

}  // namespace brimloft
