/*
 * Encodes images as PNG bytes in memory and builds one-colour pictures for scripted replies.
 */
#include "tests/support/scripted_host/stills.h"

#include <QBuffer>

namespace brimloft::test {

QByteArray pngOf(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QByteArray solidPng(QSize size, const QColor& colour) {
    // RGB32 stores no transparency, so every pixel comes out opaque.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return pngOf(image);
}

}  // namespace brimloft::test
