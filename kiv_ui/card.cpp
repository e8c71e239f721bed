#include "kiv_ui/card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {

Card::Card(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
}

void Card::setRadius(double radius) {
    _radius = radius;
    update();
}

double Card::radius() const {
    return _radius >= 0 ? _radius : ThemeScope::of(this).card.radius;
}

void Card::setBorder(const QColor& color, double width) {
    _borderColor = color;
    _borderWidth = width;
    update();
}

void Card::setClickable(bool clickable) {
    _clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

QPainterPath Card::outline() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius(), radius());
    return path;
}

void Card::paintEvent(QPaintEvent*) {
    const ThemeData& theme = ThemeScope::of(this);
    const CardTokens& tokens = theme.card;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = radius();
    const QColor border = _borderColor.isValid() ? _borderColor : tokens.border;
    const double borderWidth = _borderColor.isValid() ? _borderWidth : 1.0;
    const QRectF box(rect());

    QPainterPath shape;
    shape.addRoundedRect(box, r, r);
    painter.fillPath(shape, tokens.color);
    if (_clickable && isEnabled() && (_pressed || underMouse() || hasFocus())) {
        const QColor layer = theme.color(theme.scheme.onSurface);
        painter.fillPath(shape, faded(layer, _pressed ? kPressOpacity : kHoverOpacity));
    }
    if (border.isValid() && border.alpha() > 0) {
        const double half = borderWidth / 2;
        painter.setPen(QPen(border, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(half, half, -half, -half), r - half, r - half);
    }
}

void Card::mousePressEvent(QMouseEvent* event) {
    if (_clickable && isEnabled() && event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Card::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressed || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _pressed = false;
    update();
    if (rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

void Card::keyPressEvent(QKeyEvent* event) {
    const bool activate = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                          event->key() == Qt::Key_Enter;
    if (_clickable && isEnabled() && activate) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Card::changeEvent(QEvent* event) {
    if (isThemeChange(event)) {
        update();
    }
    QWidget::changeEvent(event);
}

void Card::enterEvent(QEnterEvent* event) {
    update();
    QWidget::enterEvent(event);
}

void Card::leaveEvent(QEvent* event) {
    update();
    QWidget::leaveEvent(event);
}

}  // namespace brimloft::kiv
