/*
 * Implements the painting helpers. Icons are recoloured by drawing the source pixmap and then
 * filling it with one colour in SourceIn mode, so only the icon's alpha shape survives. The
 * library's own vector icons are stroked from 24-unit paths at several sides and at pixel ratios 1
 * and 2. faded scales a colour's existing alpha rather than replacing it.
 */
#include "kiv_ui/painting.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace brimloft::kiv {
namespace {

// Draws a path given in a 24 x 24 design grid as a 2-unit stroke into an icon.
QIcon strokedIcon(const QPainterPath& path, const QColor& color) {
    QIcon icon;
    // Each side is drawn at ratios 1 and 2, twelve pixmaps in all, and all of them go into one
    // icon.
    for (const int side : {16, 18, 19, 24, 32, 48}) {
        for (const qreal ratio : {1.0, 2.0}) {
            QPixmap pixmap(QSize(side, side) * ratio);
            // The pixmap holds side × ratio device pixels but reports side logical pixels: side 24
            // at ratio 2 is 48 × 48 physical.
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            // Maps the 24-unit grid onto the side, so side 18 scales by 0.75 and the 2-unit stroke
            // comes out 1.5 logical pixels wide.
            painter.scale(side / 24.0, side / 24.0);
            painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(path);
            painter.end();
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

}  // namespace

QColor faded(const QColor& color, double opacity) {
    QColor copy = color;
    // Multiplies the alpha instead of setting it, so a colour at alpha 0.5 faded by 0.38 ends at
    // 0.19.
    copy.setAlphaF(color.alphaF() * opacity);
    return copy;
}

QPixmap tintedPixmap(const QIcon& icon, const QSize& size, const QColor& color,
                     qreal devicePixelRatio) {
    QPixmap source = icon.pixmap(size, devicePixelRatio);
    QPixmap result(source.size());
    result.setDevicePixelRatio(source.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, source);
    // SourceIn keeps the alpha already drawn and takes the fill's colour, so transparent pixels
    // stay transparent and the shape takes the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The fill uses the logical size because the painter works in device-independent units on a
    // pixmap that has a pixel ratio.
    painter.fillRect(QRectF(QPointF(0, 0), result.deviceIndependentSize()), color);
    painter.end();
    return result;
}

QIcon tintedIcon(const QIcon& icon, const QColor& color) {
    QIcon result;
    for (const int side : {16, 18, 19, 24, 32}) {
        for (const qreal ratio : {1.0, 2.0}) {
            const QSize size(side, side);
            result.addPixmap(tintedPixmap(icon, size, color, ratio), QIcon::Normal);
            result.addPixmap(tintedPixmap(icon, size, faded(color, 0.38), ratio), QIcon::Disabled);
        }
    }
    return result;
}

bool isThemeChange(const QEvent* event) {
    switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::EnabledChange:
        case QEvent::ParentChange:  // possibly into another window's theme
            return true;
        default:
            return false;
    }
}

QIcon checkIcon(const QColor& color) {
    QPainterPath path;
    path.moveTo(5, 12.5);
    path.lineTo(9.5, 17);
    path.lineTo(19, 7.5);
    return strokedIcon(path, color);
}

QIcon arrowBackIcon(const QColor& color) {
    QPainterPath path;
    path.moveTo(20, 12);
    path.lineTo(4.5, 12);
    path.moveTo(11, 5);
    path.lineTo(4, 12);
    path.lineTo(11, 19);
    return strokedIcon(path, color);
}

}  // namespace brimloft::kiv
