// A second process for the capture host's tests and benchmark, so that what is recorded does not
// belong to the process under test:
//   host_test_peer window TITLE X Y W H     an animated window; prints "ready <window id>"
//   host_test_peer flash PERIOD_MS W H      a black window at the top left that lights up for
//                                           80 ms every PERIOD_MS while a beep of the same 80 ms
//                                           plays, white at first and 1.5 grey levels darker each
//                                           millisecond after; prints "ready <window id>"
//   host_test_peer record PATH FPS          records the first display through the capture channel;
//                                           prints "recording <microseconds>" once the take runs,
//                                           with the wall-clock time its start was confirmed
//                                           (killed by tests)
//   host_test_peer pattern W H [still]     a window of plain grey at the top left, drawn with the
//                                           X server's own fills (no picture sent per frame), with
//                                           bands moving across it about 60 times a second unless
//                                           "still"; prints "ready <window id>"
//   host_test_peer take PATH FPS SECONDS [sound] [edge=N] [nocursor] [clicks]
//                                           records the first display (and the sound when asked)
//                                           for SECONDS with the capture threads directly, at a
//                                           longest edge of N (1920), without the pointer or with
//                                           click rings when asked, and prints their frame counts
//   host_test_peer portal-take PATH FPS SECONDS
//                                           the same take of the display the desktop's
//                                           screen-cast portal shares (Wayland)
//   host_test_peer portal-gst PATH SECONDS [PRESET CRF]
//                                           records the display the portal shares with a
//                                           GStreamer pipeline on the same kind of stream, at
//                                           ultrafast or at PRESET and constant quality CRF
extern "C" {
#include <libavutil/log.h>
#include <libavutil/time.h>
}

#include <fcntl.h>
#include <unistd.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/start_detached.h"
#include "host/capture_host.h"
#include "host/recorder/recording.h"
#include "host/wayland/pipewire_picture.h"
#include "host/wayland/screencast_portal.h"
#include "host/x11_display.h"
#include "host_client/capture_channel.h"

namespace {

using namespace brimloft;

// Prints "ready <window id>" once the window's first picture is on the X server, where another
// client's grab sees it. Painting alone is not enough: the picture goes out when the paint has
// been flushed, and a busy machine may run the test's grab in between. The flush follows the paint
// at once; the round trip after it on the toolkit's own connection returns only when the server
// has drawn everything sent before. On Wayland the picture is committed with the paint, and the
// compositor shows it with its next frame.
void announceOnceDrawn(QWidget& window) {
    QTimer::singleShot(0, &window, [&window] {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_connection_t* connection = x11->connection();
            std::free(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
}

// Moving bars and a frame counter: every frame differs from the one before.
class MovingPicture : public QWidget {
  public:
    MovingPicture() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&_timer, &QTimer::timeout, this, [this] {
            ++_frame;
            update();
        });
        _timer.start(16);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(20, 40, 90));
        const int w = width();
        for (int i = 0; i < 6; ++i) {
            const int x = (_frame * (3 + i) + i * w / 6) % std::max(1, w);
            painter.fillRect(x, i * height() / 6, w / 8, height() / 6,
                             QColor::fromHsv((i * 60 + _frame) % 360, 200, 230));
        }
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(std::max(12, height() / 10));
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(_frame));
        if (!_announced) {
            _announced = true;
            announceOnceDrawn(*this);
        }
    }

  private:
    QTimer _timer;
    int _frame = 0;
    bool _announced = false;
};

