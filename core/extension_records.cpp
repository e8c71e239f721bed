/*
 * Reads and writes two records kept in a sidecar's extension data, turning malformed JSON into
 * FormatError with a message naming the record and the faulty part. RecordingRecord is parsed
 * completely into plain fields by of() and rewritten whole by storeIn. HandoffRecord instead keeps
 * its JSON object as read, checking only that its two lists, when present, are lists; entries are
 * checked when exports() or publishes() reads them, new entries are appended to the held object,
 * and storeIn writes it back, so keys this code does not read survive a round trip.
 */
#include "core/extension_records.h"

#include "base/errors.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(std::string_view record, const std::string& what) {
    throw FormatError("The sidecar's \"" + std::string(record) + "\" record " + what + ".");
}

const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    // A member set to null counts as absent; find on a value that is not an object returns end(),
    // so a non-object parent also gives null.
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::int64_t integerIn(const Json& object, std::string_view key, std::string_view record,
                       std::string_view where) {
    const Json* value = member(object, key);
    // is_number_integer accepts signed and unsigned integers but not floating values, so 3.0 is
    // refused.
    if (value == nullptr || !value->is_number_integer()) {
        refuse(record, "holds " + std::string(where) + " without an integer \"" +
                           std::string(key) + "\"");
    }
    return value->get<std::int64_t>();
}

std::string textIn(const Json& object, std::string_view key, std::string_view record,
                   std::string_view where) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        refuse(record,
               "holds " + std::string(where) + " without text \"" + std::string(key) + "\"");
    }
    return value->get<std::string>();
}

// The record's list under `key`, or none; FormatError when it is there but not a list.
const Json* listIn(const Json& record, std::string_view key, std::string_view name) {
    const Json* list = member(record, key);
    if (list != nullptr && !list->is_array()) {
        throw FormatError("The \"" + std::string(key) + "\" of the sidecar's \"" +
                          std::string(name) + "\" record is not a list.");
    }
    return list;
}

// The entries of a list, each checked to be an object.
template <typename Read>
auto entriesOf(const Json* list, std::string_view record, std::string_view where, Read read) {
    // The element type is whatever read returns; an absent list gives an empty vector, and the
    // first entry that is not an object, or that read refuses, throws, so no partial list is
    // returned.
    std::vector<decltype(read(Json()))> entries;
    if (list == nullptr) {
        return entries;
    }
    for (const Json& entry : *list) {
        if (!entry.is_object()) {
            refuse(record, "holds " + std::string(where) + " that is not an object");
        }
        entries.push_back(read(entry));
    }
    return entries;
}

}  // namespace

// ---- "recording" ----

std::optional<RecordingRecord> RecordingRecord::of(const Sidecar& sidecar) {
    const Json* record = member(sidecar.extra, kKey);
    if (record == nullptr) {
        return std::nullopt;
    }
    if (!record->is_object()) {
        refuse(kKey, "is not an object");
    }
    RecordingRecord result;
    if (const Json* capture = member(*record, "capture")) {
        if (!capture->is_string()) {
            refuse(kKey, "holds a \"capture\" that is not text");
        }
        result.capture = capture->get<std::string>();
    }
    const Json* video = member(*record, "video");
    // video is required, with integer width and height; capture, pauses, scraps and recovered may
    // be absent.
    if (video == nullptr || !video->is_object()) {
        refuse(kKey, "holds no \"video\" object");
    }
    result.width = integerIn(*video, "width", kKey, "a \"video\"");
    result.height = integerIn(*video, "height", kKey, "a \"video\"");
    result.pausesMs = entriesOf(listIn(*record, "pauses", kKey), kKey, "a pause", [](const Json& e) {
        return integerIn(e, "atMs", kKey, "a pause");
    });
    result.scraps = entriesOf(listIn(*record, "scraps", kKey), kKey, "a scrap", [](const Json& e) {
        return ScrapRange{integerIn(e, "fromMs", kKey, "a scrap"),
                          integerIn(e, "toMs", kKey, "a scrap")};
    });
    if (const Json* recovered = member(*record, "recovered")) {
        if (!recovered->is_boolean()) {
            refuse(kKey, "holds a \"recovered\" that is not true or false");
        }
        result.recovered = recovered->get<bool>();
    }
    return result;
}

