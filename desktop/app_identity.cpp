/*
 * Id and version come from build macros; the object path is the id with dots as slashes.
 */
#include "desktop/app_identity.h"

namespace brimloft {

QString appId() {
    return QStringLiteral(BRIMLOFT_APP_ID);
}

QString appObjectPath() {
    return "/" + appId().replace('.', '/');
}

QString appVersion() {
    return QStringLiteral(BRIMLOFT_VERSION);
}

}  // namespace brimloft
