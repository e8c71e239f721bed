// One take: captures a display, a window or a region of the X display and the sound server's
// microphone and system audio, and encodes them on capture threads into the movie (H.264 + AAC).
// This class owns the threads and the take's life; opening the devices, encoding and frame pacing
// live in their own files beside it. Created and stopped on a worker thread; pause and resume
// return at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/recorder/capture_inputs.h"
#include "host/recorder/frame_pacer.h"
#include "host/recorder/movie_writer.h"
#include "host/recorder/picture_converter.h"
#include "host/recorder/timeline.h"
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
    std::string captureError;           // a capture thread that stopped early, else empty
};

// The largest even size that fits `maxEdge` on its longer side and keeps the aspect ratio.
std::pair<int, int> scaledSize(int width, int height, int maxEdge);

class Recording {
  public:
    // Opens everything and starts capturing. Blocking. Throws Error with a readable text, and then
    // has started nothing and left no file, when the take cannot be recorded.
    static std::unique_ptr<Recording> start(const RecordingRequest& request);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    void pause();
    void resume();
    bool paused() const;

    // Ends the take and finishes the movie. Blocking; throws MediaError when the file cannot be
    // finished.
    RecordingSummary stop();

  private:
    Recording() = default;
    void open(const RecordingRequest& request);
    void begin();
    void videoLoop();
    void soundLoop(std::size_t index);
    void noteError(const std::string& text);
    void joinThreads();

    std::string _path;
    int _width = 0;
    int _height = 0;

    ScreenInput _screen;
    std::vector<SoundInput> _sounds;
    std::unique_ptr<PictureConverter> _converter;
    std::unique_ptr<MovieWriter> _writer;
    std::unique_ptr<VideoTrack> _video;
    std::unique_ptr<SoundTrack> _sound;  // none without sound inputs
    std::unique_ptr<FramePacer> _pacer;
    Frame _picture;  // the last picture captured

    std::unique_ptr<Timeline> _timeline;
    std::atomic<bool> _stopping{false};
    std::atomic<std::int64_t> _stopUs{INT64_MAX};
    std::vector<std::thread> _threads;
    std::mutex _errorMutex;
    std::string _captureError;
    bool _running = false;  // from begin() until stop()
};

}  // namespace brimloft::host