void RecordingRecord::storeIn(Sidecar& sidecar) const {
    Json record = Json::object();
    // The record is rebuilt from the fields and replaces the stored one whole, so members of the
    // old record that of() does not read are dropped.
    if (capture) {
        record["capture"] = *capture;
    }
    record["video"] = Json{{"width", width}, {"height", height}};
    Json pauses = Json::array();
    for (const std::int64_t at : pausesMs) {
        pauses.push_back(Json{{"atMs", at}});
    }
    record["pauses"] = std::move(pauses);
    Json scrapped = Json::array();
    for (const ScrapRange& scrap : scraps) {
        // Each scrap gets the fixed reason, which of() does not read back.
        scrapped.push_back(
            Json{{"fromMs", scrap.fromMs}, {"toMs", scrap.toMs}, {"reason", std::string(kScrapReason)}});
    }
    record["scraps"] = std::move(scrapped);
    // recovered is written only when true and capture only when set; pauses and scraps are always
    // written, empty or not.
    if (recovered) {
        record["recovered"] = true;
    }
    sidecar.extra[std::string(kKey)] = std::move(record);
}

// ---- "handoff" ----

HandoffRecord HandoffRecord::of(const Sidecar& sidecar) {
    const Json* record = member(sidecar.extra, kKey);
    if (record == nullptr) {
        // A sidecar without the record starts with one holding an empty exports list.
        return HandoffRecord(Json{{"exports", Json::array()}});
    }
    if (!record->is_object()) {
        refuse(kKey, "is not an object");
    }
    // Only the list types are checked here and the results discarded; entries are checked when
    // exports() or publishes() reads them.
    listIn(*record, "exports", kKey);
    listIn(*record, "publishes", kKey);
    return HandoffRecord(*record);
}

std::vector<HandoffExport> HandoffRecord::exports() const {
    return entriesOf(member(_record, "exports"), kKey, "an export", [](const Json& e) {
        return HandoffExport{textIn(e, "kind", kKey, "an export"),
                             textIn(e, "path", kKey, "an export"),
                             textIn(e, "renderedAt", kKey, "an export")};
    });
}

std::vector<HandoffPublish> HandoffRecord::publishes() const {
    return entriesOf(member(_record, "publishes"), kKey, "a publish", [](const Json& e) {
        return HandoffPublish{textIn(e, "kind", kKey, "a publish"),
                              textIn(e, "url", kKey, "a publish"),
                              textIn(e, "publishedAt", kKey, "a publish")};
    });
}

bool HandoffRecord::handedOff() const {
    for (const char* list : {"exports", "publishes"}) {
        // Entries are counted without being checked, so a list of malformed entries still reports
        // a handoff.
        if (const Json* entries = member(_record, list); entries != nullptr && !entries->empty()) {
            return true;
        }
    }
    return false;
}

void HandoffRecord::addExport(std::string_view kind, const std::string& path, WallTime at) {
    // operator[] inserts a null member when exports is absent, which becomes a list here; of()
    // already refused an exports that is present but not a list.
    Json& exports = _record["exports"];
    if (exports.is_null()) {
        exports = Json::array();
    }
    exports.push_back(
        Json{{"kind", std::string(kind)}, {"path", path}, {"renderedAt", isoUtc(at)}});
}

void HandoffRecord::addPublish(const std::string& url, WallTime at) {
    Json& publishes = _record["publishes"];
    if (publishes.is_null()) {
        publishes = Json::array();
    }
    // A publish is always recorded with the drive kind.
    publishes.push_back(
        Json{{"kind", std::string(handoff_kind::drive)}, {"url", url}, {"publishedAt", isoUtc(at)}});
}

void HandoffRecord::storeIn(Sidecar& sidecar) const {
    // Overwrites the stored record with the held object, unread members included.
    sidecar.extra[std::string(kKey)] = _record;
}

}  // namespace brimloft
