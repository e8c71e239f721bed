// The Linux native host behind the "brimloft/capture" channel: receives each call on the host's end
// and hands it to the service that owns it. Lives for the whole run; UI thread.
#pragma once

#include <QCoroTask>

#include "channel/method_channel.h"
#include "host/window_service.h"

class QWidget;

namespace brimloft::host {

class CaptureHost {
public:
    CaptureHost(ChannelMessenger& messenger, QWidget& mainWindow);
    ~CaptureHost();
    CaptureHost(const CaptureHost&) = delete;
    CaptureHost& operator=(const CaptureHost&) = delete;

private:
    QCoro::Task<ChannelValue> handle(MethodCall call);

    MethodChannel _channel;
    WindowService _window;
};

}  // namespace brimloft::host
