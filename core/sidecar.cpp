#include "core/sidecar.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <limits>
#include <set>
#include <type_traits>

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

// Where a value sits in the document, for error texts: "media"."file", "segments"[2]."id". The
// text is spelled out only when an error needs it, so that reading a long transcript builds none.
// A Where points at its parent, so it lives no longer than the call that made it.
class Where {
  public:
    // The document itself (no name), or a value read outside any document, named as given.
    explicit Where(std::string_view name = {}) : _key(name) {}
    Where(const Where& parent, std::string_view key) : _parent(&parent), _key(key) {}
    Where(const Where& parent, std::size_t index)
        : _parent(&parent), _index(index), _isIndex(true) {}

    std::string text() const {
        if (_parent == nullptr) {
            return std::string(_key);
        }
        std::string head = _parent->text();
        if (_isIndex) {
            return head + "[" + std::to_string(_index) + "]";
        }
        const std::string quoted = "\"" + std::string(_key) + "\"";
        return head.empty() ? quoted : head + "." + quoted;
    }

  private:
    const Where* _parent = nullptr;
    std::string_view _key;
    std::size_t _index = 0;
    bool _isIndex = false;
};

[[noreturn]] void reject(const Where& where, const std::string& problem) {
    throw FormatError("Invalid sidecar: " + where.text() + " " + problem);
}

// The readers below take `const Json` to copy what they keep, or `Json` (a decoded document no
// longer needed) to move it out.
template <typename J>
concept JsonValue = std::same_as<std::remove_const_t<J>, Json>;

