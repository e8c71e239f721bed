// The extension records this system writes into a sidecar, built and read in this one place:
// "recording" (how a take was made: its source, picture size, pauses and scraps) and "handoff"
// (where the cut went: the exports beside the recording and the Drive publishes). Plain values;
// one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.h"
#include "core/sidecar.h"

namespace brimloft {

// A scrapped range of a take's recorded time, [fromMs, toMs).
struct ScrapRange {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    bool operator==(const ScrapRange&) const = default;
};

// "recording": written once, when the take stops (or when an interrupted take is recovered).
struct RecordingRecord {
    static constexpr std::string_view kKey = "recording";
    static constexpr std::string_view kScrapReason = "scrap-last-10";

    // The kind of the source the take recorded, as the capture host names it; none for a take
    // rebuilt from its movie, whose source nobody knows.
    std::optional<std::string> capture{};
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Movie positions, in ms.
    std::vector<std::int64_t> pausesMs{};
    std::vector<ScrapRange> scraps{};
    // Rebuilt from the movie after an interrupted run.
    bool recovered = false;

    // The sidecar's record, or none when it has none. Throws FormatError when the record is not
    // of this shape.
    static std::optional<RecordingRecord> of(const Sidecar& sidecar);
    // Puts the record into the sidecar: in place of an earlier one, else after the other records.
    // Keys: "capture" (when known), "video", "pauses", "scraps", then "recovered" when set.
    void storeIn(Sidecar& sidecar) const;
    bool operator==(const RecordingRecord&) const = default;
};

// The kinds of hand-off the "handoff" record lists.
namespace handoff_kind {
inline constexpr std::string_view file = "file";            // an export beside the recording
inline constexpr std::string_view shareFolder = "own-cloud";  // a share folder with its page
inline constexpr std::string_view drive = "gdrive";         // a Drive publish
}  // namespace handoff_kind

struct HandoffExport {
    std::string kind;
    std::string path;
    std::string renderedAt;  // ISO-8601 UTC
    bool operator==(const HandoffExport&) const = default;
};

struct HandoffPublish {
    std::string kind;
    std::string url;
    std::string publishedAt;  // ISO-8601 UTC
    bool operator==(const HandoffPublish&) const = default;
};

// "handoff": one entry per export (Hand off sheet) and per Drive publish, appended as they happen.
// Keeps whatever else the record holds, in its order.
class HandoffRecord {
  public:
    static constexpr std::string_view kKey = "handoff";

    // The sidecar's record, or a new one listing no exports when it has none. Throws FormatError
    // when the record is not an object, or holds an "exports" or "publishes" that is not a list.
    static HandoffRecord of(const Sidecar& sidecar);

    // The entries; FormatError when one is not an object with text in its three keys.
    std::vector<HandoffExport> exports() const;
    std::vector<HandoffPublish> publishes() const;
    // Whether the cut was handed off at all: an export or a publish.
    bool handedOff() const;

    // Appends {"kind", "path", "renderedAt"} to "exports" (made when missing).
    void addExport(std::string_view kind, const std::string& path, WallTime at);
    // Appends {"kind": "gdrive", "url", "publishedAt"} to "publishes" (made when missing, after
    // the record's other keys).
    void addPublish(const std::string& url, WallTime at);
    // Puts the record into the sidecar: in place of the earlier one, else after the other records.
    void storeIn(Sidecar& sidecar) const;

  private:
    explicit HandoffRecord(nlohmann::ordered_json record) : _record(std::move(record)) {}
    nlohmann::ordered_json _record;
};

}  // namespace brimloft
