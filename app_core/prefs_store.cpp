#include "app_core/prefs_store.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/errors.h"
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

constexpr const char* kRecordingsFolder = "recordingsFolder";

// The recordings folder the file names, when it is an absolute path (a relative one would depend
// on the working folder); anything else counts as none, with a note.
std::optional<std::string> folderOr(const Json& object, std::string& notes,
                                    const std::string& fallback) {
    const auto found = object.find(kRecordingsFolder);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (found->is_string() && std::filesystem::path(found->get<std::string>()).is_absolute()) {
        return found->get<std::string>();
    }
    notes += (notes.empty() ? "" : "; ") + std::string("\"") + kRecordingsFolder + "\" " +
             found->dump() + " is not an absolute folder, using " + fallback;
    return std::nullopt;
}

constexpr std::array<const char*, 4> kCorners{"topLeft", "topRight", "bottomLeft", "bottomRight"};

bool isCorner(const std::string& name) {
    return std::any_of(kCorners.begin(), kCorners.end(),
                       [&](const char* corner) { return name == corner; });
}

}  // namespace

PrefsStore::PrefsStore(QObject* parent)
    : QObject(parent),
      _defaultRecordingsFolder(defaultRecordingsDir()),
      _file(configDir() + "/prefs.json") {
    _load();
}

void PrefsStore::_load() {
    _maxEdge = defaultMaxEdge;
    _fps = defaultFps;
    _cameraCorner = defaultCameraCorner;
    _micDevice.clear();
    _systemAudioDevice.clear();
    _showCursor = true;
    _highlightClicks = false;
    _countdownSeconds = 0;
    _restoreTokens.clear();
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
        _recordingsFolder = folderOr(document, notes, _defaultRecordingsFolder);
        if (const auto corner = document.find("cameraCorner");
            corner != document.end() && corner->is_string() &&
            isCorner(corner->get<std::string>())) {
            _cameraCorner = corner->get<std::string>();
        }
        for (auto [name, device] : {std::pair{"micDevice", &_micDevice},
                                    std::pair{"systemAudioDevice", &_systemAudioDevice}}) {
            if (const auto id = document.find(name); id != document.end() && id->is_string()) {
                *device = id->get<std::string>();
            }
        }
        if (const auto show = document.find("showCursor");
            show != document.end() && show->is_boolean()) {
            _showCursor = show->get<bool>();
        }
        if (const auto clicks = document.find("highlightClicks");
            clicks != document.end() && clicks->is_boolean()) {
            _highlightClicks = clicks->get<bool>();
        }
        if (const auto countdown = document.find("countdownSeconds");
            countdown != document.end() && countdown->is_number_integer() &&
            isCountdown(countdown->get<std::int64_t>())) {
            _countdownSeconds = countdown->get<std::int64_t>();
        }
        if (const auto tokens = document.find("restoreTokens");
            tokens != document.end() && tokens->is_object()) {
            for (const auto& [kind, token] : tokens->items()) {
                if (token.is_string()) {
                    _restoreTokens[kind] = token.get<std::string>();
                }
            }
        }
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
    if (_recordingsFolder) {
        document[kRecordingsFolder] = *_recordingsFolder;
    }
    // Written once they differ from their defaults, so a file of older keys reads the same.
    if (_cameraCorner != defaultCameraCorner) {
        document["cameraCorner"] = _cameraCorner;
    }
    if (!_micDevice.empty()) {
        document["micDevice"] = _micDevice;
    }
    if (!_systemAudioDevice.empty()) {
        document["systemAudioDevice"] = _systemAudioDevice;
    }
    if (!_showCursor) {
        document["showCursor"] = false;
    }
    if (_highlightClicks) {
        document["highlightClicks"] = true;
    }
    if (_countdownSeconds != 0) {
        document["countdownSeconds"] = _countdownSeconds;
    }
    if (!_restoreTokens.empty()) {
        document["restoreTokens"] = Json(_restoreTokens);
    }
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

void PrefsStore::setRecordingsFolder(std::string folder) {
    if (!std::filesystem::path(folder).is_absolute()) {
        throw ArgumentError("the recordings folder must be an absolute path: " + folder);
    }
    _recordingsFolder = std::move(folder);
    _save();
}

std::optional<std::string> PrefsStore::restoreToken(const std::string& kind) const {
    const auto found = _restoreTokens.find(kind);
    if (found == _restoreTokens.end()) {
        return std::nullopt;
    }
    return found->second;
}

void PrefsStore::setMicDevice(std::string id) {
    _micDevice = std::move(id);
    _save();
}

void PrefsStore::setSystemAudioDevice(std::string id) {
    _systemAudioDevice = std::move(id);
    _save();
}

void PrefsStore::setCameraCorner(const std::string& corner) {
    if (!isCorner(corner)) {
        throw std::invalid_argument("no such corner: " + corner);
    }
    _cameraCorner = corner;
    _save();
}

void PrefsStore::setShowCursor(bool show) {
    _showCursor = show;
    _save();
}

void PrefsStore::setHighlightClicks(bool highlight) {
    _highlightClicks = highlight;
    _save();
}

void PrefsStore::setCountdownSeconds(std::int64_t seconds) {
    if (!isCountdown(seconds)) {
        throw std::invalid_argument("no such countdown: " + std::to_string(seconds));
    }
    _countdownSeconds = seconds;
    _save();
}

void PrefsStore::setRestoreToken(const std::string& kind, std::optional<std::string> token) {
    if (token) {
        _restoreTokens[kind] = std::move(*token);
    } else {
        _restoreTokens.erase(kind);
    }
    _save();
}

}  // namespace brimloft