// The value under `key`, or nullptr when the key is missing or its value is null.
template <JsonValue J>
J* optional(J& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

template <JsonValue J>
J& required(J& object, std::string_view key, const Where& where) {
    const auto found = object.find(key);
    if (found == object.end()) {
        reject(Where(where, key), "is missing");
    }
    return *found;
}

template <JsonValue J>
J& asObject(J& value, const Where& where) {
    if (!value.is_object()) {
        reject(where, "is not an object");
    }
    return value;
}

template <JsonValue J>
J& asArray(J& value, const Where& where) {
    if (!value.is_array()) {
        reject(where, "is not a list");
    }
    return value;
}

template <JsonValue J>
std::string asText(J& value, const Where& where) {
    if (!value.is_string()) {
        reject(where, "is not text");
    }
    if constexpr (std::is_const_v<J>) {
        return value.template get_ref<const std::string&>();
    } else {
        return std::move(value.template get_ref<std::string&>());
    }
}

// The text under `key`, which must be present.
template <JsonValue J>
std::string requiredText(J& object, std::string_view key, const Where& where) {
    return asText(required(object, key, where), Where(where, key));
}

// A JSON integer within 64 signed bits. A number written with a fraction or an exponent is a type
// error, never rounded; the parser holds integers beyond 64 bits as floating point.
std::int64_t asInteger(const Json& value, const Where& where) {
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

std::int64_t requiredInteger(const Json& object, std::string_view key, const Where& where) {
    return asInteger(required(object, key, where), Where(where, key));
}

template <JsonValue J>
std::optional<std::string> optionalText(J& object, std::string_view key, const Where& where) {
    J* value = optional(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return asText(*value, Where(where, key));
}

// Appends a member that is known not to be in `object` yet. `Json::operator[]` would search the
// members first, which makes copying n keys cost n squared.
template <typename Value>
void appendMember(Json& object, const std::string& key, Value&& value) {
    object.get_ref<Json::object_t&>().emplace_back(key, std::forward<Value>(value));
}

Json optionalTextJson(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// Refuses a movie name that would lead out of the sidecar's folder or to the folder itself.
void checkMovieFileName(const std::string& file, const Where& where) {
    if (file.empty()) {
        reject(where, "is empty; it must name the movie beside the sidecar");
    }
    if (file == "." || file == ".." || file.find('/') != std::string::npos ||
        file.find('\0') != std::string::npos) {
        reject(where, "must be a file name without a folder");
    }
}

template <JsonValue J>
Segment readSegment(J& value, const Where& where) {
    J& object = asObject(value, where);
    Segment segment;
    segment.id = requiredText(object, "id", where);
    segment.sourceInMs = requiredInteger(object, "sourceInMs", where);
    segment.sourceOutMs = requiredInteger(object, "sourceOutMs", where);
    if (auto state = optionalText(object, "state", where)) {
        segment.state = std::move(*state);
    }
    segment.title = optionalText(object, "title", where);
    if (segment.sourceOutMs < segment.sourceInMs) {
        reject(Where(where, "sourceOutMs"), "lies before its \"sourceInMs\"");
    }
    for (auto& [key, entry] : object.items()) {
        if (!isOneOf(key, segmentKeys)) {
            if constexpr (std::is_const_v<J>) {
                appendMember(segment.extra, key, entry);
            } else {
                appendMember(segment.extra, key, std::move(entry));
            }
        }
    }
    return segment;
}

template <JsonValue J>
TranscriptCue readCue(J& value, const Where& where) {
    J& object = asObject(value, where);
    return TranscriptCue{
        .segId = requiredText(object, "segId", where),
        .startMs = requiredInteger(object, "startMs", where),
        .endMs = requiredInteger(object, "endMs", where),
        .text = requiredText(object, "text", where),
    };
}

template <JsonValue J>
Chapter readChapter(J& value, const Where& where) {
    J& object = asObject(value, where);
    return Chapter{
        .atMs = requiredInteger(object, "atMs", where),
        .title = requiredText(object, "title", where),
    };
}

// Reads each element of an optional list (missing or null: none) with `read`.
template <typename T, JsonValue J, typename Read>
std::vector<T> readList(J& object, std::string_view key, const Where& where, Read read) {
    std::vector<T> result;
    J* value = optional(object, key);
    if (value == nullptr) {
        return result;
    }
    const Where listWhere(where, key);
    J& list = asArray(*value, listWhere);
    result.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        result.push_back(read(list[i], Where(listWhere, i)));
    }
    return result;
}

// Builds the document tree from the parser's events. The JSON library's own tree builder looks up
// every key among its object's earlier keys, which makes an object of n keys cost n squared; here
// an object that grows past a few keys gets an index, so reading stays linear. A repeated key keeps
// its first place and takes the last value, as the library's builder does. Nesting deeper than
// `maxNesting` stops the parse before anything deeper is built.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
  public:
    Json take() { return std::move(_root); }
    // Set when the parse stopped on a number the parser cannot hold.
    bool numberOutOfRange() const { return _numberOutOfRange; }
    // Set when the parse stopped at a value nested deeper than `maxNesting`.
    bool tooDeep() const { return _tooDeep; }
    std::size_t errorByte() const { return _errorByte; }

    bool null() override { return _value(Json(nullptr)); }
    bool boolean(bool value) override { return _value(Json(value)); }
    bool number_integer(number_integer_t value) override { return _value(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return _value(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        return _value(Json(value));
    }
    bool string(string_t& value) override { return _value(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; }  // JSON text holds no binary values
    bool start_object(std::size_t) override {
        if (!_deeper()) {
            return false;
        }
        Json* object = _place(Json::object());
        _open.push_back(Frame{object, {}});
        return true;
    }
    bool key(string_t& name) override {
        Frame& frame = _open.back();
        auto& members = frame.value->get_ref<Json::object_t&>();
        const auto keyAt = [&](std::size_t i) -> const std::string& {
            return members.begin()[i].first;
        };
        std::optional<std::size_t> existing;
        if (members.size() < indexFrom) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (keyAt(i) == name) {
                    existing = i;
                    break;
                }
            }
        } else {
            existing = frame.index.find(name, keyAt);
        }
        if (existing) {
            _slot = &members.begin()[*existing].second;
            return true;
        }
        members.emplace_back(std::move(name), nullptr);
        if (members.size() >= indexFrom) {
            frame.index.add(members.size() - 1, members.size(), keyAt);
        }
        _slot = &members.back().second;
        return true;
    }
    bool end_object() override {
        _open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (!_deeper()) {
            return false;
        }
        Json* array = _place(Json::array());
        _open.push_back(Frame{array, {}});
        return true;
    }
    bool end_array() override {
        _open.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        _errorByte = position;
        _numberOutOfRange = dynamic_cast<const Json::out_of_range*>(&error) != nullptr;
        return false;
    }

  private:
    static constexpr std::size_t indexFrom = 8;

    // The positions of an object's members by key: open addressing over member positions, so
    // that the keys are not copied and the table costs two words per member.
    class KeyIndex {
      public:
        template <typename KeyAt>
        std::optional<std::size_t> find(const std::string& key, const KeyAt& keyAt) const {
            if (_slots.empty()) {
                return std::nullopt;
            }
            const std::size_t mask = _slots.size() - 1;
            for (std::size_t at = std::hash<std::string>{}(key)&mask;; at = (at + 1) & mask) {
                const std::size_t entry = _slots[at];
                if (entry == 0) {
                    return std::nullopt;
                }
                if (keyAt(entry - 1) == key) {
                    return entry - 1;
                }
            }
        }
        // Indexes member `position` of an object that now has `count` members, all of them
        // indexed but this one when the table is already in use.
        template <typename KeyAt>
        void add(std::size_t position, std::size_t count, const KeyAt& keyAt) {
            if (2 * count > _slots.size()) {
                _slots.assign(std::max<std::size_t>(64, std::bit_ceil(4 * count)), 0);
                for (std::size_t i = 0; i < count; ++i) {
                    _insert(i, keyAt(i));
                }
                return;
            }
            _insert(position, keyAt(position));
        }

      private:
        void _insert(std::size_t position, const std::string& key) {
            const std::size_t mask = _slots.size() - 1;
            std::size_t at = std::hash<std::string>{}(key)&mask;
            while (_slots[at] != 0) {
                at = (at + 1) & mask;
            }
            _slots[at] = position + 1;
        }

        std::vector<std::size_t> _slots;  // member position + 1; 0 is free
    };

    struct Frame {
        Json* value;
        KeyIndex index;
    };

    // Puts a value where the document expects the next one and returns where it now lives.
    // Pointers into a parent stay valid: a parent only grows after its open child has closed.
    Json* _place(Json&& value) {
        if (_open.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Json& parent = *_open.back().value;
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *_slot = std::move(value);
        return _slot;
    }
    bool _value(Json&& value) {
        _place(std::move(value));
        return true;
    }
    // Whether one more level may open.
    bool _deeper() {
        _tooDeep = _open.size() >= static_cast<std::size_t>(maxNesting);
        return !_tooDeep;
    }

    Json _root;
    std::vector<Frame> _open;
    Json* _slot = nullptr;
    bool _numberOutOfRange = false;
    bool _tooDeep = false;
    std::size_t _errorByte = 0;
};

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), or 0 when it is ill-formed.
// `*consumed` is then the length of its longest well-formed start (at least 1), which is
// replaced as one unit.
std::size_t utf8Sequence(std::string_view text, std::size_t at, std::size_t* consumed) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    *consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // the range of the second byte, narrowed for the lead bytes that
    unsigned char high = 0xBF;  // would otherwise allow overlong forms, surrogates or > U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) {
            return 0;
        }
        const unsigned char next = byte(at + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        *consumed = k + 1;
    }
    return length;
}

bool isUtf8(std::string_view text) {
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < text.size(); i += consumed) {
        if (utf8Sequence(text, i, &consumed) == 0) {
            return false;
        }
    }
    return true;
}

