#include "recording/take_recovery.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>

#include "base/errors.h"
#include "contracts/take_journal_contract.h"
#include "core/extension_records.h"
#include "recording/take_segments.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::string_view movieExtension = ".mp4";

std::optional<WallTime> modificationTime(const fs::path& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) {
        return std::nullopt;
    }
    return std::chrono::time_point_cast<WallTime::duration>(
        std::chrono::file_clock::to_sys(written));
}

}  // namespace

std::optional<WallTime> takeTimeFromName(const std::string& fileName) {
    static const std::regex pattern(
        R"(^Brimloft (\d{4})-(\d{2})-(\d{2}) at (\d{2})\.(\d{2})\.(\d{2})( \(\d+\))?\.mp4$)");
    std::smatch match;
    if (!std::regex_match(fileName, match, pattern)) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = std::stoi(match[1]) - 1900;
    local.tm_mon = std::stoi(match[2]) - 1;
    local.tm_mday = std::stoi(match[3]);
    local.tm_hour = std::stoi(match[4]);
    local.tm_min = std::stoi(match[5]);
    local.tm_sec = std::stoi(match[6]);
    local.tm_isdst = -1;  // the name was written in the local time of its day
    const std::tm asWritten = local;
    const std::time_t seconds = std::mktime(&local);
    // mktime moves an impossible date (February 30th) to a real one: such a name is not ours.
    if (seconds == -1 || local.tm_year != asWritten.tm_year || local.tm_mon != asWritten.tm_mon ||
        local.tm_mday != asWritten.tm_mday || local.tm_min != asWritten.tm_min ||
        local.tm_sec != asWritten.tm_sec) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(seconds);
}

Sidecar rebuiltSidecar(const std::string& fileName, const MovieProbe& probe, WallTime createdAt,
                       const TakeJournalNotes& journal) {
    TakeSegments take = buildTakeSegments(probe.durationMs, journal.pauses, journal.scraps);
    Json extra = Json::object();
    extra["createdAt"] = isoUtc(createdAt);
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = fileName,
                    .durationMs = probe.durationMs,
                    .segments = std::move(take.segments),
                    .order = std::move(take.order),
                    .extra = std::move(extra)};
    // Rebuilt from the movie after an interrupted run: its source is unknown.
    RecordingRecord{.width = probe.width,
                    .height = probe.height,
                    .pausesMs = journal.pauses,
                    .scraps = journal.scraps,
                    .recovered = true}
        .storeIn(sidecar);
    return sidecar;
}

std::string keptAsideName(const std::string& sidecarPath, WallTime now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32] = "";
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return sidecarPath + std::string(damagedSidecarMark) + stamp;
}

namespace {

enum class SidecarState { missing, damaged };

struct Candidate {
    fs::path movie;
    SidecarState sidecar;
};

// Whether the sidecar is there but is no sidecar the reader accepts. A file that cannot be read
// at all (no rights, a read error) is not damaged: it may read again later.
bool damagedSidecar(const std::string& sidecarPath) {
    try {
        (void)readSidecarFile(sidecarPath);
        return false;
    } catch (const FormatError&) {
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The movies that need a sidecar, by name; removes the journals no take needs any more. Blocking.
std::vector<Candidate> findCandidates(const std::string& folder) {
    std::vector<Candidate> candidates;
    std::vector<fs::path> journals;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::path& path = entries->path();
        const std::string name = path.filename().string();
        std::error_code kind;
        // Hidden files are temporary or not ours; links may lead anywhere.
        if (name.starts_with('.') || !fs::is_regular_file(entries->symlink_status(kind)) || kind) {
            continue;
        }
        if (name.ends_with(contract::journal::kSuffix)) {
            journals.push_back(path);
            continue;
        }
        if (!name.ends_with(movieExtension)) {
            continue;
        }
        const std::string sidecarPath = sidecarPathFor(path.string());
        if (!fs::exists(sidecarPath, kind)) {
            if (!kind) {
                candidates.push_back({path, SidecarState::missing});
            }
        } else if (fs::is_regular_file(fs::symlink_status(sidecarPath, kind)) && !kind &&
                   damagedSidecar(sidecarPath)) {
            candidates.push_back({path, SidecarState::damaged});
        }
    }
    // A journal stays only while its movie still waits for a sidecar.
    for (const fs::path& journal : journals) {
        std::string movie = journal.string();
        movie.resize(movie.size() - std::string_view(contract::journal::kSuffix).size());
        std::error_code ignored;
        if (!fs::exists(movie, ignored) || fs::exists(sidecarPathFor(movie), ignored)) {
            const bool waiting = std::any_of(candidates.begin(), candidates.end(),
                                             [&](const Candidate& c) { return c.movie == movie; });
            if (!waiting) {
                fs::remove(journal, ignored);
            }
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.movie < b.movie; });
    return candidates;
}

}  // namespace

QCoro::Task<std::vector<std::string>> recoverInterruptedTakes(MethodChannelCapture& capture,
                                                              std::string folder) {
    // A named future: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<std::vector<Candidate>> finding =
        QtConcurrent::run([folder] { return findCandidates(folder); });
    const std::vector<Candidate> candidates = co_await finding;

    std::vector<std::string> recovered;
    for (const Candidate& candidate : candidates) {
        const fs::path& path = candidate.movie;
        try {
            const MovieProbe probe = co_await capture.probeMovie(path.string());
            if (!probe.ours || probe.durationMs <= 0) {
                continue;
            }
            const std::string name = path.filename().string();
            std::optional<WallTime> createdAt = takeTimeFromName(name);
            if (!createdAt) {
                createdAt = modificationTime(path);
            }
            if (!createdAt) {
                continue;
            }
            const std::string sidecarPath = sidecarPathFor(path.string());
            if (candidate.sidecar == SidecarState::missing) {
                // A take that ended while the host was reading the movie wrote its own sidecar.
                if (fs::exists(sidecarPath)) {
                    continue;
                }
            } else {
                // Kept, never overwritten; and only while it is still damaged (an editor may have
                // saved it meanwhile).
                const std::string aside =
                    keptAsideName(sidecarPath, std::chrono::system_clock::now());
                if (!damagedSidecar(sidecarPath) || fs::exists(aside)) {
                    continue;
                }
                fs::rename(sidecarPath, aside);
            }
            const TakeJournalNotes journal =
                readTakeJournal(path.string()).value_or(TakeJournalNotes{});
            writeSidecarFile(sidecarPath, rebuiltSidecar(name, probe, *createdAt, journal));
            removeTakeJournal(path.string());
            recovered.push_back(path.string());
        } catch (const std::exception&) {
            // Unreadable, refused by the host, or no room for the sidecar: try again next start.
        }
    }
    co_return recovered;
}

}  // namespace brimloft
