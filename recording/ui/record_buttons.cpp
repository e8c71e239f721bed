/*
 * Paints the round record and stop buttons in the theme's primary colour and limits their click
 * area to a circle. RingButton draws an optional hover or press fill, then the ring, then a disc
 * or square chosen by its Mark. The two subclasses only pick the mark, tooltip and object name.
 */
#include "recording/ui/record_buttons.h"

#include <QPainter>

#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::recorder_views {

RingButton::RingButton(Mark mark, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent), _mark(mark) {
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Fixed at the 72 x 72 size hint, so the ring and the hit circle always sit in the same box.
    setFixedSize(sizeHint());
}

bool RingButton::hitButton(const QPoint& pos) const {
    const QPointF centre = QRectF(rect()).center();
    const QPointF offset = QPointF(pos) - centre;
    // A press counts within 36 px of the centre. On the 72 px box, the middle of an edge at (36,
    // 0) hits, while a corner at (0, 0), about 51 px away, misses.
    return offset.x() * offset.x() + offset.y() * offset.y() <= 36.0 * 36.0;
}

void RingButton::paintEvent(QPaintEvent*) {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    QColor primary = theme.color(theme.scheme.primary);
    if (!isEnabled()) {
        primary = kiv::faded(primary, 0.38);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();

    if (isEnabled() && (underMouse() || isDown())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kiv::faded(primary, isDown() ? kiv::kPressOpacity : kiv::kHoverOpacity));
        painter.drawEllipse(centre, 34, 34);
    }
    painter.setPen(QPen(primary, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, 34, 34);  // a 72 px circle with its 4 px ring inside the bounds

    painter.setPen(Qt::NoPen);
    painter.setBrush(primary);
    if (_mark == Mark::disc) {
        painter.drawEllipse(centre, 26, 26);
    } else {
        painter.drawRoundedRect(QRectF(centre.x() - 14, centre.y() - 14, 28, 28), 4, 4);
    }
}

RecordButton::RecordButton(QWidget* parent) : RingButton(Mark::disc, "Start recording", parent) {
    setObjectName("recordButton");
}

StopButton::StopButton(QWidget* parent)
    : RingButton(Mark::square, "Stop \u2014 stopping IS saving", parent) {
    setObjectName("stopButton");
}

}  // namespace brimloft::recorder_views