// Appends `text` as a JSON string, escaped as the JSON library escapes it. Ill-formed UTF-8 is
// written as U+FFFD, so that encoding never fails on text from outside.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plainFrom = 0;
    std::size_t i = 0;
    const auto flush = [&] { out.append(text.data() + plainFrom, i - plainFrom); };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t consumed = 0;
            if (const std::size_t length = utf8Sequence(text, i, &consumed)) {
                i += length;
                continue;
            }
            flush();
            out += "\xEF\xBF\xBD";
            i += consumed;
            plainFrom = i;
            continue;
        }
        flush();
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
        ++i;
        plainFrom = i;
    }
    flush();
    out += '"';
}

// Writes the sidecar's text straight from the records, with the layout the JSON library gives an
// object tree (two-space indent, or compact), without building that tree: on a long transcript
// the tree costs several times the writing itself.
class JsonWriter {
  public:
    JsonWriter(bool indented, std::size_t sizeHint) : _indented(indented) {
        _out.reserve(sizeHint);
    }

    void beginObject() { _open('{'); }
    void endObject() { _close('}'); }
    void beginArray() { _open('['); }
    void endArray() { _close(']'); }
    void key(std::string_view name) {
        _next();
        appendJsonString(_out, name);
        _out += _indented ? ": " : ":";
        _afterKey = true;
    }
    void text(std::string_view text) {
        _beforeValue();
        appendJsonString(_out, text);
    }
    void number(std::int64_t number) {
        _beforeValue();
        _out += std::to_string(number);
    }
    void optionalText(const std::optional<std::string>& text) {
        if (text) {
            this->text(*text);
        } else {
            _beforeValue();
            _out += "null";
        }
    }
    // Any JSON value, laid out as the library lays it out at this depth.
    void json(const Json& json) {
        _beforeValue();
        if (!_indented) {
            _out += json.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
        // Strings hold no raw line breaks, so every line break in the text starts a new line of
        // the layout, to be moved in by the current depth.
        const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace);
        const std::size_t indent = 2 * _frames.size();
        std::size_t from = 0;
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', from)) {
            _out.append(text, from, at + 1 - from);
            _out.append(indent, ' ');
            from = at + 1;
        }
        _out.append(text, from);
    }
    std::string take() { return std::move(_out); }

  private:
    void _open(char bracket) {
        _beforeValue();
        _out += bracket;
        _frames.push_back(0);
    }
    void _close(char bracket) {
        const bool empty = _frames.back() == 0;
        _frames.pop_back();
        if (!empty && _indented) {
            _out += '\n';
            _out.append(2 * _frames.size(), ' ');
        }
        _out += bracket;
    }
    // Separates a member or an element from the one before and starts its line.
    void _next() {
        if (_frames.empty()) {
            return;
        }
        if (_frames.back()++ > 0) {
            _out += ',';
        }
        if (_indented) {
            _out += '\n';
            _out.append(2 * _frames.size(), ' ');
        }
    }
    void _beforeValue() {
        if (_afterKey) {
            _afterKey = false;
        } else {
            _next();
        }
    }

    bool _indented;
    bool _afterKey = false;
    std::vector<int> _frames;  // per open object or array: members written so far
    std::string _out;
};

