// The host's end of the take's journal (its format: contracts/take_journal_contract.h): the
// header, and a line at every pause and resume. The file appears with the movie (once its first
// fragment is written), so that no journal is left without one. A clean stop removes it; a failed
// stop or a kill leaves it with the movie, for the app to read. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "contracts/take_journal_contract.h"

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

    static std::string pathFor(const std::string& moviePath) {
        return moviePath + contract::journal::kSuffix;
    }

  private:
    void line(const std::string& text);

    std::mutex _mutex;
    std::string _path;
    std::string _pending;  // what was written before the file exists
    std::FILE* _file = nullptr;
    std::atomic<bool> _attached{false};
};

}  // namespace brimloft::host
