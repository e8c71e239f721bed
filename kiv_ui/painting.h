// Small painting helpers shared by the custom widgets: faded colours, state layers and icons
// recoloured to a theme colour.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

class QWidget;
class QEvent;

namespace brimloft::kiv {

// How much of the content colour a hovered, focused or pressed control lays over itself.
inline constexpr double kHoverOpacity = 0.08;
inline constexpr double kFocusOpacity = 0.10;
inline constexpr double kPressOpacity = 0.10;

QColor faded(const QColor& color, double opacity);

// A one-colour rendering of the icon: its shape (alpha) filled with the colour. Symbolic icons
// of any colour come out in the theme's colours this way.
QPixmap tintedPixmap(const QIcon& icon, const QSize& size, const QColor& color,
                     qreal devicePixelRatio);
// The icon recoloured for all its modes, the disabled mode at 38 % opacity.
QIcon tintedIcon(const QIcon& icon, const QColor& color);

// True for the events after which a themed widget must repaint: palette, style, font, enabled
// and parent changes.
bool isThemeChange(const QEvent* event);

// Vector icons the library itself needs, drawn in the given colour.
QIcon checkIcon(const QColor& color);
QIcon arrowBackIcon(const QColor& color);

}  // namespace brimloft::kiv