void writeSegment(JsonWriter& out, const Segment& segment) {
    out.beginObject();
    out.key("id");
    out.text(segment.id);
    out.key("sourceInMs");
    out.number(segment.sourceInMs);
    out.key("sourceOutMs");
    out.number(segment.sourceOutMs);
    out.key("state");
    out.text(segment.state);
    out.key("title");
    out.optionalText(segment.title);
    if (segment.extra.is_object()) {
        for (const auto& [key, value] : segment.extra.items()) {
            if (!isOneOf(key, segmentKeys)) {
                out.key(key);
                out.json(value);
            }
        }
    }
    out.endObject();
}

// Roughly the size of the text, so that the output grows once or not at all.
std::size_t sizeHint(const Sidecar& sidecar, bool indented) {
    std::size_t bytes = 512 + sidecar.order.size() * 24;
    for (const Segment& segment : sidecar.segments) {
        bytes += 200 + 2 * segment.id.size() + (segment.title ? segment.title->size() : 0);
    }
    for (const TranscriptCue& cue : sidecar.cues) {
        bytes += 130 + cue.segId.size() + cue.text.size();
    }
    bytes += sidecar.chapters.size() * 80;
    return indented ? bytes : bytes / 2;
}

[[noreturn]] void refuseToWrite(const std::string& where, const std::string& problem) {
    throw FormatError("Cannot write the sidecar: " + where + " " + problem);
}

// Refuses an object two of whose names are written alike: text that is not UTF-8 is written with
// U+FFFD in place of the bad bytes, so two names that differ only there would stand twice in the
// file, and the reader would keep one of them.
void checkNamesStayDistinct(const Json& object, const std::string& where) {
    std::set<std::string> written;
    for (const auto& [name, value] : object.items()) {
        std::string text;
        appendJsonString(text, name);
        if (!written.insert(std::move(text)).second) {
            refuseToWrite(where, "holds two names that read alike once the text that is not "
                                 "UTF-8 in them is replaced");
        }
    }
}

