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
    ChannelValue reply;
    if (method == "permissions") {
        reply = co_await servePermissions();
    } else if (method == "requestScreenPermission") {
        reply = co_await screenGranted();
    } else if (method == "requestMicPermission") {
        reply = co_await micGranted();
    } else if (method == "requestCameraPermission") {
        reply = cameraGranted();
    } else if (method == "requestSpeechPermission") {
        reply = false;  // no speech recognition yet
    } else if (method == "listSources") {
        reply = co_await _sources.listSources();
    } else if (method == "sourceThumbnail") {
        reply = co_await _sources.sourceThumbnail(std::move(call.arguments));
    } else if (method == "selectRegion") {
        reply = co_await _regions.selectRegion();
    } else if (method == "cameraOverlay") {
        reply = _camera.setVisible(call.arguments);
    } else if (method == "start") {
        reply = co_await _recorder.start(std::move(call.arguments));
    } else if (method == "pause") {
        reply = _recorder.pause();
    } else if (method == "resume") {
        reply = _recorder.resume();
    } else if (method == "stop") {
        reply = co_await _recorder.stop();
    } else if (method == "thumbnail") {
        reply = co_await serveThumbnail(std::move(call.arguments));
    } else if (method == "setWindow") {
        _window.setWindow(call.arguments);
    } else if (method == "relaunch") {
        reply = _relaunch.relaunch();
    } else if (method == "openScreenRecordingSettings") {
        // X11 has no such settings page: recording is always allowed.
    } else {
        // "export" and "transcribe" come later; they answer "not implemented" like any unknown
        // call.
        throw MethodNotImplemented();
    }
    co_return reply;
}

}  // namespace brimloft::host
