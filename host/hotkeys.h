// The global hotkeys: key grabs on the X root window for Alt+Super+R, Alt+Super+P and
// Alt+Super+BackSpace (also with NumLock or CapsLock on). A press sends "hotkeyToggle",
// "hotkeyPause" or "hotkeyScrap" to the application end of the capture channel. Grabs that
// another program holds are reported once on stderr; the others still work. UI thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "channel/method_channel.h"
#include "host/x11_display.h"

namespace brimloft::host {

class Hotkeys : public QObject {
  public:
    // Sends through `channel` (the host's end); it must outlive this object. Without an X display
    // there are no hotkeys, which is reported on stderr.
    explicit Hotkeys(const MethodChannel& channel);
    ~Hotkeys() override;

    // Methods whose key could not be grabbed, e.g. { "hotkeyToggle" }.
    const std::vector<std::string>& unavailable() const { return _unavailable; }
    // The same as the application names the keys: "record", "pause", "scrap".
    std::vector<std::string> heldKeys() const;

  private:
    void readEvents();

    const MethodChannel& _channel;
    std::optional<XcbConnection> _x;
    std::unique_ptr<QSocketNotifier> _notifier;
    std::map<std::uint8_t, std::string> _methods;  // keycode -> method
    std::uint16_t _modifiers = 0;                  // Alt + Super
    std::vector<std::pair<std::uint8_t, std::uint16_t>> _grabs;
    std::vector<std::string> _unavailable;
    std::uint8_t _lastReleaseKey = 0;
    std::uint32_t _lastReleaseTime = 0;
};

}  // namespace brimloft::host
