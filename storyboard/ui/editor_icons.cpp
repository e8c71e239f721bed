/*
 * Draws the storyboard editor's toolbar icons as vector paths. Each public function hands
 * `kiv::icons::drawn` the colour and a lambda that paints in a 24-unit square. Two shapes are
 * shared by pairs of icons: `eyeShape` by the open and crossed eye, and `backArrow` by undo and by
 * redo, which mirrors it.
 */
#include "storyboard/ui/editor_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

#include "kiv_ui/icons.h"

namespace brimloft::editor_icons {
namespace {

// Both lid curves run from (2,12) to (22,12) with control points at y 2 and y 22. A quadratic's
// middle sits halfway between its control point and its ends, so the lid spans y 7 to 17 around
// the pupil of radius 3.2.
void eyeShape(QPainter& p) {
    QPainterPath lid;
    lid.moveTo(2, 12);
    lid.quadTo(12, 2, 22, 12);
    lid.quadTo(12, 22, 2, 12);
    p.drawPath(lid);
    p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
}

// An arrow curving back to the left.
void backArrow(QPainter& p) {
    // The stroke leaves (5,10), loops right and down through the cubic, and ends at (9,20). The
    // arrowhead drawn after it has its tip at (4.5,10), the stroke's start, so the arrow points
    // left.
    QPainterPath path;
    path.moveTo(5, 10);
    path.lineTo(14, 10);
    path.cubicTo(22, 10, 22, 20, 14, 20);
    path.lineTo(9, 20);
    p.drawPath(path);
    p.drawPolyline(QPolygonF({QPointF(9, 5.5), QPointF(4.5, 10), QPointF(9, 14.5)}));
}

}  // namespace

QIcon subtitles(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen&) {
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.drawLine(QPointF(6.5, 12), QPointF(9.5, 12));
        p.drawLine(QPointF(12.5, 12), QPointF(17.5, 12));
        p.drawLine(QPointF(6.5, 15.5), QPointF(13.5, 15.5));
        p.drawLine(QPointF(16, 15.5), QPointF(17.5, 15.5));
    });
}

QIcon sparkle(const QColor& color) {
    return kiv::icons::drawn(color, [&](QPainter& p, QPen&) {
        // Every curve uses the centre as its control point, so the sides bow inward and leave four
        // points, each `r` from the centre.
        const auto star = [](QPointF c, double r) {
            QPainterPath path;
            path.moveTo(c.x(), c.y() - r);
            path.quadTo(c, QPointF(c.x() + r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() + r));
            path.quadTo(c, QPointF(c.x() - r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() - r));
            return path;
        };
        // The stars are filled rather than outlined; the colour reaches the lambda through the
        // `[&]` capture.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(star(QPointF(10, 13), 8.5));
        p.drawPath(star(QPointF(18.5, 5.5), 3.5));
    });
}

QIcon undo(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen&) { backArrow(p); });
}

QIcon redo(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen&) {
        // Translating and then scaling maps each x to 24 − x. The arrowhead tip at 4.5 lands at
        // 19.5, so the arrow points right.
        p.translate(24, 0);
        p.scale(-1, 1);  // the undo arrow, mirrored
        backArrow(p);
    });
}

QIcon eye(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen&) { eyeShape(p); });
}

QIcon eyeCrossed(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen&) {
        eyeShape(p);
        p.drawLine(QPointF(4, 3), QPointF(20, 21));
    });
}

QIcon share(const QColor& color) {
    return kiv::icons::drawn(color, [&](QPainter& p, QPen&) {
        p.drawLine(QPointF(7, 12), QPointF(17, 6));
        p.drawLine(QPointF(7, 12), QPointF(17, 18));
        // The lines are drawn first with the pen; the dots are then filled over their ends, e.g.
        // the dot of radius 3 at (6,12) covers the lines' shared start at (7,12).
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(6, 12), 3, 3);
        p.drawEllipse(QPointF(18, 5.5), 3, 3);
        p.drawEllipse(QPointF(18, 18.5), 3, 3);
    });
}

QIcon restoreFromTrash(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen&) {
        p.drawLine(QPointF(4, 5), QPointF(20, 5));
        p.drawLine(QPointF(9.5, 5), QPointF(10, 3));
        p.drawLine(QPointF(10, 3), QPointF(14, 3));
        p.drawLine(QPointF(14, 3), QPointF(14.5, 5));
        p.drawPolyline(QPolygonF({QPointF(6, 8), QPointF(7, 21), QPointF(17, 21), QPointF(18, 8)}));
        p.drawLine(QPointF(12, 18), QPointF(12, 10.5));
        p.drawPolyline(QPolygonF({QPointF(9, 13.5), QPointF(12, 10.5), QPointF(15, 13.5)}));
    });
}

QIcon tighten(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen&) {
        // A wave with a gap, and two arrows closing it.
        p.drawLine(QPointF(3, 12), QPointF(3, 12));
        p.drawLine(QPointF(5, 8), QPointF(5, 16));
        p.drawLine(QPointF(19, 8), QPointF(19, 16));
        p.drawLine(QPointF(21, 12), QPointF(21, 12));
        // The two arrows point at each other, tips at x 11 and 13, closing the gap between the
        // bars at x 5 and 19.
        p.drawLine(QPointF(8, 12), QPointF(10.5, 12));
        p.drawPolyline(QPolygonF({QPointF(9, 10), QPointF(11, 12), QPointF(9, 14)}));
        p.drawLine(QPointF(13.5, 12), QPointF(16, 12));
        p.drawPolyline(QPolygonF({QPointF(15, 10), QPointF(13, 12), QPointF(15, 14)}));
    });
}

}  // namespace brimloft::editor_icons
