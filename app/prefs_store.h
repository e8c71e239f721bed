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
    // Reads HOME + "/Library/Application Support/brimloft/prefs.json" at once; a missing,
    // unreadable or malformed file leaves the defaults (or what was read before the fault).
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

    std::int64_t _maxEdge = 1920;
    std::int64_t _fps = 30;
    std::string _file;
};

}  // namespace brimloft
