/*
 * Keeps a tray icon, its Stop / Pause / Scrap menu and the window's notice bar in step with the
 * RecorderStore while a take runs. The constructor ties each menu action to a store call, then
 * sends both the store's changed signal and the home page's show and hide events to _refresh.
 * _refresh reads the phase and paused state each time and sets the actions, the icon, the tooltip
 * and the standing notice line from them. statusText is static, so it builds the same text from
 * any store.
 */
#include "recording/ui/recording_indicator.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QWidget>

#include "base/start_detached.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/notice_bar.h"
#include "recording/recorder_store.h"
#include "recording/ui/recorder_palette.h"

namespace brimloft {
namespace {

// The tray sits on the desktop's panel, whose colours are not the window's theme: a red that
// reads on light and dark panels while recording, a mid grey while paused.
const QColor kRecordingRed(0xE5, 0x39, 0x35);
const QColor kPausedGrey(0x9E, 0x9E, 0x9E);

// Only these two phases show the tray; checking, needsPermission and idle hide it.
bool takeShows(RecorderPhase phase) {
    return phase == RecorderPhase::recording || phase == RecorderPhase::saving;
}

}  // namespace

RecordingIndicator::RecordingIndicator(RecorderStore& store, QWidget* home,
                                       std::function<void()> raise, QObject* parent)
    : QObject(parent),
      _store(store),
      _home(home),
      _raise(std::move(raise)),
      _menu(std::make_unique<QMenu>()),
      _stop(_menu->addAction("Stop")),
      _pause(_menu->addAction("Pause")),
      _scrap(_menu->addAction("Scrap last 10 s")) {
    _stop->setObjectName("trayStop");
    _pause->setObjectName("trayPause");
    _scrap->setObjectName("trayScrap");
    _tray.setContextMenu(_menu.get());
    // _pausedIcon starts false and _refresh swaps the icon only when that flag flips, so the
    // record dot has to be set here or a take that is never paused would show no icon.
    _tray.setIcon(kiv::icons::recordDot(kRecordingRed));
    connect(_stop, &QAction::triggered, this, [this] { startDetached(_store.stopRecording()); });
    connect(_pause, &QAction::triggered, this, [this] { startDetached(_store.pauseToggle()); });
    connect(_scrap, &QAction::triggered, this, [this] { _store.scrapLast10(); });
    connect(&_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // Only a plain click raises the window; the context-menu and other activation
                // reasons fall through, and nothing happens when no `raise` was given.
                if (why == QSystemTrayIcon::Trigger && _raise) {
                    _raise();
                }
            });
    connect(&_store, &RecorderStore::changed, this, &RecordingIndicator::_refresh);
    // The home page leaves and comes back as pages are pushed over it and popped.
    if (_home) {
        _home->installEventFilter(this);
    }
    // Brings the actions, tray and notice line in line with the store before its first change
    // signal.
    _refresh();
}

RecordingIndicator::~RecordingIndicator() = default;

QString RecordingIndicator::statusText(const RecorderStore& store) {
    switch (store.phase()) {
        case RecorderPhase::recording: {
            // A take 65 s in gives "Recording · 01:05", or "Recording paused · 01:05" while
            // paused.
            const QString time = recorder_views::Palette::_fmt(store.elapsed());
            return (store.paused() ? "Recording paused \u00b7 " : "Recording \u00b7 ") + time;
        }
        case RecorderPhase::saving:
            return "Saving the take\u2026";
        case RecorderPhase::checking:
        case RecorderPhase::needsPermission:
        case RecorderPhase::idle:
            break;
    }
    // Empty for every phase but recording and saving, which _refresh turns into no tooltip and a
    // cleared standing line.
    return {};
}

bool RecordingIndicator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _home) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ShowToParent:
            case QEvent::HideToParent:
                _refresh();
                break;
            default:
                break;
        }
    }
    // Returns the base result, so the home page still gets every event; the filter only observes.
    return QObject::eventFilter(watched, event);
}

void RecordingIndicator::_refresh() {
    const RecorderPhase phase = _store.phase();
    const bool recording = phase == RecorderPhase::recording;
    const QString status = statusText(_store);

    // The label follows the paused flag even between takes, but the action can only be used while
    // recording.
    _pause->setText(_store.paused() ? "Resume" : "Pause");
    _stop->setEnabled(recording);
    _pause->setEnabled(recording);
    // Scrapping is offered only while the take is running and not paused.
    _scrap->setEnabled(recording && !_store.paused());
    const bool paused = recording && _store.paused();
    // Saving counts as not paused, so the record dot comes back once the take is being saved.
    if (paused != _pausedIcon) {
        _pausedIcon = paused;
        _tray.setIcon(paused ? kiv::icons::pause(kPausedGrey)
                             : kiv::icons::recordDot(kRecordingRed));
    }
    // "Brimloft — Recording · 00:42" as the tooltip; an empty status clears it.
    _tray.setToolTip(status.isEmpty() ? QString() : "Brimloft \u2014 " + status);
    _tray.setVisible(takeShows(phase));

    if (_home) {
        // Pages over the home are shown in its place: the home itself is hidden then.
        const bool homeShown = _home->isVisibleTo(_home->window());
        kiv::NoticeBar::of(_home)->setStanding(homeShown ? QString() : status);
    }
}

}  // namespace brimloft
