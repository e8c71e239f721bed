// The app's icons, drawn as vectors in one colour (icon buttons recolour them to the
// theme's icon colour).
#pragma once

#include <QColor>
#include <QIcon>

namespace brimloft::kiv::icons {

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

}  // namespace brimloft::kiv::icons
