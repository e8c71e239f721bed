// The recordings folder as the library reads it: one listing pass over its direct children, one
// recording read from its sidecar, and the full scan that reads every sidecar. Blocking; any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace brimloft {

// One card of the library.
struct LibraryEntry {
    std::string sidecarPath;
    std::string videoPath;
    std::string title;
    std::int64_t durationMs = 0;  // the cut's length
    std::int64_t segmentCount = 0;
    bool published = false;
    // When the take was made: the sidecar's "createdAt", else (a sidecar without one) when the
    // sidecar was last written. Edits leave it alone, so the library keeps its order.
    std::filesystem::file_time_type created{};

    bool operator==(const LibraryEntry&) const = default;
};

// A sidecar the library found but could not read: unreadable, not a sidecar we accept, or a file
// whose status could not be had; or one the start-up recovery found damaged and kept aside
// ("<name>.showfile.json.damaged-<time>") when it rebuilt the recording's sidecar.
struct UnreadableSidecar {
    std::string fileName;  // the name in the recordings folder
    std::string reason;    // the reader's error text, or what became of a kept-aside one

    // Told by the name alone, so the index keeps nothing more than the name and the reason.
    bool keptAside() const;

    bool operator==(const UnreadableSidecar&) const = default;
};

// What says that a sidecar has not changed since it was read: its size and modification time.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // since the Unix epoch

    bool operator==(const FileStamp&) const = default;
};

// One pass over the folder's direct children: a directory read and one status call per sidecar
// and per child the directory does not describe itself (links are followed).
struct FolderListing {
    struct SidecarFile {
        std::string name{};
        FileStamp stamp{};
        // Why it is no sidecar to read: its status could not be had, or it is one kept aside as
        // damaged. Empty for a sidecar to read.
        std::string problem{};
    };
    // Names ending with the sidecar suffix that are files, or whose status failed, and damaged
    // sidecars kept aside, in listing order. Folders with that suffix are not sidecars and are
    // left out.
    std::vector<SidecarFile> sidecars;
    // The names of every child that is a file, or a link to one: where a movie can be.
    std::unordered_set<std::string> files;
};

// None when `folder` is not a directory or cannot be read.
std::optional<FolderListing> listFolder(const std::string& folder);

// What a sidecar says about its recording.
struct RecordingFacts {
    std::string movie{};  // the movie's file name, beside the sidecar
    std::string title{};  // the AI title, else the base name
    // The cut's length: what plays when the recording is opened (the take's own length when
    // the cut cannot be told).
    std::int64_t durationMs = 0;
    std::int64_t segmentCount = 0;
    bool published = false;
    // The sidecar's "createdAt" when it holds a time we read, since the Unix epoch.
    std::optional<std::int64_t> createdNs{};
    // The words of the title and then of every transcript cue (search_words.h).
    std::string searchWords{};
};

// Reads one sidecar. Throws, with the reader's text, when it cannot be read or is not one we
// accept.
RecordingFacts readRecording(const std::filesystem::path& sidecarPath);

// The card of a recording read from `folder`; `stamp` dates a recording whose sidecar names no
// time of its making.
LibraryEntry libraryEntry(const std::string& folder, const std::string& sidecarName,
                          const FileStamp& stamp, const RecordingFacts& facts);

// What one scan of the recordings folder found.
struct LibraryScan {
    std::vector<LibraryEntry> rows;             // newest take first, then by name
    std::vector<std::string> searchWords;       // the words of each row, in the same order
    std::vector<UnreadableSidecar> unreadable;  // by file name
};

// Reads every sidecar of `folder` (direct children only). A recording whose sidecar cannot be read
// is left out and named in `unreadable`; one without its movie file (missing, or a folder in its
// place) is left out without a word: its sidecar was read, the movie was moved or deleted.
LibraryScan scanLibraryFolder(const std::string& folder);

}  // namespace brimloft
