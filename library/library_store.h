// The library: every recording in the recordings folder as one row, newest first, filtered by a
// search over titles and transcripts. The folder is the library; the index (library_index.h) is a
// cache of it that makes opening and searching cost what changed, not what exists.
//
// UI thread only. The disk is read on a worker thread of the store's own, searches run on a
// second one, and the rows are replaced as a whole. A store that cannot hold the index (another
// instance holds it, or it cannot be made) reads every sidecar at every scan and searches in
// memory, with the same rules.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/folder_watch.h"
#include "library/library_folder.h"
#include "library/library_index.h"

namespace brimloft {

// Held by std::shared_ptr: a scan or a search that is running keeps its store alive until it ends.
class LibraryStore : public QObject, public std::enable_shared_from_this<LibraryStore> {
    Q_OBJECT
  public:
    // `indexPath`: the index file (made when missing); empty for none.
    LibraryStore(std::string folder, std::string indexPath);
    ~LibraryStore() override;

    const std::string& folder() const { return _folder; }
    // The search text exactly as typed.
    const std::string& query() const { return _query; }
    // The rows for the last query whose matches are known, in the library's order.
    std::vector<LibraryEntry> entries() const;
    // Every row of the last completed scan.
    const std::vector<LibraryEntry>& scanned() const { return _scanned; }
    // The sidecars the last completed scan could not read.
    const std::vector<UnreadableSidecar>& unreadable() const { return _unreadable; }
    // Whether this store holds the index; known once its first scan has ended.
    bool holdsIndex() const { return _source == Source::index; }

    // Brings the rows up to date off the UI thread and notifies once when they changed, and
    // always at the end of the first scan. The first scan over an index shows its rows as soon as
    // they are loaded (one more notification), then checks the folder. Scans run one after the
    // other and the rows of an older scan never replace those of a newer one. While the store
    // lives, a change in the folder starts a scan by itself, once the changes have settled.
    QCoro::Task<void> scan();
    // Stores the query unchanged and looks for its rows; notifies once they are known (at once
    // for a blank query, or without an index). Does not rescan.
    void search(std::string text);

  signals:
    void changed();

  private:
    enum class Source { undecided, index, sidecars };
    struct Checked;
    struct Found;

    QCoro::Task<void> _scanIndex(std::uint64_t generation);
    // The index failed: logs why; from now on this store reads every sidecar.
    void _readSidecarsInstead(const std::string& failure);
    QCoro::Task<void> _scanSidecars(std::uint64_t generation);
    QCoro::Task<void> _searchIndex(std::string words, std::uint64_t generation);
    // Shows new rows (and their matches, when they were looked up for the query's words) and
    // notifies when anything shown changed, or when no scan has notified yet.
    void _show(std::uint64_t generation, std::vector<LibraryEntry> rows,
               std::vector<UnreadableSidecar> unreadable, std::optional<std::string> matchedWords,
               std::vector<std::string> matches);
    void _watchFolder();

    std::string _folder;
    std::string _indexPath;
    std::string _query;
    Source _source = Source::undecided;
    std::vector<LibraryEntry> _scanned;
    std::vector<UnreadableSidecar> _unreadable;
    std::vector<std::string> _words;  // without the index: the words of each scanned row
    // The matches of the words they were looked up for; none until a non-blank query has some.
    std::optional<std::unordered_set<std::string>> _matches;
    std::uint64_t _scanGeneration = 0;
    std::uint64_t _shownGeneration = 0;  // of the scan whose rows are shown
    std::uint64_t _searchGeneration = 0;
    bool _scanNotified = false;  // a scan has notified since the store was made
    std::uint64_t _indexRemade = 0;
    bool _remakeWanted = false;
    // Read by the searcher, to skip searches a newer one has replaced.
    std::shared_ptr<std::atomic<std::uint64_t>> _latestSearch;
    FolderWatch _watch;
    QTimer _settle;

    // Touched only by jobs on `_worker` (the index holder's side) and on `_searcher`.
    std::optional<IndexLock> _lock;
    std::optional<LibraryIndex> _writer;
    std::optional<LibraryIndex> _reader;
    std::uint64_t _readerRemade = 0;
    // Threads of one each, so that each connection keeps to its thread; they end before the
    // connections above are closed.
    QThreadPool _worker;
    QThreadPool _searcher;
};

}  // namespace brimloft
