// The settings page: recording quality, frame rate, folder and the camera's corner, the global
// hotkeys for reference, the AI key and the Google Drive connection. Every value lives in a store;
// the page redraws from the preferences store whenever it changes. UI thread.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "sharing/drive_config.h"

class QFileDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace brimloft {

class PrefsStore;
class DrivePanel;

namespace kiv {
class AiKeyStore;
class ElidedLabel;
class SegmentedSelector;
class ToggleRow;
}  // namespace kiv

namespace settings_views {

// One offered value of a selector and its segment's label.
struct Choice {
    std::int64_t value;
    const char* label;
};

inline const std::vector<Choice> kQualityChoices{{1920, "1080p"}, {3840, "4K"}};
inline const std::vector<Choice> kFrameRateChoices{{30, "30"}, {60, "60"}};
inline const std::vector<Choice> kCountdownChoices{{0, "Off"}, {3, "3 s"}, {5, "5 s"}};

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
                                          {"Scrap last 10 s", "Alt+Super+Backspace"}};

// A command the desktop's keyboard settings can bind to a key, and what it does.
struct HotkeyCommand {
    QString label;
    QString command;
};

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
    // The recordings folder's row: the folder, and the button that opens a folder dialog.
    kiv::ElidedLabel* recordingsFolderLabel() const { return _folder; }
    QPushButton* recordingsFolderButton() const { return _chooseFolder; }
    kiv::SegmentedSelector* cameraCornerSelector() const { return _cameraCorner; }
    kiv::SegmentedSelector* countdownSelector() const { return _countdown; }
    kiv::ToggleRow* showCursorRow() const { return _showCursor; }
    kiv::ToggleRow* highlightClicksRow() const { return _highlightClicks; }
    DrivePanel* drivePanel() const { return _drive; }

    // The Hotkeys group shows Brimloft's own keys until one of these says otherwise.
    // The desktop bound the keys itself: the keys it gave, in kHotkeys' order; an empty one was
    // left unbound.
    void showBoundHotkeys(const std::vector<QString>& keys);
    // Nothing on this desktop gives Brimloft global keys: one line says so, and each command to
    // bind in the desktop's keyboard settings has a copy button.
    void showHotkeyCommands(const std::vector<settings_views::HotkeyCommand>& commands);

  private:
    // Redraws the selectors and the recordings folder from the store.
    void _refresh();
    // Opens the folder dialog on the current recordings folder.
    void _chooseRecordingsFolder();
    // Stores a folder the user chose, when Brimloft can write there; otherwise says why.
    void _useRecordingsFolder(const QString& folder);
    void _notify(const QString& text);
    // Replaces the Hotkeys group's rows, each a label and its control, and its note.
    void _setHotkeyRows(const std::vector<std::pair<QString, QWidget*>>& rows,
                        const QString& noteText);
    // Runs a setter; a failure becomes a notice, the earlier value is put back, and the selectors
    // show what the store holds.
    void _choose(const std::function<void(std::int64_t)>& setter, std::int64_t previous,
                 std::int64_t value);

    PrefsStore& _prefs;
    SettingsNavigation _navigation;
    kiv::SegmentedSelector* _quality;
    kiv::SegmentedSelector* _frameRate;
    kiv::ElidedLabel* _folder;
    QPushButton* _chooseFolder;
    kiv::SegmentedSelector* _cameraCorner;
    kiv::SegmentedSelector* _countdown;
    kiv::ToggleRow* _showCursor;
    kiv::ToggleRow* _highlightClicks;
    DrivePanel* _drive;
    QWidget* _hotkeyRows;
    QLabel* _hotkeysNote;
};

}  // namespace brimloft
