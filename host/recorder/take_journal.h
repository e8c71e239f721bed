// A small journal beside a movie while it is being recorded ("<movie>.journal"), so that a take
// whose application died can be rebuilt with its real pieces. One JSON object per line:
//   {"journal":1,"fps":30,"width":1920,"height":1080,"startedAt":"2026-12-17T03:10:00Z"}
//   {"pause":12345}    the movie time (ms) at which a pause began: a piece ends there
//   {"resume":12345}   recording went on; the movie continues from the same time
// The file appears with the movie (once its first fragment is written), so that no journal is
// left without one. A clean stop removes it; a failed stop or a kill leaves it with the movie.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace brimloft::host {

class TakeJournal {
  public:
    // Starts the journal of the movie at `moviePath`, in memory until `attach`.
    TakeJournal(const std::string& moviePath, int fps, int width, int height);
    ~TakeJournal();
    TakeJournal(const TakeJournal&) = delete;
    TakeJournal& operator=(const TakeJournal&) = delete;

    // The movie is on disk: the journal's file is created beside it. A journal that cannot be
    // written is left out (reported on stderr): it must never stop a take.
    void attach();
    bool attached() const { return _attached.load(); }

    void paused(std::int64_t movieUs);
    void resumed(std::int64_t movieUs);
    // The take ended well: the journal is no longer needed.
    void remove();

    static std::string pathFor(const std::string& moviePath) { return moviePath + ".journal"; }

  private:
    void line(const std::string& text);

    std::mutex _mutex;
    std::string _path;
    std::string _pending;  // what was written before the file exists
    std::FILE* _file = nullptr;
    std::atomic<bool> _attached{false};
};

}  // namespace brimloft::host
