// Pictures a scripted host answers its picture calls with (thumbnails, source stills), encoded the
// way the real host sends them.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace brimloft::test {

QByteArray pngOf(const QImage& image);

// A picture of one colour: easy to find again on screen.
QByteArray solidPng(QSize size, const QColor& colour);

}  // namespace brimloft::test
