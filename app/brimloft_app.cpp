#include "app/brimloft_app.h"

#include <QLocale>

#include "app/page_stack.h"
#include "app/window_sizes.h"

namespace brimloft {

BrimloftApp::BrimloftApp(QWidget* parent) : QMainWindow(parent), _pages(new PageStack(this)) {
    setWindowTitle("Brimloft");
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setCentralWidget(_pages);
    // The first size is the window's own: the palette's, until a screen asks for another.
    const SurfaceSize palette = sizeOf(Surface::palette);
    setMinimumSize(static_cast<int>(palette.minW), static_cast<int>(palette.minH));
    resize(static_cast<int>(palette.w), static_cast<int>(palette.h));
}

}  // namespace brimloft
