#include "app/application.h"

#include "app/page_stack.h"

namespace brimloft {

Application::Application()
    : _captureHost(_messenger, _window),
      _playerHost(_messenger),
      _capture(_messenger),
      _recorder(_capture, _prefs, [] {}),
      // Screens not built yet are left out of the navigation: their controls show disabled.
      _palette(new RecorderPalette(_recorder, _shell, PaletteNavigation{})) {
    _window.pages().setHome(_palette);
}

void Application::start() {
    _recorder.init();
    _window.followDesktopAppearance();
    _window.show();
}

}  // namespace brimloft
