/*
 * Support for the host tests: a fixture owning a CaptureHost, helpers that record what the host
 * reports, child processes, and measurements of recorded movies. FfmpegErrors swaps FFmpeg's
 * process-wide log callback for one that fills a mutex-guarded list, and HostTest::TearDown fails
 * the test for every line no fragment allows. CaptureErrors and SoundCalls store each report or
 * callback and then emit arrived. Their waiting loops re-check after each emission through
 * nextSignal, all under one deadline per wait. External tools (the peer program, ffmpeg, ffprobe,
 * pactl, a private PulseAudio server) run through Subprocess, and a nonzero exit is recorded as an
 * expectation failure rather than thrown.
 */
#include "tests/host/host_fixture.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

// FFmpeg's log callback has no user pointer; the lines land here while an FfmpegErrors lives.
std::mutex logMutex;
// Cleared whenever an FfmpegErrors is built, and only touched under logMutex because FFmpeg may
// call the callback from any thread.
std::vector<std::string> logLines;

void recordLog(void* context, int level, const char* format, va_list arguments) {
    // Lower AV_LOG levels are more severe, so only errors and worse are kept; warnings and info
    // are dropped.
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[1024];
    int prefix = 1;
    // With prefix set to 1, the line starts with the context's name, and a message longer than the
    // buffer is cut to 1023 characters.
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
    const std::lock_guard lock(logMutex);
    logLines.emplace_back(line);
}

// Resumes at the next `signal` of `sender`, or at `deadline`. QCoro's wait for a signal with a
// timeout queues one resumption per emission: two emissions in one turn of the event loop (levels
// come in bursts) resume the waiting coroutine a second time after it has moved on, and the process
// jumps into a dead frame. A timer of this wait's own, restarted at once by every emission, resumes
// it exactly once, and its connection goes with it.
template <typename Sender, typename Signal>
QCoro::Task<void> nextSignal(Sender* sender, Signal signal, QDeadlineTimer deadline) {
    QTimer wake;
    wake.setSingleShot(true);
    // Each emission restarts the one timer at zero delay, so a burst of emissions still ends in a
    // single timeout; the connection's context is `wake`, so it dies with this frame.
    QObject::connect(sender, signal, &wake, [&wake] { wake.start(0); });
    // Kept to at least 1 ms, because an expired deadline reports no time left; callers check
    // hasExpired before waiting again.
    wake.start(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    co_await wake;
}

}  // namespace

FfmpegErrors::FfmpegErrors() {
    {
        const std::lock_guard lock(logMutex);
        // Lines from before this object existed are discarded before the callback goes in.
        logLines.clear();
    }
    av_log_set_callback(recordLog);
}

FfmpegErrors::~FfmpegErrors() {
    av_log_set_callback(av_log_default_callback);
}

// Returns every recorded line that contains none of the allowed fragments as a substring; allowing
// "Broken pipe" hides any line with those words anywhere in it.
std::vector<std::string> FfmpegErrors::lines() const {
    const std::lock_guard lock(logMutex);
    std::vector<std::string> kept;
    for (const std::string& line : logLines) {
        const bool allowed = std::any_of(_allowed.begin(), _allowed.end(), [&](const auto& part) {
            return line.find(part) != std::string::npos;
        });
        if (!allowed) {
            kept.push_back(line);
        }
    }
    return kept;
}

void FfmpegErrors::allow(std::string fragment) {
    _allowed.push_back(std::move(fragment));
}

CaptureErrors::CaptureErrors(ChannelMessenger& messenger)
    : _channel(messenger, "brimloft/capture", ChannelEnd::app) {
    // Stands in for the app's side of the channel: captureError calls are recorded and answered
    // with null, and every other method also gets null.
    _channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<ChannelValue> {
        if (call.method != "captureError") {
            co_return ChannelValue{};  // hotkeys: not part of these tests
        }
        const ChannelMap& arguments = call.arguments.asMap();
        // A captureError call must carry source, message and fatal; each lookup is dereferenced
        // without a check.
        _reports.push_back(Report{arguments.find("source")->asString(),
                                  arguments.find("message")->asString(),
                                  arguments.find("fatal")->asBool()});
        emit arrived();
        co_return ChannelValue{};
    });
}

CaptureErrors::~CaptureErrors() {
    // Removes the handler, whose lambda captures `this`, before the object goes away.
    _channel.setMethodCallHandler({});
}

