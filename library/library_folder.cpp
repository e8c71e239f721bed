/*
 * Reads the recordings folder straight from the system: listFolder makes one readdir pass that
 * sorts children into sidecars and movie candidates, readRecording turns one sidecar into card
 * facts, and libraryEntry joins those facts with the folder. scanLibraryFolder chains the three,
 * records failed sidecars in `unreadable` rather than failing, and sorts both lists so directory
 * order does not show through.
 */
#include "library/library_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "base/errors.h"
#include "base/time_text.h"
#include "core/extension_records.h"
#include "core/sidecar.h"
#include "core/storyboard.h"
#include "library/search_words.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

// Lets unique_ptr close the directory stream on every return from listFolder, including one by an
// exception while listing.
struct CloseDirectory {
    void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, CloseDirectory>;

// Packs the modification time into one count of nanoseconds: an st_mtim of 2 s and 500 ns gives
// 2000000500.
FileStamp stampOf(const struct stat& status) {
    return FileStamp{
        .size = static_cast<std::int64_t>(status.st_size),
        .modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                      status.st_mtim.tv_nsec};
}

constexpr const char* kKeptAsideReason =
    "could not be read and was kept aside; the recording has a new sidecar";

// A name holding the sidecar suffix and then the mark of one kept aside as damaged.
bool keptAsideName(const std::string& name) {
    const std::size_t suffix = name.find(sidecarSuffix);
    if (suffix == std::string::npos) {
        return false;
    }
    // Only the first occurrence of the suffix is checked, and the mark must follow it at once; a
    // plain sidecar name yields false.
    const std::string_view rest = std::string_view(name).substr(suffix + sidecarSuffix.size());
    return rest.starts_with(damagedSidecarMark);
}

fs::file_time_type fileTimeOf(std::int64_t sinceEpochNs) {
    using namespace std::chrono;
    // Goes through the system clock because file_clock's epoch need not be the Unix epoch that
    // sidecars and stamps count from.
    return time_point_cast<fs::file_time_type::duration>(
        file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(sinceEpochNs))));
}

}  // namespace

bool UnreadableSidecar::keptAside() const {
    return keptAsideName(fileName);
}

std::optional<FolderListing> listFolder(const std::string& folder) {
    const Directory directory(opendir(folder.c_str()));
    if (!directory) {
        return std::nullopt;
    }
    FolderListing listing;
    // fstatat resolves each name against this open directory, so names need no joining with the
    // folder path.
    const int descriptor = dirfd(directory.get());
    while (const dirent* child = readdir(directory.get())) {
        const std::string name = child->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const bool keptAside = keptAsideName(name);
        // A kept-aside name need not end with the suffix, so it is counted as a sidecar by its own
        // test.
        const bool sidecar = keptAside || name.ends_with(sidecarSuffix);
        // The directory says what most children are; links and sidecars need their status.
        if (!sidecar && child->d_type != DT_LNK && child->d_type != DT_UNKNOWN) {
            if (child->d_type == DT_REG) {
                listing.files.insert(name);
            }
            continue;
        }
        struct stat status {};
        // Flags of 0 follow symbolic links, so a link is judged by what it points to.
        if (fstatat(descriptor, name.c_str(), &status, 0) != 0) {
            // A link to nowhere, or a file the system will not describe.
            if (sidecar) {
                listing.sidecars.push_back(
                    {.name = name, .problem = std::generic_category().message(errno)});
            }
            continue;
        }
        if (!S_ISREG(status.st_mode)) {
            continue;
        }
        listing.files.insert(name);
        if (keptAside) {
            // Named, never read: the recording has a new sidecar of its own.
            listing.sidecars.push_back({.name = name, .problem = kKeptAsideReason});
        } else if (sidecar) {
            listing.sidecars.push_back({.name = name, .stamp = stampOf(status)});
        }
    }
    return listing;
}

