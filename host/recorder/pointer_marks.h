// What a take on X11 draws over the screen's own pixels: the pointer, which a grab of the screen
// leaves out, and a ring where the mouse was clicked, growing and fading, so that a tutorial's
// clicks show in the movie and in every export of it. Pure drawing on 32-bit BGRX rows, the
// layout the X server grabs in; the grab thread alone calls these.
#pragma once

#include <cstdint>
#include <vector>

namespace brimloft::host {

// Rows of `stride` bytes, four bytes a pixel: blue, green, red, unused.
struct BgrxPicture {
    std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// A cursor image as the X server gives it: `width` × `height` ARGB words with premultiplied
// alpha, its top left at (x, y) on the picture (partly or wholly outside is fine).
struct CursorImage {
    const std::uint32_t* argb = nullptr;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

void drawCursor(const BgrxPicture& picture, const CursorImage& cursor);

// The rings of recent clicks. Clicks are kept in root-window coordinates and drawn relative to the
// picture's origin on the root, so that a window that moves keeps its rings where they were made.
class ClickRings {
  public:
    // How long a ring shows, and its radius at first and at last (pixels).
    static constexpr std::int64_t kLifeUs = 500000;
    static constexpr double kFirstRadius = 12;
    static constexpr double kLastRadius = 30;
    static constexpr double kThickness = 4;
    // An amber that stands out on light and dark screens alike: B, G, R.
    static constexpr std::uint8_t kColour[3] = {0x10, 0xb4, 0xff};

    void add(int rootX, int rootY, std::int64_t atUs);
    // Draws the rings alive at `nowUs` and forgets those that are over.
    void drawInto(const BgrxPicture& picture, int originX, int originY, std::int64_t nowUs);
    bool empty() const { return _clicks.empty(); }

  private:
    struct Click {
        int x;
        int y;
        std::int64_t atUs;
    };
    std::vector<Click> _clicks;
};

// One antialiased ring of `radius` (to the middle of its line) and `thickness` centred on
// (cx, cy), blended at `opacity` (0 to 1) over the picture.
void drawRing(const BgrxPicture& picture, double cx, double cy, double radius, double thickness,
              const std::uint8_t (&bgr)[3], double opacity);

}  // namespace brimloft::host
