// The library's index: a cache file (SQLite, with a full-text table) holding, for every sidecar of
// a recordings folder, what its card shows and the words a search compares, keyed by folder and
// file name, with the size and modification time the sidecar had when it was read. Opening the
// library then costs what changed since the last visit, not what exists. The sidecars stay the
// truth: a damaged index, one locked by another program or one of another version is moved aside
// and made again from them, never trusted and never fatal.
//
// One process at a time holds the index (`IndexLock`); the holder writes through one connection
// on one thread and may search through another on a second thread meanwhile (the file is in WAL
// mode: readers do not wait for the writer). A `LibraryIndex` is one connection, used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/library_folder.h"

namespace brimloft {

// The right to write the index, across processes: an exclusive lock on the file beside it
// (`indexPath` + ".lock"), released with its owner, or when its process ends however it ends.
class IndexLock {
  public:
    // Makes the index's folder when missing and takes the lock; none when another holder has it.
    // Throws FileError when the folder or the lock file cannot be made.
    static std::optional<IndexLock> take(const std::string& indexPath);
    ~IndexLock();
    IndexLock(IndexLock&& other) noexcept;
    IndexLock& operator=(IndexLock&& other) noexcept;
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

  private:
    explicit IndexLock(int descriptor) : _descriptor(descriptor) {}
    int _descriptor = -1;
};

// What the index holds for one folder.
struct IndexedLibrary {
    std::vector<LibraryEntry> rows;  // listed recordings: newest take first, then by name
    std::vector<UnreadableSidecar> unreadable;  // by file name
};

class LibraryIndex {
  public:
    // The schema this build writes and reads; an index with another is made again.
    static constexpr std::int64_t kSchemaVersion = 2;

    // Opens the index for its holder, making it when missing. A file that is damaged, locked by
    // another program, or of another schema is moved aside (to `path` + ".broken", with its
    // journal) and made again, and the warning log says why. Throws (SqliteError, FileError) when
    // no index can be made at `path`.
    static LibraryIndex openForWriting(const std::string& path);
    // Opens the index its holder made, for searches only. Throws SqliteError.
    static LibraryIndex openForReading(const std::string& path);
    ~LibraryIndex();
    LibraryIndex(LibraryIndex&&) noexcept;
    LibraryIndex& operator=(LibraryIndex&&) noexcept;

    // How many times the holder has made the file again since it opened it; a reader opened
    // before the last time reads the file that was moved aside.
    std::uint64_t remade() const { return _remade; }

    // The folder's rows as indexed, without looking at the folder. Holder only.
    IndexedLibrary load(const std::string& folder);
    // Brings the folder's rows up to date in one listing pass: reads only the sidecars that were
    // added or whose size or modification time changed (on the shared thread pool when there are
    // many), forgets the removed ones, and notes whose movie file is there. Commits as it goes, so
    // what was read is kept even when the process ends halfway. Returns the rows as `load` does;
    // none for a folder that is not there, whose rows are kept for when it is back.
    // A file found damaged or locked on the way is moved aside, made again and refreshed in full.
    // Holder only.
    IndexedLibrary refresh(const std::string& folder);
    // Moves the file aside and makes it again, empty; the warning log gets `reason`. Holder only.
    void remake(const std::string& reason);

    // The sidecar paths of the folder's listed recordings whose words hold `queryWords` as
    // `matchesSearchWords` says, in no particular order; none for empty words. A holder's index
    // remakes a damaged file (and then finds nothing); a reader's throws SqliteError.
    std::vector<std::string> search(const std::string& folder, const std::string& queryWords);

  private:
    struct Session;
    LibraryIndex(std::string path, bool holder);
    void _open();
    template <typename Work>
    auto _recovering(Work work) -> decltype(work());
    IndexedLibrary _load(const std::string& folder);
    IndexedLibrary _refresh(const std::string& folder);
    std::vector<std::string> _search(const std::string& folder, const std::string& queryWords);

    std::string _path;
    bool _holder = false;
    std::uint64_t _remade = 0;
    std::unique_ptr<Session> _session;
};

}  // namespace brimloft
