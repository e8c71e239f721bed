#include "host/recorder/take_journal.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace brimloft::host {

using namespace contract::journal;

TakeJournal::TakeJournal(const std::string& moviePath, int fps, int width, int height)
    : _path(pathFor(moviePath)) {
    char startedAt[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) {
        std::strftime(startedAt, sizeof startedAt, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    line(std::string("{\"") + kVersion + "\":1,\"" + kFps + "\":" + std::to_string(fps) + ",\"" +
         kWidth + "\":" + std::to_string(width) + ",\"" + kHeight + "\":" + std::to_string(height) +
         ",\"" + kStartedAt + "\":\"" + startedAt + "\"}");
    // A journal left at this path by an earlier movie of the same name would lend it its marks;
    // the app appends nothing before the take has started, so nothing of this take is lost.
    std::remove(_path.c_str());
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
    // Appending: the app adds its own lines (scraps) to the same file.
    _file = std::fopen(_path.c_str(), "ae");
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
    line(std::string("{\"") + kPause + "\":" + std::to_string(movieUs / 1000) + "}");
}

void TakeJournal::resumed(std::int64_t movieUs) {
    line(std::string("{\"") + kResume + "\":" + std::to_string(movieUs / 1000) + "}");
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
