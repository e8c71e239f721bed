// The whole application wired together: the native host, the long-lived stores and the main window,
// made in that order. `main` makes one; the end-to-end tests make one on a test display.
#pragma once

#include <memory>

#include "app/brimloft_app.h"
#include "app/prefs_store.h"
#include "base/system_shell.h"
#include "base/termination_signals.h"
#include "channel/method_channel.h"
#include "host/capture_host.h"
#include "host/player/player_host.h"
#include "native/capture_channel.h"
#include "recording/recorder_palette.h"
#include "recording/recorder_store.h"

namespace brimloft {

class Application {
  public:
    // Needs a QApplication. Builds everything; nothing is shown or asked of the host yet.
    Application();

    // Clears the temporary files killed writes left in our folders, starts the recorder's check of
    // the rights (not awaited: the window shows a spinner until it ends) and the rebuilding of
    // interrupted takes' sidecars, follows the desktop's appearance and shows the window. From
    // then on SIGTERM, SIGINT and SIGHUP finish a running take as a stop does, then quit.
    void start();

    BrimloftApp& window() { return _window; }
    RecorderStore& recorder() { return _recorder; }
    RecorderPalette& palette() { return *_palette; }
    // The one player behind "brimloft/player"; its views come from host::createPlayerView.
    host::PlayerService& player() { return _playerHost.player(); }

  private:
    QCoro::Task<void> _recoverTakes();
    QCoro::Task<void> _finishAndQuit();
    // Pushes a library page with a fresh store over the palette.
    void _openLibrary();

    ChannelMessenger _messenger;
    BrimloftApp _window;
    // The native host stands outside the application proper: it is ready before any call is made.
    host::CaptureHost _captureHost;
    host::PlayerHost _playerHost;
    PrefsStore _prefs;
    MethodChannelCapture _capture;
    RecorderStore _recorder;
    DesktopShell _shell;
    RecorderPalette* _palette;  // owned by the window's page stack
    std::unique_ptr<TerminationSignals> _signals;
};

}  // namespace brimloft
