// A shown top-level window dressed in the Brimloft theme, for widget tests that look at pixels.
#pragma once

#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "app_theme/theme.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::test {

class ThemedWindow {
  public:
    explicit ThemedWindow(kiv::Brightness brightness = kiv::Brightness::light,
                          QSize size = QSize(420, 300)) {
        window.resize(size);
        layout = new QVBoxLayout(&window);
        scope = kiv::ThemeScope::install(&window, brimloftTheme(brightness));
    }

    // Shows the window and waits until it can be drawn.
    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // The window as drawn now, and one pixel of it in a child's coordinates.
    QImage snapshot() { return window.grab().toImage(); }
    static QColor pixel(const QImage& image, const QWidget* child, QPoint at) {
        return image.pixelColor(child->mapTo(child->window(), at));
    }

    const kiv::ThemeData& theme() const { return scope->theme(); }

    QWidget window;
    QVBoxLayout* layout;
    kiv::ThemeScope* scope;
};

// Opaque colours equal to within a few steps per channel (anti-aliasing, rounding).
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A translucent colour as it shows over an opaque background.
inline QColor over(const QColor& background, const QColor& layer) {
    const double a = layer.alphaF();
    const auto mix = [a](int under, int top) { return qRound(under + (top - under) * a); };
    return QColor(mix(background.red(), layer.red()), mix(background.green(), layer.green()),
                  mix(background.blue(), layer.blue()));
}

// How many pixels of the rectangle are within tolerance of the colour.
inline int countNear(const QImage& image, const QRect& area, const QColor& color,
                     int tolerance = 3) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (near(image.pixelColor(x, y), color, tolerance)) {
                ++found;
            }
        }
    }
    return found;
}

}  // namespace brimloft::test