// A flash-and-beep source: a thread plays a 1 kHz beep of 80 ms every period into the sound
// server's default output, paced by the server itself, and the window turns white for the same
// 80 ms at the moment each beep is heard (the server's latency is asked for every beep), black
// otherwise. Picture and sound come from one clock, so their offset does not move by itself.
// While lit the window darkens by kFadePerMs grey levels a millisecond, redrawn every millisecond,
// so that the first grabbed picture of a flash tells how long after the flash it was grabbed.
class FlashAndBeep : public QWidget {
  public:
    explicit FlashAndBeep(int periodMs) : _periodFrames(periodMs * kRate / 1000) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        _fade.setTimerType(Qt::PreciseTimer);
        _fade.setInterval(1);
        connect(&_fade, &QTimer::timeout, this, [this] { repaint(); });
        _player = std::thread([this] { play(); });
    }
    ~FlashAndBeep() override {
        _quit = true;
        _player.join();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor colour = Qt::black;
        if (_white) {
            const double grey = 255 - kFadePerMs * static_cast<double>(_lit.nsecsElapsed()) / 1e6;
            const int level = std::clamp(static_cast<int>(std::lround(grey)), 0, 255);
            colour = QColor(level, level, level);
        }
        painter.fillRect(rect(), colour);
        if (!_announced) {
            _announced = true;
            announceOnceDrawn(*this);
        }
    }

  private:
    static constexpr int kRate = 48000;
    static constexpr int kBeepFrames = kRate * 80 / 1000;
    static constexpr int kChunkFrames = kRate / 200;  // 5 ms

    static constexpr double kFadePerMs = 1.5;

    void flash(bool white) {
        _white = white;
        if (white) {
            _lit.start();
            _fade.start();
        } else {
            _fade.stop();
        }
        repaint();
    }

    void play() {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.tlength = kChunkFrames * 2 * 4;  // about 20 ms in the server
        buffer.prebuf = static_cast<std::uint32_t>(-1);
        buffer.minreq = static_cast<std::uint32_t>(-1);
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "Brimloft test", PA_STREAM_PLAYBACK, nullptr,
                                          "beeps", &sampleFormat, nullptr, &buffer, &error);
        if (stream == nullptr) {
            std::fprintf(stderr, "no sound: %s\n", pa_strerror(error));
            return;
        }
        std::vector<std::int16_t> chunk(kChunkFrames);
        std::int64_t frame = 0;
        while (!_quit) {
            int onset = -1;
            for (int i = 0; i < kChunkFrames; ++i, ++frame) {
                const std::int64_t phase = frame % _periodFrames;
                if (phase == 0) {
                    onset = i;
                }
                chunk[static_cast<std::size_t>(i)] =
                    phase < kBeepFrames ? static_cast<std::int16_t>(
                                              16000 * std::sin(2 * M_PI * 1000.0 *
                                                               static_cast<double>(phase) / kRate))
                                        : 0;
            }
            if (pa_simple_write(stream, chunk.data(), chunk.size() * 2, &error) < 0) {
                break;
            }
            if (onset >= 0) {
                // Heard once what is queued before it has played.
                const pa_usec_t latency = pa_simple_get_latency(stream, &error);
                const auto untilHeard =
                    std::chrono::microseconds(latency) -
                    std::chrono::microseconds(static_cast<std::int64_t>(kChunkFrames - onset) *
                                              1000000 / kRate);
                const int ms = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(untilHeard).count()));
                QMetaObject::invokeMethod(this, [this, ms] {
                    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this] {
                        flash(true);
                        QTimer::singleShot(80, Qt::PreciseTimer, this, [this] { flash(false); });
                    });
                });
            }
        }
        pa_simple_free(stream);
    }

    std::int64_t _periodFrames;
    std::atomic<bool> _quit{false};
    std::thread _player;
    bool _white = false;
    QElapsedTimer _lit;
    QTimer _fade;
    bool _announced = false;
};

std::int64_t firstDisplay() {
    const host::XcbConnection x;
    return host::listMonitors(x).front().id;
}

QCoro::Task<void> recordUntilKilled(MethodChannelCapture& capture, std::string path, int fps) {
    CaptureSource display{"display", firstDisplay(), "", std::nullopt};
    try {
        co_await capture.start(display, path, true, false, 1920, fps);
        // On the clock the take's stamps use; the take began just before the host confirmed.
        std::printf("recording %lld\n", static_cast<long long>(av_gettime()));
    } catch (const std::exception& error) {
        std::printf("failed %s\n", error.what());
    }
    std::fflush(stdout);
}