// Refuses an extension record the reader would refuse or read back as another value: nested so
// deep that with the `above` levels around it the reader stops, a number that is not finite (JSON
// has none; it would come back as null), or binary data (JSON has none either). `extra` itself
// must be an object, or null for none. Walked with a stack of its own, as a record deep enough
// to be refused is deep enough to exhaust the call stack.
void checkExtensionRecords(const Json& extra, int above, const std::string& where) {
    if (extra.is_null()) {
        return;
    }
    if (!extra.is_object()) {
        refuseToWrite(where, "is not an object of extension records");
    }
    struct Level {
        const Json* container;
        Json::const_iterator next;
    };
    checkNamesStayDistinct(extra, where);
    std::vector<Level> open{{&extra, extra.cbegin()}};
    while (!open.empty()) {
        Level& level = open.back();
        if (level.next == level.container->cend()) {
            open.pop_back();
            continue;
        }
        const Json& value = *level.next++;
        if (value.is_number_float() && !std::isfinite(value.get<double>())) {
            refuseToWrite(where, "holds a number that is not finite");
        }
        if (value.is_binary()) {
            refuseToWrite(where, "holds binary data");
        }
        if (value.is_structured()) {
            // `open` holds the record object itself, which stands at the depth of its owner
            // (`above`, counting the document as 1); the reader opens at most `maxNesting`.
            if (above + static_cast<int>(open.size()) > maxNesting) {
                refuseToWrite(where, "is nested deeper than " + std::to_string(maxNesting) +
                                         " levels in all");
            }
            if (value.is_object()) {
                checkNamesStayDistinct(value, where);
            }
            open.push_back({&value, value.cbegin()});
        }
    }
}

// Refuses whatever the reader would refuse, so that a sidecar once written always opens again. A
// non-text element of "order" is held as an empty id; writing it back would change a value no edit
// touched, so such a sidecar is never written either.
void checkWritable(const Sidecar& sidecar) {
    if (sidecar.orderTypeError) {
        throw FormatError(*sidecar.orderTypeError);
    }
    const Where top;
    checkMovieFileName(sidecar.file, Where(Where(top, "media"), "file"));
    if (sidecar.durationMs < 0) {
        refuseToWrite("\"media\".\"durationMs\"", "is negative");
    }
    // The document, then "segments" and a segment object around a segment's records.
    checkExtensionRecords(sidecar.extra, 1, "the extension records");
    for (std::size_t i = 0; i < sidecar.segments.size(); ++i) {
        const Segment& segment = sidecar.segments[i];
        const std::string where = "\"segments\"[" + std::to_string(i) + "]";
        if (segment.sourceOutMs < segment.sourceInMs) {
            refuseToWrite(where, "ends before it begins");
        }
        checkExtensionRecords(segment.extra, 3, where + "'s extension records");
    }
}

std::string encode(const Sidecar& sidecar, bool indented) {
    checkWritable(sidecar);
    JsonWriter out(indented, sizeHint(sidecar, indented));
    out.beginObject();
    out.key("specVersion");
    out.text("0.1");
    out.key("generator");
    out.text(sidecar.generator);
    out.key("media");
    out.beginObject();
    out.key("file");
    out.text(sidecar.file);
    out.key("durationMs");
    out.number(sidecar.durationMs);
    out.endObject();
    out.key("segments");
    out.beginArray();
    for (const Segment& segment : sidecar.segments) {
        writeSegment(out, segment);
    }
    out.endArray();
    out.key("order");
    out.beginArray();
    for (const std::string& id : sidecar.order) {
        out.text(id);
    }
    out.endArray();
    out.key("transcript");
    out.beginObject();
    out.key("cues");
    out.beginArray();
    for (const TranscriptCue& cue : sidecar.cues) {
        out.beginObject();
        out.key("segId");
        out.text(cue.segId);
        out.key("startMs");
        out.number(cue.startMs);
        out.key("endMs");
        out.number(cue.endMs);
        out.key("text");
        out.text(cue.text);
        out.endObject();
    }
    out.endArray();
    out.endObject();
    out.key("chapters");
    out.beginArray();
    for (const Chapter& chapter : sidecar.chapters) {
        out.beginObject();
        out.key("atMs");
        out.number(chapter.atMs);
        out.key("title");
        out.text(chapter.title);
        out.endObject();
    }
    out.endArray();
    out.key("ai");
    out.beginObject();
    out.key("title");
    out.optionalText(sidecar.aiTitle);
    out.endObject();
    if (sidecar.extra.is_object()) {
        for (const auto& [key, value] : sidecar.extra.items()) {
            if (!isOneOf(key, topLevelKeys)) {
                out.key(key);
                out.json(value);
            }
        }
    }
    out.endObject();
    return out.take();
}

}  // namespace

Segment Segment::fromJson(const Json& object) {
    return readSegment(object, Where("segment"));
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
                appendMember(object, key, value);
            }
        }
    }
    return object;
}

TranscriptCue TranscriptCue::fromJson(const Json& object) {
    return readCue(object, Where("cue"));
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
    return readChapter(object, Where("chapter"));
}

Json Chapter::toJson() const {
    Json object = Json::object();
    object["atMs"] = atMs;
    object["title"] = title;
    return object;
}

