#include "library/library_index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDebug>
#include <QString>
#include <QtConcurrent/QtConcurrentMap>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "base/files.h"
#include "library/sqlite.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::Transaction;

// How long a connection waits for a lock before the file counts as locked: only our own reader
// and writer share it, and in WAL mode they hardly ever wait for one another.
constexpr int kBusyTimeoutMs = 1000;
// Sidecars read and written per transaction while the index is (re)built: the next batch is read
// on the thread pool while this one is written, and each commit keeps what was read so far.
constexpr std::size_t kBatch = 256;
// A status no file has: the stamp of a sidecar whose status could not be had.
constexpr FileStamp kNoStamp{.size = -1, .modifiedNs = -1};
static_assert(LibraryIndex::kSchemaVersion == 2, "the schema below writes its version as 2");

std::string folderKey(const std::string& folder) {
    std::string key = fs::path(folder).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    return key;
}

// What a sidecar's change means for the index: read it again, or store why it cannot be.
struct Pending {
    std::string name;
    FileStamp stamp;
    std::int64_t id = 0;  // its row, when it has one
    std::optional<RecordingFacts> facts{};
    std::string problem{};
};

// The files a moved-aside index is made of: the database and its journals. The shared-memory
// file is only a cache of the journal's index and is removed instead.
void moveAside(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-journal"}) {
        const std::string from = path + suffix;
        const std::string to = path + ".broken" + suffix;
        std::error_code ignored;
        if (fs::exists(from, ignored)) {
            fs::rename(from, to, ignored);
        } else {
            fs::remove(to, ignored);  // not from an older, unrelated copy
        }
    }
    std::error_code ignored;
    fs::remove(path + "-shm", ignored);
}

// The index cannot be trusted but can be made again: damaged, locked, or written by another build.
bool worthRemaking(const SqliteError& error) {
    const int primary = error.code() & 0xff;
    return error.damaged() || error.locked() || primary == SQLITE_ERROR ||
           primary == SQLITE_SCHEMA || primary == SQLITE_FORMAT || primary == SQLITE_MISMATCH;
}

// A phrase of the query's words whose last word may be unfinished. The words hold letters and
// digits only; quotes are doubled all the same, as the query syntax wants.
std::string phraseQuery(const std::string& queryWords) {
    std::string phrase = "\"";
    for (const char c : queryWords) {
        phrase += c;
        if (c == '"') {
            phrase += '"';
        }
    }
    return phrase + "\"*";
}

}  // namespace

std::optional<IndexLock> IndexLock::take(const std::string& indexPath) {
    createFolders(fs::path(indexPath).parent_path());
    const std::string path = indexPath + ".lock";
    // Close-on-exec: a program we start must not keep the lock after we end.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw FileError("\"" + path + "\": " + std::strerror(errno));
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(descriptor);
        if (reason == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw FileError("\"" + path + "\": " + std::strerror(reason));
    }
    return IndexLock(descriptor);
}

IndexLock::~IndexLock() {
    if (_descriptor >= 0) {
        ::close(_descriptor);  // releases the lock
    }
}

IndexLock::IndexLock(IndexLock&& other) noexcept
    : _descriptor(std::exchange(other._descriptor, -1)) {}

IndexLock& IndexLock::operator=(IndexLock&& other) noexcept {
    if (this != &other) {
        if (_descriptor >= 0) {
            ::close(_descriptor);
        }
        _descriptor = std::exchange(other._descriptor, -1);
    }
    return *this;
}

// One open connection and the statements prepared on it; they go before it.
struct LibraryIndex::Session {
    Connection db;
    Statement search;
    std::optional<Statement> rows, problems, known, insert, update, setListed, remove, removeWords,
        insertWords;

