#include "app/application.h"

#include <QCoreApplication>

#include "app/navigation.h"
#include "app/page_stack.h"
#include "library/library_screen.h"
#include "base/files.h"
#include "base/home_paths.h"
#include "kiv_ui/start_detached.h"
#include "recording/take_recovery.h"

namespace brimloft {

Application::Application()
    : _captureHost(_messenger, _window),
      _playerHost(_messenger),
      _capture(_messenger),
      _recorder(_capture, _prefs, [] {}),
      // Screens not built yet are left out of the navigation: their controls show disabled.
      _palette(new RecorderPalette(_recorder, _shell,
                                   PaletteNavigation{.openLibrary = [this] { _openLibrary(); }})) {
    _window.pages().setHome(_palette);
}

void Application::_openLibrary() {
    PageStack& pages = _window.pages();
    auto* library =
        new LibraryScreen(std::make_shared<LibraryStore>(_recorder.moviesDir()), _capture, _shell,
                          LibraryNavigation{.close = [&pages] { pages.pop(); }});
    openPage(pages, _capture, library, Surface::library, Surface::palette);
}

void Application::start() {
    // Only files whose writer no longer runs go; a folder not made yet has none.
    removeStaleTemporaryFiles(moviesDir());
    removeStaleTemporaryFiles(appSupportDir());
    _signals = std::make_unique<TerminationSignals>();
    QObject::connect(_signals.get(), &TerminationSignals::received, _signals.get(),
                     [this](int) { kiv::startDetached(_finishAndQuit()); });
    kiv::startDetached(_recoverTakes());
    _recorder.init();
    _window.followDesktopAppearance();
    _window.show();
}

QCoro::Task<void> Application::_recoverTakes() {
    co_await recoverInterruptedTakes(_capture, _recorder.moviesDir());
}

QCoro::Task<void> Application::_finishAndQuit() {
    co_await _recorder.finishTake();
    QCoreApplication::quit();
}

}  // namespace brimloft