// A window the X server fills itself: plain grey, and unless `still`, six bands that move across
// it, each frame a few rectangle fills. Costs the server little even at 3840×2160, so that a
// benchmark measures the recorder rather than what it records.
int pattern(int width, int height, bool still) {
    const host::XcbConnection x;
    xcb_connection_t* c = x.get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t grey = 0x808080;
    const std::uint32_t values[] = {grey, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 0, 0,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready %u\n", window);
    std::fflush(stdout);
    if (still) {
        for (;;) {
            ::pause();
        }
    }
    const int bandW = std::max(1, width / 8);
    const int bandH = std::max(1, height / 6);
    for (int frame = 0;; ++frame) {
        for (int i = 0; i < 6; ++i) {
            const int before = ((frame - 1) * (6 + 2 * i) + i * width / 6) % std::max(1, width);
            const int now = (frame * (6 + 2 * i) + i * width / 6) % std::max(1, width);
            const xcb_rectangle_t old{static_cast<std::int16_t>(before),
                                      static_cast<std::int16_t>(i * bandH),
                                      static_cast<std::uint16_t>(bandW),
                                      static_cast<std::uint16_t>(bandH)};
            const xcb_rectangle_t band{static_cast<std::int16_t>(now),
                                       static_cast<std::int16_t>(i * bandH),
                                       static_cast<std::uint16_t>(bandW),
                                       static_cast<std::uint16_t>(bandH)};
            const std::uint32_t background[] = {grey};
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, background);
            xcb_poly_fill_rectangle(c, window, gc, 1, &old);
            const std::uint32_t colour[] = {static_cast<std::uint32_t>(
                (((frame * 5 + i * 40) & 0xff) << 16) | ((i * 40) << 8) | (255 - i * 30))};
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
            xcb_poly_fill_rectangle(c, window, gc, 1, &band);
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c) != 0) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

int usage() {
    std::fprintf(
        stderr,
        "usage: host_test_peer window TITLE X Y W H | flash PERIOD_MS W H | record PATH FPS | "
        "pattern W H [still] | take PATH FPS SECONDS [sound] [edge=N] [nocursor] [clicks] | "
        "portal-take PATH FPS SECONDS | portal-gst PATH SECONDS [PRESET CRF]\n");
    return 2;
}

void printSummary(const host::RecordingSummary& summary) {
    std::printf(
        "frames_written=%lld frames_missed=%lld frames_duplicated=%lld frames_repeated=%lld "
        "duration_ms=%lld preset=%s crf=%d\n",
        static_cast<long long>(summary.framesWritten), static_cast<long long>(summary.framesMissed),
        static_cast<long long>(summary.framesDuplicated),
        static_cast<long long>(summary.framesRepeated), static_cast<long long>(summary.durationMs),
        host::kVideoPreset, host::kVideoCrf);
    std::fflush(stdout);
}

int take(const QStringList& arguments) {
    if (arguments.size() < 5) {
        return usage();
    }
    av_log_set_level(AV_LOG_WARNING);
    host::RecordingRequest request;
    request.kind = "display";
    request.id = firstDisplay();
    request.path = arguments[2].toStdString();
    request.fps = arguments[3].toInt();
    request.maxEdge = 1920;
    for (const QString& option : arguments.mid(5)) {
        if (option == "sound") {
            request.mic = request.systemAudio = true;
        } else if (option.startsWith("edge=")) {
            request.maxEdge = option.mid(5).toInt();
        } else if (option == "nocursor") {
            request.showCursor = false;
        } else if (option == "clicks") {
            request.highlightClicks = true;
        } else {
            return usage();
        }
    }
    auto recording = host::Recording::start(request);
    QTimer::singleShot(std::chrono::milliseconds(arguments[4].toInt() * 1000), Qt::PreciseTimer,
                       [&] {
                           printSummary(recording->stop());
                           QCoreApplication::quit();
                       });
    return QCoreApplication::exec();
}

// Shares a display through the desktop's portal; the desktop's chooser picks which.
QCoro::Task<host::ScreenCast> shareDisplay() {
    host::ScreenCastPortal portal;
    // Named first: GCC 12 destroys a temporary in a co_await's arguments twice.
    host::ScreenCastRequest request;
    co_return co_await portal.open(std::move(request));
}

// Ends the program with `code`, or with 1 and the reason when the work threw.
QCoro::Task<void> exitWith(QCoro::Task<int> work) {
    int code = 1;
    try {
        code = co_await std::move(work);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
    }
    QCoreApplication::exit(code);
}

QCoro::Task<int> portalTake(std::string path, int fps, std::chrono::seconds length) {
    host::ScreenCast cast = co_await shareDisplay();
    host::RecordingRequest request;
    request.kind = "display";
    request.path = std::move(path);
    request.fps = fps;
    request.maxEdge = 1920;
    auto pictures = std::make_unique<host::PipeWirePicture>(std::move(cast.remote), cast.node,
                                                            std::nullopt, fps);
    auto recording = host::Recording::start(request, {}, std::move(pictures));
    co_await QCoro::sleepFor(length);
    printSummary(recording->stop());
    co_return 0;
}

// `preset` and `crf` empty: x264enc's own rate control at the ultrafast preset; else constant
// quality `crf` at `preset`, the settings takes use.
QCoro::Task<int> portalReference(QString path, std::chrono::seconds length, QString preset,
                                 QString crf) {
    host::ScreenCast cast = co_await shareDisplay();
    // The pipeline reads the stream through the same remote, which it inherits.
    ::fcntl(cast.remote.get(), F_SETFD, 0);
    QProcess pipeline;
    pipeline.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList encoder{"x264enc", "speed-preset=" + (preset.isEmpty() ? "ultrafast" : preset)};
    if (!crf.isEmpty()) {
        encoder << "pass=qual" << "quantizer=" + crf;
    }
    pipeline.start("gst-launch-1.0", QStringList{"-e", "-q", "pipewiresrc",
                                                 QString("fd=%1").arg(cast.remote.get()),
                                                 QString("path=%1").arg(cast.node),
                                                 "do-timestamp=true", "!", "videoconvert", "!"}
                                         << encoder
                                         << QStringList{"!", "mp4mux", "!", "filesink",
                                                        "location=" + path});
    if (!co_await qCoro(pipeline).waitForStarted()) {
        throw std::runtime_error("gst-launch-1.0 did not start");
    }
    co_await QCoro::sleepFor(length);
    // An interrupt makes gst-launch-1.0 -e end the stream, so that the movie is finished.
    ::kill(static_cast<pid_t>(pipeline.processId()), SIGINT);
    co_await qCoro(pipeline).waitForFinished(std::chrono::seconds(30));
    co_return pipeline.exitStatus() == QProcess::NormalExit ? pipeline.exitCode() : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == "take") {
        // Only the capture threads: no windows, no display connection of the toolkit's own.
        QCoreApplication application(argc, argv);
        return take(QCoreApplication::arguments());
    }
    if (mode == "pattern" && (argc == 4 || argc == 5)) {
        return pattern(std::atoi(argv[2]), std::atoi(argv[3]),
                       argc == 5 && std::string(argv[4]) == "still");
    }
    if (mode == "portal-take" && argc == 5) {
        QCoreApplication application(argc, argv);
        av_log_set_level(AV_LOG_WARNING);
        const QStringList arguments = QCoreApplication::arguments();
        startDetached(exitWith(portalTake(arguments[2].toStdString(), arguments[3].toInt(),
                                          std::chrono::seconds(arguments[4].toInt()))));
        return QCoreApplication::exec();
    }
    if (mode == "portal-gst" && (argc == 4 || argc == 6)) {
        QCoreApplication application(argc, argv);
        const QStringList arguments = QCoreApplication::arguments();
        startDetached(exitWith(portalReference(arguments[2],
                                               std::chrono::seconds(arguments[3].toInt()),
                                               arguments.value(4), arguments.value(5))));
        return QCoreApplication::exec();
    }
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (mode == "window" && arguments.size() == 7) {
        MovingPicture picture;
        picture.setWindowTitle(arguments[2]);
        picture.setGeometry(arguments[3].toInt(), arguments[4].toInt(), arguments[5].toInt(),
                            arguments[6].toInt());
        picture.show();
        return QApplication::exec();
    }
    if (mode == "flash" && arguments.size() == 5) {
        FlashAndBeep flashes(std::max(200, arguments[2].toInt()));
        flashes.setWindowTitle("Flashes");
        flashes.setGeometry(0, 0, arguments[3].toInt(), arguments[4].toInt());
        flashes.show();
        return QApplication::exec();
    }
    if (mode == "record" && arguments.size() == 4) {
        ChannelMessenger messenger;
        QWidget window;
        host::CaptureHost captureHost(messenger, window);
        MethodChannelCapture capture(messenger);
        auto recording =
            recordUntilKilled(capture, arguments[2].toStdString(), arguments[3].toInt());
        return QApplication::exec();
    }
    return usage();
}
