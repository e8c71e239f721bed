// Hands a window's theme to the widgets inside it: a ThemeScope sits on a top-level window and
// answers ThemeScope::of(widget) for any widget below it, so custom-painted widgets read their
// tokens without any global. Standard widgets take the look from the application palette, font
// and style sheet, which the scope sets: one theme is in force application-wide, the one of the
// scope set last.
#pragma once

#include <QObject>
#include <QPointer>

#include "kiv_ui/tokens.h"

class QWidget;

namespace brimloft::kiv {

class ThemeScope : public QObject {
    Q_OBJECT
  public:
    // Puts the theme on the window (and the application), reusing the scope the window already
    // has; the window owns the scope.
    static ThemeScope* install(QWidget* window, ThemeData theme);

    // The theme of the nearest scope above the widget (through parent windows, so dialogs share
    // their owner's theme); the kiv_ui light theme where there is none.
    static const ThemeData& of(const QWidget* widget);
    static ThemeScope* find(const QWidget* widget);

    const ThemeData& theme() const { return _theme; }
    // Re-dresses the application; every widget gets a palette and style change and repaints.
    void setTheme(ThemeData theme);

  signals:
    void changed();

  private:
    ThemeScope(QWidget* window, ThemeData theme);
    void _apply();

    QPointer<QWidget> _window;
    ThemeData _theme;
};

}  // namespace brimloft::kiv
