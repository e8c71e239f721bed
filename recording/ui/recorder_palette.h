// The recorder window, the application's home screen: a spinner while the rights are checked, the
// permission walkthrough while screen recording is not allowed, and otherwise the palette — source,
// switches, record / pause / stop / scrap, running time, notices, the saved take and the legend.
// Built from the RecorderStore on every change; it keeps no state of its own. UI thread.
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

class QLabel;
class QStackedLayout;

namespace brimloft {

class RecorderStore;
class SystemShell;
namespace kiv {
class IconButton;
class ToggleRow;
class ProgressSpinner;
}  // namespace kiv

// Where the palette's buttons lead. A screen that is not there (an empty function) shows its
// control disabled.
struct PaletteNavigation {
    std::function<void()> openLibrary{};
    std::function<void()> openSettings{};
    std::function<void(const std::string& sidecarPath)> openStoryboard{};
};

namespace recorder_views {

class PermissionWalkthrough;
class RecordButton;
class SavedCard;
class SoundDeviceRow;
class SourceTile;
class StopButton;

// The palette body: every control of the recorder, top to bottom.
class Palette : public QWidget {
    Q_OBJECT
  public:
    Palette(RecorderStore& store, SystemShell& shell, PaletteNavigation navigation,
            QWidget* parent = nullptr);

    void refresh();

    // The running time: whole minutes (two digits at least, not wrapped at the hour), ":",
    // seconds — 01:05, 62:05, 100:00.
    static QString _fmt(std::chrono::milliseconds duration);

    SourceTile* sourceTile() const { return _tile; }

    SoundDeviceRow* micDevice() const { return _micDevice; }
    SoundDeviceRow* systemAudioDevice() const { return _systemAudioDevice; }

  protected:
    void changeEvent(QEvent* event) override;
    // The host measures levels only while the palette shows.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void _showLevels();
    void _openSettings();
    void _openLibrary();

    RecorderStore& _store;
    PaletteNavigation _navigation;
    kiv::IconButton* _library;
    kiv::IconButton* _settings;
    SourceTile* _tile;
    kiv::ToggleRow* _mic;
    SoundDeviceRow* _micDevice;
    kiv::ToggleRow* _systemAudio;
    SoundDeviceRow* _systemAudioDevice;
    kiv::ToggleRow* _camera;
    RecordButton* _record;
    QWidget* _takeControls;
    kiv::IconButton* _pause;
    StopButton* _stop;
    kiv::IconButton* _scrap;
    QLabel* _status;
    QLabel* _notice;
    QLabel* _error;
    SavedCard* _saved;
    QLabel* _footer;
    QWidget* _legend;
};

}  // namespace recorder_views

class RecorderPalette : public QWidget {
    Q_OBJECT
  public:
    RecorderPalette(RecorderStore& store, SystemShell& shell, PaletteNavigation navigation,
                    QWidget* parent = nullptr);

    recorder_views::Palette* palette() const { return _palette; }
    recorder_views::PermissionWalkthrough* walkthrough() const { return _walkthrough; }
    kiv::ProgressSpinner* spinner() const { return _spinner; }

  private:
    void _refresh();

    RecorderStore& _store;
    QStackedLayout* _pages;
    kiv::ProgressSpinner* _spinner;
    QWidget* _spinnerPage;
    recorder_views::PermissionWalkthrough* _walkthrough;
    recorder_views::Palette* _palette;
};

}  // namespace brimloft
