#include "app/prefs_store.h"

#include <filesystem>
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

}  // namespace

PrefsStore::PrefsStore(QObject* parent) : QObject(parent), _file(appSupportDir() + "/prefs.json") {
    _load();
}

void PrefsStore::_load() {
    _maxEdge = 1920;
    _fps = 30;
    if (!std::filesystem::exists(_file)) {
        return;
    }
    // A damaged file is not an error worth a message: what was read stays, the rest is default.
    try {
        const Json document = Json::parse(readFile(_file));
        if (!document.is_object()) {
            return;
        }
        _maxEdge = integerOr(document, "maxEdge", 1920);
        _fps = integerOr(document, "fps", 30);
    } catch (const std::exception&) {
    }
}

void PrefsStore::_save() {
    createFolders(std::filesystem::path(_file).parent_path());
    Json document = Json::object();
    document["maxEdge"] = _maxEdge;
    document["fps"] = _fps;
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
