/*
 * Sizes come from the explicit extents when they are positive and from the theme's icon button
 * tokens otherwise, so a theme change redoes the geometry as well as repainting. Painting centres
 * a circle on the smaller side and fills it with a faded state layer while the button is hovered,
 * pressed or checked. It can add a ring, then tints the icon into a pixmap at the device pixel
 * ratio and centres it in the circle.
 */
#include "kiv_ui/icon_button.h"

#include <QPainter>
#include <cmath>

#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {

IconButton::IconButton(QWidget* parent) : QAbstractButton(parent) {
    // WA_Hover repaints the button when the mouse enters and leaves, which is what shows and
    // removes the hover layer.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

IconButton::IconButton(const QIcon& icon, const QString& toolTip, QWidget* parent)
    : IconButton(parent) {
    setIcon(icon);
    setToolTip(toolTip);
}

void IconButton::setOutlined(bool outlined) {
    _outlined = outlined;
    update();
}

void IconButton::setRole(Role role) {
    _role = role;
    updateGeometry();
    update();
}

QColor IconButton::_themedColor() const {
    const ThemeData& theme = ThemeScope::of(this);
    switch (_role) {
        case Role::appBarLeading:
            return theme.appBar.leadingIconColor;
        case Role::appBarAction:
            return theme.appBar.actionsIconColor;
        case Role::standard:
            break;
    }
    return theme.iconButton.color;
}

void IconButton::setIconColor(const QColor& color) {
    _iconColor = color;
    update();
}

void IconButton::setIconExtent(int pixels) {
    _iconExtent = pixels;
    updateGeometry();
    update();
}

void IconButton::setButtonExtent(int pixels) {
    _buttonExtent = pixels;
    updateGeometry();
    update();
}

// Zero or a negative override falls back to the theme's icon size, rounded to whole pixels, for
// example 24.0 becomes 24.
int IconButton::iconExtent() const {
    return _iconExtent > 0
               ? _iconExtent
               : static_cast<int>(std::lround(ThemeScope::of(this).iconButton.iconSize));
}

int IconButton::buttonExtent() const {
    if (_buttonExtent > 0) {
        return _buttonExtent;
    }
    // The theme's effective size is rounded the same way, so 39.6 would give 40.
    return static_cast<int>(std::lround(ThemeScope::of(this).iconButton.effectiveSize()));
}

QSize IconButton::sizeHint() const {
    return QSize(buttonExtent(), buttonExtent());
}

bool IconButton::hitButton(const QPoint& pos) const {
    // The whole rectangle counts as a hit, including the corners outside the drawn circle.
    return rect().contains(pos);
}

void IconButton::changeEvent(QEvent* event) {
    if (isThemeChange(event)) {
        updateGeometry();
        update();
    }
    QAbstractButton::changeEvent(event);
}

void IconButton::paintEvent(QPaintEvent*) {
    const IconButtonTokens& tokens = ThemeScope::of(this).iconButton;
    const bool enabled = isEnabled();
    // Disabled takes precedence over any override, and an invalid override colour means the
    // theme's colour.
    const QColor color =
        !enabled ? tokens.disabledColor : (_iconColor.isValid() ? _iconColor : tokens.color);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    if (enabled && (isDown() || underMouse() || isChecked())) {
        painter.setPen(Qt::NoPen);
        // Pressed or checked uses the stronger press opacity, and plain hover uses the lighter
        // one.
        painter.setBrush(faded(color, isDown() || isChecked() ? kPressOpacity : kHoverOpacity));
        painter.drawEllipse(circle);
    }
    if (_outlined) {
        painter.setPen(
            QPen(enabled ? tokens.outline : faded(tokens.disabledColor, 0.12 / 0.38), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (!icon().isNull()) {
        const int extent = iconExtent();
        const QPixmap pixmap =
            tintedPixmap(icon(), QSize(extent, extent), color, devicePixelRatioF());
        // The pixmap is rendered at device resolution, so its device-independent size is what gets
        // centred in the circle.
        const QSizeF drawn = pixmap.deviceIndependentSize();
        painter.drawPixmap(QPointF(circle.center().x() - drawn.width() / 2,
                                   circle.center().y() - drawn.height() / 2),
                           pixmap);
    }
}

}  // namespace brimloft::kiv