namespace {

// Reads a decoded document: a `const Json` is copied from, a `Json` the caller no longer needs is
// moved out of (the transcript's texts and the extension records).
template <JsonValue J>
Sidecar readDocument(J& object) {
    if (!object.is_object()) {
        throw FormatError("Invalid sidecar: the document is not a JSON object");
    }
    const Where top;
    Sidecar sidecar;

    const Where mediaWhere(top, "media");
    J& media = asObject(required(object, "media", top), mediaWhere);
    const Where fileWhere(mediaWhere, "file");
    sidecar.file = asText(required(media, "file", mediaWhere), fileWhere);
    checkMovieFileName(sidecar.file, fileWhere);
    sidecar.durationMs = requiredInteger(media, "durationMs", mediaWhere);
    if (sidecar.durationMs < 0) {
        reject(Where(mediaWhere, "durationMs"), "is negative");
    }

    if (auto generator = optionalText(object, "generator", top)) {
        sidecar.generator = std::move(*generator);
    }
    sidecar.segments = readList<Segment>(object, "segments", top, readSegment<J>);

    // Elements of "order" are checked where the cut is used, not here: a reader that only counts
    // them still works on a sidecar whose cut cannot be opened.
    if (J* order = optional(object, "order")) {
        const Where orderWhere(top, "order");
        J& list = asArray(*order, orderWhere);
        sidecar.order.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].is_string()) {
                sidecar.order.push_back(asText(list[i], orderWhere));
            } else {
                if (!sidecar.orderTypeError) {
                    sidecar.orderTypeError = "Invalid sidecar: " + Where(orderWhere, i).text() +
                                             " is not text but " + list[i].type_name();
                }
                sidecar.order.emplace_back();
            }
        }
    }

    if (J* transcript = optional(object, "transcript")) {
        const Where transcriptWhere(top, "transcript");
        sidecar.cues = readList<TranscriptCue>(asObject(*transcript, transcriptWhere), "cues",
                                               transcriptWhere, readCue<J>);
    }
    sidecar.chapters = readList<Chapter>(object, "chapters", top, readChapter<J>);
    if (J* ai = optional(object, "ai")) {
        const Where aiWhere(top, "ai");
        sidecar.aiTitle = optionalText(asObject(*ai, aiWhere), "title", aiWhere);
    }

    auto& extra = sidecar.extra.get_ref<Json::object_t&>();
    extra.reserve(object.size());
    for (auto& [key, entry] : object.items()) {
        if (!isOneOf(key, topLevelKeys)) {
            if constexpr (std::is_const_v<J>) {
                extra.emplace_back(key, entry);
            } else {
                extra.emplace_back(key, std::move(entry));
            }
        }
    }
    return sidecar;
}

}  // namespace

Sidecar Sidecar::fromJson(const Json& value) {
    return readDocument(value);
}

Json Sidecar::toJson() const {
    checkWritable(*this);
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
    object["transcript"] = Json::object();
    object["transcript"]["cues"] = std::move(cueList);  // moved, where a braced list would copy
    Json chapterList = Json::array();
    for (const Chapter& chapter : chapters) {
        chapterList.push_back(chapter.toJson());
    }
    object["chapters"] = std::move(chapterList);
    object["ai"] = Json{{"title", optionalTextJson(aiTitle)}};
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            if (!isOneOf(key, topLevelKeys)) {
                appendMember(object, key, value);
            }
        }
    }
    return object;
}

Sidecar Sidecar::parse(std::string_view text) {
    DocumentBuilder builder;
    if (!Json::sax_parse(text, &builder)) {
        if (builder.tooDeep()) {
            throw FormatError("Invalid sidecar: nested deeper than " + std::to_string(maxNesting) +
                              " levels");
        }
        if (builder.numberOutOfRange()) {
            throw FormatError("Invalid sidecar: a number near byte " +
                              std::to_string(builder.errorByte()) + " is too large to be read");
        }
        if (!isUtf8(text)) {
            throw FormatError("Invalid sidecar: the text is not UTF-8");
        }
        throw FormatError("Invalid sidecar: malformed JSON near byte " +
                          std::to_string(builder.errorByte()));
    }
    Json document = builder.take();
    return readDocument(document);
}

std::string Sidecar::toText() const {
    return encode(*this, true);
}

std::string Sidecar::toCompactText() const {
    return encode(*this, false);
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
