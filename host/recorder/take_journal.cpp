#include "host/recorder/take_journal.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace brimloft::host {

TakeJournal::TakeJournal(const std::string& moviePath, int fps, int width, int height)
    : _path(pathFor(moviePath)) {
    char startedAt[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) {
        std::strftime(startedAt, sizeof startedAt, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    line("{\"journal\":1,\"fps\":" + std::to_string(fps) + ",\"width\":" + std::to_string(width) +
         ",\"height\":" + std::to_string(height) + ",\"startedAt\":\"" + startedAt + "\"}");
}

TakeJournal::~TakeJournal() {
    const std::lock_guard lock(_mutex);
    if (_file != nullptr) {
        std::fclose(_file);
    }
}

void TakeJournal::attach() {
    const std::lock_guard lock(_mutex);
    if (_attached.exchange(true)) {
        return;
    }
    _file = std::fopen(_path.c_str(), "we");
    if (_file == nullptr) {
        std::fprintf(stderr, "brimloft: no journal at %s: %s\n", _path.c_str(),
                     std::strerror(errno));
        return;
    }
    if (std::fputs(_pending.c_str(), _file) < 0 || std::fflush(_file) != 0) {
        std::fprintf(stderr, "brimloft: the journal %s cannot be written\n", _path.c_str());
    }
    _pending.clear();
}

void TakeJournal::paused(std::int64_t movieUs) {
    line("{\"pause\":" + std::to_string(movieUs / 1000) + "}");
}

void TakeJournal::resumed(std::int64_t movieUs) {
    line("{\"resume\":" + std::to_string(movieUs / 1000) + "}");
}

void TakeJournal::remove() {
    const std::lock_guard lock(_mutex);
    _attached = true;  // and never created after this
    _pending.clear();
    if (_file != nullptr) {
        std::fclose(_file);
        _file = nullptr;
        std::remove(_path.c_str());
    }
}

void TakeJournal::line(const std::string& text) {
    const std::lock_guard lock(_mutex);
    if (!_attached.load()) {
        _pending += text + "\n";
        return;
    }
    if (_file == nullptr) {
        return;
    }
    // Flushed at once: the point of the journal is to survive a kill.
    if (std::fputs((text + "\n").c_str(), _file) < 0 || std::fflush(_file) != 0) {
        std::fprintf(stderr, "brimloft: the journal %s cannot be written\n", _path.c_str());
    }
}

}  // namespace brimloft::host
