#include "library/library_store.h"

#include <QCoroFuture>
#include <QDebug>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include "base/start_detached.h"
#include "library/search_words.h"
#include "library/sqlite.h"

namespace brimloft {
namespace {

// Saving a sidecar writes a temporary file and renames it, and a take writes its movie and then
// its sidecar: the folder's events come in bursts, and one scan after the burst is enough.
constexpr int kSettleMs = 250;

// The sidecar paths of the rows whose words match; `words` holds the words of each row, or none
// yet while a store that gave up its index waits for its first read of the sidecars.
std::unordered_set<std::string> matchingPaths(const std::vector<LibraryEntry>& rows,
                                              const std::vector<std::string>& words,
                                              const std::string& queryWords) {
    std::unordered_set<std::string> paths;
    for (std::size_t i = 0; i < rows.size() && i < words.size(); ++i) {
        if (matchesSearchWords(words[i], queryWords)) {
            paths.insert(rows[i].sidecarPath);
        }
    }
    return paths;
}

QString plain(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// What the holder's side of the index found, on the worker thread.
struct LibraryStore::Checked {
    IndexedLibrary library;
    // The query's words and their matches, when the query was not blank.
    std::optional<std::string> matchedWords;
    std::vector<std::string> matches;
    std::uint64_t remade = 0;
    bool heldElsewhere = false;
    std::string failure;  // the index could not be used: why
};

// What a search of the index found, on the searcher thread.
struct LibraryStore::Found {
    bool superseded = false;  // a newer search was asked for before this one began
    std::vector<std::string> paths;
    std::string failure;
    bool damaged = false;
};

LibraryStore::LibraryStore(std::string folder, std::string indexPath)
    : _folder(std::move(folder)),
      _indexPath(std::move(indexPath)),
      _source(_indexPath.empty() ? Source::sidecars : Source::undecided),
      _latestSearch(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    for (QThreadPool* thread : {&_worker, &_searcher}) {
        thread->setMaxThreadCount(1);
        thread->setExpiryTimeout(-1);  // the same thread for every job, as its connection wants
    }
    _settle.setSingleShot(true);
    _settle.setInterval(kSettleMs);
    connect(&_watch, &FolderWatch::changed, &_settle, qOverload<>(&QTimer::start));
    connect(&_settle, &QTimer::timeout, this, [this] { startDetached(scan()); });
}

LibraryStore::~LibraryStore() = default;

std::vector<LibraryEntry> LibraryStore::entries() const {
    if (!_matches) {
        return _scanned;
    }
    std::vector<LibraryEntry> matching;
    for (const LibraryEntry& entry : _scanned) {
        if (_matches->count(entry.sidecarPath) != 0) {
            matching.push_back(entry);
        }
    }
    return matching;
}

QCoro::Task<void> LibraryStore::scan() {
    const std::shared_ptr<LibraryStore> self = shared_from_this();
    const std::uint64_t generation = ++_scanGeneration;
    _watchFolder();
    if (_source != Source::sidecars) {
        co_await _scanIndex(generation);
    }
    if (_source == Source::sidecars) {
        co_await _scanSidecars(generation);
    }
}

QCoro::Task<void> LibraryStore::_scanIndex(std::uint64_t generation) {
    if (_source == Source::undecided) {
        // Opening shows what the index holds at once; the folder is checked next.
        QFuture<Checked> opening = QtConcurrent::run(&_worker, [this] {
            Checked opened;
            try {
                if (!_writer) {
                    if (!_lock) {
                        _lock = IndexLock::take(_indexPath);
                    }
                    if (!_lock) {
                        opened.heldElsewhere = true;
                        return opened;
                    }
                    _writer = LibraryIndex::openForWriting(_indexPath);
                }
                opened.library = _writer->load(_folder);
                opened.remade = _writer->remade();
            } catch (const std::exception& error) {
                opened.failure = error.what();
            }
            return opened;
        });
        Checked opened = co_await opening;
        if (opened.heldElsewhere) {
            qInfo().noquote() << "Brimloft: another instance holds the library's index"
                              << plain(_indexPath) << "- this one reads the recordings instead.";
            _source = Source::sidecars;
            co_return;
        }
        if (!opened.failure.empty()) {
            _readSidecarsInstead(opened.failure);
            co_return;
        }
        _source = Source::index;
        _indexRemade = opened.remade;
        const bool known = !opened.library.rows.empty() || !opened.library.unreadable.empty();
        if (known) {
            _show(generation, std::move(opened.library.rows), std::move(opened.library.unreadable),
                  std::nullopt, {});
        }
    }

    const std::optional<std::string> words = searchQueryWords(_query);
    QFuture<Checked> checking =
        QtConcurrent::run(&_worker, [this, words, remake = std::exchange(_remakeWanted, false)] {
            Checked checked;
            try {
                if (remake) {
                    _writer->remake("a search found it damaged");
                }
                checked.library = _writer->refresh(_folder);
                if (words) {
                    checked.matchedWords = words;
                    checked.matches = _writer->search(_folder, *words);
                }
                checked.remade = _writer->remade();
            } catch (const std::exception& error) {
                checked.failure = error.what();
            }
            return checked;
        });
    Checked checked = co_await checking;
    if (!checked.failure.empty()) {
        _readSidecarsInstead(checked.failure);
        co_return;
    }
    _indexRemade = checked.remade;
    _show(generation, std::move(checked.library.rows), std::move(checked.library.unreadable),
          std::move(checked.matchedWords), std::move(checked.matches));
}

void LibraryStore::_readSidecarsInstead(const std::string& failure) {
    qWarning().noquote() << "Brimloft: the library's index" << plain(_indexPath)
                         << "cannot be used (" + plain(failure) +
                                "); the library reads the recordings instead.";
    _source = Source::sidecars;
}

QCoro::Task<void> LibraryStore::_scanSidecars(std::uint64_t generation) {
    // A named future: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<LibraryScan> reading =
        QtConcurrent::run(&_worker, [folder = _folder] { return scanLibraryFolder(folder); });
    LibraryScan found = co_await reading;
    if (generation < _shownGeneration) {
        co_return;  // a newer scan's rows are shown
    }
    _words = std::move(found.searchWords);
    std::optional<std::string> words = searchQueryWords(_query);
    std::vector<std::string> matches;
    if (words) {
        const std::unordered_set<std::string> paths = matchingPaths(found.rows, _words, *words);
        matches.assign(paths.begin(), paths.end());
    }
    _show(generation, std::move(found.rows), std::move(found.unreadable), std::move(words),
          std::move(matches));
}

void LibraryStore::_show(std::uint64_t generation, std::vector<LibraryEntry> rows,
                         std::vector<UnreadableSidecar> unreadable,
                         std::optional<std::string> matchedWords,
                         std::vector<std::string> matches) {
    if (generation < _shownGeneration) {
        return;  // a newer scan's rows are shown
    }
    _shownGeneration = generation;
    bool different = rows != _scanned || unreadable != _unreadable;
    _scanned = std::move(rows);
    _unreadable = std::move(unreadable);
    const std::optional<std::string> words = searchQueryWords(_query);
    if (!words) {
        different = different || _matches.has_value();
        _matches.reset();
    } else if (matchedWords == words) {
        std::unordered_set<std::string> found(matches.begin(), matches.end());
        different = different || _matches != found;
        _matches = std::move(found);
        // A search still running for these words read the index before these rows.
        _latestSearch->store(++_searchGeneration);
    } else {
        const std::uint64_t search = ++_searchGeneration;
        _latestSearch->store(search);
        startDetached(_searchIndex(*words, search));
    }
    if (different || !_scanNotified) {
        _scanNotified = true;
        emit changed();
    }
}

void LibraryStore::search(std::string text) {
    _query = std::move(text);
    const std::uint64_t generation = ++_searchGeneration;
    _latestSearch->store(generation);
    const std::optional<std::string> words = searchQueryWords(_query);
    if (!words) {
        _matches.reset();
    } else if (_source != Source::index) {
        _matches = matchingPaths(_scanned, _words, *words);
    } else {
        startDetached(_searchIndex(*words, generation));
        return;
    }
    emit changed();
}

QCoro::Task<void> LibraryStore::_searchIndex(std::string words, std::uint64_t generation) {
    const std::shared_ptr<LibraryStore> self = shared_from_this();
    QFuture<Found> searching = QtConcurrent::run(
        &_searcher, [this, words, generation, remade = _indexRemade, latest = _latestSearch] {
            Found found;
            if (latest->load() != generation) {
                found.superseded = true;
                return found;
            }
            try {
                // The holder made the file again since this connection opened: it reads the
                // old one, moved aside.
                if (!_reader || _readerRemade != remade) {
                    _reader.reset();
                    _reader = LibraryIndex::openForReading(_indexPath);
                    _readerRemade = remade;
                }
                found.paths = _reader->search(_folder, words);
            } catch (const sqlite::SqliteError& error) {
                found.failure = error.what();
                found.damaged = error.damaged();
                _reader.reset();
            } catch (const std::exception& error) {
                found.failure = error.what();
                _reader.reset();
            }
            return found;
        });
    Found found = co_await searching;
    if (found.superseded || generation != _searchGeneration) {
        co_return;
    }
    if (!found.failure.empty()) {
        qWarning().noquote() << "Brimloft: searching the library's index failed:"
                             << plain(found.failure);
        if (found.damaged) {
            // The next look at the folder makes it again and searches the new one.
            _remakeWanted = true;
            startDetached(scan());
        }
        co_return;
    }
    _matches = std::unordered_set<std::string>(found.paths.begin(), found.paths.end());
    emit changed();
}

void LibraryStore::_watchFolder() {
    // A folder made after the store is watched from the scan after it appears.
    _watch.watch(_folder);
}

}  // namespace brimloft