    Session(const std::string& path, bool holder)
        : db(path, holder ? Connection::Mode::createOrOpen : Connection::Mode::openExisting),
          search(_configured(holder).prepare(
              // CROSS JOIN keeps the words outside: else the planner walks every row of the
              // folder and asks the full-text table about each one.
              "SELECT r.name FROM recording_words w CROSS JOIN recordings r ON r.id = w.rowid "
              "WHERE recording_words MATCH ?1 AND r.folder = ?2 AND r.listed = 1")) {
        if (!holder) {
            return;
        }
        rows = db.prepare(
            "SELECT name, movie, title, duration_ms, segment_count, published, modified_ns, "
            "created_ns FROM recordings WHERE folder = ?1 AND listed = 1 "
            "ORDER BY coalesce(created_ns, modified_ns) DESC, name");
        problems = db.prepare(
            "SELECT name, problem FROM recordings WHERE folder = ?1 AND problem IS NOT NULL "
            "ORDER BY name");
        known = db.prepare(
            "SELECT id, name, size, modified_ns, problem, movie, listed FROM recordings "
            "WHERE folder = ?1");
        insert = db.prepare(
            "INSERT INTO recordings(folder, name, size, modified_ns, problem, movie, listed, "
            "title, duration_ms, segment_count, published, created_ns) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        update = db.prepare(
            "UPDATE recordings SET size = ?2, modified_ns = ?3, problem = ?4, movie = ?5, "
            "listed = ?6, title = ?7, duration_ms = ?8, segment_count = ?9, published = ?10, "
            "created_ns = ?11 WHERE id = ?1");
        setListed = db.prepare("UPDATE recordings SET listed = ?2 WHERE id = ?1");
        remove = db.prepare("DELETE FROM recordings WHERE id = ?1");
        removeWords = db.prepare("DELETE FROM recording_words WHERE rowid = ?1");
        insertWords = db.prepare("INSERT INTO recording_words(rowid, words) VALUES(?1, ?2)");
    }

  private:
    // Settings and schema come before the first statement is prepared against them.
    Connection& _configured(bool holder) {
        db.setBusyTimeout(kBusyTimeoutMs);
        if (!holder) {
            db.execute("PRAGMA query_only = ON");
            return db;
        }
        db.execute("PRAGMA journal_mode = WAL");
        // A cache: a power cut may cost the last transaction (a re-read), never a damaged file.
        db.execute("PRAGMA synchronous = NORMAL");
        const std::int64_t version = db.integer("PRAGMA user_version");
        if (version == 0 && db.integer("SELECT count(*) FROM sqlite_schema") == 0) {
            Transaction schema(db);
            db.execute(
                "CREATE TABLE recordings("
                "  id INTEGER PRIMARY KEY,"
                "  folder TEXT NOT NULL,"
                "  name TEXT NOT NULL,"     // the sidecar's file name
                "  size INTEGER NOT NULL,"  // the sidecar's size and modification time when read
                "  modified_ns INTEGER NOT NULL,"
                "  problem TEXT,"             // why it could not be read; no card then
                "  movie TEXT,"               // the movie's file name
                "  listed INTEGER NOT NULL,"  // whether the movie file was there at the last look
                "  title TEXT,"
                "  duration_ms INTEGER,"  // the cut's
                "  segment_count INTEGER,"
                "  published INTEGER,"
                "  created_ns INTEGER,"  // the sidecar's \"createdAt\", when it has one
                "  UNIQUE(folder, name));"
                "CREATE INDEX recordings_by_age"
                "  ON recordings(folder, listed, coalesce(created_ns, modified_ns) DESC, name);"
                "CREATE VIRTUAL TABLE recording_words USING fts5(words,"
                "  tokenize = 'unicode61 remove_diacritics 2');"
                "PRAGMA user_version = 2;");  // kSchemaVersion
            schema.commit();
        } else if (version != kSchemaVersion) {
            throw SqliteError(SQLITE_SCHEMA, "the index has schema " + std::to_string(version) +
                                                 ", this build reads " +
                                                 std::to_string(kSchemaVersion));
        }
        return db;
    }
};

LibraryIndex::LibraryIndex(std::string path, bool holder)
    : _path(std::move(path)), _holder(holder) {}
LibraryIndex::~LibraryIndex() = default;
LibraryIndex::LibraryIndex(LibraryIndex&&) noexcept = default;
LibraryIndex& LibraryIndex::operator=(LibraryIndex&&) noexcept = default;

LibraryIndex LibraryIndex::openForWriting(const std::string& path) {
    LibraryIndex index(path, true);
    try {
        index._open();
    } catch (const SqliteError& error) {
        if (!worthRemaking(error)) {
            throw;
        }
        index.remake(error.what());
    }
    return index;
}