// Returns the earliest stored report from `source`, rescanning all reports after each arrival.
// Reports are never removed, so asking twice gives the same report. When the deadline passes, the
// test fails and an empty Report comes back.
QCoro::Task<CaptureErrors::Report> CaptureErrors::next(std::string source,
                                                       std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    for (;;) {
        for (const Report& report : _reports) {
            if (report.source == source) {
                co_return report;
            }
        }
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "no captureError from " << source;
            co_return Report{};
        }
        co_await nextSignal(this, &CaptureErrors::arrived, deadline);
    }
}

SoundCalls::SoundCalls(MethodChannelCapture& capture) : _capture(capture) {
    // Device lists, levels and errors are appended to public vectors, and each one emits arrived
    // so that until() checks its condition again.
    _capture.setSoundHandlers(
        [this](SoundDeviceLists lists) {
            devices.push_back(std::move(lists));
            emit arrived();
        },
        [this](SoundLevel level) {
            levels.push_back(std::move(level));
            emit arrived();
        });
    _capture.setCaptureErrorHandler([this](CaptureError error) {
        errors.push_back(std::move(error));
        emit arrived();
    });
}

SoundCalls::~SoundCalls() {
    // Empty handlers, so the capture no longer calls into this object once it is destroyed.
    _capture.setSoundHandlers({}, {});
    _capture.setCaptureErrorHandler({});
}

// Checks `done` before every wait, so it returns true at once if the condition already holds. It
// returns false on timeout without failing the test, leaving the verdict to the caller.
QCoro::Task<bool> SoundCalls::until(std::function<bool()> done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            co_return false;
        }
        co_await nextSignal(this, &SoundCalls::arrived, deadline);
    }
    co_return true;
}

Child::Child(const QString& program, const QStringList& arguments)
    : _program(program), _process(program, arguments, Subprocess::Errors::passedOn) {
    // An empty start error means the process launched.
    EXPECT_EQ(_process.startError(), "");
}

std::string Child::readLine(std::chrono::milliseconds timeout) {
    const std::optional<std::string> line = _process.readLine(timeout);
    if (!line) {
        ADD_FAILURE() << "no line from " << _program.toStdString();
        return {};
    }
    // Trimmed, so a trailing newline or carriage return does not end up in comparisons.
    return QString::fromStdString(*line).trimmed().toStdString();
}

QString peerProgram() {
    // The peer program's path is fixed at build time by this macro.
    return QStringLiteral(BRIMLOFT_HOST_TEST_PEER_PATH);
}

PeerWindow showPeerWindow(const std::string& title, int x, int y, int w, int h) {
    PeerWindow peer;
    peer.child = std::make_unique<Child>(
        peerProgram(), QStringList{"window", QString::fromStdString(title), QString::number(x),
                                   QString::number(y), QString::number(w), QString::number(h)});
    // The peer announces itself with "ready <id>"; for "ready 4194305" the id becomes 4194305. A
    // shorter line fails the expectation and leaves the id at its default.
    const std::string line = peer.child->readLine();
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
    if (line.size() > 6) {
        peer.id = std::stoll(line.substr(6));
    }
    return peer;
}

std::unique_ptr<Child> playTone() {
    return std::make_unique<Child>(
        "ffmpeg", QStringList{"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000", "-f", "pulse", "tone"});
}

// Runtime and state paths in the temporary folder keep this server apart from the session's. With
// -n the default script is skipped, so the server has only the socket protocol (anonymous clients)
// and the null sinks "first" and "second". An idle time of -1 keeps it alive without clients.
PrivateSoundServer::PrivateSoundServer() : _address("unix:" + _folder.path() + "/native") {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_RUNTIME_PATH", _folder.path());
    environment.insert("PULSE_STATE_PATH", _folder.path());
    // The test session's own server holds PulseAudio's name on the session bus, which the server
    // would also find through the X display.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.remove("DISPLAY");
    // Daemonized, it returns once the server listens.
    Subprocess server(
        "pulseaudio",
        {"--daemonize=yes", "--exit-idle-time=-1", "-n",
         "--log-target=file:" + _folder.path() + "/log", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + _folder.path() + "/native", "-L",
         "module-null-sink sink_name=first sink_properties=device.description=First", "-L",
         "module-null-sink sink_name=second sink_properties=device.description=Second"},
        Subprocess::Errors::merged, {}, environment);
    QFile log(_folder.path() + "/log");
    // On failure the message includes the server's output and its log file, if the file can be
    // read.
    EXPECT_EQ(server.finish(std::chrono::seconds(30)), 0)
        << server.output().toStdString()
        << (log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string());
    pactl({"set-default-sink", "first"});
}

