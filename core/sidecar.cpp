#include "core/sidecar.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/errors.h"
#include "base/files.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 8> topLevelKeys = {
    "specVersion", "generator", "media", "segments", "order", "transcript", "chapters", "ai"};
constexpr std::array<std::string_view, 5> segmentKeys = {"id", "sourceInMs", "sourceOutMs", "state",
                                                         "title"};

// Far deeper than any document this system writes, and shallow enough that the recursive copy
// and encoding of an extension record cannot exhaust the stack.
constexpr int maxNesting = 256;

template <std::size_t N>
bool isOneOf(std::string_view key, const std::array<std::string_view, N>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

[[noreturn]] void reject(const std::string& where, const std::string& problem) {
    throw FormatError("Invalid sidecar: " + where + " " + problem);
}

std::string member(const std::string& where, std::string_view key) {
    return where.empty() ? "\"" + std::string(key) + "\"" : where + ".\"" + std::string(key) + "\"";
}

std::string element(const std::string& where, std::size_t index) {
    return where + "[" + std::to_string(index) + "]";
}

// The value under `key`, or nullptr when the key is missing or its value is null.
const Json* optional(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

const Json& required(const Json& object, std::string_view key, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) {
        reject(member(where, key), "is missing");
    }
    return *found;
}

const Json& asObject(const Json& value, const std::string& where) {
    if (!value.is_object()) {
        reject(where, "is not an object");
    }
    return value;
}

const Json& asArray(const Json& value, const std::string& where) {
    if (!value.is_array()) {
        reject(where, "is not a list");
    }
    return value;
}

std::string asText(const Json& value, const std::string& where) {
    if (!value.is_string()) {
        reject(where, "is not text");
    }
    return value.get<std::string>();
}

// A JSON integer within 64 signed bits. A number written with a fraction or an exponent is a type
// error, never rounded; the parser holds integers beyond 64 bits as floating point.
std::int64_t asInteger(const Json& value, const std::string& where) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            reject(where, "is beyond 64 bits");
        }
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_number_integer()) {
        reject(where, "is not an integer");
    }
    return value.get<std::int64_t>();
}

std::optional<std::string> optionalText(const Json& object, std::string_view key,
                                        const std::string& where) {
    const Json* value = optional(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return asText(*value, member(where, key));
}

Json optionalTextJson(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// Refuses a movie name that would lead out of the sidecar's folder or to the folder itself.
void checkMovieFileName(const std::string& file, const std::string& where) {
    if (file.empty()) {
        reject(where, "is empty; it must name the movie beside the sidecar");
    }
    if (file == "." || file == ".." || file.find('/') != std::string::npos ||
        file.find('\0') != std::string::npos) {
        reject(where, "must be a file name without a folder");
    }
}

Segment readSegment(const Json& value, const std::string& where) {
    const Json& object = asObject(value, where);
    Segment segment;
    segment.id = asText(required(object, "id", where), member(where, "id"));
    segment.sourceInMs =
        asInteger(required(object, "sourceInMs", where), member(where, "sourceInMs"));
    segment.sourceOutMs =
        asInteger(required(object, "sourceOutMs", where), member(where, "sourceOutMs"));
    if (auto state = optionalText(object, "state", where)) {
        segment.state = std::move(*state);
    }
    segment.title = optionalText(object, "title", where);
    for (const auto& [key, entry] : object.items()) {
        if (!isOneOf(key, segmentKeys)) {
            segment.extra[key] = entry;
        }
    }
    return segment;
}

TranscriptCue readCue(const Json& value, const std::string& where) {
    const Json& object = asObject(value, where);
    return TranscriptCue{
        .segId = asText(required(object, "segId", where), member(where, "segId")),
        .startMs = asInteger(required(object, "startMs", where), member(where, "startMs")),
        .endMs = asInteger(required(object, "endMs", where), member(where, "endMs")),
        .text = asText(required(object, "text", where), member(where, "text")),
    };
}

Chapter readChapter(const Json& value, const std::string& where) {
    const Json& object = asObject(value, where);
    return Chapter{
        .atMs = asInteger(required(object, "atMs", where), member(where, "atMs")),
        .title = asText(required(object, "title", where), member(where, "title")),
    };
}

// Reads each element of an optional list (missing or null: none) with `read`.
template <typename T, typename Read>
std::vector<T> readList(const Json& object, std::string_view key, const std::string& where,
                        Read read) {
    std::vector<T> result;
    const Json* value = optional(object, key);
    if (value == nullptr) {
        return result;
    }
    const std::string listWhere = member(where, key);
    const Json& list = asArray(*value, listWhere);
    result.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        result.push_back(read(list[i], element(listWhere, i)));
    }
    return result;
}

// Refuses nesting deeper than `maxNesting` before the parser builds anything. Brackets inside
// strings do not count.
void checkNesting(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxNesting) {
                    throw FormatError("Invalid sidecar: nested deeper than " +
                                      std::to_string(maxNesting) + " levels");
                }
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
}

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        std::uint32_t min = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        std::uint32_t code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

Segment Segment::fromJson(const Json& object) {
    return readSegment(object, "segment");
}

Json Segment::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["sourceInMs"] = sourceInMs;
    object["sourceOutMs"] = sourceOutMs;
    object["state"] = state;
    object["title"] = optionalTextJson(title);
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            if (!isOneOf(key, segmentKeys)) {
                object[key] = value;
            }
        }
    }
    return object;
}

