// The whole application wired together: the native host, the long-lived stores and the main window,
// made in that order. `main` makes one; the end-to-end tests make one on a test display.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app_shell/brimloft_app.h"
#include "app_core/legacy_folders.h"
#include "app_core/prefs_store.h"
#include "app_core/window_sizes.h"
#include "base/system_shell.h"
#include "base/termination_signals.h"
#include "channel/method_channel.h"
#include "desktop/desktop_action.h"
#include "desktop/global_shortcuts.h"
#include "host/capture_host.h"
#include "host/player/player_host.h"
#include "host_client/capture_channel.h"
#include "recording/ui/recorder_palette.h"
#include "recording/ui/recording_indicator.h"
#include "recording/recorder_store.h"
#include "storyboard/storyboard_store.h"

namespace brimloft {

class LibraryScreen;
class SettingsScreen;

// Rescans `library` whenever a take of `recorder` ends while the page is open: its folder watch
// cannot see the folder that the first take makes.
void followTakes(RecorderStore& recorder, LibraryScreen& library);

class Application {
  public:
    // Needs a QApplication. Moves the settings out of the folders earlier versions used, then
    // builds everything; nothing is shown or asked of the host yet.
    Application();

    // Clears the temporary files killed writes left in our folders, starts the recorder's check of
    // the rights (not awaited: the window shows a spinner until it ends) and the rebuilding of
    // interrupted takes' sidecars, follows the desktop's appearance and shows the window. From
    // then on SIGTERM, SIGINT and SIGHUP, and closing the window, finish a running take as a stop
    // does, then quit; further signals meanwhile wait for the save (only SIGKILL, or a third signal
    // 10 s after the first, ends the program before it).
    void start();

    // What the desktop asks for: a command-line action handed over by a later start, a desktop
    // action, a global shortcut. Each waits until the rights are checked and a take being started
    // has started, so that two quick toggles start and then stop a take. The library comes
    // forward with the window; `activationToken` as for raise(). Never throws.
    void perform(DesktopAction action, const QString& activationToken = {});
    // Brings the window forward: a later start was launched without an action. The token, when
    // the desktop gave one, lets the window take the focus on Wayland.
    void raise(const QString& activationToken = {});

    BrimloftApp& window() { return _window; }
    RecorderStore& recorder() { return _recorder; }
    RecorderPalette& palette() { return *_palette; }
    host::PlayerHost& playerHost() { return _playerHost; }
    StoryboardStores& storyboards() { return _storyboards; }

  private:
    // Runs the actions asked for, in order, as far as the recorder is ready for them.
    void _performPending();
    QCoro::Task<void> _recoverTakes();
    QCoro::Task<void> _finishAndQuit();
    // Pushes a library page with a fresh store over the palette.
    void _openLibrary();
    // Pushes the settings page over the palette.
    void _openSettings();
    // Shows in the recorder's legend and in `settings`, when given, how the global keys reach
    // Brimloft on a Wayland desktop: the keys its portal bound, or the commands to bind.
    void _showShortcuts(SettingsScreen* settings);
    // Pushes the editor over the current page on the recording's live store (a fresh one, loaded,
    // when none lives); asks for `returnTo` when it closes, then runs `afterClose`. Throws what the
    // load throws, and then pushes nothing.
    void _openStoryboard(const std::string& sidecarPath, Surface returnTo,
                         std::function<void()> afterClose = {});
    // The editor's Preview: renders the cut and opens it in the desktop's movie player.
    QCoro::Task<void> _previewCut(std::shared_ptr<StoryboardStore> store);

    ChannelMessenger _messenger;
    BrimloftApp _window;
    // The native host stands outside the application proper: it is ready before any call is made.
    host::CaptureHost _captureHost;
    host::PlayerHost _playerHost;
    // Settings that earlier versions left in the old folder move before the preferences are read.
    LegacyMigration _legacy;
    PrefsStore _prefs;
    MethodChannelCapture _capture;
    StoryboardStores _storyboards;
    RecorderStore _recorder;
    DesktopShell _shell;
    RecorderPalette* _palette;  // owned by the window's page stack
    // The tray icon and the notice bar's line while a take runs; made when the window shows.
    std::unique_ptr<RecordingIndicator> _indicator;
    std::unique_ptr<TerminationSignals> _signals;
    // On Wayland only: X11 keys are the host's grabs.
    std::unique_ptr<GlobalShortcuts> _shortcuts;
    struct PendingAction {
        DesktopAction action;
        QString activationToken;
    };
    std::deque<PendingAction> _pendingActions;
};

}  // namespace brimloft
