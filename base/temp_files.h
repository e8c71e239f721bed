// Private temporary files: created exclusively, readable by their owner only, never through a
// symbolic link; and the clean-up of old preview movies in a shared temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brimloft {

// Creates folder/<prefix><ms><suffix> with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, starting at
// `startMs` and taking the next millisecond while the name exists. Gives the path of the new,
// empty file. Throws FileError.
std::filesystem::path createExclusiveFile(const std::filesystem::path& folder,
                                          const std::string& prefix, const std::string& suffix,
                                          std::int64_t startMs);

// Milliseconds since 1970-01-01 UTC.
std::int64_t currentTimeMs();

inline constexpr const char* kPreviewPrefix = "brimloft-preview-";
inline constexpr const char* kPreviewSuffix = ".mp4";

// A new, empty preview movie file in `folder`, named brimloft-preview-<ms>.mp4.
std::filesystem::path createPreviewFile(const std::filesystem::path& folder);

// Deletes the files directly in `folder` whose name (not path) starts with "brimloft-preview-"
// and ends with ".mp4", when they are regular files of this user; links, folders and other
// users' files stay. Failures are skipped. Gives how many were deleted.
int removeOldPreviews(const std::filesystem::path& folder);

}  // namespace brimloft
