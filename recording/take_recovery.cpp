#include "recording/take_recovery.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>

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

Sidecar rebuiltSidecar(const std::string& fileName, const MovieProbe& probe, WallTime createdAt) {
    TakeSegments take = buildTakeSegments(probe.durationMs, {}, {});
    Json extra = Json::object();
    extra["createdAt"] = isoUtc(createdAt);
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = fileName,
                    .durationMs = probe.durationMs,
                    .segments = std::move(take.segments),
                    .order = std::move(take.order),
                    .extra = std::move(extra)};
    // Rebuilt from the movie after an interrupted run: its source is unknown.
    RecordingRecord{.width = probe.width, .height = probe.height, .recovered = true}.storeIn(
        sidecar);
    return sidecar;
}

QCoro::Task<std::vector<std::string>> recoverInterruptedTakes(MethodChannelCapture& capture,
                                                              std::string folder) {
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::path& path = entries->path();
        const std::string name = path.filename().string();
        std::error_code kind;
        // Hidden files are temporary or not ours; links may lead anywhere.
        if (name.starts_with('.') || !name.ends_with(movieExtension) ||
            !fs::is_regular_file(entries->symlink_status(kind)) || kind ||
            fs::exists(sidecarPathFor(path.string()), kind)) {
            continue;
        }
        candidates.push_back(path);
    }
    std::sort(candidates.begin(), candidates.end());

    std::vector<std::string> recovered;
    for (const fs::path& path : candidates) {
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
            const std::string sidecarPath = sidecarPathFor(path.string());
            // A take that ended while the host was reading the movie wrote its own sidecar.
            if (!createdAt || fs::exists(sidecarPath)) {
                continue;
            }
            writeSidecarFile(sidecarPath, rebuiltSidecar(name, probe, *createdAt));
            recovered.push_back(path.string());
        } catch (const std::exception&) {
            // Unreadable, refused by the host, or no room for the sidecar: try again next start.
        }
    }
    co_return recovered;
}

}  // namespace brimloft
