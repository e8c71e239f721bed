// Serves "listSources" (every monitor, then every application window) and "sourceThumbnail" (a
// current still of a display, a window or a region, as PNG). The X round trips run on a worker.
#pragma once

#include <QCoroTask>
#include <cstdint>

#include "channel/channel_value.h"

namespace brimloft::host {

class MethodRegistry;
class WorkerThreads;

class SourceService {
  public:
    void registerMethods(MethodRegistry& registry);

    // Windows of process `ownPid` (the application's own) are never listed. The X round trips
    // run on threads of `workers`.
    SourceService(std::int64_t ownPid, WorkerThreads& workers)
        : _ownPid(ownPid), _workers(workers) {}

    QCoro::Task<ChannelValue> listSources();
    QCoro::Task<ChannelValue> sourceThumbnail(ChannelValue arguments);

  private:
    std::int64_t _ownPid;
    WorkerThreads& _workers;
};

}  // namespace brimloft::host
