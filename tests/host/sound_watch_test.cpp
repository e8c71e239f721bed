// The sound watch of a take, against a sound server of the test's own: a watched source that goes
// away is told as lost with the server still there, and a server that goes away loses the rest.
#include "host/recorder/sound_watch.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <vector>

#include "tests/support/subprocess.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;

// A PulseAudio server on a socket of its own with two null sinks, "first" and "second", whose
// monitors are the sources to watch. Stopped with the object if the test has not stopped it.
class PrivateSoundServer {
  public:
    PrivateSoundServer() : _address("unix:" + _folder.path() + "/native") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PULSE_RUNTIME_PATH", _folder.path());
        environment.insert("PULSE_STATE_PATH", _folder.path());
        // The test session's own server holds PulseAudio's name on the session bus.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        // Daemonized, it returns once the server listens.
        Subprocess server(
            "pulseaudio",
            {"--daemonize=yes", "--exit-idle-time=-1", "-n",
             "--log-target=file:" + _folder.path() + "/log", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + _folder.path() + "/native",
             "-L", "module-null-sink sink_name=first", "-L", "module-null-sink sink_name=second"},
            Subprocess::Errors::merged, {}, environment);
        QFile log(_folder.path() + "/log");
        EXPECT_EQ(server.finish(30s), 0)
            << server.output().toStdString()
            << (log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string());
    }
    ~PrivateSoundServer() {
        if (_running) {
            pactl({"exit"});
        }
    }

    const QString& address() const { return _address; }

    // Unloads the null sink `name` with its monitor.
    void removeSink(const QString& name) {
        const QString modules = pactl({"list", "short", "modules"});
        for (const QString& line : modules.split('\n')) {
            if (line.contains("sink_name=" + name)) {
                pactl({"unload-module", line.section('\t', 0, 0)});
            }
        }
    }
    void stop() {
        pactl({"exit"});
        _running = false;
    }

  private:
    QString pactl(QStringList arguments) {
        Subprocess run("pactl", QStringList{"--server", _address} + arguments,
                       Subprocess::Errors::merged);
        EXPECT_EQ(run.finish(30s), 0) << run.output().toStdString();
        return QString::fromUtf8(run.output());
    }

    QTemporaryDir _folder;
    QString _address;
    bool _running = true;
};

// What the watch tells, in order, on its thread.
class Losses {
  public:
    struct Loss {
        std::size_t index;
        bool serverReachable;
        bool operator==(const Loss&) const = default;
        friend void PrintTo(const Loss& loss, std::ostream* out) {
            *out << "source " << loss.index
                 << (loss.serverReachable ? " gone" : " gone with the server");
        }
    };

    host::SoundWatch::Lost recorder() {
        return [this](std::size_t index, bool serverReachable) {
            const std::lock_guard lock(_mutex);
            _losses.push_back({index, serverReachable});
            _told.notify_all();
        };
    }
    // The losses told once there are `count`, or after 10 s.
    std::vector<Loss> waitFor(std::size_t count) {
        std::unique_lock lock(_mutex);
        _told.wait_for(lock, 10s, [&] { return _losses.size() >= count; });
        return _losses;
    }
    std::vector<Loss> all() {
        const std::lock_guard lock(_mutex);
        return _losses;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _told;
    std::vector<Loss> _losses;
};

TEST(SoundWatchTest, TellsASourceThatGoesAndThenTheServer) {
    PrivateSoundServer server;
    // The watch connects to the server the environment names, from its own thread: the test's
    // server, from before the watch starts until after it ended.
    const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ::setenv("PULSE_SERVER", server.address().toUtf8().constData(), 1);
    Losses losses;
    {
        const host::SoundWatch watch({"first.monitor", "second.monitor"}, losses.recorder());
        server.removeSink("first");
        EXPECT_EQ(losses.waitFor(1), (std::vector<Losses::Loss>{{0, true}}));
        server.stop();
        EXPECT_EQ(losses.waitFor(2), (std::vector<Losses::Loss>{{0, true}, {1, false}}));
    }
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
    EXPECT_EQ(losses.all().size(), 2u) << "each source is told once";
}

}  // namespace
}  // namespace brimloft::test
