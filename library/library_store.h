// The library: every recording in the recordings folder as one row, newest first, filtered by a
// free-text query over titles and transcripts. The folder is the library; nothing is kept on disk.
// UI thread only; the disk is read on a worker thread and the rows are replaced as a whole.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace brimloft {

struct LibraryEntry {
    std::string sidecarPath;
    std::string videoPath;
    std::string title;
    std::int64_t durationMs = 0;
    std::int64_t segmentCount = 0;
    bool published = false;
    std::string searchText;  // lower-cased title, a space, then every cue's text
    std::filesystem::file_time_type modified{};

    bool operator==(const LibraryEntry&) const = default;
};

// A sidecar the scan found but could not read: unreadable, not a sidecar we accept, or a file whose
// status could not be had; or one that the start-up recovery found damaged and kept aside
// ("<name>.showfile.json.damaged-<time>") when it rebuilt the recording's sidecar.
struct UnreadableSidecar {
    std::string fileName;  // the name in the recordings folder
    std::string reason;    // the reader's error text, or what happened to a kept-aside one
    bool keptAside = false;

    bool operator==(const UnreadableSidecar&) const = default;
};

// What one scan of the recordings folder found.
struct LibraryScan {
    std::vector<LibraryEntry> rows;             // newest sidecar first
    std::vector<UnreadableSidecar> unreadable;  // by file name
};

// Reads the rows of `folder` (direct children only). A recording whose sidecar cannot be read is
// left out and named in `unreadable`, as is every sidecar kept aside as damaged; one whose movie is missing is left out without a word (its
// sidecar was read, the movie was moved or deleted). Blocking; any thread.
LibraryScan scanLibraryFolder(const std::string& folder);

// Held by std::shared_ptr: a scan that is running keeps its store alive until it ends.
class LibraryStore : public QObject, public std::enable_shared_from_this<LibraryStore> {
    Q_OBJECT
  public:
    explicit LibraryStore(std::string folder);

    const std::string& folder() const { return _folder; }
    // The search text exactly as typed.
    const std::string& query() const { return _query; }
    // The rows for the current query, in scan order.
    std::vector<LibraryEntry> entries() const;
    // Every row of the last completed scan.
    const std::vector<LibraryEntry>& scanned() const { return _scanned; }
    // The sidecars the last completed scan could not read.
    const std::vector<UnreadableSidecar>& unreadable() const { return _unreadable; }

    // Reads the folder off the UI thread, then replaces the rows and the unreadable sidecars and
    // notifies once. A scan that
    // ends after a newer one has started is dropped, so rows never go back in time.
    QCoro::Task<void> scan();
    // Stores the query unchanged and notifies; does not rescan.
    void search(std::string text);

  signals:
    void changed();

  private:
    std::string _folder;
    std::string _query;
    std::vector<LibraryEntry> _scanned;
    std::vector<UnreadableSidecar> _unreadable;
    std::uint64_t _scanGeneration = 0;
};

}  // namespace brimloft
