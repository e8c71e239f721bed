#include "library/library_store.h"

#include <QCoroFuture>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <system_error>

#include "base/errors.h"
#include "core/sidecar.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSidecarSuffix = ".showfile.json";

// Lower case as the query is lowered (Unicode, through QString); text that is all ASCII, which
// transcripts mostly are, is lowered in place without the round trip through UTF-16.
std::string lowerCased(std::string text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        return QString::fromStdString(text).toLower().toStdString();
    }
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The sidecar's file name with the first ".showfile.json" taken out.
std::string baseNameOf(const fs::path& sidecar) {
    std::string name = sidecar.filename().string();
    const std::size_t at = name.find(kSidecarSuffix);
    if (at != std::string::npos) {
        name.erase(at, kSidecarSuffix.size());
    }
    return name;
}

// Whether the recording has been exported as a file or a share folder. Throws when the record has
// a shape no writer of ours produces, which leaves the recording out.
bool publishedIn(const Sidecar& sidecar) {
    const auto handoff = sidecar.extra.find("handoff");
    if (handoff == sidecar.extra.end()) {
        return false;
    }
    if (!handoff->is_object()) {
        throw FormatError("\"handoff\" is not an object");
    }
    const auto exports = handoff->find("exports");
    if (exports == handoff->end()) {
        return false;
    }
    if (!exports->is_array()) {
        throw FormatError("\"handoff\".\"exports\" is not a list");
    }
    return !exports->empty();
}

// The row of one sidecar, or none when its movie is missing. Throws when the sidecar cannot be read
// or is not one we accept.
std::optional<LibraryEntry> entryFor(const fs::path& sidecarPath) {
    const Sidecar sidecar = readSidecarFile(sidecarPath);
    const fs::path video = sidecarPath.parent_path() / sidecar.file;
    if (!fs::exists(video)) {
        return std::nullopt;
    }
    LibraryEntry entry;
    entry.sidecarPath = sidecarPath.string();
    entry.videoPath = video.string();
    entry.title = sidecar.aiTitle ? *sidecar.aiTitle : baseNameOf(sidecarPath);
    entry.durationMs = sidecar.durationMs;
    entry.segmentCount = static_cast<std::int64_t>(sidecar.order.size());
    entry.published = publishedIn(sidecar);
    std::string search = entry.title + " ";
    for (std::size_t i = 0; i < sidecar.cues.size(); ++i) {
        if (i > 0) {
            search += ' ';
        }
        search += sidecar.cues[i].text;
    }
    entry.searchText = lowerCased(std::move(search));
    entry.modified = fs::last_write_time(sidecarPath);
    return entry;
}

}  // namespace

LibraryScan scanLibraryFolder(const std::string& folder) {
    LibraryScan scan;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return scan;
    }
    fs::directory_iterator listing(folder, error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        const fs::path& path = listing->path();
        const std::string name = path.filename().string();
        if (name.find(std::string(kSidecarSuffix) + std::string(damagedSidecarMark)) !=
            std::string::npos) {
            scan.unreadable.push_back(
                {name, "could not be read and was kept aside; the recording has a new sidecar",
                 true});
            continue;
        }
        if (!path.string().ends_with(kSidecarSuffix)) {
            continue;
        }
        std::error_code statusError;
        const bool file = listing->is_regular_file(statusError);
        if (statusError) {
            // A link to nowhere, or a file the system will not describe.
            scan.unreadable.push_back({path.filename().string(), statusError.message()});
            continue;
        }
        if (!file) {
            continue;
        }
        try {
            if (std::optional<LibraryEntry> entry = entryFor(path)) {
                scan.rows.push_back(std::move(*entry));
            }
        } catch (const std::exception& failure) {
            scan.unreadable.push_back({path.filename().string(), failure.what()});
        }
    }
    std::stable_sort(
        scan.rows.begin(), scan.rows.end(),
        [](const LibraryEntry& a, const LibraryEntry& b) { return a.modified > b.modified; });
    std::sort(scan.unreadable.begin(), scan.unreadable.end(),
              [](const UnreadableSidecar& a, const UnreadableSidecar& b) {
                  return a.fileName < b.fileName;
              });
    return scan;
}

LibraryStore::LibraryStore(std::string folder) : _folder(std::move(folder)) {}

std::vector<LibraryEntry> LibraryStore::entries() const {
    const std::string q = QString::fromStdString(_query).trimmed().toLower().toStdString();
    if (q.empty()) {
        return _scanned;
    }
    std::vector<LibraryEntry> matching;
    for (const LibraryEntry& entry : _scanned) {
        if (entry.searchText.find(q) != std::string::npos) {
            matching.push_back(entry);
        }
    }
    return matching;
}

QCoro::Task<void> LibraryStore::scan() {
    const std::shared_ptr<LibraryStore> self = shared_from_this();
    const std::uint64_t generation = ++_scanGeneration;
    // A named future: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<LibraryScan> reading =
        QtConcurrent::run([folder = _folder] { return scanLibraryFolder(folder); });
    LibraryScan found = co_await reading;
    if (generation != self->_scanGeneration) {
        co_return;  // a newer scan owns the rows
    }
    self->_scanned = std::move(found.rows);
    self->_unreadable = std::move(found.unreadable);
    emit self->changed();
}

void LibraryStore::search(std::string text) {
    _query = std::move(text);
    emit changed();
}

}  // namespace brimloft
