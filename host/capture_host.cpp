#include "host/capture_host.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>

#include "host/hotkeys.h"
#include "host/movie_thumbnail.h"
#include "host/permission_service.h"

namespace brimloft::host {

CaptureHost::CaptureHost(ChannelMessenger& messenger, QWidget& mainWindow)
    : CaptureHost(messenger, mainWindow, RelaunchService()) {}

CaptureHost::CaptureHost(ChannelMessenger& messenger, QWidget& mainWindow, RelaunchService relaunch)
    : _channel(messenger, "brimloft/capture", ChannelEnd::host),
      _window(mainWindow),
      _sources(QCoreApplication::applicationPid()),
      _relaunch(std::move(relaunch)) {
    // Warnings and errors only: the encoder's statistics have no reader here.
    if (av_log_get_level() > AV_LOG_WARNING) {
        av_log_set_level(AV_LOG_WARNING);
    }
    _hotkeys = std::make_unique<Hotkeys>(_channel);
    _channel.setMethodCallHandler([this](MethodCall call) { return handle(std::move(call)); });
}

CaptureHost::~CaptureHost() {
    _channel.setMethodCallHandler({});
}

QCoro::Task<ChannelValue> CaptureHost::handle(MethodCall call) {
    const std::string& method = call.method;
    if (method == "permissions") {
        co_return co_await servePermissions();
    }
    if (method == "requestScreenPermission") {
        co_return co_await screenGranted();
    }
    if (method == "requestMicPermission") {
        co_return co_await micGranted();
    }
    if (method == "requestCameraPermission") {
        co_return cameraGranted();
    }
    if (method == "requestSpeechPermission") {
        co_return false;  // no speech recognition yet
    }
    if (method == "listSources") {
        co_return co_await _sources.listSources();
    }
    if (method == "sourceThumbnail") {
        co_return co_await _sources.sourceThumbnail(std::move(call.arguments));
    }
    if (method == "selectRegion") {
        co_return co_await _regions.selectRegion();
    }
    if (method == "cameraOverlay") {
        co_return _camera.setVisible(call.arguments);
    }
    if (method == "start") {
        co_return co_await _recorder.start(std::move(call.arguments));
    }
    if (method == "pause") {
        co_return _recorder.pause();
    }
    if (method == "resume") {
        co_return _recorder.resume();
    }
    if (method == "stop") {
        co_return co_await _recorder.stop();
    }
    if (method == "thumbnail") {
        co_return co_await serveThumbnail(std::move(call.arguments));
    }
    if (method == "setWindow") {
        _window.setWindow(call.arguments);
        co_return ChannelValue{};
    }
    if (method == "relaunch") {
        co_return _relaunch.relaunch();
    }
    if (method == "openScreenRecordingSettings") {
        co_return ChannelValue{};  // X11 has no such settings page: recording is always allowed
    }
    // "export" and "transcribe" come later; they answer "not implemented" like any unknown call.
    throw MethodNotImplemented();
}

}  // namespace brimloft::host
