// Turns a theme into what Qt Widgets understand: a QPalette and one style sheet covering the
// standard widgets (buttons by kind, icon buttons, fields, dialogs, tooltips, dividers, lists,
// scroll areas, sliders, menus and the app bar).
#pragma once

#include <QPalette>
#include <QString>

#include "kiv_ui/tokens.h"

namespace brimloft::kiv {

QPalette paletteFor(const ThemeData& theme);
QString styleSheetFor(const ThemeData& theme);

// Style sheet colour text: #rrggbb when opaque, rgba(r, g, b, a) otherwise.
QString cssColor(const QColor& color);

// Button kinds, chosen with the dynamic property "kind" on a QPushButton.
inline constexpr const char* kButtonKindProperty = "kind";
inline constexpr const char* kTextButton = "text";  // also the look of a button without a kind
inline constexpr const char* kOutlinedButton = "outlined";
inline constexpr const char* kFilledButton = "filled";
inline constexpr const char* kTonalButton = "tonal";
inline constexpr const char* kChipButton = "chip";

// The "role" property marks labels with a typographic role: "dialogTitle", "title" (the medium
// title style), "smallTitle" (the small title style), "small" (the small body style), "muted"
// (the muted colour), "error" (the error colour).
inline constexpr const char* kLabelRoleProperty = "role";

}  // namespace brimloft::kiv
