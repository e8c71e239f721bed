// The sound watch of a take, against a sound server of the test's own: a watched source that goes
// away is told as lost with the server still there, and a server that goes away loses the rest.
#include "host/recorder/sound_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <vector>

#include "tests/host/host_fixture.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;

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
