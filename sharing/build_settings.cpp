/*
 * Returns the Google endpoint hosts and the built-in OAuth client set by macros at build time;
 * DriveConfig takes these as its defaults.
 */
#include "sharing/build_settings.h"

namespace brimloft {

GoogleEndpoints GoogleEndpoints::built() {
    return GoogleEndpoints{
        .authorizeHost = BRIMLOFT_GOOGLE_AUTH_HOST,
        .tokenHost = BRIMLOFT_GOOGLE_TOKEN_HOST,
        .uploadHost = BRIMLOFT_DRIVE_UPLOAD_HOST,
        .apiHost = BRIMLOFT_DRIVE_API_HOST,
        .viewerHost = BRIMLOFT_DRIVE_VIEWER_HOST,
    };
}

std::string builtInClientId() {
    return BRIMLOFT_GOOGLE_CLIENT_ID;
}

std::string builtInClientSecret() {
    return BRIMLOFT_GOOGLE_CLIENT_SECRET;
}

}  // namespace brimloft
