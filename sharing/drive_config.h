// Which OAuth client and which Google hosts the sign-in and the Drive upload use.
#pragma once

#include <string>

#include "sharing/build_settings.h"

namespace brimloft {

// The OAuth client: the built-in one when the program was built with a client ID, otherwise the
// user's own from drive_config.json. Plain value; read the file with `load`.
struct DriveConfig {
    // configDir() + "/drive_config.json".
    std::string configFile;
    // "clientId" and "clientSecret" of that file, empty until `load` finds them.
    std::string fileClientId;
    std::string fileClientSecret;
    // The build's client and hosts; tests replace them.
    std::string builtInClientId = brimloft::builtInClientId();
    std::string builtInClientSecret = brimloft::builtInClientSecret();
    GoogleEndpoints endpoints = GoogleEndpoints::built();

    DriveConfig();

    // Reads the file when it exists. A missing, unreadable or malformed file, or a value that is
    // not text, changes nothing that was not already read before the failing step.
    DriveConfig& load();

    // The client in use: the built-in pair when it has an ID, else the file's pair.
    std::string clientId() const;
    std::string clientSecret() const;

    // Writes the user's own client into `configFile` (folders made as needed), replacing the file
    // atomically with mode 0600, and takes it as the file's pair. Throws FileError; on failure the
    // earlier file and pair stay.
    void saveClient(const std::string& clientId, const std::string& clientSecret);

    // Throws Error, pointing to Settings → Google Drive, when `clientId()` is empty.
    void requireClient() const;
};

}  // namespace brimloft
