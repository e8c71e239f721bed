// Serves "listSources" (every monitor, then every application window) and "sourceThumbnail" (a
// current still of a display, a window or a region, as PNG). The X round trips run on a worker.
#pragma once

#include <QCoroTask>
#include <cstdint>

#include "channel/channel_value.h"

namespace brimloft::host {

class MethodRegistry;

// The `kind` of a whole display.
inline constexpr const char* kDisplayKind = "display";

class SourceService {
  public:
    void registerMethods(MethodRegistry& registry);

    // Windows of process `ownPid` (the application's own) are never listed.
    explicit SourceService(std::int64_t ownPid) : _ownPid(ownPid) {}

    QCoro::Task<ChannelValue> listSources();
    QCoro::Task<ChannelValue> sourceThumbnail(ChannelValue arguments);

  private:
    std::int64_t _ownPid;
};

}  // namespace brimloft::host
