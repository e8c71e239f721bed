// The Linux native host behind the "brimloft/capture" channel: owns the services, the job pool and
// the worker threads, lets each service register the methods it serves, and owns the global
// hotkeys that call the application. Lives for the whole run; UI thread. Long work runs on worker
// threads or the pool; host/README.md maps them.
#pragma once

#include <memory>

#include "channel/method_channel.h"
#include "host/camera_overlay.h"
#include "host/export/export_service.h"
#include "host/job_pool.h"
#include "host/method_registry.h"
#include "host/movie_service.h"
#include "host/permission_service.h"
#include "host/recorder/camera_inset.h"
#include "host/recorder/recorder_service.h"
#include "host/region_overlay.h"
#include "host/relaunch_service.h"
#include "host/silence/silence_service.h"
#include "host/sound_device_service.h"
#include "host/source_service.h"
#include "host/speech/speech_service.h"
#include "host/threads.h"
#include "host/wayland/screencast_portal.h"
#include "host/wayland/shared_still.h"
#include "host/window_service.h"
#include "host/worker.h"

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
    JobPool& jobs() { return _jobs; }
    MethodRegistry& registry() { return *_registry; }

  private:
    // Declared first: they outlive the services that use them, and the budget outlives the
    // pool's jobs and the threads they start.
    ThreadBudget _budget;
    WorkerThreads _workers;
    JobPool _jobs;
    ScreenCastPortal _portal;  // Wayland's way to the screen
    std::shared_ptr<CameraInset> _cameraInset = std::make_shared<CameraInset>();
    SharedStills _stills;
    PermissionService _permissions;
    WindowService _window;
    RecorderService _recorder;
    SourceService _sources;
    SoundDeviceService _soundDevices;
    RegionSelector _regions;
    CameraOverlay _camera;
    MovieService _movies;
    SpeechService _speech;
    SilenceService _silences;
    ExportService _exports;
    RelaunchService _relaunch;
    // Declared after the services: gone first, so no call reaches a service being destroyed.
    std::unique_ptr<MethodRegistry> _registry;
    std::unique_ptr<Hotkeys> _hotkeys;
};

}  // namespace brimloft::host
