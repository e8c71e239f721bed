/*
 * Every icon is made through drawn: a 96 px transparent pixmap, scaled so that paint code works in
 * 24 x 24 units, with a 2-unit round pen in the given colour already set. Each icon function
 * passes a lambda that draws its shape in those units. Solid parts are filled by switching to a
 * brush of the same colour with no pen, and outlines are thinned through the pen the lambda is
 * handed.
 */
#include "kiv_ui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <functional>

namespace brimloft::kiv::icons {

QIcon drawn(const QColor& color, const std::function<void(QPainter&, QPen&)>& paint) {
    constexpr int kPixels = 96;
    QPixmap pixmap(kPixels, kPixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scale is 4, so a coordinate of 12 lands on pixel 48, the centre of the pixmap.
    painter.scale(kPixels / 24.0, kPixels / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is passed by reference so an icon can change its width. The icon must then set it on
    // the painter again, because changing the pen alone does not affect the painter.
    paint(painter, pen);
    // The painter must be ended before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon library(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.drawRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 21), QPointF(17, 21)}));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The play mark is a solid triangle inside the front clip, drawn without a pen.
        p.drawPolygon(QPolygonF({QPointF(12, 7), QPointF(17, 10), QPointF(12, 13)}));
    });
}

QIcon settings(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen& pen) {
        QPainterPath gear;
        constexpr int kTeeth = 8;
        // Sixteen steps of pi/8 alternate between radius 9.5 for teeth and 7.5 for gaps. Each step
        // adds two points 0.7 of a half step either side of its angle, so the teeth get flat tops
        // joined by sloped flanks.
        for (int i = 0; i < kTeeth * 2; ++i) {
            const double angle = i * M_PI / kTeeth;
            const double radius = (i % 2 == 0) ? 9.5 : 7.5;
            const double a0 = angle - M_PI / (kTeeth * 2) * 0.7;
            const double a1 = angle + M_PI / (kTeeth * 2) * 0.7;
            const QPointF p0(12 + radius * std::cos(a0), 12 + radius * std::sin(a0));
            const QPointF p1(12 + radius * std::cos(a1), 12 + radius * std::sin(a1));
            if (i == 0) {
                gear.moveTo(p0);
            } else {
                gear.lineTo(p0);
            }
            gear.lineTo(p1);
        }
        gear.closeSubpath();
        pen.setWidthF(1.8);
        p.setPen(pen);
        p.drawPath(gear);
        p.drawEllipse(QPointF(12, 12), 3, 3);
    });
}

QIcon pause(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
        p.drawRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
    });
}

QIcon play(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen& pen) {
        p.setBrush(color);
        pen.setWidthF(1.5);
        p.setPen(pen);
        p.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(19, 12), QPointF(8, 19)}));
    });
}

QIcon scrap10(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen& pen) {
        pen.setWidthF(1.8);
        p.setPen(pen);
        // Most of a circle, open at the top left, with the arrow head turning backwards.
        p.drawArc(QRectF(3, 3, 18, 18), 100 * 16, -320 * 16);
        // The arrow head sits at the arc's start, in the gap at the top left.
        p.drawPolyline(QPolygonF({QPointF(5.5, 2.5), QPointF(9.5, 3.5), QPointF(7.5, 7)}));
        QFont font = p.font();
        font.setPixelSize(8);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(3, 3, 18, 18), Qt::AlignCenter, QStringLiteral("10"));
    });
}

QIcon crop(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.drawPolyline(QPolygonF({QPointF(7, 2), QPointF(7, 17), QPointF(22, 17)}));
        p.drawPolyline(QPolygonF({QPointF(2, 7), QPointF(17, 7), QPointF(17, 22)}));
    });
}

QIcon checkCircleOutline(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9.5)}));
    });
}

QIcon checkCircle(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        QPen mark(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // Clear mode erases whatever the mark covers, so the check shows as a transparent cut
        // through the filled disc whatever the icon's colour; the pen's white never appears.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 9)}));
    });
}

QIcon warningCircle(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The dot of the exclamation mark is filled rather than stroked.
        p.drawEllipse(QPointF(12, 16.5), 1.3, 1.3);
    });
}

QIcon window(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
    });
}

QIcon display(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.drawRoundedRect(QRectF(2.5, 3.5, 19, 13), 2, 2);
        p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
        p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
    });
}

QIcon search(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
    });
}

QIcon recordDot(const QColor& color) {
    return drawn(color, [&](QPainter& p, QPen&) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 7, 7);
    });
}

QIcon close(const QColor& color) {
    // No capture is needed, because the cross uses only the preset pen.
    return drawn(color, [](QPainter& p, QPen&) {
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
    });
}

}  // namespace brimloft::kiv::icons
