// Serves "permissions", the screen, microphone and camera "request…Permission" calls and
// "openScreenRecordingSettings" (the speech service answers for speech).
// X11 has no prompts: the screen right is granted when the display can be read, the microphone
// when a sound server with an input answers, the camera when a camera exists.
#pragma once

#include <QCoroTask>
#include <functional>
#include <string>
#include <vector>

#include "channel/channel_value.h"

namespace brimloft::host {

class MethodRegistry;
class WorkerThreads;

// Each asks on a worker thread of `workers`.
QCoro::Task<bool> screenGranted(WorkerThreads& workers);
QCoro::Task<bool> micGranted(WorkerThreads& workers);
bool cameraGranted();  // UI thread

// The rights, and in "hotkeysHeld" which of "record", "pause" and "scrap" another program holds.
QCoro::Task<ChannelValue> servePermissions(WorkerThreads& workers,
                                           std::vector<std::string> hotkeysHeld);

class PermissionService {
  public:
    explicit PermissionService(WorkerThreads& workers) : _workers(workers) {}

    void registerMethods(MethodRegistry& registry);
    // Where the global hotkeys that could not be grabbed come from; none until it is set.
    void setHeldHotkeys(std::function<std::vector<std::string>()> held) { _held = std::move(held); }

  private:
    WorkerThreads& _workers;
    std::function<std::vector<std::string>()> _held;
};

}  // namespace brimloft::host
