// Sizes the application's main window on the host's behalf ("setWindow").
#pragma once

#include "channel/channel_value.h"

class QWidget;

namespace brimloft::host {

class MethodRegistry;

class WindowService {
  public:
    void registerMethods(MethodRegistry& registry);

    explicit WindowService(QWidget& window) : _window(window) {}

    // { "w", "h", "minW", "minH" } in logical pixels; throws MethodCallError on other arguments.
    void setWindow(const ChannelValue& arguments);

  private:
    QWidget& _window;
};

}  // namespace brimloft::host
