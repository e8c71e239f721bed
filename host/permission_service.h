// Serves "permissions" and the four "request…Permission" calls. X11 has no prompts: the screen
// right is granted when the display can be read, the microphone when a sound server with an input
// answers, the camera when a camera exists. Speech recognition is not offered yet.
#pragma once

#include <QCoroTask>

#include "channel/channel_value.h"

namespace brimloft::host {

QCoro::Task<bool> screenGranted();
QCoro::Task<bool> micGranted();
bool cameraGranted();  // UI thread

QCoro::Task<ChannelValue> servePermissions();

}  // namespace brimloft::host
