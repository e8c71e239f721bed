// A still of what the desktop shares: a screen-cast session opened just long enough for its first
// picture. The region chooser drags on it, and the source tile shows it. UI thread; the PipeWire
// part runs on a worker.
#pragma once

#include <QCoroTask>
#include <QImage>
#include <map>
#include <optional>
#include <string>

#include "host/recorder/picture_source.h"
#include "host/wayland/screencast_portal.h"

namespace brimloft::host {

class WorkerThreads;

struct SharedStill {
    QImage picture;            // in the stream's (physical) pixels
    std::string restoreToken;  // shares the same source again without asking; may be empty
};

// Opens the portal as `request` says, waits for the first picture on a thread of `workers`, and
// closes the session. Throws PortalError or Error.
QCoro::Task<SharedStill> shareStill(ScreenCastPortal& portal, WorkerThreads& workers,
                                    ScreenCastRequest request);

// The picture `grab` (`width` by `height` pixels of `format`) as an opaque image.
QImage imageOf(const Grab& grab, int width, int height, AVPixelFormat format);

// The last still shared of each source kind ("display", "window", "region"), for the tile.
class SharedStills {
  public:
    void keep(const std::string& kind, QImage still) { _stills[kind] = std::move(still); }
    std::optional<QImage> of(const std::string& kind) const;

  private:
    std::map<std::string, QImage> _stills;
};

}  // namespace brimloft::host