LibraryIndex LibraryIndex::openForReading(const std::string& path) {
    LibraryIndex index(path, false);
    index._open();
    return index;
}

void LibraryIndex::_open() {
    _session.reset();
    _session = std::make_unique<Session>(_path, _holder);
}

void LibraryIndex::remake(const std::string& reason) {
    _session.reset();
    moveAside(_path);
    qWarning().noquote() << "Brimloft: the library's index" << QString::fromStdString(_path)
                         << "could not be used (" + QString::fromStdString(reason) +
                                "); it was moved to"
                         << QString::fromStdString(_path + ".broken")
                         << "and is made again from the recordings.";
    _open();
    ++_remade;
}

template <typename Work>
auto LibraryIndex::_recovering(Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const SqliteError& error) {
        if (!_holder || !(error.damaged() || error.locked())) {
            throw;
        }
        remake(error.what());
        return work();
    }
}

IndexedLibrary LibraryIndex::load(const std::string& folder) {
    return _recovering([&] { return _load(folder); });
}

IndexedLibrary LibraryIndex::refresh(const std::string& folder) {
    return _recovering([&] { return _refresh(folder); });
}

std::vector<std::string> LibraryIndex::search(const std::string& folder,
                                              const std::string& queryWords) {
    return _recovering([&] { return _search(folder, queryWords); });
}

IndexedLibrary LibraryIndex::_load(const std::string& folder) {
    IndexedLibrary library;
    const std::string key = folderKey(folder);
    Statement& rows = *_session->rows;
    rows.bind(1, key);
    while (rows.step()) {
        RecordingFacts facts{.movie = rows.text(1),
                             .title = rows.text(2),
                             .durationMs = rows.integer(3),
                             .segmentCount = rows.integer(4),
                             .published = rows.integer(5) != 0,
                             .createdNs = rows.isNull(7) ? std::nullopt
                                                         : std::optional(rows.integer(7))};
        library.rows.push_back(
            libraryEntry(folder, rows.text(0), FileStamp{.modifiedNs = rows.integer(6)}, facts));
    }
    rows.reset();
    Statement& problems = *_session->problems;
    problems.bind(1, key);
    while (problems.step()) {
        library.unreadable.push_back({problems.text(0), problems.text(1)});
    }
    problems.reset();
    return library;
}

