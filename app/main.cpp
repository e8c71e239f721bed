// Brimloft's entry: builds the native host, the long-lived stores and the main window, in that order.
#include <QApplication>

#include "app/brimloft_app.h"
#include "app/page_stack.h"
#include "app/prefs_store.h"
#include "channel/method_channel.h"
#include "host/capture_host.h"
#include "base/system_shell.h"
#include "recording/capture_channel.h"
#include "recording/recorder_palette.h"
#include "recording/recorder_store.h"

int main(int argc, char** argv) {
    using namespace brimloft;

    // The toolkit first, so that channel calls can be made before the first frame.
    QApplication application(argc, argv);
    QApplication::setApplicationName("Brimloft");
    QApplication::setDesktopFileName("brimloft");

    // The native host stands outside the application proper: it is ready before any call is made.
    ChannelMessenger messenger;
    BrimloftApp window;
    host::CaptureHost captureHost(messenger, window);

    PrefsStore prefs;
    MethodChannelCapture capture(messenger);
    RecorderStore recorder(capture, prefs, [] {});
    recorder.init();  // not awaited: the window shows a spinner while the rights are checked

    DesktopShell shell;
    // Screens not built yet are left out of the navigation: their controls show disabled.
    window.pages().setHome(new RecorderPalette(recorder, shell, PaletteNavigation{}));
    window.followDesktopAppearance();
    window.show();
    return QApplication::exec();
}
