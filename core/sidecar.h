// The recording's project file: the in-memory records of a sidecar, their JSON form, and reading
// and writing the file beside the movie. Plain values; safe to use from any one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimloft {

// The two states a segment takes in the edit model. The reader accepts any text.
namespace segment_state {
inline constexpr std::string_view kept = "kept";
inline constexpr std::string_view deleted = "deleted";
}  // namespace segment_state

// One piece of the movie in source time, kept in the cut or deleted from it.
struct Segment {
    std::string id{};
    std::int64_t sourceInMs = 0;   // inclusive
    std::int64_t sourceOutMs = 0;  // exclusive
    std::string state = std::string(segment_state::kept);
    std::optional<std::string> title{};
    // Keys of the segment object this system does not read, in document order. Never holds one
    // of the five segment keys; if it does, `toJson` leaves that entry out.
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();

    // Throws FormatError when the object has the wrong shape.
    static Segment fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;
    bool operator==(const Segment&) const = default;
};

// Words spoken in one segment, in source time.
struct TranscriptCue {
    std::string segId{};
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text{};

    static TranscriptCue fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TranscriptCue&) const = default;
};

// A chapter mark in output time (a position in the edited cut).
struct Chapter {
    std::int64_t atMs = 0;
    std::string title{};

    static Chapter fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;
    bool operator==(const Chapter&) const = default;
};

// A whole sidecar. Build one with designated initialisers, e.g.
//   Sidecar{.generator = "brimloft/0.1.0", .file = "Take.mov", .durationMs = 8000,
//           .segments = {...}, .order = {...}, .extra = {...}}
// The Storyboard edits it in place.
struct Sidecar {
    std::string generator = "unknown";
    std::string file{};  // the movie's file name, without folder
    std::int64_t durationMs = 0;
    std::vector<Segment> segments{};
    std::vector<std::string> order{};  // ids of the cut's segments, in playback order
    std::vector<TranscriptCue> cues{};
    std::vector<Chapter> chapters{};
    std::optional<std::string> aiTitle{};
    // Top-level keys this system does not read (extension records), in document order, new keys
    // after them. Never holds one of the eight top-level keys; if it does, `toJson` leaves that
    // entry out.
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    // Set by the reader when an element of "order" is not text; that element is held in `order`
    // as an empty id so that counting the cut still works. The edit model refuses such a sidecar
    // with this text (a FormatError) as soon as it uses `order`, and `toJson`, `toText`,
    // `toCompactText` and `writeSidecarFile` refuse it too, so the element is never rewritten.
    std::optional<std::string> orderTypeError{};

    // Throws FormatError when the object has the wrong shape, when "media"."file" is not a bare
    // file name (empty, ".", "..", or holding "/" or a NUL): a sidecar may only name the movie
    // beside it, when "media"."durationMs" is negative, or when a segment ends before it begins.
    static Sidecar fromJson(const nlohmann::ordered_json& object);
    // The top-level object, keys in their fixed order, "specVersion" always "0.1".
    nlohmann::ordered_json toJson() const;

    // Decodes JSON text and reads it, in time linear in its size; malformed JSON, text that is
    // not UTF-8, a number too large for the parser, or a top level that is not an object throw
    // FormatError.
    static Sidecar parse(std::string_view text);
    // The file form: two-space indent. Text that is not valid UTF-8 is written with U+FFFD in
    // place of the bad bytes, so encoding never fails.
    std::string toText() const;
    // The same object without indentation, as the editor's undo snapshots keep it.
    std::string toCompactText() const;

    bool operator==(const Sidecar&) const = default;
};

// Reads and decodes a sidecar file. FileError when it cannot be read; FormatError, naming the
// path, when its content is rejected.
Sidecar readSidecarFile(const std::filesystem::path& path);

// Replaces the sidecar file atomically: a crash or a full disk leaves the previous file whole.
// Throws FileError; the folder must exist.
void writeSidecarFile(const std::filesystem::path& path, const Sidecar& sidecar);

// The sidecar beside a movie: the movie path with its last four characters (the dot and a
// three-letter extension) replaced by ".showfile.json", whatever those characters are.
std::string sidecarPathFor(std::string_view moviePath);

// The movie a sidecar names: the sidecar's folder ("." when the path has none), "/", and `file`.
std::string moviePathFor(const std::filesystem::path& sidecarPath, const Sidecar& sidecar);

// The suffix every sidecar file name ends with.
inline constexpr std::string_view sidecarSuffix = ".showfile.json";

// What follows the sidecar's name in the name of a sidecar that could not be read and was kept
// aside when its recording got a rebuilt one: "<name>.showfile.json.damaged-<UTC time>".
inline constexpr std::string_view damagedSidecarMark = ".damaged-";

// A recording's base name: the sidecar's file name without the ".showfile.json" suffix.
std::string recordingBaseName(const std::filesystem::path& sidecarPath);

}  // namespace brimloft
