// Serves "permissions", the four "request…Permission" calls and "openScreenRecordingSettings".
// X11 has no prompts: the screen right is granted when the display can be read, the microphone
// when a sound server with an input answers, the camera when a camera exists. Speech recognition
// is not offered yet.
#pragma once

#include <QCoroTask>

#include "channel/channel_value.h"

namespace brimloft::host {

class MethodRegistry;

QCoro::Task<bool> screenGranted();
QCoro::Task<bool> micGranted();
bool cameraGranted();  // UI thread

QCoro::Task<ChannelValue> servePermissions();

class PermissionService {
  public:
    void registerMethods(MethodRegistry& registry);
};

}  // namespace brimloft::host
