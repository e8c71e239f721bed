#include "app/application.h"

#include "app/navigation.h"
#include "app/page_stack.h"
#include "library/library_screen.h"

namespace brimloft {

Application::Application()
    : _captureHost(_messenger, _window),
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
    _recorder.init();
    _window.followDesktopAppearance();
    _window.show();
}

}  // namespace brimloft
