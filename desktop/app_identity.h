// Brimloft's one application id, set by the build: the name it owns on the session bus, the name
// of its .desktop file, icon and AppStream metainfo, and the app id its windows carry on Wayland.
#pragma once

#include <QString>

namespace brimloft {

// "io.github.brimloft.Brimloft"
QString appId();
// The object path that goes with the id: "/io/github/brimloft/Brimloft".
QString appObjectPath();
// The version the build was made as: "0.1.0".
QString appVersion();

}  // namespace brimloft
