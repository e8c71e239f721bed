// The settings page: recording quality, frame rate and the camera's corner, the global hotkeys for reference, the AI
// key and the Google Drive connection. Every value lives in a store; the page redraws from the
// preferences store whenever it changes. UI thread.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "sharing/drive_config.h"

class QVBoxLayout;

namespace brimloft {

class PrefsStore;
class DrivePanel;

namespace kiv {
class AiKeyStore;
class SegmentedSelector;
}  // namespace kiv

namespace settings_views {

// One offered value of a selector and its segment's label.
struct Choice {
    std::int64_t value;
    const char* label;
};

inline const std::vector<Choice> kQualityChoices{{1920, "1080p"}, {3840, "4K"}};
inline const std::vector<Choice> kFrameRateChoices{{30, "30"}, {60, "60"}};

// The segment showing `value`, or -1 when none offers it.
int indexOf(const std::vector<Choice>& choices, std::int64_t value);

// Where the host draws the camera into the picture on Wayland: the preference's name and the
// segment's label.
struct Corner {
    const char* name;
    const char* label;
};
inline const std::vector<Corner> kCameraCorners{{"topLeft", "Top left"},
                                                {"topRight", "Top right"},
                                                {"bottomLeft", "Bottom left"},
                                                {"bottomRight", "Bottom right"}};

struct Hotkey {
    const char* label;
    const char* keys;
};

inline const std::vector<Hotkey> kHotkeys{{"Record / stop", "Alt+Super+R"},
                                          {"Pause / resume", "Alt+Super+P"},
                                          {"Scrap last 10 s", "Alt+Super+BackSpace"}};

}  // namespace settings_views

struct SettingsNavigation {
    // Closes the page (the back arrow).
    std::function<void()> close{};
};

class SettingsScreen : public QWidget {
    Q_OBJECT
  public:
    // `keyStore` must outlive the key panel's operations; the Drive panel reads `driveConfig`.
    SettingsScreen(PrefsStore& prefs, kiv::AiKeyStore& keyStore, SettingsNavigation navigation,
                   DriveConfig driveConfig = DriveConfig(), QWidget* parent = nullptr);

    kiv::SegmentedSelector* qualitySelector() const { return _quality; }
    kiv::SegmentedSelector* frameRateSelector() const { return _frameRate; }
    kiv::SegmentedSelector* cameraCornerSelector() const { return _cameraCorner; }
    DrivePanel* drivePanel() const { return _drive; }

  private:
    // Redraws the selectors from the store.
    void _refresh();
    // Runs a setter; a failure becomes a notice, the earlier value is put back, and the selectors
    // show what the store holds.
    void _choose(const std::function<void(std::int64_t)>& setter, std::int64_t previous,
                 std::int64_t value);

    PrefsStore& _prefs;
    SettingsNavigation _navigation;
    kiv::SegmentedSelector* _quality;
    kiv::SegmentedSelector* _frameRate;
    kiv::SegmentedSelector* _cameraCorner;
    DrivePanel* _drive;
};

}  // namespace brimloft
