#include "kiv_ui/theme_scope.h"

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
    // Palettes stop at child windows unless told otherwise; dialogs should follow their owner.
    _window->setAttribute(Qt::WA_WindowPropagation);
    _window->setPalette(paletteFor(_theme));
    _window->setFont(_theme.font());
    _window->setStyleSheet(styleSheetFor(_theme));
}

}  // namespace brimloft::kiv