TranscriptCue TranscriptCue::fromJson(const Json& object) {
    return readCue(object, "cue");
}

Json TranscriptCue::toJson() const {
    Json object = Json::object();
    object["segId"] = segId;
    object["startMs"] = startMs;
    object["endMs"] = endMs;
    object["text"] = text;
    return object;
}

Chapter Chapter::fromJson(const Json& object) {
    return readChapter(object, "chapter");
}

Json Chapter::toJson() const {
    Json object = Json::object();
    object["atMs"] = atMs;
    object["title"] = title;
    return object;
}

Sidecar Sidecar::fromJson(const Json& value) {
    const std::string top;
    if (!value.is_object()) {
        throw FormatError("Invalid sidecar: the document is not a JSON object");
    }
    const Json& object = value;
    Sidecar sidecar;

    const Json& media = asObject(required(object, "media", top), "\"media\"");
    sidecar.file = asText(required(media, "file", "\"media\""), "\"media\".\"file\"");
    checkMovieFileName(sidecar.file, "\"media\".\"file\"");
    sidecar.durationMs =
        asInteger(required(media, "durationMs", "\"media\""), "\"media\".\"durationMs\"");

    if (auto generator = optionalText(object, "generator", top)) {
        sidecar.generator = std::move(*generator);
    }
    sidecar.segments = readList<Segment>(object, "segments", top, readSegment);

    // Elements of "order" are checked where the cut is used, not here: a reader that only counts
    // them still works on a sidecar whose cut cannot be opened.
    if (const Json* order = optional(object, "order")) {
        const Json& list = asArray(*order, "\"order\"");
        sidecar.order.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].is_string()) {
                sidecar.order.push_back(list[i].get<std::string>());
            } else {
                if (!sidecar.orderTypeError) {
                    sidecar.orderTypeError = "Invalid sidecar: " + element("\"order\"", i) +
                                             " is not text but " + list[i].type_name();
                }
                sidecar.order.emplace_back();
            }
        }
    }

    if (const Json* transcript = optional(object, "transcript")) {
        sidecar.cues = readList<TranscriptCue>(asObject(*transcript, "\"transcript\""), "cues",
                                               "\"transcript\"", readCue);
    }
    sidecar.chapters = readList<Chapter>(object, "chapters", top, readChapter);
    if (const Json* ai = optional(object, "ai")) {
        sidecar.aiTitle = optionalText(asObject(*ai, "\"ai\""), "title", "\"ai\"");
    }

    for (const auto& [key, entry] : object.items()) {
        if (!isOneOf(key, topLevelKeys)) {
            sidecar.extra[key] = entry;
        }
    }
    return sidecar;
}

Json Sidecar::toJson() const {
    Json object = Json::object();
    object["specVersion"] = "0.1";
    object["generator"] = generator;
    object["media"] = Json{{"file", file}, {"durationMs", durationMs}};
    Json segmentList = Json::array();
    for (const Segment& segment : segments) {
        segmentList.push_back(segment.toJson());
    }
    object["segments"] = std::move(segmentList);
    object["order"] = order;
    Json cueList = Json::array();
    for (const TranscriptCue& cue : cues) {
        cueList.push_back(cue.toJson());
    }
    object["transcript"] = Json{{"cues", std::move(cueList)}};
    Json chapterList = Json::array();
    for (const Chapter& chapter : chapters) {
        chapterList.push_back(chapter.toJson());
    }
    object["chapters"] = std::move(chapterList);
    object["ai"] = Json{{"title", optionalTextJson(aiTitle)}};
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            if (!isOneOf(key, topLevelKeys)) {
                object[key] = value;
            }
        }
    }
    return object;
}

Sidecar Sidecar::parse(std::string_view text) {
    checkNesting(text);
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& error) {
        if (!isUtf8(text)) {
            throw FormatError("Invalid sidecar: the text is not UTF-8");
        }
        throw FormatError("Invalid sidecar: malformed JSON near byte " +
                          std::to_string(error.byte));
    }
    return fromJson(document);
}

std::string Sidecar::toText() const {
    return toJson().dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string Sidecar::toCompactText() const {
    return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

Sidecar readSidecarFile(const std::filesystem::path& path) {
    const std::string text = readFile(path);
    try {
        return Sidecar::parse(text);
    } catch (const FormatError& error) {
        throw FormatError("\"" + path.string() + "\": " + error.what());
    }
}

void writeSidecarFile(const std::filesystem::path& path, const Sidecar& sidecar) {
    replaceFileAtomically(path, sidecar.toText());
}

std::string sidecarPathFor(std::string_view moviePath) {
    const std::size_t keep = moviePath.size() - std::min<std::size_t>(4, moviePath.size());
    return std::string(moviePath.substr(0, keep)) + std::string(sidecarSuffix);
}

std::string moviePathFor(const std::filesystem::path& sidecarPath, const Sidecar& sidecar) {
    const std::filesystem::path folder = sidecarPath.parent_path();
    return (folder.empty() ? std::string(".") : folder.string()) + "/" + sidecar.file;
}

std::string recordingBaseName(const std::filesystem::path& sidecarPath) {
    std::string name = sidecarPath.filename().string();
    if (name.size() >= sidecarSuffix.size() &&
        std::string_view(name).substr(name.size() - sidecarSuffix.size()) == sidecarSuffix) {
        name.resize(name.size() - sidecarSuffix.size());
    }
    return name;
}

}  // namespace brimloft
