// Serves "listSources" (every monitor, then every application window) and "sourceThumbnail" (a
// current still of a display, a window or a region, as PNG). The X round trips run on a worker.
// On Wayland no program may list or read the screen: the desktop's dialog chooses what a display
// or a window source shares ("chooseSource" asks it again), and the still is the last one shared.
#pragma once

#include <QCoroTask>
#include <cstdint>

#include "channel/channel_value.h"

namespace brimloft::host {

class MethodRegistry;
class ScreenCastPortal;
class SharedStills;
class WorkerThreads;

class SourceService {
  public:
    void registerMethods(MethodRegistry& registry);

    // Windows of process `ownPid` (the application's own) are never listed. The X round trips
    // run on threads of `workers`. On Wayland, `portal` shares the screen and `stills` keeps
    // what it last showed.
    SourceService(std::int64_t ownPid, WorkerThreads& workers, ScreenCastPortal& portal,
                  SharedStills& stills)
        : _ownPid(ownPid), _workers(workers), _portal(portal), _stills(stills) {}

    QCoro::Task<ChannelValue> listSources();
    QCoro::Task<ChannelValue> sourceThumbnail(ChannelValue arguments);
    // { "kind", "restoreToken" } → { "restoreToken" }: the desktop's dialog shares anew.
    QCoro::Task<ChannelValue> chooseSource(ChannelValue arguments);

  private:
    QCoro::Task<ChannelValue> listShareable();

    std::int64_t _ownPid;
    WorkerThreads& _workers;
    ScreenCastPortal& _portal;
    SharedStills& _stills;
};

}  // namespace brimloft::host
