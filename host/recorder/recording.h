// One take: captures a display, a window or a region (from the X display, or from a screen-cast
// stream on Wayland) and the sound server's microphone and system audio, and encodes them on
// capture threads into the movie (H.264 + AAC).
// This class owns the threads and the take's life; opening the devices, encoding and frame pacing
// live in their own files beside it. What a take loses on the way (a device that goes away, a
// full disk) is reported as it happens, and the take goes on with what still works. Created and
// stopped on a worker thread; pause and resume return at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/pulse_probe.h"
#include "host/recorder/camera_inset.h"
#include "host/recorder/capture_inputs.h"
#include "host/recorder/frame_pacer.h"
#include "host/recorder/movie_writer.h"
#include "host/recorder/picture_converter.h"
#include "host/recorder/picture_source.h"
#include "host/recorder/sound_watch.h"
#include "host/recorder/take_clock.h"
#include "host/recorder/take_journal.h"
#include "host/recorder/tracks.h"

namespace brimloft::host {

struct RecordingSummary {
    std::string path;
    std::int64_t durationMs = 0;
    int width = 0;
    int height = 0;
    std::int64_t framesWritten = 0;
    std::int64_t framesMissed = 0;      // frame slots the capture did not fill in time
    std::int64_t framesDuplicated = 0;  // captures that fell into an already filled slot
    std::int64_t framesRepeated = 0;    // slots that repeat an unchanged picture (a still screen)
    std::string captureError;           // a capture thread that stopped early, else empty
};

// The largest even size that fits `maxEdge` on its longer side and keeps the aspect ratio.
std::pair<int, int> scaledSize(int width, int height, int maxEdge);

// Called on a capture thread, once per source, when the take loses it.
using ProblemReport = std::function<void(const CaptureProblem& problem)>;

class Recording {
  public:
    // Opens everything and starts capturing. Blocking. Throws Error with a readable text, and then
    // has started nothing and left no file, when the take cannot be recorded. Sound that cannot
    // be had does not stop the take: it is left out and named in startProblems(). The pictures
    // come from `pictures` when given (a screen-cast stream), else from the X display.
    // `camera`, when given, is drawn into every picture while it shows one.
    static std::unique_ptr<Recording> start(const RecordingRequest& request,
                                            ProblemReport report = {},
                                            std::unique_ptr<PictureSource> pictures = nullptr,
                                            std::shared_ptr<CameraInset> camera = nullptr);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    const std::vector<CaptureProblem>& startProblems() const { return _startProblems; }

    void pause();
    void resume();
    bool paused() const;

    // Ends the take and finishes the movie. Blocking. When the movie cannot be finished, whatever
    // can be is, the movie keeps what reached it, and MediaError is thrown.
    RecordingSummary stop();

  private:
    Recording() = default;
    void open(const RecordingRequest& request, std::unique_ptr<PictureSource> pictures);
    void begin();
    void videoLoop();
    // Puts the picture `grab` at movie time `movieUs`; `afterPause` as the pacer takes it.
    void show(std::int64_t movieUs, bool afterPause, const Grab& grab);
    // Encodes the last picture in slot `slot`, with the camera drawn in when it shows.
    void encode(std::int64_t slot);
    // Repeats the last picture in the slots whose time is over by `movieUs`.
    void repeatThrough(std::int64_t movieUs);
    // When the video thread next looks for slots to repeat, on av_gettime's clock.
    std::int64_t repeatDeadlineUs() const;
    void soundLoop(std::size_t index);
    void pictureLost();
    void soundLost(std::size_t index, bool serverReachable);
    void failed(const std::exception& error);
    void report(const CaptureProblem& problem);
    void joinThreads();

    std::string _path;
    int _fps = 30;
    int _width = 0;
    int _height = 0;

    std::unique_ptr<PictureSource> _pictures;
    std::shared_ptr<CameraInset> _camera;
    CameraInset::Corner _corner = CameraInset::Corner::bottomRight;
    std::vector<SoundInput> _sounds;
    std::vector<CaptureProblem> _startProblems;
    std::unique_ptr<PictureConverter> _converter;
    std::unique_ptr<MovieWriter> _writer;
    std::unique_ptr<VideoTrack> _video;
    std::unique_ptr<SoundTrack> _sound;  // none without sound inputs
    std::unique_ptr<FramePacer> _pacer;
    Frame _picture;  // the last picture captured
    Frame _held;     // a change that came during a pause, shown once the take resumes

    std::unique_ptr<TakeClock> _clock;
    std::unique_ptr<TakeJournal> _journal;
    std::atomic<bool> _stopping{false};
    std::atomic<std::int64_t> _stopUs{INT64_MAX};
    std::vector<std::thread> _threads;
    std::unique_ptr<std::atomic<bool>[]> _soundLost;  // per sound input
    std::unique_ptr<SoundWatch> _soundWatch;          // while a take with sound runs
    ProblemReport _report;
    std::mutex _errorMutex;
    std::string _captureError;
    std::set<std::string> _reported;  // sources already reported
    bool _running = false;            // from begin() until stop()
};

}  // namespace brimloft::host
