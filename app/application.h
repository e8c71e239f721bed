// The whole application wired together: the native host, the long-lived stores and the main window,
// made in that order. `main` makes one; the end-to-end tests make one on a test display.
#pragma once

#include <memory>

#include "app/brimloft_app.h"
#include "app/prefs_store.h"
#include "base/system_shell.h"
#include "channel/method_channel.h"
#include "host/capture_host.h"
#include "native/capture_channel.h"
#include "recording/recorder_palette.h"
#include "recording/recorder_store.h"

namespace brimloft {

class Application {
  public:
    // Needs a QApplication. Builds everything; nothing is shown or asked of the host yet.
    Application();

    // Starts the recorder's check of the rights (not awaited: the window shows a spinner until it
    // ends), follows the desktop's appearance and shows the window.
    void start();

    BrimloftApp& window() { return _window; }
    RecorderStore& recorder() { return _recorder; }
    RecorderPalette& palette() { return *_palette; }

  private:
    // Pushes a library page with a fresh store over the palette.
    void _openLibrary();

    ChannelMessenger _messenger;
    BrimloftApp _window;
    // The native host stands outside the application proper: it is ready before any call is made.
    host::CaptureHost _captureHost;
    PrefsStore _prefs;
    MethodChannelCapture _capture;
    RecorderStore _recorder;
    DesktopShell _shell;
    RecorderPalette* _palette;  // owned by the window's page stack
};

}  // namespace brimloft
