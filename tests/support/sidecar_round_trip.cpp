/*
 * Builds sidecars from arbitrary bytes and checks that what the writer accepts, the reader gives
 * back. ByteSource turns the bytes into field values, and sidecarFromBytes draws every sidecar
 * field from it in a fixed order. roundTripFault writes both text forms, parses them and compares
 * the result with documentedForm. documentedForm applies the writer's changes on its own:
 * replaced() runs text through the JSON library's replacing dump, and rebuiltRecords drops
 * extension records under reserved names.
 */
#include "tests/support/sidecar_round_trip.h"

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace brimloft::test {
namespace {

using Json = nlohmann::ordered_json;

// The top-level names the sidecar uses for its own members. Extension records under any of them
// are left out of the expected form, and records() sometimes draws them as keys.
constexpr std::array<std::string_view, 8> topLevelKeys = {
    "specVersion", "generator", "media", "segments", "order", "transcript", "chapters", "ai"};
// The same rule as for the top level, for the names inside one segment.
constexpr std::array<std::string_view, 5> segmentKeys = {"id", "sourceInMs", "sourceOutMs", "state",
                                                         "title"};

// An exact, case-sensitive match against the short list.
template <std::size_t N>
bool reserved(const std::string& key, const std::array<std::string_view, N>& names) {
    for (std::string_view name : names) {
        if (key == name) {
            return true;
        }
    }
    return false;
}

// The text as the JSON library writes it with replacement, read back: the writer's replacement of
// bad bytes, done by another hand.
std::string replaced(const std::string& text) {
    // With error_handler_t::replace, dump writes U+FFFD for invalid UTF-8 instead of throwing, and
    // ensure_ascii false keeps other text as UTF-8. Parsing the dump gives the replaced string, so
    // valid text comes back unchanged.
    return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

// Absent text stays absent; only present text is replaced.
std::optional<std::string> replaced(const std::optional<std::string>& text) {
    return text ? std::optional<std::string>(replaced(*text)) : std::nullopt;
}

// A value as the reader rebuilds it: texts and keys replaced, a key that comes twice after that
// keeps its first place and takes the last value.
Json rebuilt(const Json& value) {
    if (value.is_string()) {
        return replaced(value.get<std::string>());
    }
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json& element : value) {
            list.push_back(rebuilt(element));
        }
        return list;
    }
    if (value.is_object()) {
        Json object = Json::object();
        for (const auto& [key, member] : value.items()) {
            object[replaced(key)] = rebuilt(member);
        }
        return object;
    }
    // Numbers, booleans and null are kept as they are, non-finite floats included.
    return value;
}

template <std::size_t N>
Json rebuiltRecords(const Json& extra, const std::array<std::string_view, N>& names) {
    // An extra that is not an object is expected back as an empty object.
    Json object = Json::object();
    if (!extra.is_object()) {
        return object;
    }
    for (const auto& [key, member] : extra.items()) {
        // The reserved check runs on the raw key, before replacement. So a key that only equals a
        // reserved name once its bad bytes are replaced is kept.
        if (!reserved(key, names)) {
            object[replaced(key)] = rebuilt(member);
        }
    }
    return object;
}

// Reads bytes one at a time; zeros once they run out, so every input makes a sidecar.
class ByteSource {
  public:
    // Holds only a view: the bytes must outlive the source, as they do inside sidecarFromBytes.
    explicit ByteSource(std::string_view bytes) : _bytes(bytes) {}

    std::uint8_t byte() {
        // Past the end every draw is zero. below() then picks case 0, and loops counted by
        // below(n) run no times, so every build ends.
        if (_at >= _bytes.size()) {
            return 0;
        }
        return static_cast<std::uint8_t>(_bytes[_at++]);
    }
    // `count` must be positive. A byte of 200 with count 3 gives 2. When 256 is not a multiple of
    // count, the low choices come slightly more often.
    int below(int count) { return byte() % count; }
    std::int64_t integer() {
        std::uint64_t value = 0;
        // Eight bytes, first one highest. Eight 0xFF bytes make all ones, which the cast turns
        // into -1.
        for (int i = 0; i < 8; ++i) {
            value = (value << 8) | byte();
        }
        return static_cast<std::int64_t>(value);
    }
    // Any bytes, now and then a well-formed word.
    std::string text() {
        static const std::array<std::string, 6> words = {"", "seg_01", "Take.mp4", "ü €", "kept",
                                                         "deleted"};
        // One draw in three takes a fixed word; the rest are 0 to 11 raw bytes, which may include
        // zeros and invalid UTF-8.
        if (below(3) == 0) {
            return words[static_cast<std::size_t>(below(static_cast<int>(words.size())))];
        }
        std::string text(static_cast<std::size_t>(below(12)), '\0');
        for (char& c : text) {
            c = static_cast<char>(byte());
        }
        return text;
    }
    std::optional<std::string> optionalText() {
        return below(2) == 0 ? std::nullopt : std::optional<std::string>(text());
    }
    std::int64_t time() {
        static const std::array<std::int64_t, 6> edges = {
            0, 1, -1, 60000, std::numeric_limits<std::int64_t>::max(),
            std::numeric_limits<std::int64_t>::min()};
        // Half of the draws take a fixed edge, the int64 limits among them; the other half take
        // eight raw bytes.
        return below(2) == 0 ? edges[static_cast<std::size_t>(below(6))] : integer();
    }
    // A JSON value; `depth` levels of containers may still open below it.
    Json value(int depth) {
        // With depth left there are ten cases, lists, objects and deep chains among them; at depth
        // 0 only the seven scalar cases remain.
        switch (below(depth > 0 ? 10 : 7)) {
            case 0:
                return nullptr;
            case 1:
                return byte() % 2 == 0;
            case 2:
                return integer();
            case 3:
                // The same bits read as unsigned, so values above the int64 maximum reach the
                // writer.
                return static_cast<std::uint64_t>(integer());
            case 4: {
                // Negative zero, infinity and NaN are included; JSON has no number form for the
                // last two.
                static const std::array<double, 6> floats = {
                    0.1, -0.0, 1e300, std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::quiet_NaN(), 60000.0};
                return floats[static_cast<std::size_t>(below(6))];
            }
            case 5:
            case 6:
                return text();
            case 7: {
                Json list = Json::array();
                for (int i = below(4); i > 0; --i) {
                    list.push_back(value(depth - 1));
                }
                return list;
            }
            case 8: {
                Json object = Json::object();
                for (int i = below(4); i > 0; --i) {
                    // A repeated key overwrites the earlier value, so the object can hold fewer
                    // members than were drawn.
                    object[text()] = value(depth - 1);
                }
                return object;
            }
            default:
                return chain();
        }
    }
    // Lists in lists around the reader's limit of 256 levels, deeper now and then.
    Json chain() {
        // Depths on both sides of 256, so the reader's nesting limit is met from below and above.
        // A chain drawn inside value() adds its caller's levels.
        static const std::array<int, 7> depths = {250, 252, 253, 254, 255, 256, 300};
        const int depth = depths[static_cast<std::size_t>(below(7))];
        Json inner = text();
        // Wraps `depth` times: with depth 2 the result is [[text]].
        for (int i = 0; i < depth; ++i) {
            Json outer = Json::array();
            outer.push_back(std::move(inner));
            inner = std::move(outer);
        }
        return inner;
    }
    // Extension records, reserved names among them now and then.
    template <std::size_t N>
    Json records(const std::array<std::string_view, N>& names) {
        Json object = Json::object();
        for (int i = below(4); i > 0; --i) {
            // One key in four is taken from `names`, the list of reserved names it is given.
            const std::string key = below(4) == 0
                                        ? std::string(names[static_cast<std::size_t>(below(N))])
                                        : text();
            // At most three levels through value(), and deeper through a chain.
            object[key] = value(3);
        }
        return object;
    }

  private:
    std::string_view _bytes;
    std::size_t _at = 0;
};

}  // namespace

