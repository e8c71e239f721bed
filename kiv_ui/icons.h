// The app's icons, drawn as vectors in one colour (icon buttons recolour them to the
// theme's icon colour).
#pragma once

#include <QColor>
#include <QIcon>
#include <functional>

class QPainter;
class QPen;

namespace brimloft::kiv::icons {

// An icon painted on a 24 x 24 grid into a large pixmap, so that it stays crisp at every size it is
// drawn. The painter's pen is `color`, 2 units wide with round ends; no brush.
QIcon drawn(const QColor& color, const std::function<void(QPainter&, QPen&)>& paint);

QIcon library(const QColor& color);   // a stack of clips with a play mark
QIcon settings(const QColor& color);  // a gear
QIcon pause(const QColor& color);     // two bars
QIcon play(const QColor& color);      // a triangle
QIcon scrap10(const QColor& color);   // a backward circular arrow marked 10
QIcon crop(const QColor& color);      // two interlocking corners
QIcon checkCircleOutline(const QColor& color);
QIcon checkCircle(const QColor& color);    // filled
QIcon warningCircle(const QColor& color);  // an exclamation mark in a circle
QIcon window(const QColor& color);         // an application window
QIcon display(const QColor& color);        // a monitor on its stand
QIcon search(const QColor& color);         // a magnifying glass
QIcon recordDot(const QColor& color);      // a filled dot
QIcon close(const QColor& color);          // a cross

}  // namespace brimloft::kiv::icons
