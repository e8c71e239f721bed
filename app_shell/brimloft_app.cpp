/*
 * Builds the single main window. Its theme comes from the watcher's current brightness, its locale
 * is fixed to US English, the page stack is the central widget, and it starts at the palette
 * surface's size. followDesktopAppearance turns on live theme updates, and closeEvent asks the
 * close guard first.
 */
#include "app_shell/brimloft_app.h"

#include <QCloseEvent>
#include <QLocale>

#include "app_shell/page_stack.h"
#include "app_theme/theme.h"
#include "app_core/window_sizes.h"
#include "kiv_ui/appearance_watcher.h"
#include "kiv_ui/cross_fade.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft {

BrimloftApp::BrimloftApp(QWidget* parent)
    : QMainWindow(parent),
      _pages(new PageStack(this)),
      _appearance(new kiv::AppearanceWatcher(this)) {
    setWindowTitle("Brimloft");
    kiv::ThemeScope::install(this, brimloftTheme(_appearance->brightness()));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setCentralWidget(_pages);
    // The first size is the window's own: the palette's, until a screen asks for another.
    const SurfaceSize palette = sizeOf(Surface::palette);
    setMinimumSize(static_cast<int>(palette.minW), static_cast<int>(palette.minH));
    resize(static_cast<int>(palette.w), static_cast<int>(palette.h));
}

void BrimloftApp::followDesktopAppearance() {
    // Finds the ThemeScope installed in the constructor, so it must run after it. Then it starts
    // the watcher.
    kiv::followAppearance(_appearance, kiv::ThemeScope::find(this), brimloftTheme);
    _appearance->start();
}

void BrimloftApp::closeEvent(QCloseEvent* event) {
    // With no guard set, the window closes normally. A guard answering false makes the event
    // ignored.
    if (_mayClose && !_mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

}  // namespace brimloft
