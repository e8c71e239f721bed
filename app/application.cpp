#include "app/application.h"

#include <QCoreApplication>

#include "ai_keys/ai_key_store.h"
#include "app_shell/navigation.h"
#include "app_shell/page_stack.h"
#include "base/display_server.h"
#include "base/files.h"
#include "base/home_paths.h"
#include "base/start_detached.h"
#include "host/player/player_view.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/theme_scope.h"
#include "library/ui/library_screen.h"
#include "recording/take_recovery.h"
#include "settings/settings_screen.h"
#include "storyboard/ui/handoff_sheet.h"
#include "storyboard/ui/storyboard_screen.h"

namespace brimloft {

Application::Application()
    : _captureHost(_messenger, _window),
      _playerHost(_messenger),
      _capture(_messenger),
      _storyboards(_capture, _messenger),
      _recorder(_capture, _prefs, [] {}),
      _palette(new RecorderPalette(
          _recorder, _shell,
          PaletteNavigation{.openLibrary = [this] { _openLibrary(); },
                            .openSettings = [this] { _openSettings(); },
                            .openStoryboard =
                                [this](const std::string& sidecarPath) {
                                    // A sidecar that cannot be read opens nothing; the palette
                                    // stays and says why.
                                    try {
                                        _openStoryboard(sidecarPath, Surface::palette);
                                    } catch (const std::exception& error) {
                                        kiv::NoticeBar::of(_palette)->showNotice(
                                            QString::fromStdString(error.what()));
                                    }
                                }})) {
    _legacy.keepOldRecordings(_prefs);
    _window.pages().setHome(_palette);
}

void Application::_openLibrary() {
    PageStack& pages = _window.pages();
    auto* library = new LibraryScreen(
        std::make_shared<LibraryStore>(_prefs.recordingsFolder(), cacheDir() + "/library.sqlite"),
        _capture, _shell,
        LibraryNavigation{.close = [&pages] { pages.pop(); },
                          .openStoryboard =
                              [this](const LibraryEntry& entry, std::function<void()> after) {
                                  _openStoryboard(entry.sidecarPath, Surface::library,
                                                  std::move(after));
                              },
                          .beforeScan = [this] { return _recoverTakes(); }});
    followTakes(_recorder, *library);
    openPage(pages, _capture, library, Surface::library, Surface::palette);
}

void followTakes(RecorderStore& recorder, LibraryScreen& library) {
    QObject::connect(&recorder, &RecorderStore::takeEnded, &library,
                     [&library] { library._rescan(); });
}

void Application::_openSettings() {
    PageStack& pages = _window.pages();
    auto* settings = new SettingsScreen(_prefs, brimloftKeyStore(),
                                        SettingsNavigation{.close = [&pages] { pages.pop(); }});
    if (_shortcuts) {
        _showShortcuts(settings);
        QObject::connect(_shortcuts.get(), &GlobalShortcuts::stateChanged, settings,
                         [this, settings] { _showShortcuts(settings); });
    }
    openPage(pages, _capture, settings, Surface::settings, Surface::palette);
}

void Application::_showShortcuts(SettingsScreen* settings) {
    // The hotkeys by the host's names, in the settings rows' order.
    static const std::pair<DesktopAction, const char*> hotkeys[] = {
        {DesktopAction::toggleRecording, "record"},
        {DesktopAction::togglePause, "pause"},
        {DesktopAction::scrap, "scrap"}};
    // Every hotkey has an entry once the desktop binds them: an empty key is one it left unbound.
    std::map<std::string, std::string> bound;
    std::map<std::string, std::string> none;
    std::vector<QString> keys;
    std::vector<settings_views::HotkeyCommand> commands;
    for (std::size_t i = 0; i < std::size(hotkeys); ++i) {
        const auto [action, hotkey] = hotkeys[i];
        const auto found = _shortcuts->boundKeys().find(action);
        keys.push_back(found != _shortcuts->boundKeys().end() ? found->second : QString());
        bound[hotkey] = keys.back().toStdString();
        none[hotkey] = {};
        commands.push_back({QString::fromUtf8(settings_views::kHotkeys.at(i).label),
                            QString("brimloft --") + infoOf(action).name});
    }
    switch (_shortcuts->state()) {
        case GlobalShortcuts::State::bound:
            _recorder.setHotkeysBound(bound);
            if (settings) {
                settings->showBoundHotkeys(keys);
            }
            break;
        case GlobalShortcuts::State::unavailable:
        case GlobalShortcuts::State::refused:
            // On this desktop only its own keyboard settings can bind keys to the commands.
            _recorder.setHotkeysBound(none);
            if (settings) {
                settings->showHotkeyCommands(commands);
            }
            break;
        case GlobalShortcuts::State::idle:
        case GlobalShortcuts::State::binding:
            break;
    }
}

void Application::_openStoryboard(const std::string& sidecarPath, Surface returnTo,
                                  std::function<void()> afterClose) {
    std::shared_ptr<StoryboardStore> store = _storyboards.open(sidecarPath);
    const std::weak_ptr<StoryboardStore> weak = store;
    PageStack& pages = _window.pages();
    StoryboardActions actions{
        .close = [&pages] { pages.pop(); },
        .playerView = [this](QWidget* parent) -> QWidget* {
            // The page owns the view through its parent; the bars beside the picture take the
            // theme's surface colour.
            const kiv::ThemeData& theme = kiv::ThemeScope::of(parent);
            return host::createPlayerView(_playerHost.player(), theme.color(theme.scheme.surface),
                                          parent)
                .release();
        },
        .transcribe =
            [weak] {
                if (const auto editing = weak.lock()) {
                    startDetached(editing->transcribe());
                }
            },
        .previewCut =
            [weak, this] {
                if (const auto editing = weak.lock()) {
                    startDetached(_previewCut(editing));
                }
            },
        .aiAssist = {.keys = &brimloftKeyStore()},
        .handOff =
            [weak, this] {
                if (const auto editing = weak.lock()) {
                    showHandoffSheet(&_window, editing, _shell);
                }
            },
    };
    auto* screen = new StoryboardScreen(std::move(store), std::move(actions));
    openPage(pages, _capture, screen, Surface::storyboard, returnTo, std::move(afterClose));
}

QCoro::Task<void> Application::_previewCut(std::shared_ptr<StoryboardStore> store) {
    // The desktop's movie player shows the rendered cut; a failed render is on the editor's
    // error line already.
    const std::optional<std::string> movie = co_await store->previewCut();
    if (movie) {
        _shell.open(*movie);
    }
}

void Application::start() {
    // Only files whose writer no longer runs go; a folder not made yet has none.
    removeStaleTemporaryFiles(_prefs.recordingsFolder());
    removeStaleTemporaryFiles(configDir());
    _signals = std::make_unique<TerminationSignals>();
    QObject::connect(_signals.get(), &TerminationSignals::received, _signals.get(),
                     [this](int) { startDetached(_finishAndQuit()); });
    // A logout sends more than one; the take being saved is worth the wait.
    QObject::connect(_signals.get(), &TerminationSignals::repeated, _signals.get(),
                     [](int signalNumber) {
                         qInfo("brimloft: signal %d noted; quitting once the take is saved",
                               signalNumber);
                     });
    // Closing the window mid-take ends the take as a stop does, with its sidecar, then quits.
    _window.setCloseGuard([this] {
        if (_recorder.phase() != RecorderPhase::recording &&
            _recorder.phase() != RecorderPhase::saving && !_recorder.starting()) {
            return true;
        }
        startDetached(_finishAndQuit());
        return false;
    });
    startDetached(_recoverTakes());
    // Queued: an action is never started from inside the store's own change.
    QObject::connect(
        &_recorder, &RecorderStore::changed, &_window, [this] { _performPending(); },
        Qt::QueuedConnection);
    if (displayServer() == DisplayServer::wayland) {
        _shortcuts = std::make_unique<GlobalShortcuts>();
        QObject::connect(_shortcuts.get(), &GlobalShortcuts::activated, _shortcuts.get(),
                         [this](DesktopAction action) { perform(action); });
        QObject::connect(
            _shortcuts.get(), &GlobalShortcuts::stateChanged, _shortcuts.get(), [this] {
                if (_shortcuts->state() == GlobalShortcuts::State::unavailable ||
                    _shortcuts->state() == GlobalShortcuts::State::refused) {
                    qWarning("Global shortcuts: %s", qPrintable(_shortcuts->problem()));
                }
                _showShortcuts(nullptr);
            });
        _shortcuts->start();
    }
    _recorder.init();
    _indicator = std::make_unique<RecordingIndicator>(_recorder, _palette, [this] { raise(); });
    _window.followDesktopAppearance();
    _window.show();
}

void Application::perform(DesktopAction action, const QString& activationToken) {
    _pendingActions.push_back({action, activationToken});
    _performPending();
}

void Application::_performPending() {
    // A toggle while the rights are checked, or while a take is being started, waits for the
    // store to settle; the store's next change runs it.
    while (!_pendingActions.empty() && _recorder.phase() != RecorderPhase::checking &&
           !_recorder.starting()) {
        const auto [action, activationToken] = _pendingActions.front();
        _pendingActions.pop_front();
        switch (action) {
            case DesktopAction::toggleRecording:
                startDetached(_recorder.hotkeyToggle());
                break;
            case DesktopAction::togglePause:
                startDetached(_recorder.pauseToggle());
                break;
            case DesktopAction::scrap:
                startDetached(_recorder.scrapLast10());
                break;
            case DesktopAction::library:
                raise(activationToken);
                // Only from the palette between takes, as its own button allows; over another
                // page the window just comes forward.
                if (_window.pages().depth() == 0 && _recorder.phase() != RecorderPhase::recording) {
                    _openLibrary();
                }
                break;
        }
    }
}

void Application::raise(const QString& activationToken) {
    // Qt's Wayland window takes the token from the environment when it asks for the focus.
    if (!activationToken.isEmpty() && displayServer() == DisplayServer::wayland) {
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    }
    if (_window.isMinimized()) {
        _window.showNormal();
    } else {
        _window.show();
    }
    _window.raise();
    _window.activateWindow();
}

QCoro::Task<void> Application::_recoverTakes() {
    // A take being recorded or saved has no sidecar yet, and it is not interrupted.
    const RecorderPhase phase = _recorder.phase();
    if (phase == RecorderPhase::recording || phase == RecorderPhase::saving) {
        co_return;
    }
    co_await recoverInterruptedTakes(_capture, _prefs.recordingsFolder());
}

QCoro::Task<void> Application::_finishAndQuit() {
    co_await _recorder.finishTake();
    QCoreApplication::quit();
}

}  // namespace brimloft
