// Watches the sound server a take records from, for as long as the take runs: one connection,
// subscribed to the server's source events, on a thread of its own. The server moves a stream
// whose device went away to another device, and a stream of a server that died may wait for data
// for ever: neither reaches the sound threads as an error, so the watch tells of both.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/pulse_handles.h"

namespace brimloft::host {

class SoundWatch {
  public:
    // Called on the watch's thread, at most once per source, when source `index` of `sources`
    // is gone; `serverReachable` is false when the server itself went away (or never answered).
    using Lost = std::function<void(std::size_t index, bool serverReachable)>;

    // Starts watching the sources named (the sound server's names); connects on its own thread.
    SoundWatch(std::vector<std::string> sources, Lost lost);
    // Stops watching and waits for the thread. Called from another thread than the watch's.
    ~SoundWatch();
    SoundWatch(const SoundWatch&) = delete;
    SoundWatch& operator=(const SoundWatch&) = delete;

  private:
    void run();
    void onState();
    void onSourceEvent();
    void listSources();
    void sourcesListed(const std::vector<std::string>& present);
    void loseAll(bool serverReachable);

    std::vector<std::string> _sources;
    Lost _lost;
    std::vector<bool> _told;  // per source; the watch's thread only
    PulseMainloop _loop;      // runs on the watch's thread; only woken from others
    PulseContext _context;
    PulseOperation _listing;  // the source list being read, if any
    bool _listAgain = false;  // sources changed while they were being listed
    std::vector<std::string> _present;
    std::atomic<bool> _stopping = false;
    std::thread _thread;  // last: starts once everything else is set up
};

}  // namespace brimloft::host
