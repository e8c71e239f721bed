#include "kiv_ui/theme_scope.h"

#include <QApplication>
#include <QWidget>

#include "kiv_ui/theme_style.h"

namespace brimloft::kiv {

ThemeScope::ThemeScope(QWidget* window, ThemeData theme)
    : QObject(window), _window(window), _theme(std::move(theme)) {
    setObjectName("kivThemeScope");
}

ThemeScope* ThemeScope::install(QWidget* window, ThemeData theme) {
    ThemeScope* scope = window->findChild<ThemeScope*>(QString(), Qt::FindDirectChildrenOnly);
    if (scope != nullptr) {
        scope->setTheme(std::move(theme));
        return scope;
    }
    scope = new ThemeScope(window, std::move(theme));  // owned by the window
    scope->_apply();
    return scope;
}

ThemeScope* ThemeScope::find(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* scope = w->findChild<ThemeScope*>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return nullptr;
}

const ThemeData& ThemeScope::of(const QWidget* widget) {
    if (const ThemeScope* scope = find(widget)) {
        return scope->_theme;
    }
    // A constant, built once: what a widget outside any themed window draws with.
    static const ThemeData fallback = KivTheme::light();
    return fallback;
}

void ThemeScope::setTheme(ThemeData theme) {
    _theme = std::move(theme);
    _apply();
    emit changed();
}

void ThemeScope::_apply() {
    if (_window == nullptr) {
        return;
    }
    // The palette, font and style sheet go on the application, not the window: under a style
    // sheet Qt stops passing a window's palette down to its children (and to dialogs and
    // tooltips), while everything resolves against the application's.
    QApplication::setPalette(paletteFor(_theme));
    QApplication::setFont(_theme.font());
    qApp->setStyleSheet(styleSheetFor(_theme));
}

}  // namespace brimloft::kiv