PrivateSoundServer::~PrivateSoundServer() {
    // stop() may already have told the server to exit.
    if (_running) {
        pactl({"exit"});
    }
}

void PrivateSoundServer::addSink(const QString& name, const QString& description) {
    pactl({"load-module", "module-null-sink", "sink_name=" + name,
           "sink_properties=device.description=" + description});
}

// In `pactl list short modules` the first word of each line is the module index, so a line such as
// "23 module-null-sink sink_name=third …" unloads module 23. The whole word must match, so the
// name "fir" does not remove "first".
void PrivateSoundServer::removeSink(const QString& name) {
    const QString modules = pactl({"list", "short", "modules"});
    for (const QString& line : modules.split('\n')) {
        const QStringList words = line.split(QRegularExpression("\\s+"));
        if (words.contains("sink_name=" + name)) {
            pactl({"unload-module", words.front()});
        }
    }
}

void PrivateSoundServer::stop() {
    pactl({"exit"});
    _running = false;
}

// Like the free playTone, but aimed at this server's socket and one named sink at `frequency`.
std::unique_ptr<Child> PrivateSoundServer::playTone(const QString& sink, int frequency) const {
    return std::make_unique<Child>(
        "ffmpeg", QStringList{"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                              QString("sine=frequency=%1:sample_rate=48000").arg(frequency), "-f",
                              "pulse", "-server", _address, "-device", sink, "tone"});
}

QString PrivateSoundServer::pactl(QStringList arguments) {
    // The server is named on each call, so PULSE_SERVER has no effect here.
    Subprocess run("pactl", QStringList{"--server", _address} + arguments,
                   Subprocess::Errors::merged);
    EXPECT_EQ(run.finish(std::chrono::seconds(30)), 0) << run.output().toStdString();
    return QString::fromUtf8(run.output());
}

// Saves the current PULSE_SERVER value and sets the new one for this object's lifetime; the
// destructor puts the saved value back.
SoundServerAddress::SoundServerAddress(const QString& address)
    : _saved(std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "") {
    ::setenv("PULSE_SERVER", address.toUtf8().constData(), 1);
}

SoundServerAddress::~SoundServerAddress() {
    ::setenv("PULSE_SERVER", _saved.c_str(), 1);
}

// Decodes the first audio stream to mono 48 kHz floats and returns the share of the sound's energy
// that lies at `frequency`. Only whole 4800-sample blocks count toward either sum. A pure sine of
// amplitude A gives N·A²/2 on both sides of each block, so the share is 1, and silence gives 0.
double toneShare(const std::string& path, double frequency) {
    constexpr int kRate = 48000;
    const QByteArray raw =
        run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(path), "-map", "0:a:0",
                       "-ac", "1", "-ar", QString::number(kRate), "-f", "f32le", "-"});
    const auto count = static_cast<std::size_t>(raw.size()) / sizeof(float);
    if (count == 0) {
        ADD_FAILURE() << path << " has no sound";
        return 0.0;
    }
    std::vector<float> samples(count);
    std::memcpy(samples.data(), raw.data(), count * sizeof(float));
    // Goertzel's filter over blocks of 100 ms, which hold whole periods of any whole-10-Hz tone:
    // a dropout or a skip in the sound costs only its block.
    constexpr std::size_t kBlock = kRate / 10;
    // For 440 Hz this is 2·cos(2π·440/48000) ≈ 1.9967.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / kRate);
    double tone = 0.0;
    double total = 0.0;
    for (std::size_t start = 0; start + kBlock <= count; start += kBlock) {
        // The filter state restarts in every block, so one block's damage does not spill into the
        // next.
        double previous = 0.0;
        double beforePrevious = 0.0;
        for (std::size_t i = start; i < start + kBlock; ++i) {
            const double current = samples[i] + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
            total += static_cast<double>(samples[i]) * samples[i];
        }
        // A sine's Goertzel power over N samples is N²A²/4 and its plain power N·A²/2.
        tone += 2.0 *
                (previous * previous + beforePrevious * beforePrevious -
                 coefficient * previous * beforePrevious) /
                static_cast<double>(kBlock);
    }
    return total > 0.0 ? tone / total : 0.0;
}

