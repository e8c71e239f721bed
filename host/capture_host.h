// The Linux native host behind the "brimloft/capture" channel: receives each call on the host's end
// and hands it to the service that owns it, and owns the global hotkeys that call the application.
// Lives for the whole run; UI thread. Long work runs on worker threads inside the services.
#pragma once

#include <QCoroTask>
#include <memory>

#include "channel/method_channel.h"
#include "host/camera_overlay.h"
#include "host/recorder/recorder_service.h"
#include "host/region_overlay.h"
#include "host/relaunch_service.h"
#include "host/source_service.h"
#include "host/window_service.h"

class QWidget;

namespace brimloft::host {

class Hotkeys;

class CaptureHost {
  public:
    CaptureHost(ChannelMessenger& messenger, QWidget& mainWindow);
    // For tests: how to relaunch, instead of starting a process and quitting.
    CaptureHost(ChannelMessenger& messenger, QWidget& mainWindow, RelaunchService relaunch);
    ~CaptureHost();
    CaptureHost(const CaptureHost&) = delete;
    CaptureHost& operator=(const CaptureHost&) = delete;

    const Hotkeys& hotkeys() const { return *_hotkeys; }

  private:
    QCoro::Task<ChannelValue> handle(MethodCall call);

    MethodChannel _channel;
    WindowService _window;
    RecorderService _recorder;
    SourceService _sources;
    RegionSelector _regions;
    CameraOverlay _camera;
    RelaunchService _relaunch;
    std::unique_ptr<Hotkeys> _hotkeys;
};

}  // namespace brimloft::host
