// The sound server's devices and their levels, for the recorder's sound rows: one connection on a
// thread of its own, subscribed to the server's source, sink and server events, so that devices
// that come and go are told at once and nothing polls. On request it also measures the peak level
// of a few sources, each through a record stream the server reduces to 20 peaks a second, which
// costs next to nothing and stops as soon as nobody asks.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/pulse_handles.h"

namespace brimloft::host {

struct SoundDevice {
    std::string id;     // the server's stable name of the source
    std::string label;  // the server's description, for people
    bool operator==(const SoundDevice&) const = default;
};

struct SoundDeviceList {
    bool reachable = false;
    std::vector<SoundDevice> microphones;  // sources that are not a sink's monitor
    std::vector<SoundDevice> outputs;      // each sink by its monitor, which carries what it plays
    bool operator==(const SoundDeviceList&) const = default;
};

// The server's own names of its default input and of its default output's monitor.
inline constexpr const char* kDefaultMicrophone = "@DEFAULT_SOURCE@";
inline constexpr const char* kDefaultOutput = "@DEFAULT_MONITOR@";

// A peak of `peak` (full scale 1) in dBFS, with silence at kSilenceDb.
inline constexpr double kSilenceDb = -100.0;
double peakDb(float peak);

class SoundDevices {
  public:
    // Both are called on the devices' thread. `changed`: the devices, first when they are known
    // and then whenever they change (unreachable once, when the server cannot be reached or goes
    // away, after which the thread ends). `level`: the peak of the source at `index` of the last
    // measure() call, in dBFS, about 20 times a second each.
    using Changed = std::function<void(const SoundDeviceList& devices)>;
    using Level = std::function<void(std::size_t index, double peakDb)>;

    SoundDevices(Changed changed, Level level);
    // Stops and waits for the thread. Not on the devices' thread.
    ~SoundDevices();
    SoundDevices(const SoundDevices&) = delete;
    SoundDevices& operator=(const SoundDevices&) = delete;

    // Any thread: measures these sources from now on, instead of those measured before; none stops
    // measuring. A source that goes away is no longer measured.
    void measure(std::vector<std::string> sources);
    // Whether the thread has ended because the server could not be reached or went away.
    bool ended() const { return _ended.load(); }

  private:
    struct Meter;

    void run();
    // The loop's poll: returns at once when a request is already waiting.
    int poll(pollfd* fds, unsigned long count, int timeout);
    void onState();
    void listDevices();
    void devicesListed();
    void applyMeasure();
    void read(Meter& meter);

    Changed _changed;
    Level _level;
    PulseMainloop _loop;  // runs on the devices' thread; only woken from others
    PulseContext _context;
    bool _ready = false;
    // The listing under way: both its operations, and what they found so far.
    PulseOperation _sinkListing;
    PulseOperation _sourceListing;
    bool _listAgain = false;
    SoundDeviceList _found;
    std::optional<SoundDeviceList> _told;
    std::vector<std::unique_ptr<Meter>> _meters;

    std::mutex _mutex;  // guards _wanted
    std::optional<std::vector<std::string>> _wanted;
    std::atomic<bool> _stopping = false;
    std::atomic<bool> _ended = false;
    std::thread _thread;  // last: starts once everything else is set up
};

}  // namespace brimloft::host
