// The whole application wired together: the native host, the long-lived stores and the main window,
// made in that order. `main` makes one; the end-to-end tests make one on a test display.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app_shell/brimloft_app.h"
#include "app_core/prefs_store.h"
#include "app_core/window_sizes.h"
#include "base/system_shell.h"
#include "base/termination_signals.h"
#include "channel/method_channel.h"
#include "host/capture_host.h"
#include "host/player/player_host.h"
#include "host_client/capture_channel.h"
#include "recording/ui/recorder_palette.h"
#include "recording/recorder_store.h"
#include "storyboard/storyboard_store.h"

namespace brimloft {

class Application {
  public:
    // Needs a QApplication. Builds everything; nothing is shown or asked of the host yet.
    Application();

    // Clears the temporary files killed writes left in our folders, starts the recorder's check of
    // the rights (not awaited: the window shows a spinner until it ends) and the rebuilding of
    // interrupted takes' sidecars, follows the desktop's appearance and shows the window. From
    // then on SIGTERM, SIGINT and SIGHUP finish a running take as a stop does, then quit; further
    // signals meanwhile wait for the save (only SIGKILL, or a third signal 10 s after the first,
    // ends the program before it).
    void start();

    BrimloftApp& window() { return _window; }
    RecorderStore& recorder() { return _recorder; }
    RecorderPalette& palette() { return *_palette; }
    host::PlayerHost& playerHost() { return _playerHost; }
    StoryboardStores& storyboards() { return _storyboards; }

  private:
    QCoro::Task<void> _recoverTakes();
    QCoro::Task<void> _finishAndQuit();
    // Pushes a library page with a fresh store over the palette.
    void _openLibrary();
    // Pushes the settings page over the palette.
    void _openSettings();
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
    PrefsStore _prefs;
    MethodChannelCapture _capture;
    StoryboardStores _storyboards;
    RecorderStore _recorder;
    DesktopShell _shell;
    RecorderPalette* _palette;  // owned by the window's page stack
    std::unique_ptr<TerminationSignals> _signals;
};

}  // namespace brimloft
