// The recording preferences (longest edge and frame rate), kept in prefs.json under the
// application-support folder. Read once at construction; rewritten whole on every change. UI
// thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <string>

namespace brimloft {

class PrefsStore : public QObject {
    Q_OBJECT
  public:
    // The values the capture host records with, bounds included.
    struct Range {
        std::int64_t lowest;
        std::int64_t highest;
    };
    static constexpr std::int64_t defaultMaxEdge = 1920;
    static constexpr std::int64_t defaultFps = 30;
    static constexpr Range maxEdgeRange{16, 16384};
    static constexpr Range fpsRange{1, 240};

    // Reads HOME + "/Library/Application Support/brimloft/prefs.json" at once; a missing,
    // unreadable or malformed file leaves the defaults (or what was read before the fault). A
    // value outside its range is replaced by its default, with one line on stderr. Never throws.
    explicit PrefsStore(QObject* parent = nullptr);

    std::int64_t maxEdge() const { return _maxEdge; }
    std::int64_t fps() const { return _fps; }
    const std::string& file() const { return _file; }

    // Store the value, write the file, notify. A failed write throws FileError: the value has
    // changed in memory, the listeners are not told.
    void setMaxEdge(std::int64_t value);
    void setFps(std::int64_t value);

  signals:
    void changed();

  private:
    void _load();
    void _save();

    std::int64_t _maxEdge = defaultMaxEdge;
    std::int64_t _fps = defaultFps;
    std::string _file;
};

}  // namespace brimloft
