#include "host/recorder/pointer_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brimloft::host {
namespace {

// A BGRX picture of one colour, with a row padding the pictures of the X server also have.
struct Canvas {
    Canvas(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r)
        : width(w), height(h), stride(w * 4 + 8), bytes(static_cast<std::size_t>(stride * h)) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = at(x, y);
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = 0;
            }
        }
        // The padding is marked, to see that nothing draws there.
        for (int y = 0; y < h; ++y) {
            for (int i = w * 4; i < stride; ++i) {
                bytes[static_cast<std::size_t>(y * stride + i)] = 0xaa;
            }
        }
    }
    std::uint8_t* at(int x, int y) {
        return bytes.data() + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
    }
    BgrxPicture picture() { return {bytes.data(), stride, width, height}; }
    std::array<int, 3> bgr(int x, int y) { return {at(x, y)[0], at(x, y)[1], at(x, y)[2]}; }
    bool paddingUntouched() const {
        for (int y = 0; y < height; ++y) {
            for (int i = width * 4; i < stride; ++i) {
                if (bytes[static_cast<std::size_t>(y * stride + i)] != 0xaa) {
                    return false;
                }
            }
        }
        return true;
    }

    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> bytes;
};

TEST(PointerMarksTest, CursorBlendsItsPremultipliedPixelsAndIsClippedAtEveryEdge) {
    // A 3×2 cursor: opaque white, half-transparent black (premultiplied: colour 0, alpha 128),
    // fully transparent, and opaque red; its pixels land at their offset from the cursor's corner.
    const std::vector<std::uint32_t> cursor{0xffffffff, 0x80000000, 0x00000000,
                                            0xffff0000, 0xffffffff, 0x80000000};
    struct Case {
        int x;
        int y;
    };
    // Inside, and hanging off each edge and corner of a 6×5 picture.
    for (const Case& c : {Case{1, 1}, Case{-1, 0}, Case{-2, -1}, Case{4, 3}, Case{5, 4},
                          Case{-3, 0}, Case{6, 0}, Case{0, 5}}) {
        Canvas canvas(6, 5, 100, 100, 100);
        drawCursor(canvas.picture(), {cursor.data(), 3, 2, c.x, c.y});
        for (int y = 0; y < canvas.height; ++y) {
            for (int x = 0; x < canvas.width; ++x) {
                const int cx = x - c.x;
                const int cy = y - c.y;
                std::array<int, 3> expected{100, 100, 100};
                if (cx >= 0 && cx < 3 && cy >= 0 && cy < 2) {
                    const std::uint32_t pixel = cursor[static_cast<std::size_t>(cy * 3 + cx)];
                    if (pixel == 0xffffffff) {
                        expected = {255, 255, 255};
                    } else if (pixel == 0xffff0000) {
                        expected = {0, 0, 255};
                    } else if (pixel == 0x80000000) {
                        expected = {50, 50, 50};  // 100 × 127/255, rounded
                    }
                }
                EXPECT_EQ(canvas.bgr(x, y), expected)
                    << "cursor at " << c.x << "," << c.y << ", pixel " << x << "," << y;
            }
        }
        EXPECT_TRUE(canvas.paddingUntouched()) << c.x << "," << c.y;
    }
}

// How far right of (cx, y) the ring's line runs along row `y`: the middle of the pixels it covers
// most.
int lineAlongRow(Canvas& canvas, int cx, int y) {
    int most = 0;
    for (int x = cx; x < canvas.width; ++x) {
        most = std::max(most, canvas.bgr(x, y)[2]);
    }
    int sum = 0;
    int count = 0;
    for (int x = cx; x < canvas.width && most > 0; ++x) {
        if (canvas.bgr(x, y)[2] == most) {
            sum += x - cx;
            ++count;
        }
    }
    return count == 0 ? -1 : sum / count;
}

TEST(PointerMarksTest, RingIsDrawnAroundItsCentreAndLeavesTheMiddleAndTheOutsideAlone) {
    Canvas canvas(100, 80, 0, 0, 0);
    drawRing(canvas.picture(), 40, 30, 20, 4, ClickRings::kColour, 1.0);
    const std::array<int, 3> colour{ClickRings::kColour[0], ClickRings::kColour[1],
                                    ClickRings::kColour[2]};
    // On the line in four directions, nothing at the centre or well outside.
    EXPECT_EQ(canvas.bgr(60, 30), colour);
    EXPECT_EQ(canvas.bgr(20, 30), colour);
    EXPECT_EQ(canvas.bgr(40, 10), colour);
    EXPECT_EQ(canvas.bgr(40, 50), colour);
    for (const auto& [x, y] : {std::pair{40, 30}, std::pair{45, 30}, std::pair{40, 40},
                               std::pair{66, 30}, std::pair{40, 56}, std::pair{0, 0}}) {
        EXPECT_EQ(canvas.bgr(x, y), (std::array<int, 3>{0, 0, 0})) << x << "," << y;
    }
    EXPECT_EQ(lineAlongRow(canvas, 40, 30), 20);
    EXPECT_TRUE(canvas.paddingUntouched());

    // Half opacity mixes half way; a ring partly off the picture draws only what is on it.
    Canvas half(30, 30, 0, 0, 0);
    drawRing(half.picture(), 2, 2, 10, 4, ClickRings::kColour, 0.5);
    EXPECT_NEAR(half.bgr(12, 2)[2], ClickRings::kColour[2] / 2, 1);
    EXPECT_EQ(half.bgr(25, 25), (std::array<int, 3>{0, 0, 0}));
    EXPECT_TRUE(half.paddingUntouched());
}

TEST(PointerMarksTest, ClickRingsGrowFromTheClickInPictureCoordinatesAndEndAfterTheirLife) {
    ClickRings rings;
    // A click at root (150, 120) on a picture whose top left is at root (100, 100).
    rings.add(150, 120, 1'000'000);
    struct Case {
        std::int64_t nowUs;
        int radius;  // -1: no ring
    };
    for (const Case& c : {Case{999'999, -1}, Case{1'000'000, 12}, Case{1'250'000, 21},
                          Case{1'400'000, 26}, Case{1'500'000, -1}}) {
        Canvas canvas(120, 60, 0, 0, 0);
        rings.drawInto(canvas.picture(), 100, 100, c.nowUs);
        if (c.radius < 0) {
            for (int y = 0; y < canvas.height; ++y) {
                for (int x = 0; x < canvas.width; ++x) {
                    ASSERT_EQ(canvas.bgr(x, y), (std::array<int, 3>{0, 0, 0}))
                        << "at " << c.nowUs << " pixel " << x << "," << y;
                }
            }
            continue;
        }
        EXPECT_EQ(lineAlongRow(canvas, 50, 20), c.radius) << c.nowUs;
        EXPECT_GT(canvas.bgr(50 + c.radius, 20)[2], 0) << c.nowUs;
    }
    // Rings that are over are forgotten; new clicks start again.
    EXPECT_TRUE(rings.empty());
    rings.add(0, 0, 2'000'000);
    EXPECT_FALSE(rings.empty());
}

}  // namespace
}  // namespace brimloft::host
