/*
 * Builds the recorder window. RecorderPalette stacks three pages (a spinner, the permission
 * walkthrough and the Palette) and on each store change shows the page for the current phase,
 * refreshing only that one. Palette lays out the source tile, sound and camera rows, the record or
 * take controls, status and message lines, the saved card, the hotkey legend and the footer, and
 * refresh() rewrites all of them from the store. Audio levels take a separate path: levelsChanged
 * repaints only the meters, and the palette's visibility tells the store whether meters are shown.
 */
#include "recording/ui/recorder_palette.h"

#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "base/home_paths.h"
#include "base/start_detached.h"
#include "core/sidecar.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/progress_spinner.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "kiv_ui/toggle_row.h"
#include "recording/recorder_store.h"
#include "recording/ui/countdown_overlay.h"
#include "recording/ui/permission_walkthrough.h"
#include "recording/ui/record_buttons.h"
#include "recording/ui/saved_card.h"
#include "recording/ui/sound_device_row.h"
#include "recording/ui/source_tile.h"

namespace brimloft {
namespace {

// One legend line: the hotkey's name in the store's hotkeysHeld and hotkeysBound, the default keys
// shown when no binding is known, and what the hotkey does.
struct LegendEntry {
    const char* hotkey;  // as the host names it in "hotkeysHeld"
    const char* keys;
    const char* action;
};
// The order here is the order of the legend labels, which refresh() matches to these entries by
// index.
constexpr LegendEntry legendEntries[] = {
    {"record", "Alt+Super+R", "record / stop"},
    {"pause", "Alt+Super+P", "pause / resume"},
    {"scrap", "Alt+Super+Backspace", "scrap 10s"},
};

QLabel* centredLabel(const char* objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

namespace recorder_views {

Palette::Palette(RecorderStore& store, SystemShell& shell, PaletteNavigation navigation,
                 QWidget* parent)
    : QWidget(parent),
      _store(store),
      _navigation(std::move(navigation)),
      _library(new kiv::IconButton),
      _settings(new kiv::IconButton),
      _tile(new SourceTile(store)),
      _mic(new kiv::ToggleRow("Microphone")),
      _micDevice(new SoundDeviceRow("micDevice")),
      _systemAudio(new kiv::ToggleRow("System audio")),
      _systemAudioDevice(new SoundDeviceRow("systemAudioDevice")),
      _camera(new kiv::ToggleRow("Camera square")),
      _record(new RecordButton),
      _takeControls(new QWidget),
      _pause(new kiv::IconButton),
      _stop(new StopButton),
      _scrap(new kiv::IconButton),
      _status(centredLabel("status")),
      _notice(centredLabel("notice")),
      _error(centredLabel("error")),
      _saved(new SavedCard(shell)),
      _footer(centredLabel("footer")),
      _legend(new QWidget) {
    setObjectName("palette");
    _library->setObjectName("libraryButton");
    _library->setToolTip("Library");
    _settings->setObjectName("settingsButton");
    _settings->setToolTip("Settings");
    _mic->setObjectName("micRow");
    _systemAudio->setObjectName("systemAudioRow");
    _camera->setObjectName("cameraRow");
    _pause->setObjectName("pauseButton");
    _pause->setOutlined(true);
    _scrap->setObjectName("scrapButton");
    _scrap->setOutlined(true);
    _scrap->setToolTip("Scrap last 10s (Alt+Super+Backspace)");
    _error->setProperty(kiv::kLabelRoleProperty, "error");
    _notice->setProperty(kiv::kLabelRoleProperty, "small");
    _footer->setProperty(kiv::kLabelRoleProperty, "small");

    auto* header = new QHBoxLayout;
    auto* title = new QLabel("Brimloft");
    title->setObjectName("paletteTitle");
    title->setStyleSheet("font-size: 15px; font-weight: 600;");
    header->addWidget(title, 1);
    header->addWidget(_library);
    header->addWidget(_settings);

    auto* takeRow = new QHBoxLayout(_takeControls);
    takeRow->setContentsMargins(0, 0, 0, 0);
    takeRow->setSpacing(16);
    takeRow->addWidget(_pause, 0, Qt::AlignVCenter);
    takeRow->addWidget(_stop, 0, Qt::AlignVCenter);
    takeRow->addWidget(_scrap, 0, Qt::AlignVCenter);
    auto* controls = new QHBoxLayout;
    controls->addStretch(1);
    controls->addWidget(_record);
    controls->addWidget(_takeControls);
    controls->addStretch(1);

    // One line per hotkey: the keys, then what they do (and, after a failed grab, why not).
    auto* legend = new QVBoxLayout(_legend);
    legend->setContentsMargins(0, 0, 0, 0);
    legend->setSpacing(0);
    // Labels start empty and carry their hotkey name as a property; refresh() fills in their text
    // and colour.
    for (const LegendEntry& entry : legendEntries) {
        auto* key = new QLabel;
        key->setObjectName("legendKey");
        key->setProperty("hotkey", entry.hotkey);
        key->setAlignment(Qt::AlignCenter);
        legend->addWidget(key);
    }

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addSpacing(8);
    column->addWidget(_tile, 1);  // the tile's still gives up height first
    column->addSpacing(12);
    column->addWidget(_mic);
    column->addWidget(_micDevice);
    column->addWidget(_systemAudio);
    column->addWidget(_systemAudioDevice);
    column->addWidget(_camera);
    column->addSpacing(10);
    column->addLayout(controls);
    column->addSpacing(12);
    column->addWidget(_status);
    column->addSpacing(6);
    column->addWidget(_notice);
    column->addWidget(_error);
    column->addSpacing(12);
    column->addWidget(_saved);
    column->addSpacing(8);
    // Space the still cannot use (it stops at its aspect) goes here, keeping the legend and the
    // footer at the bottom.
    column->addStretch(0);
    column->addWidget(_legend);
    column->addSpacing(6);
    column->addWidget(_footer);

    auto* content = new QWidget;
    content->setLayout(column);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(_library, &QAbstractButton::clicked, this, &Palette::_openLibrary);
    connect(_settings, &QAbstractButton::clicked, this, &Palette::_openSettings);
    // Each take button hands the store's task to startDetached, so the click returns at once and
    // the window updates when the store reports its change.
    connect(_record, &QAbstractButton::clicked, this,
            [this] { startDetached(_store.startRecording()); });
    connect(_stop, &QAbstractButton::clicked, this,
            [this] { startDetached(_store.stopRecording()); });
    connect(_pause, &QAbstractButton::clicked, this,
            [this] { startDetached(_store.pauseToggle()); });
    connect(_scrap, &QAbstractButton::clicked, this,
            [this] { startDetached(_store.scrapLast10()); });
    // Level updates bypass refresh(): only the two meters are set.
    connect(&_store, &RecorderStore::levelsChanged, this, &Palette::_showLevels);
    // The countdown overlay is parented to the palette, which owns and deletes it; no pointer to
    // it is kept.
    new CountdownOverlay(_store, this);
    refresh();
}

void Palette::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Meters are reported as shown only while the palette is visible, and switched off again in
    // hideEvent.
    _store.setMetersShown(true);
}

void Palette::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _store.setMetersShown(false);
}

void Palette::_showLevels() {
    const RecorderStore::Meter& mic = _store.micMeter();
    const RecorderStore::Meter& output = _store.systemAudioMeter();
    _micDevice->meter()->setLevel(mic.peakDb, mic.holdDb);
    _systemAudioDevice->meter()->setLevel(output.peakDb, output.holdDb);
}

// Whole seconds are split into zero-padded minutes and seconds, and minutes are not wrapped into
// hours. So 125000 ms gives 02:05, and 3725000 ms gives 62:05.
QString Palette::_fmt(std::chrono::milliseconds duration) {
    const long long seconds = duration.count() / 1000;
    return QString("%1:%2")
        .arg(seconds / 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

void Palette::_openSettings() {
    // Navigation callbacks are optional; an empty one is never called.
    if (_navigation.openSettings) {
        _navigation.openSettings();
    }
}

void Palette::_openLibrary() {
    if (_navigation.openLibrary) {
        _navigation.openLibrary();
    }
}

void Palette::refresh() {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    const RecorderPhase phase = _store.phase();
    const bool recording = phase == RecorderPhase::recording;
    const bool paused = _store.paused();

    // Library and settings are off during a take, and off for good when no navigation callback was
    // given.
    _library->setEnabled(!recording && static_cast<bool>(_navigation.openLibrary));
    _settings->setEnabled(!recording && static_cast<bool>(_navigation.openSettings));
    _library->setIcon(kiv::icons::library(theme.muted));
    _settings->setIcon(kiv::icons::settings(theme.muted));
    _tile->refresh(!recording);

    // The microphone shows on only with both the switch and the right; without the right,
    // flipping it asks for the right.
    kiv::ToggleRow::Action micAction;
    if (!recording) {
        micAction = _store.micGranted()
                        ? kiv::ToggleRow::Action([this](bool value) { _store.toggleMic(value); })
                        : kiv::ToggleRow::Action(
                              [this](bool) { startDetached(_store.requestMicAccess()); });
    }
    // Without a sound server or any input device no right would help: the row says what is true.
    QString micLine;
    // The explanatory line shows only without the right: the store's reason when it gives one,
    // else the hint to toggle.
    if (!_store.micGranted()) {
        micLine = _store.micReason() ? QString::fromStdString(*_store.micReason())
                                     : QString("permission not granted \u2014 toggle to grant");
    }
    _mic->set(_store.micOn() && _store.micGranted(), micLine, micAction);
    _systemAudio->set(
        _store.systemAudioOn(), QString(),
        recording ? kiv::ToggleRow::Action()
                  : [this](bool value) { _store.toggleSystemAudio(value); });
    // Each enabled sound row names its device; the choice waits for the take to end.
    const SoundDeviceLists& devices = _store.soundDevices();
    // A device row shows only when its sound is in use, and the microphone also needs the right.
    // During a take its choose callback is empty.
    _micDevice->setVisible(_store.micOn() && _store.micGranted());
    _micDevice->set(devices.microphones, _store.micDevice(),
                    recording ? std::function<void(std::string)>()
                              : [this](std::string id) { _store.chooseMicDevice(std::move(id)); });
    _systemAudioDevice->setVisible(_store.systemAudioOn());
    _systemAudioDevice->set(devices.outputs, _store.systemAudioDevice(),
                            recording ? std::function<void(std::string)>()
                                      : [this](std::string id) {
                                            _store.chooseSystemAudioDevice(std::move(id));
                                        });
    // Levels are set here too, so the meters match the rows just shown without waiting for the
    // next level update.
    _showLevels();
    // Unlike the sound rows, the camera switch keeps its action during a take.
    _camera->set(_store.cameraOverlayOn(), "floats on screen; lands in display recordings",
                 [this](bool value) { startDetached(_store.toggleCamera(value)); });

    // The record button and the pause, stop and scrap group take turns in one spot. Recording
    // needs a selected source and no save in progress.
    _record->setVisible(!recording);
    _record->setEnabled(phase != RecorderPhase::saving && _store.selected().has_value());
    _takeControls->setVisible(recording);
    _pause->setIcon(paused ? kiv::icons::play(theme.muted) : kiv::icons::pause(theme.muted));
    _pause->setToolTip(paused ? "Resume (Alt+Super+P)" : "Pause (Alt+Super+P)");
    _scrap->setIcon(kiv::icons::scrap10(theme.muted));
    // The scrap button is disabled while the take is paused.
    _scrap->setEnabled(!paused);

    QString status = " ";
    // During a take the status is the elapsed time, with " · paused" added when paused, drawn in
    // the primary colour unless paused. While saving it reads "Saving…".
    if (recording) {
        status = _fmt(_store.elapsed()) + (paused ? " \u00b7 paused" : "");
    } else if (phase == RecorderPhase::saving) {
        status = "Saving\u2026";
    }
    _status->setText(status);
    // Between takes the line holds nothing; its height goes to the saved card and the still.
    _status->setVisible(recording || phase == RecorderPhase::saving);
    const QColor statusColor =
        theme.color(recording && !paused ? theme.scheme.primary : theme.scheme.onSurface);
    _status->setStyleSheet(QString("font-size: %1px; font-weight: %2; color: %3;")
                               .arg(theme.text.titleMedium.size)
                               .arg(theme.text.titleMedium.weight)
                               .arg(kiv::cssColor(statusColor)));

    // The notice and error lines show only when the store has one.
    _notice->setText(QString::fromStdString(_store.notice().value_or("")));
    _notice->setVisible(_store.notice().has_value());
    _error->setText(QString::fromStdString(_store.error().value_or("")));
    _error->setVisible(_store.error().has_value());

    _saved->setVisible(_store.savedPath().has_value());
    // The saved card's cut action opens the storyboard on the sidecar of the saved file. The
    // sidecar path is worked out once here and copied into the callback; without an openStoryboard
    // callback the action stays empty.
    if (_store.savedPath()) {
        std::function<void()> cut;
        if (_navigation.openStoryboard) {
            const std::string sidecarPath = sidecarPathFor(*_store.savedPath());
            cut = [this, sidecarPath] { _navigation.openStoryboard(sidecarPath); };
        }
        _saved->set(*_store.savedPath(), std::move(cut), _store.lost());
    }

    const QColor legendColor = theme.color(theme.scheme.outline);
    const std::vector<std::string>& held = _store.hotkeysHeld();
    const QList<QLabel*> keys = _legend->findChildren<QLabel*>("legendKey");
    // Labels and entries are paired by index, stopping at whichever list is shorter.
    for (std::size_t i = 0;
         i < std::size(legendEntries) && i < static_cast<std::size_t>(keys.size()); ++i) {
        const LegendEntry& entry = legendEntries[i];
        // A hotkey another program holds is drawn in the error colour, with a note saying so.
        const bool taken = std::find(held.begin(), held.end(), entry.hotkey) != held.end();
        QLabel* key = keys[static_cast<qsizetype>(i)];
        const auto bound = _store.hotkeysBound().find(entry.hotkey);
        QString keysText(entry.keys);
        // A binding from the store replaces the default keys. An empty binding reads "No key", and
        // a hotkey absent from hotkeysBound keeps the default.
        if (bound != _store.hotkeysBound().end()) {
            keysText =
                bound->second.empty() ? QString("No key") : QString::fromStdString(bound->second);
        }
        key->setText(QString("%1  %2").arg(keysText, entry.action) +
                     (taken ? QString(" \u2014 held by another program") : QString()));
        key->setStyleSheet(
            QString("font-size: 11px; color: %1;")
                .arg(kiv::cssColor(taken ? theme.color(theme.scheme.error) : legendColor)));
    }
    const QString folder = QString::fromStdString(homeShortened(_store.recordingsFolder()));
    _footer->setText("Recordings save to " + folder + " \u2014 your disk, nobody's cloud.");
}

void Palette::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icons and style sheets carry theme colours, so a palette change reruns refresh().
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

}  // namespace recorder_views

// The pages are added in the order spinner, walkthrough, palette; _refresh picks among them by
// widget, not by index.
RecorderPalette::RecorderPalette(RecorderStore& store, SystemShell& shell,
                                 PaletteNavigation navigation, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _pages(new QStackedLayout),
      _spinner(new kiv::ProgressSpinner),
      _spinnerPage(new QWidget),
      _walkthrough(new recorder_views::PermissionWalkthrough(store)),
      _palette(new recorder_views::Palette(store, shell, std::move(navigation))) {
    setObjectName("recorderPalette");
    auto* spinnerLayout = new QVBoxLayout(_spinnerPage);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    _pages->addWidget(_spinnerPage);
    _pages->addWidget(_walkthrough);
    _pages->addWidget(_palette);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->addLayout(_pages);
    // Neither page listens for the store's changed signal itself; both are refreshed from
    // _refresh.
    connect(&_store, &RecorderStore::changed, this, &RecorderPalette::_refresh);
    _refresh();
}

void RecorderPalette::_refresh() {
    // checking shows the spinner, needsPermission the walkthrough, and idle, recording and saving
    // the palette. Only the page about to show is refreshed.
    switch (_store.phase()) {
        case RecorderPhase::checking:
            _pages->setCurrentWidget(_spinnerPage);
            break;
        case RecorderPhase::needsPermission:
            _walkthrough->refresh();
            _pages->setCurrentWidget(_walkthrough);
            break;
        case RecorderPhase::idle:
        case RecorderPhase::recording:
        case RecorderPhase::saving:
            _palette->refresh();
            _pages->setCurrentWidget(_palette);
            break;
    }
}

}  // namespace brimloft
