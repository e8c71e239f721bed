#include "host/capture_host.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "base/display_server.h"
#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/hotkeys.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

// Jobs that run at once share the machine with a running capture; half the cores leaves it room.
int jobThreads() {
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

// The threads that jobs keep busy together: one per core. Jobs run at a higher nice value than
// the capture, which therefore keeps its share of the machine.
int budgetThreads() {
    return std::max(1, QThread::idealThreadCount());
}

}  // namespace

CaptureHost::CaptureHost(ChannelMessenger& messenger, QWidget& mainWindow)
    : CaptureHost(messenger, mainWindow, RelaunchService()) {}

CaptureHost::CaptureHost(ChannelMessenger& messenger, QWidget& mainWindow, RelaunchService relaunch)
    : _budget(budgetThreads()),
      _jobs(jobThreads(), _budget),
      _permissions(_workers, _portal),
      _window(mainWindow),
      _recorder(_workers, _portal, _cameraInset),
      _sources(QCoreApplication::applicationPid(), _workers, _portal, _stills),
      _regions(_workers, _portal, _stills),
      _camera(_cameraInset),
      _movies(_jobs),
      _speech(_jobs, jobThreads()),
      _silences(_jobs, jobThreads()),
      _exports(_jobs),
      _relaunch(std::move(relaunch)),
      _registry(std::make_unique<MethodRegistry>(messenger, kChannel)) {
    // Warnings and errors only: the encoder's statistics have no reader here.
    if (av_log_get_level() > AV_LOG_WARNING) {
        av_log_set_level(AV_LOG_WARNING);
    }
    MethodRegistry& registry = *_registry;
    _permissions.registerMethods(registry);
    _window.registerMethods(registry);
    _recorder.registerMethods(registry);
    _sources.registerMethods(registry);
    _soundDevices.registerMethods(registry);
    _regions.registerMethods(registry);
    _camera.registerMethods(registry);
    _movies.registerMethods(registry);
    _speech.registerMethods(registry);
    _silences.registerMethods(registry);
    _exports.registerMethods(registry);
    _relaunch.registerMethods(registry);
    registry.add(method::kCancelJobs, answerAtOnce([this](const ChannelValue& arguments) {
                     const std::string& jobId =
                         Arguments(arguments, method::kCancelJobs).string(key::kJobId);
                     _jobs.cancel(jobId);
                     _speech.cancel(jobId);
                     return ChannelValue();
                 }));
    // On Wayland a grab through XWayland would only see keys typed into X11 windows: the app binds
    // the hotkeys through the desktop's global shortcuts portal there.
    if (displayServer() == DisplayServer::x11) {
        _hotkeys = std::make_unique<Hotkeys>(registry.channel());
    }
    _permissions.setHeldHotkeys(
        [this] { return _hotkeys ? _hotkeys->heldKeys() : std::vector<std::string>(); });
}

CaptureHost::~CaptureHost() {
    _hotkeys.reset();
    _registry.reset();
}

}  // namespace brimloft::host
