// Serves "start", "pause", "resume", "scrap" and "stop": at most one take at a time. Opening and
// finishing a take run on a worker thread; the reply is sent from the UI thread once they are done.
// On Wayland, the desktop's screen-cast portal first shares the source (asking the user unless the
// start carries a restore token) and the reply carries the token for the next start. What a take
// loses while it runs (sound, picture, the disk, the desktop's sharing) is told to the application
// at once with a "captureError" call.
#pragma once

#include <QCoroTask>
#include <memory>

#include "channel/channel_value.h"
#include "channel/method_channel.h"
#include "host/mailbox.h"

namespace brimloft::host {

class CameraInset;
class MethodRegistry;
class PortalSession;
class ScreenCastPortal;
class WorkerThreads;

class Recording;
struct CaptureProblem;

class RecorderService {
  public:
    void registerMethods(MethodRegistry& registry);

    // Takes open and finish on threads of `workers`; on Wayland, `portal` shares the screen, and
    // `camera` is what the host draws into the picture while it shows a camera.
    RecorderService(WorkerThreads& workers, ScreenCastPortal& portal,
                    std::shared_ptr<CameraInset> camera);
    // A take still running is finished, so that quitting mid-take leaves a complete movie.
    ~RecorderService();
    RecorderService(const RecorderService&) = delete;
    RecorderService& operator=(const RecorderService&) = delete;

    QCoro::Task<ChannelValue> start(ChannelValue arguments);
    // "pause" and "scrap" answer positions in the movie, which the application keeps as the
    // take's marks: the host's clock is the movie's, the application's is not.
    ChannelValue pause();
    ChannelValue scrap();
    ChannelValue resume();
    QCoro::Task<ChannelValue> stop();

  private:
    enum class State { idle, starting, recording, stopping };

    void tell(const CaptureProblem& problem);  // UI thread

    WorkerThreads& _workers;
    ScreenCastPortal& _portal;
    std::shared_ptr<CameraInset> _camera;
    State _state = State::idle;
    std::shared_ptr<Recording> _recording;
    std::unique_ptr<PortalSession> _session;  // the desktop's sharing, while a take runs on it
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    const MethodChannel* _app = nullptr;  // the host's end, for calls to the application
    // What the capture threads report reaches tell() through it; declared last, so that it goes
    // first and nothing is told once the service is being destroyed.
    Mailbox _mailbox;
};

}  // namespace brimloft::host
