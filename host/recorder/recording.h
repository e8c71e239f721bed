// One take: captures a display, a window or a region of the X display (x11grab) and the sound
// server's microphone and system audio (pulse), and encodes them on capture threads into the movie
// (H.264 + AAC). Created and stopped on a worker thread; pause and resume return at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/av_handles.h"
#include "host/recorder/audio_mixer.h"
#include "host/recorder/movie_writer.h"
#include "host/recorder/picture_converter.h"
#include "host/recorder/timeline.h"
#include "host/x11_display.h"

namespace brimloft::host {

// The H.264 settings of every take, kept here so that the benchmark encodes the same way.
inline constexpr const char* kVideoPreset = "veryfast";
inline constexpr int kVideoCrf = 23;

struct RecordingRequest {
    std::string kind;  // "display", "window" or "region"
    std::int64_t id = 0;
    std::optional<ScreenRect> rect;  // a region, on its display
    std::string path;
    bool mic = false;
    bool systemAudio = false;
    int maxEdge = 1920;
    int fps = 30;
};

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
    struct AudioInput {
        InputFormat format;
        AVRational timeBase{1, 1000000};
        int channels = 2;
    };

    Recording() = default;
    void openVideo(const RecordingRequest& request);
    void openAudio(const RecordingRequest& request);
    void openEncoders(const RecordingRequest& request);
    void begin();
    void videoLoop();
    void audioLoop(std::size_t index);
    Frame newPicture();
    std::int64_t frameSlot(std::int64_t movieUs);  // video thread
    void encodeVideo(AVFrame* frame);
    void encodeAudio(bool finishing);  // with _audioMutex held
    void noteError(const std::string& text);
    void joinThreads();

    std::string _path;
    int _fps = 30;
    int _sourceWidth = 0;
    int _sourceHeight = 0;
    int _width = 0;
    int _height = 0;

    InputFormat _video;
    AVRational _videoTimeBase{1, 1000000};
    AVPixelFormat _sourceFormat = AV_PIX_FMT_NONE;
    std::unique_ptr<PictureConverter> _converter;
    CodecContext _videoEncoder;
    BufferPool _pictures;
    Frame _picture;  // the last picture captured
    Packet _videoPacket;
    int _videoStream = -1;
    std::int64_t _lastIndex = -1;
    double _lastExact = 0;
    std::int64_t _missed = 0;
    std::int64_t _duplicated = 0;

    std::vector<AudioInput> _audioInputs;
    std::mutex _audioMutex;
    std::unique_ptr<AudioMixer> _mixer;
    CodecContext _audioEncoder;
    Frame _sound;
    Packet _audioPacket;
    int _audioStream = -1;

    std::unique_ptr<MovieWriter> _writer;
    std::unique_ptr<Timeline> _timeline;
    std::atomic<bool> _stopping{false};
    std::atomic<std::int64_t> _stopUs{INT64_MAX};
    std::vector<std::thread> _threads;
    std::mutex _errorMutex;
    std::string _captureError;
    bool _running = false;  // from begin() until stop()
};

}  // namespace brimloft::host
