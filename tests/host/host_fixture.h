// What the capture host's tests share: a host and its client on one channel, a record of FFmpeg's
// error lines (a test that sees one fails), the peer process that puts a moving picture on the
// display, a tone played into the sound server, and ffprobe's view of a movie.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <QImage>
#include <QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/capture_host.h"
#include "host_client/capture_channel.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_home.h"

namespace brimloft::test {

// Collects FFmpeg's log lines at error level or worse while it lives.
class FfmpegErrors {
  public:
    FfmpegErrors();
    ~FfmpegErrors();
    FfmpegErrors(const FfmpegErrors&) = delete;
    FfmpegErrors& operator=(const FfmpegErrors&) = delete;

    std::vector<std::string> lines() const;
    // Lines containing `fragment` are expected by the test (a write to a full disk) and not kept.
    void allow(std::string fragment);

  private:
    std::vector<std::string> _allowed;
};

// The "captureError" calls the host makes to the application end while it lives.
class CaptureErrors : public QObject {
    Q_OBJECT
  public:
    explicit CaptureErrors(ChannelMessenger& messenger);
    ~CaptureErrors() override;

    struct Report {
        std::string source;
        std::string message;
        bool fatal = false;
    };
    const std::vector<Report>& reports() const { return _reports; }
    // Waits until a report from `source` has arrived; fails the test after `timeout`.
    QCoro::Task<Report> next(std::string source,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

  signals:
    void arrived();

  private:
    MethodChannel _channel;
    std::vector<Report> _reports;
};

// A child process, its standard error passed on to the test's, that is killed with the object.
class Child {
  public:
    Child(const QString& program, const QStringList& arguments);

    // The next line the child prints; fails the test after `timeout`.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Kills it at once, as a crash or the kernel would; wait() then reaps it.
    void kill() { _process.kill(); }
    void wait() { _process.wait(); }

  private:
    QString _program;
    Subprocess _process;
};

// What the host tells the application end of `capture` about sound while it lives: devices that
// changed, levels, and what a take lost or noticed.
class SoundCalls : public QObject {
    Q_OBJECT
  public:
    explicit SoundCalls(MethodChannelCapture& capture);
    ~SoundCalls() override;

    std::vector<SoundDeviceLists> devices;
    std::vector<SoundLevel> levels;
    std::vector<CaptureError> errors;

    // Waits until `done` holds, checked whenever a call arrives; false after `timeout`.
    QCoro::Task<bool> until(std::function<bool()> done,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));

  signals:
    void arrived();

  private:
    MethodChannelCapture& _capture;
};

// An animated window of another process (so the host lists it); `id` is its X window.
struct PeerWindow {
    std::unique_ptr<Child> child;
    std::int64_t id = 0;
};
PeerWindow showPeerWindow(const std::string& title, int x, int y, int w, int h);
QString peerProgram();

// A 440 Hz tone into the default sink for as long as the object lives.
std::unique_ptr<Child> playTone();

// A PulseAudio server on a socket of its own with two null sinks, "first" (the default, described
// "First") and "second" ("Second"), whose monitors carry what is played into them.
// Stopped with the object if the test has not stopped it.
class PrivateSoundServer {
  public:
    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    const QString& address() const { return _address; }

    // Adds a null sink `name` described as `description` (one word).
    void addSink(const QString& name, const QString& description);
    // Unloads the null sink `name` with its monitor.
    void removeSink(const QString& name);
    void stop();
    // A sine of `frequency` Hz at 1/8 of full scale (-18.06 dBFS) into `sink`, for as long as the
    // child lives.
    std::unique_ptr<Child> playTone(const QString& sink, int frequency) const;

  private:
    QString pactl(QStringList arguments);

    QTemporaryDir _folder;
    QString _address;
    bool _running = true;
};

// Points PULSE_SERVER, which the host's sound connections follow, at `address` while it lives.
class SoundServerAddress {
  public:
    explicit SoundServerAddress(const QString& address);
    ~SoundServerAddress();
    SoundServerAddress(const SoundServerAddress&) = delete;
    SoundServerAddress& operator=(const SoundServerAddress&) = delete;

  private:
    std::string _saved;
};

// The power of `frequency` Hz (a whole multiple of 10 Hz) in the movie's first sound track, mixed
// to one channel, as a fraction of the sound's whole power: near 1 for a pure tone of that
// frequency, near 0 without it (and 0 for silence).
double toneShare(const std::string& path, double frequency);

struct StreamInfo {
    std::string codec;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    double end = 0;   // where its last packet ends: what plays
    long frames = 0;  // packets counted by ffprobe
};

struct MovieInfo {
    std::vector<StreamInfo> video;
    std::vector<StreamInfo> audio;
};

// What ffprobe reads in the file; fails the test when ffprobe cannot read it.
MovieInfo probeMovie(const std::string& path);
// Presentation times of the video keyframes, in seconds.
std::vector<double> keyframeTimes(const std::string& path);
// A PNG picture the host sent, as 32-bit RGB; fails the test when it does not decode.
QImage decodePng(const QByteArray& bytes);
// ffmpeg's volumedetect mean volume of the audio, in dB.
double meanVolumeDb(const std::string& path);
// Runs a program to its end; gives its standard output. Fails the test on a non-zero exit.
QByteArray run(const QString& program, const QStringList& arguments);

QCoro::Task<void> delay(std::chrono::milliseconds duration);

// A host and its application-side client on one channel, in a fresh HOME; fails a test in which
// FFmpeg logged an error.
class HostTest : public ::testing::Test {
  protected:
    HostTest();
    void TearDown() override;

    // The first display that "listSources" names.
    CaptureSource firstDisplay();
    std::string moviePath(const std::string& name) const;

    TempHome home;
    FfmpegErrors ffmpegErrors;
    ChannelMessenger messenger;
    QWidget window;
    std::unique_ptr<host::CaptureHost> captureHost;
    MethodChannelCapture capture{messenger};
};

}  // namespace brimloft::test