// Copies the sidecar and changes only its text fields and extension records. Times, durations and
// counts stay as they are.
Sidecar documentedForm(const Sidecar& sidecar) {
    Sidecar form = sidecar;
    form.generator = replaced(sidecar.generator);
    form.file = replaced(sidecar.file);
    for (Segment& segment : form.segments) {
        segment.id = replaced(segment.id);
        segment.state = replaced(segment.state);
        segment.title = replaced(segment.title);
        segment.extra = rebuiltRecords(segment.extra, segmentKeys);
    }
    for (std::string& id : form.order) {
        id = replaced(id);
    }
    for (TranscriptCue& cue : form.cues) {
        cue.segId = replaced(cue.segId);
        cue.text = replaced(cue.text);
    }
    for (Chapter& chapter : form.chapters) {
        chapter.title = replaced(chapter.title);
    }
    form.aiTitle = replaced(sidecar.aiTitle);
    form.extra = rebuiltRecords(sidecar.extra, topLevelKeys);
    return form;
}

// toText goes first and decides whether there is anything to check; the compact writer must then
// agree, whether it refuses or accepts.
std::optional<std::string> roundTripFault(const Sidecar& sidecar) {
    std::string indented;
    std::string compact;
    try {
        indented = sidecar.toText();
    } catch (const FormatError&) {
        // Refused: then the other writers must refuse too.
        try {
            (void)sidecar.toCompactText();
            return "toText refuses what toCompactText writes";
        } catch (const FormatError&) {
            return std::nullopt;
        }
    }
    try {
        compact = sidecar.toCompactText();
    } catch (const FormatError& error) {
        return std::string("toCompactText refuses what toText writes: ") + error.what();
    }
    // Computed once and compared with both readings.
    const Sidecar expected = documentedForm(sidecar);
    // Each text must read back as the expected sidecar. Written indented again, each must also
    // equal the first indented text, so both forms agree on what they write.
    for (const std::string* text : {&indented, &compact}) {
        const char* form = text == &indented ? "indented" : "compact";
        try {
            const Sidecar read = Sidecar::parse(*text);
            if (!(read == expected)) {
                return std::string("the ") + form + " text reads back as another sidecar";
            }
            if (read.toText() != indented) {
                return std::string("the ") + form + " text, read and written again, changes";
            }
        } catch (const FormatError& error) {
            return std::string("the reader refuses the ") + form + " text: " + error.what();
        }
    }
    return std::nullopt;
}

