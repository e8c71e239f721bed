// Serves "relaunch": starts this executable anew with the same arguments, then quits. The two
// steps are function values so that a test can watch them instead of ending its own process.
#pragma once

#include <QStringList>
#include <functional>

#include "channel/channel_value.h"

namespace brimloft::host {

class MethodRegistry;

class RelaunchService {
  public:
    void registerMethods(MethodRegistry& registry);

    using Starter = std::function<bool(const QString& program, const QStringList& arguments)>;
    using Quitter = std::function<void()>;

    // The defaults start a detached process and quit the application's event loop.
    RelaunchService();
    RelaunchService(Starter start, Quitter quit);

    // Throws MethodCallError when the new process cannot be started; the old one then stays.
    ChannelValue relaunch();

  private:
    Starter _start;
    Quitter _quit;
};

}  // namespace brimloft::host