// Waits up to two minutes. A nonzero exit is recorded with the command line and stderr, and
// whatever the program wrote to stdout is still returned.
QByteArray run(const QString& program, const QStringList& arguments) {
    Subprocess process(program, arguments, Subprocess::Errors::kept);
    EXPECT_EQ(process.finish(std::chrono::minutes(2)), 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
        << process.startError() << process.errors().toStdString();
    return process.output();
}

// Reads stream facts from one ffprobe pass and, from a second pass, each stream's end as the
// largest packet pts plus duration. Non-video streams all go into `audio`.
MovieInfo probeMovie(const std::string& path) {
    const QByteArray json =
        run("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                        "stream=index,codec_type,codec_name,pix_fmt,width,height,nb_read_packets",
                        "-of", "json", QString::fromStdString(path)});
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    // Stream durations in the header of a fragmented file need not match what plays; the
    // packets do.
    const QByteArray packets = run(
        "ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,pts_time,duration_time",
                    "-of", "csv=p=0", QString::fromStdString(path)});
    std::map<int, double> ends;
    for (const QByteArray& line : packets.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Each csv line reads "stream_index,pts_time,duration_time"; "0,1.966667,0.033333" raises
        // stream 0's end to 2.0. A field of N/A converts to 0.
        if (fields.size() >= 3) {
            double& end = ends[fields[0].toInt()];
            end = std::max(end, fields[1].toDouble() + fields[2].toDouble());
        }
    }
    MovieInfo info;
    for (const QJsonValue& value : root["streams"].toArray()) {
        const QJsonObject stream = value.toObject();
        StreamInfo entry;
        entry.codec = stream["codec_name"].toString().toStdString();
        entry.pixelFormat = stream["pix_fmt"].toString().toStdString();
        entry.width = stream["width"].toInt();
        entry.height = stream["height"].toInt();
        // A stream with no packets gets an end of 0 from the map's default.
        entry.end = ends[stream["index"].toInt()];
        // ffprobe writes nb_read_packets as a JSON string, so it is read as text.
        entry.frames = stream["nb_read_packets"].toString().toLong();
        (stream["codec_type"].toString() == "video" ? info.video : info.audio).push_back(entry);
    }
    return info;
}

// With -skip_frame nokey only keyframes are decoded, and each output line is one keyframe's time
// in seconds.
std::vector<double> keyframeTimes(const std::string& path) {
    const QByteArray output =
        run("ffprobe",
            {"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
             "frame=pts_time", "-of", "csv=p=0", QString::fromStdString(path)});
    std::vector<double> times;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            times.push_back(line.trimmed().toDouble());
        }
    }
    return times;
}

QImage decodePng(const QByteArray& bytes) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes, "PNG"));
    // Converted to one format so that pixel checks need not care how the PNG was stored; failed
    // loading still returns a converted null image.
    return image.convertToFormat(QImage::Format_RGB32);
}

// volumedetect prints its result to stderr at info level, hence -v info and kept errors; the exit
// code is not checked, and -1000 dB marks a missing result.
double meanVolumeDb(const std::string& path) {
    Subprocess process("ffmpeg",
                       {"-nostdin", "-v", "info", "-i", QString::fromStdString(path), "-map", "0:a",
                        "-af", "volumedetect", "-f", "null", "-"},
                       Subprocess::Errors::kept);
    process.finish(std::chrono::minutes(2));
    const QString log = QString::fromUtf8(process.errors());
    const QRegularExpressionMatch match =
        QRegularExpression("mean_volume: (-?[0-9.]+) dB").match(log);
    EXPECT_TRUE(match.hasMatch()) << log.toStdString();
    return match.hasMatch() ? match.captured(1).toDouble() : -1000.0;
}

QCoro::Task<void> delay(std::chrono::milliseconds duration) {
    // A precise timer: a coarse one may fire 5% early or late, which a 100 ms check notices.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Each test gets a fresh host on the fixture's messenger and window.
HostTest::HostTest() : captureHost(std::make_unique<host::CaptureHost>(messenger, window)) {}

void HostTest::TearDown() {
    // Any FFmpeg error logged during the test that no fragment allowed fails the test here.
    for (const std::string& line : ffmpegErrors.lines()) {
        ADD_FAILURE() << "FFmpeg logged an error: " << line;
    }
}

CaptureSource HostTest::firstDisplay() {
    for (const CaptureSource& source : runTask(capture.listSources())) {
        // The first listed source that is neither a window nor a region is taken as the display.
        if (source.kind != "window" && source.kind != "region") {
            return source;
        }
    }
    ADD_FAILURE() << "no display listed";
    return {};
}

std::string HostTest::moviePath(const std::string& name) const {
    // Every movie lives in the fixture's temporary home folder.
    return home.path() + "/" + name;
}

}  // namespace brimloft::test
