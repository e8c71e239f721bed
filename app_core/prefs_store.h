// The recording preferences (longest edge, frame rate, the recordings folder, the corner of the
// camera drawn into the picture, the chosen sound devices, and the desktop's restore tokens), kept in prefs.json under the
// configuration folder. Read once at construction; rewritten whole on every change. UI thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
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
    // Where the host draws the camera into the picture on Wayland: "topLeft", "topRight",
    // "bottomLeft" or "bottomRight".
    static constexpr const char* defaultCameraCorner = "bottomRight";

    // Reads configDir() + "/prefs.json" at once; a missing, unreadable or malformed file leaves
    // the defaults (or what was read before the fault). A value outside its range, or a
    // recordings folder that is not an absolute path, is replaced by its default, with one line
    // on stderr. Never throws.
    explicit PrefsStore(QObject* parent = nullptr);

    std::int64_t maxEdge() const { return _maxEdge; }
    std::int64_t fps() const { return _fps; }
    const std::string& cameraCorner() const { return _cameraCorner; }
    // The chosen microphone and sound output by the sound server's stable names; empty for the
    // server's defaults.
    const std::string& micDevice() const { return _micDevice; }
    const std::string& systemAudioDevice() const { return _systemAudioDevice; }
    // Whether takes show the pointer, and rings where the mouse is clicked (X11 only).
    bool showCursor() const { return _showCursor; }
    bool highlightClicks() const { return _highlightClicks; }
    // Seconds counted down on screen before a take starts: 0 (none), 3 or 5.
    std::int64_t countdownSeconds() const { return _countdownSeconds; }
    static bool isCountdown(std::int64_t seconds) {
        return seconds == 0 || seconds == 3 || seconds == 5;
    }
    // The token with which the desktop shares what it shared last for a source kind ("display",
    // "window", "region") without asking again (Wayland); none before the first take.
    std::optional<std::string> restoreToken(const std::string& kind) const;
    const std::string& file() const { return _file; }
    // Where takes are saved and what the library lists: the folder the file names, else
    // defaultRecordingsDir() as it was when the store was made.
    const std::string& recordingsFolder() const {
        return _recordingsFolder ? *_recordingsFolder : _defaultRecordingsFolder;
    }
    // Whether the file names the recordings folder (the user chose it, or it was kept from an
    // earlier version).
    bool recordingsFolderChosen() const { return _recordingsFolder.has_value(); }

    // Store the value, write the file, notify. A failed write throws FileError: the value has
    // changed in memory, the listeners are not told.
    void setMaxEdge(std::int64_t value);
    void setFps(std::int64_t value);
    // The same for the recordings folder, which must be an absolute path: anything else throws
    // ArgumentError and changes nothing.
    void setRecordingsFolder(std::string folder);
    // A name other than the four corners' throws std::invalid_argument and changes nothing.
    void setCameraCorner(const std::string& corner);
    // Empty chooses the sound server's default.
    void setMicDevice(std::string id);
    void setSystemAudioDevice(std::string id);
    void setShowCursor(bool show);
    void setHighlightClicks(bool highlight);
    // Any other value than isCountdown() allows throws std::invalid_argument and changes nothing.
    void setCountdownSeconds(std::int64_t seconds);
    // None forgets the kind's token (the desktop gave none, or it must ask again).
    void setRestoreToken(const std::string& kind, std::optional<std::string> token);

  signals:
    void changed();

  private:
    void _load();
    void _save();

    std::int64_t _maxEdge = defaultMaxEdge;
    std::int64_t _fps = defaultFps;
    std::optional<std::string> _recordingsFolder;
    std::string _defaultRecordingsFolder;
    std::string _cameraCorner = defaultCameraCorner;
    std::string _micDevice;
    std::string _systemAudioDevice;
    bool _showCursor = true;
    bool _highlightClicks = false;
    std::int64_t _countdownSeconds = 0;
    std::map<std::string, std::string> _restoreTokens;
    std::string _file;
};

}  // namespace brimloft
