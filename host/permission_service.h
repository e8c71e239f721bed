// Serves "permissions", the screen, microphone and camera "request…Permission" calls and
// "openScreenRecordingSettings" (the speech service answers for speech).
// X11 has no prompts: the screen right is granted when the display can be read, the microphone
// when a sound server with an input answers, the camera when a camera exists. On Wayland the
// desktop asks at the first take; the screen counts as granted when its screen-sharing portal and
// PipeWire are there, and otherwise "screenReason" names the package that is missing.
#pragma once

#include <QCoroTask>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel_value.h"

namespace brimloft::host {

class MethodRegistry;
class ScreenCastPortal;
class WorkerThreads;

// Each asks on a worker thread of `workers`.
QCoro::Task<bool> screenGranted(WorkerThreads& workers);
QCoro::Task<bool> micGranted(WorkerThreads& workers);
bool cameraGranted();  // UI thread

// Why the screen cannot be recorded on Wayland, naming what to install; none when it can.
QCoro::Task<std::optional<std::string>> waylandScreenMissing(ScreenCastPortal& portal);

// The rights, and in "hotkeysHeld" which of "record", "pause" and "scrap" another program holds.
QCoro::Task<ChannelValue> servePermissions(WorkerThreads& workers, ScreenCastPortal& portal,
                                           std::vector<std::string> hotkeysHeld);

class PermissionService {
  public:
    PermissionService(WorkerThreads& workers, ScreenCastPortal& portal)
        : _workers(workers), _portal(portal) {}

    void registerMethods(MethodRegistry& registry);
    // Where the global hotkeys that could not be grabbed come from; none until it is set.
    void setHeldHotkeys(std::function<std::vector<std::string>()> held) { _held = std::move(held); }

  private:
    WorkerThreads& _workers;
    ScreenCastPortal& _portal;
    std::function<std::vector<std::string>()> _held;
};

}  // namespace brimloft::host
