/*
 * Draws onto BGRX pictures in place. drawCursor composites a premultiplied ARGB cursor clipped to
 * the picture, and drawRing blends an antialiased circle of one colour. ClickRings keeps recent
 * clicks and turns each one's age into the radius and opacity of its ring before calling drawRing.
 * Only the first three bytes of a pixel are written.
 */
#include "host/recorder/pointer_marks.h"

#include <algorithm>
#include <cmath>

namespace brimloft::host {

void drawCursor(const BgrxPicture& picture, const CursorImage& cursor) {
    // Rows and columns are clipped to the picture. A cursor at x = -3, 16 wide, on a
    // 100-pixel-wide picture draws its columns 3 to 15 onto picture columns 0 to 12; one wholly
    // outside gives an empty range.
    const int firstRow = std::max(0, -cursor.y);
    const int lastRow = std::min(cursor.height, picture.height - cursor.y);
    const int firstColumn = std::max(0, -cursor.x);
    const int lastColumn = std::min(cursor.width, picture.width - cursor.x);
    for (int row = firstRow; row < lastRow; ++row) {
        std::uint8_t* target = picture.data +
                               static_cast<std::ptrdiff_t>(cursor.y + row) * picture.stride +
                               static_cast<std::ptrdiff_t>(cursor.x + firstColumn) * 4;
        const std::uint32_t* source =
            cursor.argb + static_cast<std::ptrdiff_t>(row) * cursor.width + firstColumn;
        for (int column = firstColumn; column < lastColumn; ++column, target += 4, ++source) {
            const std::uint32_t pixel = *source;
            const std::uint32_t alpha = pixel >> 24;
            if (alpha == 0) {
                continue;
            }
            const std::uint32_t keep = 255 - alpha;
            // Premultiplied: the cursor's colour adds to what shows through it.
            for (int channel = 0; channel < 3; ++channel) {
                // Shifts of 0, 8 and 16 take blue, green and red from the ARGB word, the same
                // order as the picture's bytes. The +127 rounds the kept share to nearest, and the
                // cap stops a colour larger than its alpha from wrapping the byte.
                const std::uint32_t over = (pixel >> (8 * channel)) & 0xff;
                target[channel] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, over + (target[channel] * keep + 127) / 255));
            }
        }
    }
}

void drawRing(const BgrxPicture& picture, double cx, double cy, double radius, double thickness,
              const std::uint8_t (&bgr)[3], double opacity) {
    // The extra pixel covers the edge's falloff; the box is then clipped to the picture.
    const double reach = radius + thickness / 2 + 1;
    const int top = std::max(0, static_cast<int>(std::floor(cy - reach)));
    const int bottom = std::min(picture.height - 1, static_cast<int>(std::ceil(cy + reach)));
    const int left = std::max(0, static_cast<int>(std::floor(cx - reach)));
    const int right = std::min(picture.width - 1, static_cast<int>(std::ceil(cx + reach)));
    for (int y = top; y <= bottom; ++y) {
        std::uint8_t* row = picture.data + static_cast<std::ptrdiff_t>(y) * picture.stride;
        for (int x = left; x <= right; ++x) {
            // The pixel's share of the line: 1 inside it, falling off over one pixel at its edges.
            const double distance = std::hypot(x - cx, y - cy);
            // With thickness 4 and radius 12, a pixel at distance 12 is fully covered, one at 14
            // half, and one at 14.5 or beyond not at all.
            const double cover =
                std::clamp(thickness / 2 + 0.5 - std::abs(distance - radius), 0.0, 1.0);
            const double alpha = cover * opacity;
            if (alpha <= 0) {
                continue;
            }
            std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(x) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                // Moves each channel toward the ring's colour by alpha and rounds to the nearest
                // byte.
                pixel[channel] = static_cast<std::uint8_t>(
                    std::lround(pixel[channel] + (bgr[channel] - pixel[channel]) * alpha));
            }
        }
    }
}

void ClickRings::add(int rootX, int rootY, std::int64_t atUs) {
    _clicks.push_back({rootX, rootY, atUs});
}

void ClickRings::drawInto(const BgrxPicture& picture, int originX, int originY,
                          std::int64_t nowUs) {
    // A ring is forgotten once its age reaches kLifeUs, the moment its opacity would reach zero.
    std::erase_if(_clicks, [nowUs](const Click& click) { return nowUs - click.atUs >= kLifeUs; });
    for (const Click& click : _clicks) {
        // A click stamped after nowUs is kept but not drawn yet, so it shows from its own time on.
        if (nowUs < click.atUs) {
            continue;
        }
        const double age = static_cast<double>(nowUs - click.atUs) / kLifeUs;
        // Halfway through its life a ring has radius 21 and opacity 0.9; at age 0.8 its opacity is
        // 3 × 0.2 × 0.9 = 0.54.
        const double radius = kFirstRadius + (kLastRadius - kFirstRadius) * age;
        // Solid for most of its life, then gone over the last third, so no frame cuts it off.
        const double opacity = std::min(1.0, 3 * (1 - age)) * 0.9;
        // Subtracting the picture's origin on the root turns the click's root coordinates into
        // picture coordinates.
        drawRing(picture, click.x - originX, click.y - originY, radius, kThickness, kColour,
                 opacity);
    }
}

}  // namespace brimloft::host