// The draws come in a fixed order, so the same bytes always give the same sidecar. Empty input
// gives a duration of 0 and no segments, cues or chapters.
Sidecar sidecarFromBytes(std::string_view bytes) {
    ByteSource in(bytes);
    Sidecar sidecar;
    sidecar.generator = in.text();
    // Three sidecars in four keep a plain movie name; the rest draw any text.
    sidecar.file = in.below(4) == 0 ? in.text() : "Take.mp4";
    sidecar.durationMs = in.time();
    for (int i = in.below(4); i > 0; --i) {
        Segment segment;
        segment.id = in.text();
        segment.sourceInMs = in.time();
        // Two segments in three end where they begin; the rest draw an end that may lie before the
        // start.
        segment.sourceOutMs = in.below(3) == 0 ? in.time() : segment.sourceInMs;
        segment.state = in.text();
        segment.title = in.optionalText();
        segment.extra = in.records(segmentKeys);
        sidecar.segments.push_back(std::move(segment));
    }
    for (int i = in.below(4); i > 0; --i) {
        sidecar.order.push_back(in.text());
    }
    for (int i = in.below(3); i > 0; --i) {
        sidecar.cues.push_back(TranscriptCue{
            .segId = in.text(), .startMs = in.time(), .endMs = in.time(), .text = in.text()});
    }
    for (int i = in.below(3); i > 0; --i) {
        sidecar.chapters.push_back(Chapter{.atMs = in.time(), .title = in.text()});
    }
    sidecar.aiTitle = in.optionalText();
    sidecar.extra = in.records(topLevelKeys);
    return sidecar;
}

}  // namespace brimloft::test
