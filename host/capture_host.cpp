#include "host/capture_host.h"

namespace brimloft::host {

CaptureHost::CaptureHost(ChannelMessenger& messenger, QWidget& mainWindow)
    : _channel(messenger, "brimloft/capture", ChannelEnd::host), _window(mainWindow) {
    _channel.setMethodCallHandler([this](MethodCall call) { return handle(std::move(call)); });
}

CaptureHost::~CaptureHost() {
    _channel.setMethodCallHandler({});
}

QCoro::Task<ChannelValue> CaptureHost::handle(MethodCall call) {
    if (call.method == "setWindow") {
        _window.setWindow(call.arguments);
        co_return ChannelValue{};
    }
    throw MethodNotImplemented();
}

}  // namespace brimloft::host