RecordingFacts readRecording(const fs::path& sidecarPath) {
    Sidecar sidecar = readSidecarFile(sidecarPath);
    RecordingFacts facts;
    facts.movie = sidecar.file;
    facts.title = sidecar.aiTitle ? *sidecar.aiTitle : recordingBaseName(sidecarPath);
    try {
        facts.durationMs = Storyboard(sidecar).renderedDurationMs();
    } catch (const Error&) {
        // An order the editor would refuse: the card still shows the take.
        facts.durationMs = sidecar.durationMs;
    }
    // A missing, non-string or unparsable createdAt leaves createdNs empty, which makes
    // libraryEntry date the card by the sidecar's stamp instead.
    if (const auto created = sidecar.extra.find("createdAt");
        created != sidecar.extra.end() && created->is_string()) {
        if (const auto time = parseIsoUtc(created->get_ref<const std::string&>())) {
            facts.createdNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch())
                    .count();
        }
    }
    facts.segmentCount = static_cast<std::int64_t>(sidecar.order.size());
    // An export or a Drive publish. A record of a shape no writer of ours produces throws, which
    // leaves the recording out.
    facts.published = HandoffRecord::of(sidecar).handedOff();
    appendSearchWords(facts.searchWords, facts.title);
    for (const TranscriptCue& cue : sidecar.cues) {
        appendSearchWords(facts.searchWords, cue.text);
    }
    return facts;
}

LibraryEntry libraryEntry(const std::string& folder, const std::string& sidecarName,
                          const FileStamp& stamp, const RecordingFacts& facts) {
    const fs::path root(folder);
    // The movie path is built beside the sidecar, inside `folder`, from the name the sidecar
    // records.
    return LibraryEntry{.sidecarPath = (root / sidecarName).string(),
                        .videoPath = (root / facts.movie).string(),
                        .title = facts.title,
                        .durationMs = facts.durationMs,
                        .segmentCount = facts.segmentCount,
                        .published = facts.published,
                        .created = fileTimeOf(facts.createdNs.value_or(stamp.modifiedNs))};
}

LibraryScan scanLibraryFolder(const std::string& folder) {
    LibraryScan scan;
    // A folder that cannot be opened gives an empty listing, so the scan returns empty lists
    // rather than failing.
    const FolderListing listing = listFolder(folder).value_or(FolderListing{});
    std::vector<std::pair<LibraryEntry, std::string>> found;
    for (const FolderListing::SidecarFile& file : listing.sidecars) {
        if (!file.problem.empty()) {
            scan.unreadable.push_back({file.name, file.problem});
            continue;
        }
        try {
            RecordingFacts facts = readRecording(fs::path(folder) / file.name);
            // A sidecar whose movie is not a listed file is read but dropped without an entry in
            // unreadable.
            if (listing.files.count(facts.movie) != 0) {
                found.emplace_back(libraryEntry(folder, file.name, file.stamp, facts),
                                   std::move(facts.searchWords));
            }
        } catch (const std::exception& failure) {
            // Any std::exception from reading is recorded against the sidecar's name, so one bad
            // sidecar does not stop the scan.
            scan.unreadable.push_back({file.name, failure.what()});
        }
    }
    // The index lists in the same order (newest take first, then by name), so both agree.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Equal times fall back to the sidecar path in ascending order, while a newer take always
        // precedes an older one.
        return a.first.created != b.first.created ? a.first.created > b.first.created
                                                  : a.first.sidecarPath < b.first.sidecarPath;
    });
    // Splitting the pairs keeps searchWords index-aligned with rows after the sort.
    for (auto& [entry, words] : found) {
        scan.rows.push_back(std::move(entry));
        scan.searchWords.push_back(std::move(words));
    }
    // Sorting by name makes unreadable independent of readdir order.
    std::sort(scan.unreadable.begin(), scan.unreadable.end(),
              [](const UnreadableSidecar& a, const UnreadableSidecar& b) {
                  return a.fileName < b.fileName;
              });
    return scan;
}

}  // namespace brimloft