IndexedLibrary LibraryIndex::_refresh(const std::string& folder) {
    const std::optional<FolderListing> found = listFolder(folder);
    if (!found) {
        // A folder that is not there (a drive not mounted yet) lists nothing, but its rows are
        // kept for when it is back.
        return {};
    }
    const FolderListing& listing = *found;
    const std::string key = folderKey(folder);

    struct Known {
        std::int64_t id;
        FileStamp stamp;
        std::optional<std::string> problem;
        std::string movie;
        bool listed;
        bool seen = false;
    };
    std::unordered_map<std::string, Known> known;
    Statement& rows = *_session->known;
    rows.bind(1, key);
    while (rows.step()) {
        known.emplace(rows.text(1),
                      Known{.id = rows.integer(0),
                            .stamp = {.size = rows.integer(2), .modifiedNs = rows.integer(3)},
                            .problem = rows.isNull(4) ? std::nullopt
                                                      : std::optional<std::string>(rows.text(4)),
                            .movie = rows.text(5),
                            .listed = rows.integer(6) != 0});
    }
    rows.reset();

    // What changed since the last look: sidecars to read, whose status failed, and cards whose
    // movie came or went.
    std::vector<Pending> toRead;
    std::vector<Pending> unreadable;
    std::vector<std::pair<std::int64_t, bool>> listedNow;
    for (const FolderListing::SidecarFile& file : listing.sidecars) {
        const auto stored = known.find(file.name);
        Known* row = stored != known.end() ? &stored->second : nullptr;
        if (row != nullptr) {
            row->seen = true;
        }
        const std::int64_t id = row != nullptr ? row->id : 0;
        if (!file.problem.empty()) {
            if (row == nullptr || row->stamp != kNoStamp || row->problem != file.problem) {
                unreadable.push_back(
                    {.name = file.name, .stamp = kNoStamp, .id = id, .problem = file.problem});
            }
        } else if (row == nullptr || row->stamp != file.stamp) {
            toRead.push_back({.name = file.name, .stamp = file.stamp, .id = id});
        } else if (!row->problem) {
            const bool listed = listing.files.count(row->movie) != 0;
            if (listed != row->listed) {
                listedNow.emplace_back(row->id, listed);
            }
        }
    }

    Session& session = *_session;
    const auto write = [&](const Pending& pending) {
        const RecordingFacts* facts = pending.facts ? &*pending.facts : nullptr;
        const bool listed = facts != nullptr && listing.files.count(facts->movie) != 0;
        Statement& statement = pending.id != 0 ? *session.update : *session.insert;
        const int first = pending.id != 0 ? 2 : 3;  // the update names the row first
        if (pending.id != 0) {
            statement.bind(1, pending.id);
        } else {
            statement.bind(1, key).bind(2, pending.name);
        }
        statement.bind(first, pending.stamp.size).bind(first + 1, pending.stamp.modifiedNs);
        if (facts != nullptr) {
            statement.bindNull(first + 2)
                .bind(first + 3, facts->movie)
                .bind(first + 4, std::int64_t{listed})
                .bind(first + 5, facts->title)
                .bind(first + 6, facts->durationMs)
                .bind(first + 7, facts->segmentCount)
                .bind(first + 8, std::int64_t{facts->published});
            if (facts->createdNs) {
                statement.bind(first + 9, *facts->createdNs);
            } else {
                statement.bindNull(first + 9);
            }
        } else {
            statement.bind(first + 2, pending.problem).bind(first + 4, std::int64_t{0});
        }
        statement.run();
        const std::int64_t id = pending.id != 0 ? pending.id : session.db.lastInsertRowid();
        if (pending.id != 0) {
            session.removeWords->bind(1, id).run();
        }
        if (facts != nullptr) {
            session.insertWords->bind(1, id).bind(2, facts->searchWords).run();
        }
    };

    {
        Transaction small(session.db);
        for (const auto& [name, row] : known) {
            if (!row.seen) {
                session.removeWords->bind(1, row.id).run();
                session.remove->bind(1, row.id).run();
            }
        }
        for (const auto& [id, listed] : listedNow) {
            session.setListed->bind(1, id).bind(2, std::int64_t{listed}).run();
        }
        for (const Pending& pending : unreadable) {
            write(pending);
        }
        small.commit();
    }

    const auto read = [&folder](Pending& pending) {
        try {
            pending.facts = readRecording(fs::path(folder) / pending.name);
        } catch (const std::exception& failure) {
            pending.problem = failure.what();
        }
    };
    // Batches are read on the thread pool while the one before is written here.
    std::vector<Pending> reading;
    QFuture<void> readingDone;
    // A failed write leaves this function while a batch may still be read into `reading`.
    struct WaitForReading {
        QFuture<void>& done;
        ~WaitForReading() { done.waitForFinished(); }
    } waitForReading{readingDone};
    std::size_t next = 0;
    const auto startBatch = [&] {
        const std::size_t end = std::min(toRead.size(), next + kBatch);
        reading.assign(std::make_move_iterator(toRead.begin() + static_cast<std::ptrdiff_t>(next)),
                       std::make_move_iterator(toRead.begin() + static_cast<std::ptrdiff_t>(end)));
        next = end;
        readingDone = QtConcurrent::map(reading, read);
    };
    if (!toRead.empty()) {
        startBatch();
    }
    while (!reading.empty()) {
        readingDone.waitForFinished();
        std::vector<Pending> batch = std::move(reading);
        reading.clear();
        if (next < toRead.size()) {
            startBatch();
        }
        Transaction transaction(session.db);
        for (const Pending& pending : batch) {
            write(pending);
        }
        transaction.commit();
    }
    return _load(folder);
}

std::vector<std::string> LibraryIndex::_search(const std::string& folder,
                                               const std::string& queryWords) {
    std::vector<std::string> paths;
    if (queryWords.empty()) {
        return paths;
    }
    Statement& search = _session->search;
    search.bind(1, phraseQuery(queryWords)).bind(2, folderKey(folder));
    while (search.step()) {
        paths.push_back((fs::path(folder) / search.text(0)).string());
    }
    search.reset();
    return paths;
}

}  // namespace brimloft
