/*
 * Resolves which OAuth client the sign-in uses: the build's client when it has an ID, otherwise
 * the pair from drive_config.json. `load` fills the file pair, `saveClient` writes it with
 * owner-only access, and `requireClient` stops callers when no ID is available.
 */
#include "sharing/drive_config.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/home_paths.h"

namespace brimloft {

DriveConfig::DriveConfig() : configFile(configDir() + "/drive_config.json") {}

DriveConfig& DriveConfig::load() {
    std::error_code error;
    // A missing file, or one whose existence cannot be checked, leaves both file values as they
    // were.
    if (!std::filesystem::exists(configFile, error)) {
        return *this;
    }
    try {
        const auto object = nlohmann::ordered_json::parse(readFile(configFile));
        if (!object.is_object()) {
            return *this;
        }
        const auto readText = [&object](const char* key, std::string& into) {
            const auto found = object.find(key);
            // An absent or null key empties the field; a non-text value throws, is swallowed
            // below, and leaves "clientId" set when only "clientSecret" fails.
            if (found == object.end() || found->is_null()) {
                into.clear();
            } else if (found->is_string()) {
                into = found->get<std::string>();
            } else {
                throw FormatError(std::string("\"") + key + "\" is not text");
            }
        };
        readText("clientId", fileClientId);
        readText("clientSecret", fileClientSecret);
    } catch (const std::exception&) {
        // A damaged configuration file counts as none; the user is told at sign-in that no
        // client is set.
    }
    return *this;
}

std::string DriveConfig::clientId() const {
    return builtInClientId.empty() ? fileClientId : builtInClientId;
}

std::string DriveConfig::clientSecret() const {
    // Chosen by the built-in ID, not the secret, so the pairs never mix: a build with an ID but no
    // secret yields an empty secret.
    return builtInClientId.empty() ? fileClientSecret : builtInClientSecret;
}

void DriveConfig::saveClient(const std::string& clientId, const std::string& clientSecret) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["clientId"] = clientId;
    object["clientSecret"] = clientSecret;
    createFolders(std::filesystem::path(configFile).parent_path());
    // The secret is the user's own: readable by the owner alone from the first byte.
    replaceFileAtomically(configFile, object.dump(2) + "\n", FileAccess::ownerOnly);
    fileClientId = clientId;
    fileClientSecret = clientSecret;
}

void DriveConfig::requireClient() const {
    if (clientId().empty()) {
        throw Error(
            "No Google OAuth client is set: add your own under Settings \u2192 Google Drive.");
    }
}

}  // namespace brimloft
