#include "app_core/prefs_store.h"

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/home_paths.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

// An integer member, or `fallback` when absent or null; anything else ends the load.
std::int64_t integerOr(const Json& object, const char* key, std::int64_t fallback) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return fallback;
    }
    if (found->is_number_integer() &&
        (found->is_number_unsigned() ? found->get<std::uint64_t>() <= INT64_MAX : true)) {
        return found->get<std::int64_t>();
    }
    throw std::invalid_argument(key);
}

// The value when the capture host can record with it; otherwise the default, and a note for the
// one line that tells the user.
std::int64_t withinOr(const char* key, std::int64_t value, PrefsStore::Range range,
                      std::int64_t fallback, std::string& notes) {
    if (value >= range.lowest && value <= range.highest) {
        return value;
    }
    notes += (notes.empty() ? "" : "; ") + std::string("\"") + key + "\" " + std::to_string(value) +
             " is outside " + std::to_string(range.lowest) + " to " +
             std::to_string(range.highest) + ", using " + std::to_string(fallback);
    return fallback;
}

}  // namespace

PrefsStore::PrefsStore(QObject* parent) : QObject(parent), _file(appSupportDir() + "/prefs.json") {
    _load();
}

void PrefsStore::_load() {
    _maxEdge = defaultMaxEdge;
    _fps = defaultFps;
    // A file that cannot even be looked at (a symbolic link loop, a folder without rights, a
    // path too long) counts as unreadable, like one that cannot be opened.
    std::error_code error;
    if (!std::filesystem::exists(_file, error)) {
        return;
    }
    // A damaged file is not an error worth a message: what was read stays, the rest is default.
    std::string notes;
    try {
        const Json document = Json::parse(readFile(_file));
        if (!document.is_object()) {
            return;
        }
        _maxEdge = withinOr("maxEdge", integerOr(document, "maxEdge", defaultMaxEdge), maxEdgeRange,
                            defaultMaxEdge, notes);
        _fps = withinOr("fps", integerOr(document, "fps", defaultFps), fpsRange, defaultFps, notes);
    } catch (const std::exception&) {
    }
    // A value the host cannot record with would make every take fail with a message that never
    // names this file, so it is worth one line.
    if (!notes.empty()) {
        std::cerr << "brimloft: " << _file << ": " << notes << '\n';
    }
}

void PrefsStore::_save() {
    createFolders(std::filesystem::path(_file).parent_path());
    Json document = Json::object();
    document["maxEdge"] = _maxEdge;
    document["fps"] = _fps;
    // The window places (window_places.h) share the file and stay as they are.
    try {
        const Json before = Json::parse(readFile(_file));
        if (before.is_object() && before.contains("windows")) {
            document["windows"] = before["windows"];
        }
    } catch (const std::exception&) {
    }
    replaceFileAtomically(_file, document.dump(2));
    emit changed();
}

void PrefsStore::setMaxEdge(std::int64_t value) {
    _maxEdge = value;
    _save();
}

void PrefsStore::setFps(std::int64_t value) {
    _fps = value;
    _save();
}

}  // namespace brimloft
